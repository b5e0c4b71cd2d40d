/* The record that carries one card from the program into the print library, and the
   library's one entry. Shared by both sides; neither links the other. */
#ifndef CARDPRINTRECORD_H
#define CARDPRINTRECORD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 531 bytes, packed, GBK text in fixed-width fields. */
#pragma pack(push, 1)
typedef struct CardPrintRecord {
    char Name[32];
    char Sex[4];
    char Nation[6];
    char Born[18];
    char Address[72];
    char IDCardNo[38];
    char GrantDept[32];
    char UsefulLifeBegin[18];
    char UsefulLifeEnd[18];
    char Reserved[38];
    char PhotoFile[255];
} CardPrintRecord;
#pragma pack(pop)

/* Host application window handle, the record by value, the print mode; 0 or -1. */
typedef int (*PrintCardmesFn)(uintptr_t AppHandle, CardPrintRecord CardInfo, unsigned char Mode);

#ifdef __cplusplus
}

static_assert(sizeof(CardPrintRecord) == 531, "CardPrintRecord must be 531 bytes");
static_assert(offsetof(CardPrintRecord, Sex) == 32 && offsetof(CardPrintRecord, Nation) == 36 &&
                  offsetof(CardPrintRecord, Born) == 42 && offsetof(CardPrintRecord, Address) == 60 &&
                  offsetof(CardPrintRecord, IDCardNo) == 132 && offsetof(CardPrintRecord, GrantDept) == 170 &&
                  offsetof(CardPrintRecord, UsefulLifeBegin) == 202 &&
                  offsetof(CardPrintRecord, UsefulLifeEnd) == 220 && offsetof(CardPrintRecord, Reserved) == 238 &&
                  offsetof(CardPrintRecord, PhotoFile) == 276,
              "CardPrintRecord field offsets");
#endif

#endif
