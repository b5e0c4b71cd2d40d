// A card record in any state carried into the print library's record and filled into the card
// page, with any bytes as its photo file.
// Input: the mode byte, the card record, then the photo file's bytes.

#include "FuzzSupport.h"
#include "GbkText.h"
#include "PageFill.h"
#include "PrintRecord.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet();
    if (size < 1) return 0;
    const unsigned char mode = data[0];
    CardData card;
    std::memset(&card, 0, sizeof card);
    const size_t cardBytes = std::min(size - 1, sizeof card);
    std::memcpy(&card, data + 1, cardBytes);
    // The photo file the card names is always the scratch file with the rest of the input.
    const QByteArray photo = ToGbk(fuzz::scratch("photo.bmp", fuzz::bytes(data + 1 + cardBytes, size - 1 - cardBytes)));
    std::memset(card.PhotoFile, 0, sizeof card.PhotoFile);
    std::memcpy(card.PhotoFile, photo.constData(), std::min(size_t(photo.size()), sizeof card.PhotoFile));

    const CardPrintRecord record = FillPrintRecord(card);
    PageContent page;
    QString why;
    if (FillPage(record, mode, page, &why) && page.photo.isNull()) __builtin_trap();
    return 0;
}
