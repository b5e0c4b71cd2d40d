// A card record as the reader hands it over, in any state, turned into the texts the main
// window shows and the photo file name it saves under.

#include "CardDisplay.h"
#include "FuzzSupport.h"
#include "GbkText.h"
#include "U_CodeTable.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet();
    CardData card;
    std::memset(&card, 0, sizeof card);
    std::memcpy(&card, data, std::min(size, sizeof card));
    for (auto [field, width] : {std::pair<const char*, int>{card.Name, sizeof card.Name},
                                {card.Address, sizeof card.Address},
                                {card.IDCardNo, sizeof card.IDCardNo},
                                {card.GrantDept, sizeof card.GrantDept},
                                {card.PhotoFile, sizeof card.PhotoFile}})
        (void)FieldTrimmed(field, width);
    for (auto [field, width, name] : {std::tuple{card.Sex, int(sizeof card.Sex), &SexName},
                                      std::tuple{card.Nation, int(sizeof card.Nation), &NationName}}) {
        try {
            (void)name(CardCode(field, width));
        } catch (const CardCodeError&) {
        }
    }
    (void)BornText(card);
    (void)LifeText(card);
    TSysPara para;
    para.photoSavepath = QStringLiteral("/photos");
    for (int mode = 0; mode < 4; ++mode) {
        para.is_PhotoSave = 1;
        para.is_idandname = quint8(mode & 1);
        para.is_Bmp = quint8(mode >> 1);
        const QString path = PhotoSavePath(para, card);
        // Whatever the card says, the photo stays in its folder.
        if (!path.startsWith(QStringLiteral("/photos/")) || path.mid(8).contains(QLatin1Char('/'))) __builtin_trap();
    }
    return 0;
}
