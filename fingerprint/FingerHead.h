#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>

// The door to the fingerprint scanner and algorithm libraries: plain operations with integer
// results (0 success, negative failure), drawing of raw scanner images, and the fingerprint
// data files. No state: every buffer belongs to the calling window.

constexpr int kFingerWidth = 256;
constexpr int kFingerHeight = 360;
constexpr int kFingerPixels = kFingerWidth * kFingerHeight; // 92160
constexpr int kImageBufferBytes = 93238;                    // pixels plus room for a bitmap header
constexpr int kFeatureBytes = 512;
constexpr int kCompressBufferBytes = 21480;
constexpr int kCompressedFileBytes = 20534;

struct TFingerPara {
    quint8 Channel = 0;
    quint8 ScannerType = 0;
    quint8 FingerCode = 0;
    quint8 FeatureFlag = 0;
    qint32 ImageWidth = kFingerWidth;
    qint32 ImageHeight = kFingerHeight;
    qint32 CompressRatio = 5;
    QString RawFile;
    QString ImageFile;
};

/// Opens the scanner and the algorithm: 0; -1 init failed; -2 description failed; -3 FP_Begin failed.
int FingerOpen(quint8& scannerType, qint32& channel);
int FingerClose();
/// One capture into `image` (93238 bytes). The new picture goes to `picture` before the capture
/// is ended; the quality is written only on success. 0; -1 begin failed; -2 raw data failed
/// (capture not ended, picture untouched); -5 end failed.
int FingerCapture(unsigned char* image, QImage& picture, TFingerPara& para, quint8& quality);
/// An 8-bit grey BMP file image (93238 bytes for 256 x 360) of a raw image, first row at the top.
QByteArray RawToBitmap(const unsigned char* image, int width, int height);
/// The picture of a raw image.
QImage RawToImage(const unsigned char* image);
/// Writes the feature (512 bytes) to RawFile and the first 20534 compressed bytes to ImageFile.
int SaveFingerData(const unsigned char* compressed, const unsigned char* feature, const TFingerPara& para);
/// Reads a feature file (and shows its image file when given): 0; -1 cannot open; -2 shorter
/// than 512 bytes; -3 image cannot be shown.
int LoadFingerData(const QString& featurePath, const QString& imagePath, unsigned char* feature, QImage& picture);
/// 0; -1 cannot open; -3 decompression failed.
int ShowFingerImageFile(const QString& path, QImage& picture);
/// The card record carrying `fingerCode`: 0; -1 block missing or shorter than 1024 bytes; -2 no such record.
int LoadCardFeature(const QString& path, quint8 fingerCode, unsigned char* record);
/// 0; -1/-2 as LoadCardFeature; -3 matching failed.
int MatchCardFeature(const unsigned char* feature, unsigned char* cardBuffer, const QString& path, quint8 fingerCode,
                     float& similarity);
/// Extracts the feature, compresses the image, decompresses it and matches it with the feature:
/// 0; -1 extraction; -2 compression; -3 decompression; -4 image match failed.
int CompressAndCheck(unsigned char* image, unsigned char* scratch, unsigned char* feature, TFingerPara& para,
                     unsigned char* compressed, float& similarity);
/// Features of three images and the average of their three pairwise similarities: 0; -1; -3.
int AverageSimilarity(unsigned char* image1, unsigned char* image2, unsigned char* image3, const TFingerPara& para,
                      unsigned char* feature1, unsigned char* feature2, unsigned char* feature3, float& average);
/// Moves a ".tmp" file to its ".dat" name, replacing an existing one: 0 or -1.
int CommitFingerFile(const QString& path);
/// The ".dat" name of a ".tmp" path.
QString DatPath(const QString& tmpPath);

/// A capture's two ".tmp" files (feature and image) given their ".dat" names as one step that can
/// be taken back until the store is complete: an enrolled pair of the same names is copied aside
/// first. Destroyed without Keep(), it is undone.
class FingerFilesCommit {
public:
    FingerFilesCommit(const QString& rawTmp, const QString& imageTmp);
    ~FingerFilesCommit();
    FingerFilesCommit(const FingerFilesCommit&) = delete;
    FingerFilesCommit& operator=(const FingerFilesCommit&) = delete;

    /// Both files under their ".dat" names: 0; -1 when one cannot be copied aside or moved,
    /// and then everything is as it was.
    int Commit();
    /// The files as they were before Commit: the enrolled pair back under the ".dat" names (or
    /// none, when there was none), the new files back under their ".tmp" names.
    void Undo();
    /// The store is complete: the copies of the old pair are removed.
    void Keep();

private:
    struct Entry {
        QString tmp, dat, aside;
        bool hadOld = false;
        bool moved = false;
    };
    Entry m_files[2];
    bool m_open = false;
};
