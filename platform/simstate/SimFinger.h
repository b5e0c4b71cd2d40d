#pragma once

#include <QByteArray>
#include <QString>

// The simulated fingers and the stand-in algorithm. A finger is a ridge pattern drawn from its
// holder and finger code; the scanner renders it with fresh noise at each capture. Features
// are ridge orientations over a grid of blocks, so matching works on what the image shows.

namespace sim {

constexpr int kImageWidth = 256;
constexpr int kImageHeight = 360;
constexpr int kImageBytes = kImageWidth * kImageHeight;
constexpr int kFeatureBytes = 512;
constexpr int kCompressedBytes = 20534; // what the program stores; the buffer is 21480

/// One capture of a finger: 256 x 360 grey pixels, top row first. `quality` 0-100 sets the
/// noise and contrast; `noiseSeed` makes each capture's noise its own.
QByteArray RenderFinger(const QString& holder, int fingerCode, int quality, quint32 noiseSeed);
/// Quality score 0-100 read off the image.
int QualityScore(const unsigned char* image);
/// 512-byte feature of an image; byte 4 is 1, byte 5 the finger code.
QByteArray ExtractFeature(const unsigned char* image, int fingerCode);
/// Similarity 0-1 of two features.
float MatchFeatures(const unsigned char* a, const unsigned char* b);
/// The feature a failed registration stands for: no orientation anywhere.
QByteArray EmptyFeature(int fingerCode);
/// Lossy compression of an image into at most kCompressedBytes bytes, and back.
QByteArray CompressImage(const unsigned char* image, int fingerCode);
bool DecompressImage(const unsigned char* data, int size, unsigned char* image);
/// The card's record of a holder's finger: the feature of a clean capture.
QByteArray CardFingerFeature(const QString& holder, int fingerCode);

} // namespace sim
