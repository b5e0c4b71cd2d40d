#pragma once

#include <QByteArray>
#include <QString>

// GBK text in the fixed-width fields of the card records.

/// Text of a fixed-width GBK field: its bytes up to the first NUL, or all of them.
QByteArray FieldBytes(const char* field, int width);
/// Removes leading and trailing bytes 0x00-0x20.
QByteArray TrimBytes(const QByteArray& bytes);
QString FromGbk(const QByteArray& bytes);
QByteArray ToGbk(const QString& text);
/// FromGbk(FieldBytes(...)).
QString FieldText(const char* field, int width);
/// Trimmed FieldText.
QString FieldTrimmed(const char* field, int width);
