#pragma once

#include <QDate>
#include <QString>

// The end dates of blacklist entries: after its end date an entry no longer alarms.

/// An entry's end date as typed or imported ("yyyy-MM-dd", "yyyy/M/d", "yyyy.M.d", "yyyyMMdd",
/// or a spreadsheet's day number) in the stored form "yyyy-MM-dd"; empty text stays empty. False
/// when the text is no date.
bool NormaliseEndDate(const QString& text, QString* stored);

/// Whether an entry with this stored end date no longer applies on `today`: the date lies before
/// it. An empty or unreadable end date never ends an entry.
bool BlacklistEntryExpired(const QString& endDate, const QDate& today);
