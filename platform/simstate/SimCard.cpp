/*
 * Builds simulated identity cards from INI card files. The [Card] keys fill a packed CardData
 * record in GBK, unless [Raw] CardData bytes replace it whole. A portrait is read from the file
 * named by Photo or drawn from the ID number. The fingerprint block comes from [Raw] hex or from
 * up to two finger codes, each turned into a 512-byte record. The 24-bit BMP writer and the
 * portrait drawing also serve the simdevice portrait command directly.
 */
#include "SimCard.h"

#include "SimFinger.h"

#include "IdNumber.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QStringEncoder>
#include <QtEndian>

#include <cstring>

namespace sim {

// Keys before any section header go under the empty section name; a line with no '=' or starting
// with '=' is dropped; the first '=' splits, so "a=b=c" gives key a the value "b=c"; a repeated
// key keeps its last value.
IniSections parseIni(const QByteArray& utf8) {
    IniSections out;
    QString section;
    for (const QString& raw : QString::fromUtf8(utf8).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0) out[section][line.left(eq).trimmed()] = line.mid(eq + 1).trimmed();
    }
    return out;
}

namespace {

// The text is cut to the field width; bytes past a shorter text stay as they were, zero in a
// freshly initialised CardData.
void putField(char* field, int width, const QString& text) {
    QStringEncoder enc("GBK");
    const QByteArray bytes = enc.encode(text);
    std::memcpy(field, bytes.constData(), static_cast<size_t>(std::min<qsizetype>(bytes.size(), width)));
}

// The first four bytes of the SHA-1 of the text, so the same ID number always gives the same seed
// and portrait.
quint32 seedOf(const QString& text) {
    const QByteArray h = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1);
    return qFromLittleEndian<quint32>(h.constData());
}

} // namespace

SimCard loadCard(const QString& path) {
    SimCard card;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        card.error = QStringLiteral("cannot open card file %1").arg(path);
        return card;
    }
    const IniSections ini = parseIni(f.readAll());
    // A copy of the section, so the date substitutions below change only this card's values, not
    // the parsed INI.
    auto c = ini.value(QStringLiteral("Card"));
    // A card whose holder is a given age today: "{born}" in the birth date and the ID number
    // stands for the date that many years back, "{check}" for the number's check character.
    if (c.contains(QStringLiteral("AgeYears"))) {
        // E.g. AgeYears=30 gives today's date 30 years back as yyyyMMdd, filling both Born and the
        // birth-date part of the ID number.
        const QString born =
            QDate::currentDate().addYears(-c.value(QStringLiteral("AgeYears")).toInt()).toString(QStringLiteral("yyyyMMdd"));
        for (const char* key : {"Born", "IDCardNo"})
            c[QLatin1String(key)].replace(QStringLiteral("{born}"), born);
        QString& id = c[QStringLiteral("IDCardNo")];
        // The check character is computed after {born} is replaced, so it covers the substituted
        // date.
        id.replace(QStringLiteral("{check}"), QString(IdCheckCharacter(id.left(17))));
    }
    const auto raw = ini.value(QStringLiteral("Raw"));

    // Raw bytes are used as they stand, truncated to the record size; idNumber below is still
    // taken from [Card].
    if (raw.contains(QStringLiteral("CardData"))) {
        const QByteArray bytes = QByteArray::fromHex(raw.value(QStringLiteral("CardData")).toLatin1());
        std::memcpy(&card.data, bytes.constData(),
                    static_cast<size_t>(std::min<qsizetype>(bytes.size(), sizeof card.data)));
    } else {
        putField(card.data.Name, sizeof card.data.Name, c.value("Name"));
        putField(card.data.Sex, sizeof card.data.Sex, c.value("Sex"));
        putField(card.data.Nation, sizeof card.data.Nation, c.value("Nation"));
        putField(card.data.Born, sizeof card.data.Born, c.value("Born"));
        putField(card.data.Address, sizeof card.data.Address, c.value("Address"));
        putField(card.data.IDCardNo, sizeof card.data.IDCardNo, c.value("IDCardNo"));
        putField(card.data.GrantDept, sizeof card.data.GrantDept, c.value("GrantDept"));
        putField(card.data.UsefulLifeBegin, sizeof card.data.UsefulLifeBegin, c.value("UsefulLifeBegin"));
        putField(card.data.UsefulLifeEnd, sizeof card.data.UsefulLifeEnd, c.value("UsefulLifeEnd"));
    }

    const QString id = c.value(QStringLiteral("IDCardNo"));
    card.idNumber = id;
    const QString photo = c.value(QStringLiteral("Photo"));
    // With no Photo key a portrait is drawn, so such a card always has a photo; a named file is
    // looked up next to the card file, and hasPhoto is false when it cannot be opened.
    if (photo.isEmpty()) {
        card.photo = drawPortrait(id);
        card.hasPhoto = true;
    } else {
        QFile p(QFileInfo(path).dir().filePath(photo));
        card.hasPhoto = p.open(QIODevice::ReadOnly);
        if (card.hasPhoto) card.photo = p.readAll();
    }

    if (raw.contains(QStringLiteral("FingerBlock"))) {
        card.fingerBlock = QByteArray::fromHex(raw.value(QStringLiteral("FingerBlock")).toLatin1());
    } else {
        const QStringList fingers = c.value(QStringLiteral("Fingers")).split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (!fingers.isEmpty()) {
            // Two 512-byte records; with one code the second record stays zero, and codes after
            // the second are ignored. A code that is not a number reads as 0.
            card.fingerBlock = QByteArray(1024, '\0');
            for (int i = 0; i < std::min<qsizetype>(2, fingers.size()); ++i)
                card.fingerBlock.replace(512 * i, 512, cardFingerRecord(id, fingers[i].trimmed().toInt()));
        }
    }

    card.newAddress[0] = c.value(QStringLiteral("NewAddress1"));
    card.newAddress[1] = c.value(QStringLiteral("NewAddress2"));
    // A missing ReadError reads as 0.
    card.readError = c.value(QStringLiteral("ReadError"), QStringLiteral("0")).toInt();
    card.ok = true;
    return card;
}

QByteArray bmp24(const QImage& source) {
    const QImage img = source.convertToFormat(QImage::Format_RGB888);
    const int w = img.width(), h = img.height();
    // Rows are padded to a multiple of four bytes: 102 pixels wide gives 306 bytes, padded to 308.
    const int stride = (w * 3 + 3) & ~3;
    const quint32 imageSize = quint32(stride * h);
    // The 54-byte header is the 14-byte file header followed by the 40-byte info header;
    // compression and palette fields stay zero.
    QByteArray out(54 + int(imageSize), '\0');
    char* p = out.data();
    p[0] = 'B';
    p[1] = 'M';
    qToLittleEndian<quint32>(54 + imageSize, p + 2);
    qToLittleEndian<quint32>(54, p + 10);
    qToLittleEndian<quint32>(40, p + 14);
    qToLittleEndian<qint32>(w, p + 18);
    qToLittleEndian<qint32>(h, p + 22);
    qToLittleEndian<quint16>(1, p + 26);
    qToLittleEndian<quint16>(24, p + 28);
    qToLittleEndian<quint32>(imageSize, p + 34);
    // 3780 pixels per metre, about 96 dots per inch, in both directions.
    qToLittleEndian<qint32>(3780, p + 38);
    qToLittleEndian<qint32>(3780, p + 42);
    for (int y = 0; y < h; ++y) {
        // BMP rows run bottom-up, so output row y takes image row h-1-y, and each pixel's RGB is
        // written as BGR.
        const uchar* src = img.constScanLine(h - 1 - y);
        char* dst = p + 54 + y * stride;
        for (int x = 0; x < w; ++x) {
            dst[3 * x] = char(src[3 * x + 2]);
            dst[3 * x + 1] = char(src[3 * x + 1]);
            dst[3 * x + 2] = char(src[3 * x]);
        }
    }
    return out;
}

QByteArray drawPortrait(const QString& idNumber) {
    const quint32 seed = seedOf(idNumber);
    QImage img(102, 126, QImage::Format_RGB888);
    img.fill(QColor(236, 240, 246)); // plain backdrop: the display takes it as transparent
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    // Each colour takes different bits of the seed, so portraits of different ID numbers vary in
    // coat, skin and hair.
    const QColor coat = QColor::fromHsv(int(seed % 360), 90 + int((seed >> 9) % 80), 70 + int((seed >> 17) % 60));
    const QColor skin = QColor::fromHsv(25, 60 + int((seed >> 3) % 40), 200 + int((seed >> 12) % 40));
    const QColor hair = QColor::fromHsv(30, 80, 20 + int((seed >> 21) % 40));
    p.setPen(Qt::NoPen);
    p.setBrush(coat);
    // The coat ellipse reaches past the bottom edge and is clipped, leaving rounded shoulders.
    p.drawEllipse(QRect(6, 92, 90, 70));
    p.setBrush(skin);
    p.drawRect(QRect(43, 76, 16, 22));
    // The face width varies from 40 to 47 pixels, centred on column 51.
    const int faceW = 40 + int((seed >> 5) % 8);
    p.drawEllipse(QRect(51 - faceW / 2, 26, faceW, 56));
    p.setBrush(hair);
    // Qt angles are sixteenths of a degree counter-clockwise from three o'clock, so the chord
    // covers the upper half as hair.
    p.drawChord(QRect(51 - faceW / 2 - 2, 20, faceW + 4, 36), 0, 180 * 16);
    p.setBrush(QColor(40, 40, 40));
    p.drawEllipse(QRect(40, 48, 5, 4));
    p.drawEllipse(QRect(57, 48, 5, 4));
    p.setBrush(QColor(170, 80, 80));
    p.drawRect(QRect(45, 68, 12, 2));
    p.end();
    return bmp24(img);
}

// The record is exactly what ExtractFeature gives for a quality-95 rendering of that finger, so a
// live capture of the same holder and finger can match it.
QByteArray cardFingerRecord(const QString& idNumber, int fingerCode) {
    return CardFingerFeature(idNumber, fingerCode);
}

} // namespace sim
