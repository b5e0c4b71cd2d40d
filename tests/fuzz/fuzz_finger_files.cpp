// Any bytes as a stored fingerprint: the feature file and the compressed image file it shows.
// Input: the feature file's bytes up to the first 0xFF 0xFE pair, the image file's after it.

#include "FingerHead.h"
#include "FuzzSupport.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet();
    const QByteArray bytes = fuzz::bytes(data, size);
    const qsizetype cut = bytes.indexOf("\xff\xfe");
    const QByteArray feature = cut < 0 ? bytes : bytes.left(cut);
    const QByteArray image = cut < 0 ? QByteArray() : bytes.mid(cut + 2);
    std::vector<unsigned char> buffer(kFeatureBytes, 0);
    QImage picture;
    const int r = LoadFingerData(fuzz::scratch("feature.dat", feature), fuzz::scratch("image.dat", image),
                                 buffer.data(), picture);
    if (r == 0 && picture.isNull()) __builtin_trap();
    QImage shown;
    (void)ShowFingerImageFile(fuzz::scratch("image.dat", image), shown);
    return 0;
}
