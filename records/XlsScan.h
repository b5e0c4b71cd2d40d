#pragma once

#include <QByteArray>
#include <QtGlobal>

/// What FreeXL will spend on a legacy workbook (.xls), measured from the file's own records
/// without allocating anything, so that a few kilobytes of records standing for gigabytes or
/// for minutes can be refused before FreeXL sees them.
struct LegacyWorkbookSize {
    /// False when the bytes are neither a compound document whose workbook stream can be walked
    /// whole nor a bare BIFF stream (FreeXL reads both), or hold records FreeXL would read past
    /// its buffers with.
    bool readable = false;
    /// The cells FreeXL sets aside when it opens the file: every place of every sheet's used
    /// range, all sheets at once and whatever they hold, and a slot for every shared string.
    qint64 cells = 0;
    /// The days FreeXL counts one by one to show number cells as dates (a cell of two billion
    /// days takes it seconds).
    qint64 dateDays = 0;
};
LegacyWorkbookSize MeasureLegacyWorkbook(const QByteArray& file);
