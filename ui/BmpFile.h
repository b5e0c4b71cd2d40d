#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

/// Checks that `bytes` are a whole Windows bitmap file: the "BM" signature, a known header,
/// a sensible size (at most 8192 pixels a side) and pixel data that lies inside the file.
/// False with the reason in `why`.
bool IsCompleteBmp(const QByteArray& bytes, QString* why = nullptr);

/// Loads a bitmap file that passes IsCompleteBmp. A null image, with the reason in `why`,
/// for a missing, truncated, forged or non-bitmap file.
QImage LoadBmpFile(const QString& path, QString* why = nullptr);

/// The photo with its backdrop left out: every pixel of the colour of pixel (5, 5) becomes
/// fully transparent, so the photo can lie over a picture.
QImage TransparentBackdrop(const QImage& photo);
