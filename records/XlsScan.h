#pragma once

#include <QByteArray>
#include <QtGlobal>

/// What FreeXL sets aside when it opens a legacy workbook (.xls): a cell for every place of every
/// sheet's used range, all sheets at once and whatever they hold, and a slot for every shared
/// string. Counted from the file's own records without allocating anything, so a few kilobytes
/// of records that stand for gigabytes can be refused before FreeXL sees them. -1 when the bytes
/// are neither a compound document whose workbook stream can be walked whole nor a bare BIFF
/// stream (FreeXL reads both).
qint64 LegacyWorkbookCells(const QByteArray& file);
