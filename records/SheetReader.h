#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

/// The first worksheet of a spreadsheet file (.xlsx, or legacy .xls), as the texts a
/// spreadsheet shows: numbers in the General format, shared and inline strings as they stand.
/// `rows` holds rows 1 to the last row of the used range (index 0 is row 1), each with its
/// cells from column A on. False with the reason for a file that is not a readable workbook;
/// `refused` tells a file turned away by the bounds (a cell or used range outside the sheet, more
/// rows, cells, shared strings or text than a blacklist ever needs) from an unreadable one.
/// Nothing past the bounds is allocated.
bool ReadFirstSheet(const QString& path, QVector<QStringList>& rows, QString* why, bool* refused = nullptr);

/// A number as the General format shows it (at most 11 significant characters, scientific
/// notation for very large and very small numbers).
QString GeneralNumber(double value);
