/*
 * Checks a Windows bitmap's headers against its byte count before Qt decodes it, and makes a
 * photo's backdrop colour transparent. LoadBmpFile reads the file, caps its size and runs
 * IsCompleteBmp before handing the bytes to QImage. Each failure leaves a reason in the optional
 * why text through fail.
 */
#include "BmpFile.h"

#include <QFile>
#include <QtEndian>

namespace {
constexpr qint64 kMaxSide = 8192;

bool fail(QString* why, const QString& text) {
    if (why) *why = text;
    return false;
}
} // namespace

bool IsCompleteBmp(const QByteArray& bytes, QString* why) {
    // 26 bytes reach the last field a core header needs. By the BMP layout, bytes 10 and 14 hold
    // the pixel data offset and the header's size.
    if (bytes.size() < 26 || bytes[0] != 'B' || bytes[1] != 'M') return fail(why, QStringLiteral("not a bitmap file"));
    const char* p = bytes.constData();
    const quint32 offset = qFromLittleEndian<quint32>(p + 10);
    const quint32 headerSize = qFromLittleEndian<quint32>(p + 14);
    qint64 width = 0, height = 0;
    int bits = 0;
    if (headerSize == 12) { // OS/2 core header
        width = qFromLittleEndian<quint16>(p + 18);
        height = qFromLittleEndian<quint16>(p + 20);
        bits = qFromLittleEndian<quint16>(p + 24);
    } else if (headerSize >= 40 && bytes.size() >= 54) {
        width = qFromLittleEndian<qint32>(p + 18);
        height = qAbs(qint64(qFromLittleEndian<qint32>(p + 22)));
        bits = qFromLittleEndian<quint16>(p + 28);
        const quint32 compression = qFromLittleEndian<quint32>(p + 30);
        if (compression != 0 && compression != 3) // RLE data has no fixed size to check against
            return fail(why, QStringLiteral("compressed bitmaps are not accepted"));
    } else {
        return fail(why, QStringLiteral("unknown bitmap header"));
    }
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return fail(why, QStringLiteral("bitmap of %1 x %2 pixels").arg(width).arg(height));
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return fail(why, QStringLiteral("bitmap with %1 bits per pixel").arg(bits));
    // Rows are padded to 4 bytes: 3 pixels at 24 bits are 72 bits, and (72 + 31) / 32 = 3 words,
    // or 12 bytes. 64-bit arithmetic keeps stride × height in range.
    const qint64 stride = ((width * bits + 31) / 32) * 4;
    if (qint64(offset) + stride * height > bytes.size()) return fail(why, QStringLiteral("bitmap file is truncated"));
    return true;
}

QImage LoadBmpFile(const QString& path, QString* why) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        fail(why, QStringLiteral("cannot open %1: %2").arg(path, f.errorString()));
        return {};
    }
    // A file larger than the biggest accepted bitmap (8192 × 8192 at 4 bytes a pixel) plus 4096
    // bytes of headers is refused before anything is read.
    if (f.size() > 4 * kMaxSide * kMaxSide + 4096) {
        fail(why, QStringLiteral("%1 is too large for a photo").arg(path));
        return {};
    }
    const QByteArray bytes = f.readAll();
    QString reason;
    if (!IsCompleteBmp(bytes, &reason)) {
        fail(why, QStringLiteral("%1: %2").arg(path, reason));
        return {};
    }
    QImage image;
    // A failed decode sets the reason and gives back the still-null image.
    if (!image.loadFromData(bytes, "BMP") || image.isNull())
        fail(why, QStringLiteral("%1: the bitmap cannot be decoded").arg(path));
    return image;
}

QImage TransparentBackdrop(const QImage& photo) {
    QImage out = photo.convertToFormat(QImage::Format_ARGB32);
    // An image without pixel (5, 5), meaning one smaller than 6 × 6, is returned only converted.
    if (!out.valid(5, 5)) return out;
    // Alpha is forced to opaque on both sides of the comparison, so pixels match on colour alone;
    // matching ones become 0, fully transparent.
    const QRgb key = out.pixel(5, 5) | 0xff000000u;
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            if ((line[x] | 0xff000000u) == key) line[x] = 0;
    }
    return out;
}
