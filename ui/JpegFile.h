#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

/// Encodes an image as a baseline JPEG (libjpeg) of the given quality.
QByteArray EncodeJpeg(const QImage& image, int quality);

/// Writes the image as a baseline JPEG file, whole or not at all (through a temporary file).
/// False with the reason in `why`.
bool SaveJpegFile(const QImage& image, const QString& path, int quality, QString* why = nullptr);
