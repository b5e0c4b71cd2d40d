// Any bytes as a photo file: the bitmap check, loading and the backdrop taken out.

#include "BmpFile.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet();
    const QByteArray bytes = fuzz::bytes(data, size);
    const bool complete = IsCompleteBmp(bytes);
    QString why;
    const QImage image = LoadBmpFile(fuzz::scratch("photo.bmp", bytes), &why);
    // Only a complete bitmap loads, and no more than 8192 pixels a side.
    if (!image.isNull() && (!complete || image.width() > 8192 || image.height() > 8192)) __builtin_trap();
    if (image.isNull() && why.isEmpty()) __builtin_trap();
    if (!image.isNull()) (void)TransparentBackdrop(image);
    return 0;
}
