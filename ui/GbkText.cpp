/*
 * Turns fixed-width char fields into QStrings: the bytes end at the first NUL or at the width, may
 * lose bytes up to 0x20 at both ends, and are decoded from GBK; ToGbk encodes back.
 */
#include "GbkText.h"

#include <QStringDecoder>
#include <QStringEncoder>

QByteArray FieldBytes(const char* field, int width) {
    // A field that fills its whole width has no NUL, so the width alone stops the scan.
    int n = 0;
    while (n < width && field[n] != '\0')
        ++n;
    return QByteArray(field, n);
}

QByteArray TrimBytes(const QByteArray& bytes) {
    int b = 0, e = int(bytes.size());
    while (b < e && static_cast<unsigned char>(bytes[b]) <= 0x20)
        ++b;
    while (e > b && static_cast<unsigned char>(bytes[e - 1]) <= 0x20)
        --e;
    return bytes.mid(b, e - b);
}

QString FromGbk(const QByteArray& bytes) {
    return QStringDecoder("GBK").decode(bytes);
}

QByteArray ToGbk(const QString& text) {
    return QStringEncoder("GBK").encode(text);
}

QString FieldText(const char* field, int width) {
    return FromGbk(FieldBytes(field, width));
}

QString FieldTrimmed(const char* field, int width) {
    return FromGbk(TrimBytes(FieldBytes(field, width)));
}
