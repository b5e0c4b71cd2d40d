#include "BlacklistDates.h"

bool NormaliseEndDate(const QString& text, QString* stored) {
    const QString t = text.trimmed();
    stored->clear();
    if (t.isEmpty()) return true;
    QDate d;
    for (const char* format : {"yyyy-MM-dd", "yyyy-M-d", "yyyy/M/d", "yyyy.M.d", "yyyyMMdd"}) {
        d = QDate::fromString(t, QLatin1String(format));
        if (d.isValid()) break;
    }
    bool number = false;
    const int days = t.toInt(&number);
    // A spreadsheet's date cell: days since 1899-12-30 (1955 to 2173).
    if (!d.isValid() && number && days >= 20000 && days < 100000) d = QDate(1899, 12, 30).addDays(days);
    // A date with a time of day, as a sheet may write it.
    if (!d.isValid() && t.size() > 10 && t[10] == QLatin1Char(' ')) return NormaliseEndDate(t.left(10), stored);
    if (!d.isValid()) return false;
    *stored = d.toString(QStringLiteral("yyyy-MM-dd"));
    return true;
}

bool BlacklistEntryExpired(const QString& endDate, const QDate& today) {
    const QDate end = QDate::fromString(endDate.trimmed(), QStringLiteral("yyyy-MM-dd"));
    return end.isValid() && end < today;
}
