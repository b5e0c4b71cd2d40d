#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

/// Encodes an image as a baseline JPEG (libjpeg) of the given quality. Empty, with libjpeg's
/// reason in `why`, when libjpeg refuses it (a side over 65500 pixels, for one); never ends the process.
QByteArray EncodeJpeg(const QImage& image, int quality, QString* why = nullptr);

/// Writes the image as a baseline JPEG file, whole or not at all (through a temporary file).
/// False with the reason in `why`.
bool SaveJpegFile(const QImage& image, const QString& path, int quality, QString* why = nullptr);
