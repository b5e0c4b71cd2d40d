#pragma once

#include "BandedReport.h"
#include "BlackList.h"
#include "ReadLog.h"

#include <QDateTime>

/// The read-log list "二代证刷卡流水明细表" of a result, with the date range and print time.
BandedReport ReadLogReport(const ReadLogResult& result, const QDate& begin, const QDate& end, const QDateTime& printed,
                           const PersonMask& mask = {});
/// The blacklist "二代证黑名单明细表"; `withReasons` (some entry has a reason or an end date) adds
/// the columns "原 因" and "截止日期".
BandedReport BlackListReport(int rows, const BlackEntryAt& entry, const QDateTime& printed,
                             const PersonMask& mask = {}, bool withReasons = false);
