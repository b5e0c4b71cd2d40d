/*
 * Builds a card's print record by copying each card field byte for byte. Each copy takes the
 * record field's size, so a field that is narrower in the record is cut to the record's width.
 */
#include "PrintRecord.h"

#include <cstring>

CardPrintRecord FillPrintRecord(const CardData& card) {
    CardPrintRecord r;
    std::memcpy(r.Name, card.Name, sizeof r.Name);
    std::memcpy(r.Sex, card.Sex, sizeof r.Sex);
    std::memcpy(r.Nation, card.Nation, sizeof r.Nation);
    std::memcpy(r.Born, card.Born, sizeof r.Born);
    std::memcpy(r.Address, card.Address, sizeof r.Address);
    std::memcpy(r.IDCardNo, card.IDCardNo, sizeof r.IDCardNo);
    std::memcpy(r.GrantDept, card.GrantDept, sizeof r.GrantDept);
    std::memcpy(r.UsefulLifeBegin, card.UsefulLifeBegin, sizeof r.UsefulLifeBegin);
    std::memcpy(r.UsefulLifeEnd, card.UsefulLifeEnd, sizeof r.UsefulLifeEnd);
    std::memcpy(r.Reserved, card.Reserved, sizeof r.Reserved);
    std::memcpy(r.PhotoFile, card.PhotoFile, sizeof r.PhotoFile);
    return r;
}
