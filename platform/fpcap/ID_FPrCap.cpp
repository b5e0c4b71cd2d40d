// Stand-in for the fingerprint scanner library, backed by the simulated scanner (SimState.h):
// it captures the finger that lies on it, with fresh noise at every capture.

#include "ID_FPrCap.h"

#include "SimFinger.h"
#include "SimState.h"

#include <cstdlib>
#include <cstring>
#include <random>

namespace {
constexpr int kOk = 1;
constexpr int kNoFinger = -101;
constexpr int kFailed = -1;

bool g_open = false;

// Fresh noise at every capture. TESSARO_SIMDEVICE_NOISE_SEED makes the sequence the same at every
// run, so that a test's captures are the same each time (a random run can register a finger that
// falls just short, as a real scanner can).
std::mt19937& g_noise() {
    static std::mt19937 noise = [] {
        const char* seed = std::getenv("TESSARO_SIMDEVICE_NOISE_SEED");
        return std::mt19937(seed && *seed ? std::mt19937::result_type(std::strtoul(seed, nullptr, 10))
                                          : std::random_device{}());
    }();
    return noise;
}
} // namespace

extern "C" {

int LIVESCAN_Init(void) {
    if (sim::loadScanner().failInit) return kFailed;
    g_open = true;
    return kOk;
}

int LIVESCAN_Close(void) {
    g_open = false;
    return kOk;
}

int LIVESCAN_GetDesc(char* desc) {
    if (!desc || sim::loadScanner().failDesc) return kFailed;
    std::strncpy(desc, "1 simulated optical scanner 256x360 500dpi", 1023);
    return kOk;
}

int LIVESCAN_BeginCapture(int channel) {
    return g_open && channel == 0 ? kOk : kFailed;
}

int LIVESCAN_GetFPRawData(int channel, unsigned char* raw) {
    if (!g_open || channel != 0 || !raw) return kFailed;
    const sim::ScannerState s = sim::loadScanner();
    if (s.finger == 0) return kNoFinger;
    const QByteArray image = sim::RenderFinger(sim::scannerHolder(s), s.finger, s.quality, g_noise()());
    std::memcpy(raw, image.constData(), size_t(image.size()));
    return kOk;
}

int LIVESCAN_GetErrorInfo(int errorCode, char* info) {
    if (!info) return kFailed;
    std::strncpy(info, errorCode == kNoFinger ? "no finger on the scanner" : "scanner error", 255);
    return kOk;
}

int LIVESCAN_EndCapture(int channel) {
    sim::logEvent(QStringLiteral("end capture"));
    if (!g_open || channel != 0 || sim::loadScanner().failEnd) return kFailed;
    return kOk;
}

} // extern "C"
