// Any bytes as the card's fingerprint block: the two finger codes and each record matched
// against a feature.

#include "FingerHead.h"
#include "FuzzSupport.h"
#include "U_Vek_IDCardRead.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet();
    static CIDCard* reader = new CIDCard;
    const QString path = fuzz::scratch("fingers.dat", fuzz::bytes(data, size));
    reader->CardFinger1 = reader->CardFinger2 = 0;
    const int parsed = reader->ParseCardFingerFile(path);
    if ((parsed == 0) != (size >= 1024)) __builtin_trap();
    std::vector<unsigned char> feature(kFeatureBytes, 0x5a), record(1024, 0);
    for (quint8 code : {reader->CardFinger1, reader->CardFinger2}) {
        float similarity = 0;
        (void)MatchCardFeature(feature.data(), record.data(), path, code, similarity);
    }
    return 0;
}
