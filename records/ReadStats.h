#pragma once

#include "AlertKind.h"

#include <QDate>
#include <QString>

#include <array>
#include <functional>
#include <utility>
#include <vector>

class DbConnection;
class PgConnection;

// The statistics of the read log over a date range: how busy the desk was, what it caught, and
// who came. Counted by the database; the views take what they need.

/// How the reads of a range are grouped: by day up to two months, by week (from Monday) up to a
/// year, by month beyond.
enum class StatsBucket { Day, Week, Month };
StatsBucket BucketFor(const QDate& begin, const QDate& end);

/// One group of the range: its first day, its reads, the holders among them (each once) and the
/// reads with each kind of alert.
struct StatsGroup {
    QDate first;
    qint64 reads = 0;
    qint64 holders = 0;
    std::array<qint64, kAlertKinds> alerts{}; ///< 黑名单, 校验错误, 过期, 未成年
};

/// The province of a number's first two digits (GB/T 2260), "未知地区" for a code that names none.
QString ProvinceName(const QString& idNumber);

/// Everything the statistics window shows for one range.
struct ReadStats {
    QDate begin, end; ///< both days included
    StatsBucket bucket = StatsBucket::Day;
    std::vector<StatsGroup> groups;      ///< every group of the range, with no reads too, in order
    std::array<double, 24> hourly{};      ///< reads of each hour of the day, averaged over the range's days
    qint64 reads = 0, holders = 0;        ///< in the whole range (a holder once)
    std::vector<std::pair<QString, qint64>> provinces; ///< holders by province, most first: 15 and "其他"
    std::array<qint64, 6> ages{};          ///< holders under 18, 18–29, 30–44, 45–59, 60 and over, unknown
    std::array<qint64, 3> sexes{};         ///< holders 男, 女, unknown
    std::array<std::array<qint64, 3>, 6> agesBySex{}; ///< holders of each age group by sex
    std::vector<std::pair<QString, qint64>> nations; ///< holders by nation, most first: 10 and "其他"
    /// The label of group `i` ("12-05", "第49周 12-01", "2026-12").
    QString label(size_t i) const;
};

/// Counts the reads of [begin, end] (a read belongs to the day of its time; one at midnight to the
/// day it begins). A holder's age is taken on the range's last day from the birth date the card
/// gave. False with the engine's text. `progress` is told now and then how many of at most
/// `total` day-holder rows are counted; false from it stops the count (false, no text).
bool LoadReadStats(DbConnection& db, const QDate& begin, const QDate& end, ReadStats* out, QString* error,
                   const std::function<bool(qint64 done, qint64 total)>& progress = {});
/// The same over the central log: every desk's reads, or one desk's (`desk` not empty).
/// `progress` is told after each of the server's kCentralStatsSteps statements how many ran;
/// false from it stops the count (false, no text).
constexpr int kCentralStatsSteps = 3;
bool LoadCentralReadStats(PgConnection& db, const QDate& begin, const QDate& end, const QString& desk, ReadStats* out,
                          QString* error, const std::function<bool(int done)>& progress = {});

/// One view of the statistics as a table and the chart drawn from it.
struct StatsView {
    enum class Chart { BarsAndLine, Bars, StackedBars, HorizontalBars, Pie };
    QString name;               ///< the tab's and the sheet's name: "刷卡人次"
    QString title;              ///< the chart's title
    Chart chart = Chart::Bars;
    QStringList columns;        ///< the label column, then one per series
    QStringList labels;         ///< one a row, in the chart's order
    std::vector<std::vector<double>> values; ///< values[row][series]
    int decimals = 0;           ///< of the values as shown
    std::vector<double> totals; ///< the table's last row, "合计" (not drawn); none when empty
    std::vector<unsigned> colours; ///< the series' colours (0xRRGGBB), or empty for the chart's own
    /// No row has a value: the chart shows "无数据".
    bool empty() const;
    /// Cell (row, column) as the table shows it, the label column first; the total row after the rows.
    QString cell(int row, int column) const;
    int tableRows() const { return int(labels.size()) + (totals.empty() ? 0 : 1); }
};

/// The six views of a range: reads and holders by group, reads by hour, alerts by kind, holders
/// by province, by age group and sex, by nation.
std::vector<StatsView> StatsViews(const ReadStats& s);
