/*
 * Draws synthetic fingerprint images and derives quality scores, features, matches and a compact
 * image form from their pixels. RenderFinger draws ridges from a Pattern seeded by holder and
 * finger code, so a given finger has the same ridges at every capture while only the noise seed
 * changes. blocks() cuts an image into a 10 x 16 grid and measures each cell's ridge orientation,
 * coherence, phase and strength. QualityScore averages the central cells, and ExtractFeature packs
 * three bytes a cell after a six-byte header. MatchFeatures compares two features cell by cell,
 * and CardFingerFeature gives the fixed-noise feature written to cards.
 */
#include "SimFinger.h"

#include <QCryptographicHash>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <random>

namespace sim {

namespace {

constexpr int kCols = 10;
constexpr int kRows = 16;
// The wavelength in pixels at which blocks() probes the ridge phase, inside the 8 to 11 pixel
// range of the rendered ridge periods.
constexpr double kProbePeriod = 9.5;
// Block data starts after the six header bytes; 160 blocks of three bytes end at byte 492.
constexpr int kGridOffset = 6;
constexpr double kPi = 3.14159265358979323846;

// The first eight bytes of the SHA-1 of the text, read little-endian.
quint64 seedOf(const QString& text) {
    const QByteArray h = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1);
    return qFromLittleEndian<quint64>(h.constData());
}

// A finger's ridges: the lines of equal phase of a plane wave bent by a few waves of a finger's
// length, so the ridge direction turns across the finger and differs from finger to finger.
constexpr int kBends = 4;

struct Pattern {
    double dirX, dirY, period;
    double amp[kBends], kx[kBends], ky[kBends], phase[kBends];
    double centerX, centerY;

    // Each draw comes from one generator in a fixed order, so equal seeds give identical patterns;
    // reordering the draws changes every finger.
    explicit Pattern(quint64 seed) {
        std::mt19937_64 rng(seed);
        std::uniform_real_distribution<double> uni(0.0, 1.0);
        const double angle = uni(rng) * kPi;
        dirX = std::cos(angle);
        dirY = std::sin(angle);
        period = 8.0 + 3.0 * uni(rng);
        for (int k = 0; k < kBends; ++k) {
            const double a = uni(rng) * 2 * kPi;
            const double wavelength = 70.0 + 70.0 * uni(rng);
            kx[k] = 2 * kPi / wavelength * std::cos(a);
            ky[k] = 2 * kPi / wavelength * std::sin(a);
            // The bends together turn the ridges by up to about 30 degrees and never close them up.
            amp[k] = (0.12 + 0.03 * uni(rng)) / (2 * kPi / wavelength);
            phase[k] = uni(rng) * 2 * kPi;
        }
        // The finger's centre is shifted up to 10 pixels across and 15 down or up from the image
        // centre.
        centerX = kImageWidth / 2.0 + (uni(rng) - 0.5) * 20;
        centerY = kImageHeight / 2.0 + (uni(rng) - 0.5) * 30;
    }

    // The result is in ridge periods: whole numbers fall on ridge centres after the cos in
    // RenderFinger.
    double phaseAt(double x, double y) const {
        double p = dirX * x + dirY * y;
        for (int k = 0; k < kBends; ++k)
            p += amp[k] * std::sin(kx[k] * x + ky[k] * y + phase[k]);
        return p / period;
    }
};

struct Block {
    double angle2;    // doubled ridge angle
    double coherence; // 0-1
    double phase;     // ridge phase across the ridges, at the block's centre
    double strength;  // 0-1
};

// Per block: the ridge orientation and its coherence (gradient structure tensor), and the phase
// of the ridges across that orientation at the block's centre.
void blocks(const unsigned char* img, Block* out) {
    // Integer division: with a 256 x 360 image, as the headers describe, blocks are 25 x 22
    // pixels.
    const int bw = kImageWidth / kCols, bh = kImageHeight / kRows;
    auto at = [img](int px, int py) { return double(img[py * kImageWidth + px]); };
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c) {
            const int x0 = c * bw, y0 = r * bh;
            double gxx = 0, gyy = 0, gxy = 0, mean = 0;
            for (int y = std::max(1, y0); y < std::min(kImageHeight - 1, y0 + bh); ++y)
                for (int x = std::max(1, x0); x < std::min(kImageWidth - 1, x0 + bw); ++x) {
                    // Sobel gradients; the gradient loop skips the one-pixel border of the image
                    // so the 3 x 3 neighbours stay inside it.
                    const double gx = (at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1)) -
                                      (at(x - 1, y - 1) + 2 * at(x - 1, y) + at(x - 1, y + 1));
                    const double gy = (at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1)) -
                                      (at(x - 1, y - 1) + 2 * at(x, y - 1) + at(x + 1, y - 1));
                    gxx += gx * gx;
                    gyy += gy * gy;
                    gxy += gx * gy;
                    mean += at(x, y);
                }
            mean /= double(bw * bh);
            const double energy = gxx + gyy;
            Block& b = out[r * kCols + c];
            // The structure tensor's doubled angle, so gradients pointing opposite ways count as
            // the same orientation.
            b.angle2 = std::atan2(2 * gxy, gxx - gyy);
            // 1 when all gradients in the block are parallel (straight ridges), 0 when they point
            // every way or the block is flat.
            b.coherence = energy > 1e-9 ? std::sqrt((gxx - gyy) * (gxx - gyy) + 4 * gxy * gxy) / energy : 0.0;
            // The gradient direction (across the ridges), taken in [0, pi).
            double normal = b.angle2 / 2.0;
            if (normal < 0) normal += kPi;
            const double nx = std::cos(normal), ny = std::sin(normal);
            const double cx = x0 + bw / 2.0, cy = y0 + bh / 2.0;
            double re = 0, im = 0, var = 0;
            for (int y = y0; y < y0 + bh; ++y)
                for (int x = x0; x < x0 + bw; ++x) {
                    const double v = at(x, y) - mean;
                    // A Fourier probe at kProbePeriod along the normal; its phase says where the
                    // ridges sit relative to the block centre.
                    const double t = 2 * kPi * ((x - cx) * nx + (y - cy) * ny) / kProbePeriod;
                    re += v * std::cos(t);
                    im -= v * std::sin(t);
                    var += v * v;
                }
            b.phase = std::atan2(im, re);
            // Amplitude of the probe relative to the block's spread; a clean ridge wave near the
            // probe period reaches the cap of 1, while noise stays low.
            b.strength = var > 1e-9 ? std::min(1.0, 2.0 * std::hypot(re, im) / std::sqrt(var * bw * bh)) : 0.0;
        }
}

} // namespace

QByteArray RenderFinger(const QString& holder, int fingerCode, int quality, quint32 noiseSeed) {
    // The ridge pattern depends only on holder and finger code; captures differ only by noise.
    const Pattern pattern(seedOf(holder + QLatin1Char('/') + QString::number(fingerCode)));
    std::mt19937 rng(noiseSeed);
    const double q = std::clamp(quality, 0, 100) / 100.0;
    // E.g. quality 80 gives noise with standard deviation 38 and contrast 96; quality 0 gives
    // deviation 158 and contrast 40.
    std::normal_distribution<double> noise(0.0, 8.0 + (1.0 - q) * 150.0);
    const double contrast = 40.0 + 70.0 * q;
    QByteArray out(kImageBytes, '\0');
    auto* px = reinterpret_cast<unsigned char*>(out.data());
    for (int y = 0; y < kImageHeight; ++y)
        for (int x = 0; x < kImageWidth; ++x) {
            const double ex = (x - pattern.centerX) / 112.0, ey = (y - pattern.centerY) / 168.0;
            const double inside = ex * ex + ey * ey;
            double v = 235.0;
            if (inside < 1.0) {
                const double ridge = std::cos(2 * kPi * pattern.phaseAt(x, y));
                const double edge = std::min(1.0, (1.0 - inside) * 6.0); // fades out at the rim
                // ridge runs from -1 to 1, so a fully inside pixel lies between 235 and 235 -
                // 2·contrast, 43 at quality 80.
                v = 235.0 - edge * contrast * (1.0 + ridge);
            }
            v += noise(rng);
            px[y * kImageWidth + x] = static_cast<unsigned char>(std::clamp(v, 0.0, 255.0));
        }
    return out;
}

int QualityScore(const unsigned char* image) {
    Block b[kCols * kRows];
    blocks(image, b);
    // The mean coherence of the central blocks, where the finger lies.
    double sum = 0;
    int n = 0;
    // Rows 3-12 and columns 2-7, 60 blocks in all.
    for (int r = 3; r < kRows - 3; ++r)
        for (int c = 2; c < kCols - 2; ++c, ++n)
            sum += b[r * kCols + c].coherence;
    // Scaled by 1.25 so a mean coherence of 0.8 or more scores 100; e.g. a mean of 0.6 scores 75.
    return std::clamp(int(std::lround(100.0 * sum / n * 1.25)), 0, 100);
}

QByteArray ExtractFeature(const unsigned char* image, int fingerCode) {
    Block b[kCols * kRows];
    blocks(image, b);
    QByteArray f(kFeatureBytes, '\0');
    f[0] = 'S';
    f[1] = 'F';
    // Byte 2 distinguishes an extracted feature (2) from an empty one (1); byte 4 is the flag the
    // header names.
    f[2] = 2;
    f[3] = char(QualityScore(image));
    f[4] = 1;
    f[5] = char(fingerCode);
    // E.g. pi becomes 128 and -pi/2 becomes 192; an angle just under a full turn rounds to 256 and
    // wraps to 0.
    auto turn = [](double a) { // an angle as a byte, 256 steps a turn
        a = std::fmod(a, 2 * kPi);
        if (a < 0) a += 2 * kPi;
        return char(std::lround(a / (2 * kPi) * 256.0) & 0xff);
    };
    for (int i = 0; i < kCols * kRows; ++i) {
        f[kGridOffset + 3 * i] = turn(b[i].angle2);
        f[kGridOffset + 3 * i + 1] = turn(b[i].phase);
        // The third byte is the block's weight in matching: 0 for a block with no clear ridges.
        f[kGridOffset + 3 * i + 2] = char(std::lround(std::clamp(b[i].coherence * b[i].strength, 0.0, 1.0) * 255.0));
    }
    return f;
}

float MatchFeatures(const unsigned char* a, const unsigned char* b) {
    double sum = 0, weight = 0;
    for (int i = 0; i < kCols * kRows; ++i) {
        const unsigned char* pa = a + kGridOffset + 3 * i;
        const unsigned char* pb = b + kGridOffset + 3 * i;
        // A block counts only as much as the weaker of the two features trusts it; blocks weak in
        // either are skipped.
        const double w = std::min(pa[2], pb[2]) / 255.0;
        if (w <= 0) continue;
        const double aa = pa[0] / 256.0 * 2 * kPi, ab = pb[0] / 256.0 * 2 * kPi;
        double pha = pa[1] / 256.0 * 2 * kPi, phb = pb[1] / 256.0 * 2 * kPi;
        // The phase is measured along the normal taken in [0, pi); when the two orientations lie
        // on either side of that cut, one normal points the other way and its phase changes sign.
        if (std::fabs(aa / 2 - ab / 2) > kPi / 2) phb = -phb;
        // Orientation and phase must both agree for a block to add; each squared weight ties the
        // block's share to its confidence.
        sum += w * w * std::cos(aa - ab) * std::cos(pha - phb);
        weight += w * w;
    }
    // Identical features with any weighted block give 1.0; negative agreement is clipped to 0, and
    // features with no weighted block give 0.
    return weight > 0 ? float(std::max(0.0, sum / weight)) : 0.0f;
}

QByteArray EmptyFeature(int fingerCode) {
    QByteArray f(kFeatureBytes, '\0');
    f[0] = 'S';
    f[1] = 'F';
    f[2] = 1;
    f[5] = char(fingerCode);
    return f;
}

QByteArray CompressImage(const unsigned char* image, int fingerCode) {
    // Half size in both directions, 16 grey levels, two pixels a byte.
    constexpr int w = kImageWidth / 2, h = kImageHeight / 2;
    // Eight header bytes, then half the pixels of the half-size image, each byte holding two of
    // them.
    QByteArray out(8 + w * h / 2, '\0');
    out[0] = 'S';
    out[1] = 'C';
    out[2] = char(w / 2);
    out[3] = char(h / 2);
    out[4] = char(fingerCode);
    auto* data = reinterpret_cast<unsigned char*>(out.data()) + 8;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int s = image[(2 * y) * kImageWidth + 2 * x] + image[(2 * y) * kImageWidth + 2 * x + 1] +
                          image[(2 * y + 1) * kImageWidth + 2 * x] + image[(2 * y + 1) * kImageWidth + 2 * x + 1];
            // The mean of a 2 x 2 square divided by 16; e.g. pixels 200, 210, 220 and 230 sum to
            // 860, mean 215, level 13.
            const int level = std::min(15, s / 4 / 16);
            const int i = y * w + x;
            // Even pixel indices take the high nibble, odd ones the low nibble of the same byte.
            data[i / 2] |= static_cast<unsigned char>(i % 2 ? level : level << 4);
        }
    return out;
}

bool DecompressImage(const unsigned char* data, int size, unsigned char* image) {
    constexpr int w = kImageWidth / 2, h = kImageHeight / 2;
    // Rejects a block too short or whose magic bytes or stored half dimensions differ from this
    // image size.
    if (size < 8 + w * h / 2 || data[0] != 'S' || data[1] != 'C' || data[2] != w / 2 || data[3] != h / 2) return false;
    const unsigned char* packed = data + 8;
    auto level = [packed](int x, int y) {
        const int i = y * w + x;
        const int v = i % 2 ? packed[i / 2] & 0x0f : packed[i / 2] >> 4;
        // Each level expands to the middle of its 16-value band: level 13 becomes 216.
        return v * 16 + 8;
    };
    for (int y = 0; y < kImageHeight; ++y)
        for (int x = 0; x < kImageWidth; ++x) {
            // Bilinear between the half-size samples.
            const double sx = std::clamp((x - 0.5) / 2.0, 0.0, w - 1.0), sy = std::clamp((y - 0.5) / 2.0, 0.0, h - 1.0);
            // E.g. x = 3 samples at 1.25, mixing columns 1 and 2 with weights 0.75 and 0.25; edge
            // pixels clamp to the first or last sample.
            const int x0 = int(sx), y0 = int(sy), x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
            const double fx = sx - x0, fy = sy - y0;
            const double v = (1 - fy) * ((1 - fx) * level(x0, y0) + fx * level(x1, y0)) +
                             fy * ((1 - fx) * level(x0, y1) + fx * level(x1, y1));
            image[y * kImageWidth + x] = static_cast<unsigned char>(std::lround(v));
        }
    return true;
}

QByteArray CardFingerFeature(const QString& holder, int fingerCode) {
    // A fixed noise seed per finger code makes every card record for a holder and finger the same
    // bytes at every call.
    const QByteArray image = RenderFinger(holder, fingerCode, 95, 20240301u + quint32(fingerCode));
    return ExtractFeature(reinterpret_cast<const unsigned char*>(image.constData()), fingerCode);
}

} // namespace sim
