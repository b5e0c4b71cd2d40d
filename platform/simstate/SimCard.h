#pragma once

#include "VekIDCardAPI.h"

#include <QByteArray>
#include <QImage>
#include <QMap>
#include <QString>

// Card files of the simulated reader: INI text in UTF-8, section [Card] with Name, Sex,
// Nation, Born, Address, IDCardNo, GrantDept, UsefulLifeBegin, UsefulLifeEnd, Photo,
// Fingers (e.g. "11,17"), NewAddress1, NewAddress2 and ReadError (a status the read returns);
// section [Raw] with CardData (547 bytes in hex, used as they stand) and FingerBlock (hex).

namespace sim {

/// Sections and keys of a plain INI text; values are taken verbatim (no list or quote rules).
using IniSections = QMap<QString, QMap<QString, QString>>;
IniSections parseIni(const QByteArray& utf8);

struct SimCard {
    bool ok = false;
    QString error;
    CardData data{};        // as the reader hands it over, PhotoFile still empty
    bool hasPhoto = false;  // false: the photo file named by the card does not exist
    QByteArray photo;       // bytes of the photo file the reader writes
    QByteArray fingerBlock; // empty: the card carries no fingerprints
    QString newAddress[2];
    QString idNumber; // as the card file gives it
    int readError = 0;
};

SimCard loadCard(const QString& path);

/// A 24-bit bottom-up BMP file image of `image`.
QByteArray bmp24(const QImage& image);
/// A 102 x 126 portrait drawn from the ID number on a plain background, as a 24-bit BMP.
QByteArray drawPortrait(const QString& idNumber);
/// One 512-byte card fingerprint record: byte 4 a flag, byte 5 the finger code.
QByteArray cardFingerRecord(const QString& idNumber, int fingerCode);

} // namespace sim
