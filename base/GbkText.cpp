/*
 * Converts the fixed-width GBK fields of card records to QString and back. FieldBytes cuts a field
 * at its first NUL or at its width, and TrimBytes strips bytes up to 0x20 from both ends. FromGbk
 * and ToGbk reuse one codec per thread and reset its state before each call, so a field cut
 * mid-character does not leak into the next one.
 */
#include "GbkText.h"

#include <QStringDecoder>
#include <QStringEncoder>

QByteArray FieldBytes(const char* field, int width) {
    int n = 0;
    // Stops at `width` even without a NUL, so a full field needs no terminator; width 0 gives an
    // empty array.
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

// One converter per thread, made once: opening one costs more than converting a line.
QString FromGbk(const QByteArray& bytes) {
    static thread_local QStringDecoder decoder("GBK");
    decoder.resetState();
    return decoder.decode(bytes);
}

QByteArray ToGbk(const QString& text) {
    static thread_local QStringEncoder encoder("GBK");
    encoder.resetState();
    return encoder.encode(text);
}

QString FieldText(const char* field, int width) {
    return FromGbk(FieldBytes(field, width));
}

QString FieldTrimmed(const char* field, int width) {
    return FromGbk(TrimBytes(FieldBytes(field, width)));
}
