// Stand-in for the fingerprint algorithm library: quality, features, matching and lossy
// compression computed from the image content (SimFinger.h).

#include "ID_FPr.h"

#include "SimFinger.h"
#include "SimState.h"

#include <cstring>

namespace {
// Results follow the header's convention: 1 for success, a negative value for failure.
constexpr int kOk = 1;
constexpr int kFailed = -1;
// The size the header gives the caller's compressed buffer; FP_Compress refuses any larger result
// rather than write past it.
constexpr int kCompressedBuffer = 21480;

const unsigned char* bytes(const QByteArray& b) {
    return reinterpret_cast<const unsigned char*>(b.constData());
}
} // namespace

extern "C" {

// The result comes from the scanner state file, so a test can make start-up return any value,
// including a failure.
int FP_Begin(void) {
    return sim::loadScanner().beginResult;
}

int FP_End(void) {
    return kOk;
}

int FP_GetQualityScore(unsigned char* image, unsigned char* score) {
    // The score is the block coherence measure of QualityScore, always within 0-100.
    if (!image || !score) return kFailed;
    *score = static_cast<unsigned char>(sim::QualityScore(image));
    return kOk;
}

// The scanner type is ignored; the finger code goes into byte 5 of the feature, as the header
// describes.
int FP_FeatureExtract(unsigned char, unsigned char fingerCode, unsigned char* image, unsigned char* feature) {
    if (!image || !feature) return kFailed;
    const QByteArray f = sim::ExtractFeature(image, fingerCode);
    std::memcpy(feature, f.constData(), sim::kFeatureBytes);
    return kOk;
}

int FP_FeatureMatch(unsigned char* featureA, unsigned char* featureB, float* similarity) {
    if (!featureA || !featureB || !similarity) return kFailed;
    *similarity = sim::MatchFeatures(featureA, featureB);
    return kOk;
}

int FP_ImageMatch(unsigned char* image, unsigned char* feature, float* similarity) {
    if (!image || !feature || !similarity) return kFailed;
    // The image is read as the finger whose code the stored feature holds in byte 5.
    const QByteArray f = sim::ExtractFeature(image, feature[5]);
    *similarity = sim::MatchFeatures(bytes(f), feature);
    return kOk;
}

int FP_Compress(unsigned char, unsigned char, unsigned char fingerCode, unsigned char* image, int,
                unsigned char* compressed, char* message) {
    if (!image || !compressed) return kFailed;
    const QByteArray c = sim::CompressImage(image, fingerCode);
    if (c.size() > kCompressedBuffer) return kFailed;
    std::memcpy(compressed, c.constData(), size_t(c.size()));
    // The message buffer is optional; 255 leaves room in the header's 256 bytes.
    if (message) std::strncpy(message, "ok", 255);
    return kOk;
}

int FP_Decompress(unsigned char* compressed, unsigned char* image, char* message) {
    // Only a block whose header marks it as a half-size image of the expected size is accepted;
    // the message is written only on failure.
    if (!compressed || !image || !sim::DecompressImage(compressed, sim::kCompressedBytes, image)) {
        if (message) std::strncpy(message, "not a compressed fingerprint image", 255);
        return kFailed;
    }
    return kOk;
}

// The result carries a header and finger code but no block data, so every block weight is zero and
// any match against it gives similarity 0.
int FP_GenFeatureFromEmpty1(unsigned char, unsigned char fingerCode, unsigned char* feature) {
    if (!feature) return kFailed;
    const QByteArray f = sim::EmptyFeature(fingerCode);
    std::memcpy(feature, f.constData(), sim::kFeatureBytes);
    return kOk;
}

} // extern "C"
