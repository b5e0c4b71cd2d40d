/*
 * Wraps the scanner library (LIVESCAN_*) and the algorithm library (FP_*) in functions that return
 * 0 or a negative step code, and turns raw 256 x 360 grey images into BMP bytes and QImage
 * pictures. A raw image from FingerCapture goes to CompressAndCheck or AverageSimilarity, which
 * fill caller-owned feature and compressed buffers; SaveFingerData writes them to the paths in
 * TFingerPara. FingerFilesCommit then moves a written ".tmp" pair to its ".dat" names, keeping any
 * enrolled pair aside until Keep or Undo.
 */
#include "FixedPaths.h"
#include "FingerHead.h"

#include "ID_FPr.h"
#include "ID_FPrCap.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>
#include <QtEndian>

#include <cstdio>
#include <cstring>
#include <vector>

// Runs scanner init, then its description, then FP_Begin; the first failing step decides the code.
// The scanner type is the first byte of the description, and the channel is set to 0.
int FingerOpen(quint8& scannerType, qint32& channel) {
    if (LIVESCAN_Init() != 1) return -1;
    std::vector<char> desc(1024, '\0');
    if (LIVESCAN_GetDesc(desc.data()) != 1) return -2;
    scannerType = static_cast<quint8>(desc[0]);
    if (FP_Begin() <= 0) return -3;
    channel = 0;
    return 0;
}

// Closes the scanner, then the algorithm, ignoring both results; the function always returns 0.
int FingerClose() {
    LIVESCAN_Close();
    FP_End();
    return 0;
}

// Begin, read raw data, draw the picture, end the capture. After a 10 ms pause the quality is set
// to 0 and then scored; the scoring call's result is not checked.
int FingerCapture(unsigned char* image, QImage& picture, TFingerPara& para, quint8& quality) {
    if (LIVESCAN_BeginCapture(para.Channel) != 1) return -1;
    const int r = LIVESCAN_GetFPRawData(para.Channel, image);
    if (r != 1) {
        char info[256] = {};
        LIVESCAN_GetErrorInfo(r, info);
        return -2;
    }
    picture = RawToImage(image);
    if (LIVESCAN_EndCapture(para.Channel) != 1) return -5;
    QThread::msleep(10);
    quality = 0;
    FP_GetQualityScore(image, &quality);
    return 0;
}

// Rows are padded to a multiple of 4 bytes: for width 256, ((2048+31)/32)*4 = 256; for width 10,
// (111/32)*4 = 12. For 256 x 360 the pixel data is 92160 bytes.
QByteArray RawToBitmap(const unsigned char* image, int width, int height) {
    const int row = ((width * 8 + 31) / 32) * 4;
    const int size = row * height;
    // 1078 = 14-byte file header + 40-byte info header + 256 palette entries of 4 bytes. Fields
    // left at zero include the compression, which means uncompressed.
    QByteArray bmp(1078 + size, '\0');
    char* p = bmp.data();
    p[0] = 'B';
    p[1] = 'M';
    // Standard BMP offsets: file size at 2, pixel offset at 10, header size at 14, width and
    // height at 18 and 22, planes at 26, bits per pixel at 28, image size at 34.
    qToLittleEndian<quint32>(quint32(1078 + size), p + 2);
    qToLittleEndian<quint32>(1078, p + 10);
    qToLittleEndian<quint32>(40, p + 14);
    qToLittleEndian<qint32>(width, p + 18);
    qToLittleEndian<qint32>(height, p + 22);
    qToLittleEndian<quint16>(1, p + 26);
    qToLittleEndian<quint16>(8, p + 28);
    qToLittleEndian<quint32>(quint32(size), p + 34);
    // A grey ramp: palette entry i is (i, i, i) with a zero fourth byte.
    for (int i = 0; i < 256; ++i) {
        p[54 + 4 * i] = char(i);
        p[54 + 4 * i + 1] = char(i);
        p[54 + 4 * i + 2] = char(i);
    }
    // A positive height stores the bottom row first, so raw row 0 goes to the last stored row and
    // is shown at the top. Padding bytes stay zero.
    for (int y = 0; y < height; ++y)
        std::memcpy(p + 1078 + y * row, image + (height - 1 - y) * width, size_t(width));
    return bmp;
}

QImage RawToImage(const unsigned char* image) {
    return QImage::fromData(RawToBitmap(image, kFingerWidth, kFingerHeight), "BMP");
}

namespace {
// QSaveFile replaces the target only at commit, after every byte has been written.
bool writeWhole(const QString& path, const char* data, int size) {
    QSaveFile f(path);
    return OpenPrivately(f) && f.write(data, size) == size && f.commit();
}
} // namespace

int SaveFingerData(const unsigned char* compressed, const unsigned char* feature, const TFingerPara& para) {
    // The feature is written first; if the image write fails, the feature file already written
    // stays.
    if (!writeWhole(para.RawFile, reinterpret_cast<const char*>(feature), kFeatureBytes)) return -1;
    if (!writeWhole(para.ImageFile, reinterpret_cast<const char*>(compressed), kCompressedFileBytes)) return -2;
    return 0;
}

int ShowFingerImageFile(const QString& path, QImage& picture) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    QByteArray data = f.readAll();
    // The decompressor may read a whole compressed image however short the file.
    if (data.size() < kCompressBufferBytes) data.append(QByteArray(kCompressBufferBytes - data.size(), '\0'));
    std::vector<unsigned char> image(kImageBufferBytes, 0);
    char message[256] = {};
    if (FP_Decompress(reinterpret_cast<unsigned char*>(data.data()), image.data(), message) != 1) return -3;
    picture = RawToImage(image.data());
    return 0;
}

int LoadFingerData(const QString& featurePath, const QString& imagePath, unsigned char* feature, QImage& picture) {
    QFile f(featurePath);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    // Reads at most 512 bytes and copies what it got into `feature` before the length test.
    const QByteArray bytes = f.read(kFeatureBytes);
    std::memcpy(feature, bytes.constData(), size_t(bytes.size()));
    if (bytes.size() < kFeatureBytes) return -2;
    // An empty image path skips the picture, and `picture` is left as it was.
    if (!imagePath.isEmpty() && ShowFingerImageFile(imagePath, picture) < 0) return -3;
    return 0;
}

// A 1024-byte block holds two 512-byte records, each with its finger code at byte 5 (offsets 5 and
// 517). The first record wins when both match.
int LoadCardFeature(const QString& path, quint8 fingerCode, unsigned char* record) {
    QFile f(path);
    const QByteArray block = f.open(QIODevice::ReadOnly) ? f.read(1024) : QByteArray();
    if (block.size() < 1024) return -1;
    if (quint8(block[5]) == fingerCode)
        std::memcpy(record, block.constData(), kFeatureBytes);
    else if (quint8(block[517]) == fingerCode)
        std::memcpy(record, block.constData() + 512, kFeatureBytes);
    else
        return -2;
    return 0;
}

int MatchCardFeature(const unsigned char* feature, unsigned char* cardBuffer, const QString& path, quint8 fingerCode,
                     float& similarity) {
    // Errors from LoadCardFeature (-1, -2) pass through unchanged, and `similarity` is then left
    // untouched.
    const int r = LoadCardFeature(path, fingerCode, cardBuffer);
    if (r < 0) return r;
    similarity = 0;
    return FP_FeatureMatch(const_cast<unsigned char*>(feature), cardBuffer, &similarity) == 1 ? 0 : -3;
}

int CompressAndCheck(unsigned char* image, unsigned char* scratch, unsigned char* feature, TFingerPara& para,
                     unsigned char* compressed, float& similarity) {
    similarity = 0;
    std::memset(feature, 0, kFeatureBytes);
    if (FP_FeatureExtract(para.ScannerType, para.FingerCode, image, feature) != 1) return -1;
    // The feature's byte 4 is kept as the flag that the compression call is given.
    para.FeatureFlag = feature[4];
    char message[256] = {};
    // Each buffer is cleared before its step, so nothing from an earlier capture stays in it.
    std::memset(compressed, 0, kCompressBufferBytes);
    if (FP_Compress(para.ScannerType, para.FeatureFlag, para.FingerCode, image, para.CompressRatio, compressed,
                    message) != 1)
        return -2;
    std::memset(scratch, 0, kImageBufferBytes);
    std::memset(message, 0, sizeof message);
    // The compressed data is decompressed into `scratch`, and that round-tripped image is matched
    // against the feature, so the similarity measures what survived compression.
    if (FP_Decompress(compressed, scratch, message) != 1) return -3;
    return FP_ImageMatch(scratch, feature, &similarity) == 1 ? 0 : -4;
}

int AverageSimilarity(unsigned char* image1, unsigned char* image2, unsigned char* image3, const TFingerPara& para,
                      unsigned char* feature1, unsigned char* feature2, unsigned char* feature3, float& average) {
    average = 0;
    unsigned char* images[3] = {image1, image2, image3};
    unsigned char* features[3] = {feature1, feature2, feature3};
    for (int k = 0; k < 3; ++k) {
        std::memset(features[k], 0, kFeatureBytes);
        if (FP_FeatureExtract(para.ScannerType, para.FingerCode, images[k], features[k]) != 1) return -1;
    }
    float s12 = 0, s13 = 0, s23 = 0;
    if (FP_FeatureMatch(feature1, feature2, &s12) != 1 || FP_FeatureMatch(feature1, feature3, &s13) != 1 ||
        FP_FeatureMatch(feature2, feature3, &s23) != 1)
        return -3;
    // With similarities 0.9, 0.8 and 0.7 the average is 0.8; any failed match returns -3 first.
    average = (s12 + s13 + s23) / 3.0f;
    return 0;
}

// "a/b.tmp" becomes "a/b." + "dat" = "a/b.dat"; "a/b" with no suffix becomes "a/b.dat"; "x.y.tmp"
// becomes "x.y.dat".
QString DatPath(const QString& tmpPath) {
    const QFileInfo fi(tmpPath);
    const QString suffix = fi.suffix();
    return suffix.isEmpty() ? tmpPath + QStringLiteral(".dat")
                            : tmpPath.left(tmpPath.size() - suffix.size()) + QStringLiteral("dat");
}

int CommitFingerFile(const QString& path) {
    // One rename that replaces the target: an enrolled ".dat" is never deleted before its
    // replacement is in place (and stays when there is nothing to move).
    return std::rename(QFile::encodeName(path).constData(), QFile::encodeName(DatPath(path)).constData()) == 0 ? 0 : -1;
}

// Only the names are worked out here; no file is touched until Commit.
FingerFilesCommit::FingerFilesCommit(const QString& rawTmp, const QString& imageTmp) {
    const QString tmps[2] = {rawTmp, imageTmp};
    for (int i = 0; i < 2; ++i) {
        m_files[i].tmp = tmps[i];
        m_files[i].dat = DatPath(tmps[i]);
        m_files[i].aside = m_files[i].dat + QStringLiteral(".old");
    }
}

// Does nothing after Keep or Undo, since both clear m_open.
FingerFilesCommit::~FingerFilesCommit() {
    Undo();
}

// Two passes: every enrolled .dat is copied aside before anything moves, so a failed copy leaves
// every file where it was. m_open is set first so Undo can act.
int FingerFilesCommit::Commit() {
    m_open = true;
    for (Entry& e : m_files) {
        // With no enrolled file, hadOld stays false and Undo has nothing to restore under that
        // name.
        if (!QFile::exists(e.dat)) continue;
        QFile::remove(e.aside); // left over from an earlier run
        if (!QFile::copy(e.dat, e.aside)) {
            QFile::remove(e.aside);
            Undo();
            return -1;
        }
        e.hadOld = true;
    }
    for (Entry& e : m_files) {
        // If the second move fails, Undo moves the first one back.
        if (CommitFingerFile(e.tmp) != 0) {
            Undo();
            return -1;
        }
        e.moved = true;
    }
    return 0;
}

void FingerFilesCommit::Undo() {
    if (!m_open) return;
    m_open = false;
    auto move = [](const QString& from, const QString& to) {
        return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
    };
    for (Entry& e : m_files) {
        // The new file goes back to its capture name, the enrolled one to its own.
        if (e.moved && !move(e.dat, e.tmp)) QFile::remove(e.dat);
        if (e.hadOld) move(e.aside, e.dat); // failing that, the copy at least stays
        e.moved = e.hadOld = false;
    }
}

void FingerFilesCommit::Keep() {
    if (!m_open) return;
    m_open = false;
    for (Entry& e : m_files) {
        // Only the aside copies are removed; the new files keep their .dat names.
        if (e.hadOld) QFile::remove(e.aside);
        e.moved = e.hadOld = false;
    }
}
