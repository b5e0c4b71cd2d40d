#include "ReadStats.h"

#include "AlertKind.h"
#include "Db.h"
#include "Pg.h"
#include "U_CodeTable.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <functional>
#include <map>

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

// GB/T 2260: the provinces by the first two digits of a number.
const std::map<int, const char*>& Provinces() {
    static const std::map<int, const char*> names = {
        {11, "北京市"},         {12, "天津市"},         {13, "河北省"},       {14, "山西省"},
        {15, "内蒙古自治区"},   {21, "辽宁省"},         {22, "吉林省"},       {23, "黑龙江省"},
        {31, "上海市"},         {32, "江苏省"},         {33, "浙江省"},       {34, "安徽省"},
        {35, "福建省"},         {36, "江西省"},         {37, "山东省"},       {41, "河南省"},
        {42, "湖北省"},         {43, "湖南省"},         {44, "广东省"},       {45, "广西壮族自治区"},
        {46, "海南省"},         {50, "重庆市"},         {51, "四川省"},       {52, "贵州省"},
        {53, "云南省"},         {54, "西藏自治区"},     {61, "陕西省"},       {62, "甘肃省"},
        {63, "青海省"},         {64, "宁夏回族自治区"}, {65, "新疆维吾尔自治区"}, {71, "台湾省"},
        {81, "香港特别行政区"}, {82, "澳门特别行政区"},
    };
    return names;
}

/// The first day of the group `day` falls in.
QDate GroupOf(const QDate& day, StatsBucket b) {
    switch (b) {
    case StatsBucket::Day:
        return day;
    case StatsBucket::Week:
        return day.addDays(1 - day.dayOfWeek());
    default:
        return QDate(day.year(), day.month(), 1);
    }
}

QDate NextGroup(const QDate& first, StatsBucket b) {
    return b == StatsBucket::Day ? first.addDays(1) : b == StatsBucket::Week ? first.addDays(7) : first.addMonths(1);
}

/// The most frequent `keep` entries, most first (ties by name), the rest as "其他".
std::vector<std::pair<QString, qint64>> Top(const QHash<QString, qint64>& counts, int keep) {
    std::vector<std::pair<QString, qint64>> all;
    for (auto i = counts.begin(); i != counts.end(); ++i) all.emplace_back(i.key(), i.value());
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    if (int(all.size()) <= keep) return all;
    qint64 rest = 0;
    for (size_t i = size_t(keep); i < all.size(); ++i) rest += all[i].second;
    all.resize(size_t(keep));
    all.emplace_back(u("其他"), rest);
    return all;
}

/// The birth numbers at which the age groups of the day `on` (yyyymmdd) begin, oldest first:
/// born before the first, unknown; before the second, 60 and over; ... before the last, under 18;
/// from the last on (born after `on`), unknown. Someone is N on the day the date N years after
/// their birth is reached. A born number's place among them is its age bucket.
std::array<qint64, 6> AgeBounds(int on) {
    return {1, on - 600000 + 1, on - 450000 + 1, on - 300000 + 1, on - 180000 + 1, on + 1};
}

/// The age group of an age bucket (how many of AgeBounds are at or below a birth number): 0 under
/// 18 ... 4 for 60 and over, 5 unknown.
size_t AgeGroupOfBucket(qint64 bucket) {
    return bucket >= 1 && bucket <= 5 ? size_t(5 - bucket) : 5;
}

/// Each holder once: a number's key (see day_holders) in an open-addressing table, or the text of a
/// number not so formed, in capitals.
class HolderSet {
public:
    bool insert(quint64 key) {
        if (2 * (m_count + 1) > m_slots.size()) rehash(std::max<size_t>(1024, 2 * m_slots.size()));
        // Slots hold key + 1, so that 0 is free.
        const quint64 stored = key + 1;
        for (size_t i = slot(stored);; i = (i + 1) & (m_slots.size() - 1)) {
            if (m_slots[i] == stored) return false;
            if (m_slots[i] == 0) {
                m_slots[i] = stored;
                ++m_count;
                return true;
            }
        }
    }
    bool insert(const QByteArray& upper) {
        if (m_other.contains(upper)) return false;
        m_other.insert(QByteArray(upper.constData(), upper.size()));
        return true;
    }
    void clear() {
        std::fill(m_slots.begin(), m_slots.end(), 0);
        m_count = 0;
        m_other.clear();
    }

private:
    size_t slot(quint64 stored) const {
        return size_t((stored * 0x9E3779B97F4A7C15ull) >> 17) & (m_slots.size() - 1);
    }
    void rehash(size_t capacity) {
        std::vector<quint64> old(capacity, 0);
        old.swap(m_slots);
        for (quint64 stored : old)
            if (stored)
                for (size_t i = slot(stored);; i = (i + 1) & (m_slots.size() - 1))
                    if (m_slots[i] == 0) {
                        m_slots[i] = stored;
                        break;
                    }
    }

    std::vector<quint64> m_slots;
    size_t m_count = 0;
    QSet<QByteArray> m_other;
};

/// Sorts the pairs by their first member (below 2^64), four passes of 16 bits.
void RadixSort(std::vector<std::pair<quint64, qint64>>& items) {
    std::vector<std::pair<quint64, qint64>> other(items.size());
    std::vector<size_t> counts(65536);
    for (int shift = 0; shift < 64; shift += 16) {
        std::fill(counts.begin(), counts.end(), 0);
        for (const auto& item : items) ++counts[(item.first >> shift) & 0xffff];
        size_t at = 0;
        for (size_t& c : counts) at += std::exchange(c, at);
        for (const auto& item : items) other[counts[(item.first >> shift) & 0xffff]++] = item;
        items.swap(other);
    }
}

/// Counts what the statements of either log give into a ReadStats of the range.
class StatsCounter {
public:
    StatsCounter(const QDate& begin, const QDate& end) : m_on(end.year() * 10000 + end.month() * 100 + end.day()) {
        s.begin = begin;
        s.end = end;
        s.bucket = BucketFor(begin, end);
        // Every group of the range, also those without reads.
        for (QDate g = GroupOf(begin, s.bucket); g <= end; g = NextGroup(g, s.bucket)) {
            m_at.insert(g, s.groups.size());
            s.groups.push_back({g});
        }
    }
    ReadStats s;

    /// The group of a day ("YYYY-MM-DD"), null outside the range.
    StatsGroup* group(const QByteArray& day) {
        const QDate d = QDate::fromString(QString::fromLatin1(day), Qt::ISODate);
        return group(d.isValid() ? qint64(d.year()) * 10000 + d.month() * 100 + d.day() : 0);
    }
    /// The group of a day as the number yyyymmdd. Days come in runs: the last one is kept.
    StatsGroup* group(qint64 day) {
        if (day == m_lastNumber) return m_lastGroup;
        m_lastNumber = day;
        const QDate d(int(day / 10000), int(day / 100 % 100), int(day % 100));
        const auto i = d.isValid() ? m_at.find(GroupOf(d, s.bucket)) : m_at.end();
        return m_lastGroup = i == m_at.end() ? nullptr : &s.groups[*i];
    }
    void reads(const QByteArray& day, qint64 n) {
        if (StatsGroup* g = group(day)) g->reads += n;
    }
    void hour(qint64 hour, qint64 n) {
        if (hour >= 0 && hour < 24) m_hours[size_t(hour)] += n;
    }
    /// `n` reads of the day with the alerts `kinds`, a kind a bit (AlertKind's order).
    void alerts(const QByteArray& day, qint64 kinds, qint64 n) {
        if (StatsGroup* g = group(day))
            for (int k = 0; k < kAlertKinds; ++k)
                if (kinds & (1 << k)) g->alerts[size_t(k)] += n;
    }
    /// `n` holders of the range whose numbers begin with `id`'s first two characters.
    void holders(const QByteArray& id, qint64 card, qint64 n) {
        // A number that does not start with two digits names no province either.
        const int code = id.size() >= 2 && id[0] >= '0' && id[0] <= '9' && id[1] >= '0' && id[1] <= '9'
                             ? (id[0] - '0') * 10 + (id[1] - '0')
                             : 0;
        holders(code, card, n);
    }
    void holders(int province, qint64 card, qint64 n) {
        const int born = int(card >> 10);
        const auto bounds = AgeBounds(m_on);
        const qint64 bucket = QDate::isValid(born / 10000, born / 100 % 100, born % 100)
                                  ? std::upper_bound(bounds.begin(), bounds.end(), born) - bounds.begin()
                                  : 0;
        holders(province, AgeGroupOfBucket(bucket), card & 1023, n);
    }
    /// `n` holders of an age group with the nation and sex of a card (its lowest ten bits).
    void holders(int province, size_t age, qint64 nationAndSex, qint64 n) {
        s.holders += n;
        m_provinces[size_t(province)] += n;
        const size_t sexAt = std::min<size_t>(size_t(nationAndSex & 3), 2);
        const qint64 nation = ((nationAndSex >> 2) & 255) - 1; // 254 stands for any code from 254 on
        s.sexes[sexAt] += n;
        s.ages[age] += n;
        s.agesBySex[age][sexAt] += n;
        if (nation >= 0 && nation < qint64(m_nationCodes.size()))
            m_nationCodes[size_t(nation)] += n;
        else
            m_nations[int(nation)] += n;
    }
    /// The birth numbers at which the range's age groups begin (see AgeBounds).
    std::array<qint64, 6> ageBounds() const { return AgeBounds(m_on); }
    ReadStats finish() {
        const double days = double(s.begin.daysTo(s.end) + 1);
        for (size_t h = 0; h < 24; ++h) s.hourly[h] = double(m_hours[h]) / days;
        for (const StatsGroup& g : s.groups) s.reads += g.reads;
        QHash<QString, qint64> provinces, nations;
        for (int code = 0; code < 100; ++code)
            if (m_provinces[size_t(code)])
                provinces[ProvinceName(QStringLiteral("%1").arg(code, 2, 10, QLatin1Char('0')))] += m_provinces[size_t(code)];
        for (size_t code = 0; code < m_nationCodes.size(); ++code)
            if (m_nationCodes[code]) m_nations[int(code)] += m_nationCodes[code];
        for (auto i = m_nations.begin(); i != m_nations.end(); ++i) {
            const QString name = i.key() < 0 ? QString() : u(NationName(i.key()));
            nations[name.isEmpty() ? u("未知") : name] += i.value();
        }
        s.provinces = Top(provinces, 15);
        s.nations = Top(nations, 10);
        return std::move(s);
    }

private:
    const int m_on;
    QHash<QDate, size_t> m_at;
    qint64 m_lastNumber = -1;
    StatsGroup* m_lastGroup = nullptr;
    std::array<qint64, 24> m_hours{};
    std::array<qint64, 100> m_provinces{};
    std::array<qint64, 128> m_nationCodes{}; ///< the codes there are; others (and -1, none) below
    QHash<int, qint64> m_nations;
};

} // namespace

StatsBucket BucketFor(const QDate& begin, const QDate& end) {
    const qint64 days = begin.daysTo(end) + 1;
    return days <= 62 ? StatsBucket::Day : days <= 366 ? StatsBucket::Week : StatsBucket::Month;
}

QString ProvinceName(const QString& idNumber) {
    bool ok = false;
    const int code = idNumber.left(2).toInt(&ok);
    const auto at = Provinces().find(code);
    return ok && idNumber.size() >= 2 && at != Provinces().end() ? u(at->second) : u("未知地区");
}

QString ReadStats::label(size_t i) const {
    const QDate d = groups.at(i).first;
    switch (bucket) {
    case StatsBucket::Day:
        return d.toString(QStringLiteral("MM-dd"));
    case StatsBucket::Week:
        return u("第%1周 ").arg(d.weekNumber()) + d.toString(QStringLiteral("MM-dd"));
    default:
        return d.toString(QStringLiteral("yyyy-MM"));
    }
}

bool LoadReadStats(DbConnection& db, const QDate& begin, const QDate& end, ReadStats* out, QString* error,
                   const std::function<bool(qint64 done, qint64 total)>& progress) {
    StatsCounter c(begin, end);
    // The summaries count a read under the day of its time ("YYYY-MM-DD"); one at midnight
    // belongs to the day it begins.
    const QVariantList range = {begin.toString(Qt::ISODate), end.toString(Qt::ISODate)};
    const QString inRange = QStringLiteral(" where day>=:p1 and day<=:p2");
    DbQuery q(db);
    const auto run = [&](const QString& sql, const std::function<bool(const DbQuery&)>& row,
                         const QVariantList& params) {
        q.setSql(sql);
        q.setParams(params);
        return q.forEachRow(row);
    };
    // day_holders keeps its days as numbers: yyyymmdd.
    const auto number = [](const QDate& d) { return d.year() * 10000 + d.month() * 100 + d.day(); };
    // Each day's holders, each once; a holder counts once in a group and once in the range, with
    // the data of their row (unknown when the row is gone). The well-formed numbers of the range
    // are sorted by their keys and counted once each; the others, few, through a set.
    HolderSet otherNumbers, inGroup;
    std::vector<std::pair<quint64, qint64>> numbers;
    StatsGroup* group = nullptr;
    const bool byDay = c.s.bucket == StatsBucket::Day;
    qint64 reads = 0; // the most holders there can be
    qint64 rows = 0;
    bool stopped = false;
    const bool ok =
        run(QStringLiteral("select day,reads from read_days") + inRange,
            [&](const DbQuery& r) {
                c.reads(r.currentRaw(0), r.currentInt(1));
                reads += r.currentInt(1);
                return true;
            },
            range) &&
        (numbers.reserve(size_t(std::max<qint64>(reads, 0))), true) &&
        run(QStringLiteral("select hour,sum(reads) from read_hours") + inRange + QStringLiteral(" group by hour"),
            [&](const DbQuery& r) { return c.hour(r.currentInt(0), r.currentInt(1)), true; }, range) &&
        run(QStringLiteral("select day,alerts,reads from alert_days") + inRange + QStringLiteral(" and alerts<>0"),
            [&](const DbQuery& r) { return c.alerts(r.currentRaw(0), r.currentInt(1), r.currentInt(2)), true; },
            range) &&
        run(QStringLiteral("select day,holder,card from day_holders") + inRange + QStringLiteral(" order by day"),
            [&](const DbQuery& r) {
                if (progress && ++rows % 65536 == 0 && !progress(rows, reads)) return stopped = true, false;
                StatsGroup* g = c.group(r.currentInt(0));
                if (!g) return true;
                if (g != group) {
                    group = g;
                    inGroup.clear();
                }
                // A day's rows are its holders, each once.
                const qint64 card = r.currentInt(2);
                if (r.currentIsInt(1)) {
                    const quint64 key = quint64(r.currentInt(1));
                    if (byDay || inGroup.insert(key)) ++g->holders;
                    numbers.emplace_back(key, card);
                } else {
                    const QByteArray id = r.currentRaw(1);
                    if (byDay || inGroup.insert(id)) ++g->holders;
                    if (otherNumbers.insert(id)) c.holders(id, card, 1);
                }
                return true;
            },
            {number(begin), number(end)});
    if (!ok || stopped) {
        if (error) *error = stopped ? QString() : q.lastError();
        return false;
    }
    RadixSort(numbers);
    // A key is 17 digits and the check times 11: its first two digits are below 11 * 10^15.
    constexpr quint64 province = 11ull * 1000000000000000ull;
    for (size_t i = 0; i < numbers.size(); ++i)
        if (i == 0 || numbers[i].first != numbers[i - 1].first)
            c.holders(int(numbers[i].first / province), numbers[i].second, 1);
    *out = c.finish();
    return true;
}

bool LoadCentralReadStats(PgConnection& db, const QDate& begin, const QDate& end, const QString& desk, ReadStats* out,
                          QString* error, const std::function<bool(int done)>& progress) {
    StatsCounter c(begin, end);
    // The server's summaries (see the central schema): reads by day, hour and alerts; holders by
    // day, new to the week and new to the month; each holder's days with the day before.
    // Holders of every desk are kept under the desk ''.
    const bool partialFirst = c.s.groups.front().first != begin;
    const QDate firstEnd = NextGroup(c.s.groups.front().first, c.s.bucket).addDays(-1);
    PgArray bounds;
    for (qint64 b : c.ageBounds()) bounds.number(b);
    PgParams range, holders;
    range.text(begin.toString(Qt::ISODate)).text(end.toString(Qt::ISODate)).text(desk);
    holders = range;
    holders.array(bounds).text(firstEnd.toString(Qt::ISODate));
    // The statements see one snapshot: views that agree with each other while reads arrive.
    if (!db.run("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")) {
        if (error) *error = db.lastError();
        return false;
    }
    PgResult r;
    int done = 0;
    const auto run = [&](const char* sql, const PgParams& p) {
        r = db.exec(sql, p);
        if (!r.ok()) {
            if (error) *error = r.error();
            db.rollback();
            return false;
        }
        if (progress && !progress(++done)) {
            if (error) error->clear();
            db.rollback();
            return false;
        }
        return true;
    };
    if (!run("SELECT day::text, hour, alerts, sum(reads) FROM central_read_counts WHERE day BETWEEN $1::date AND "
             "$2::date AND ($3 = '' OR desk = $3) GROUP BY 1, 2, 3",
             range))
        return false;
    for (int i = 0; i < r.rows(); ++i) {
        c.reads(r.raw(i, 0), r.number(i, 3));
        c.hour(r.number(i, 1), r.number(i, 3));
        if (r.number(i, 2) != 0) c.alerts(r.raw(i, 0), r.number(i, 2), r.number(i, 3));
    }
    // A group's holders: of a day, those of the day; of a week or month, those new to it since its
    // first day. A first group that begins before the range is counted with the range's holders.
    if (!run("SELECT day::text, sum(holders), sum(week_holders), sum(month_holders) FROM central_holder_days "
             "WHERE scope = $3 AND day BETWEEN $1::date AND $2::date GROUP BY 1",
             range))
        return false;
    const int column = 1 + int(c.s.bucket);
    for (int i = 0; i < r.rows(); ++i)
        if (StatsGroup* g = c.group(r.raw(i, 0)); g && !(partialFirst && g == &c.s.groups.front()))
            g->holders += r.number(i, column);
    // The range's holders, each once: on the first day of the range they came.
    if (!run("SELECT province, width_bucket(card >> 10, $4::bigint[]), card & 1023, count(*), "
             "count(*) FILTER (WHERE day <= $5::date) FROM central_day_holders "
             "WHERE desk = $3 AND day BETWEEN $1::date AND $2::date AND (prev IS NULL OR prev < $1::date) "
             "GROUP BY 1, 2, 3",
             holders))
        return false;
    for (int i = 0; i < r.rows(); ++i) {
        c.holders(int(r.number(i, 0)), AgeGroupOfBucket(r.number(i, 1)), r.number(i, 2), r.number(i, 3));
        if (partialFirst) c.s.groups.front().holders += r.number(i, 4);
    }
    if (!db.commit()) {
        if (error) *error = db.lastError();
        return false;
    }
    *out = c.finish();
    return true;
}

bool StatsView::empty() const {
    for (const auto& row : values)
        for (double v : row)
            if (v != 0) return false;
    return true;
}

QString StatsView::cell(int row, int column) const {
    const bool totalRow = row == int(labels.size());
    if (column == 0) return totalRow ? u("合计") : labels.value(row);
    const std::vector<double>& line = totalRow ? totals : values.at(size_t(row));
    return size_t(column - 1) < line.size() ? QString::number(line[size_t(column - 1)], 'f', decimals) : QString();
}

std::vector<StatsView> StatsViews(const ReadStats& s) {
    std::vector<StatsView> views;
    const char* const per[] = {"每日", "每周", "每月"};
    const char* const unit[] = {"日期", "周", "月份"};
    const QString by = u(per[int(s.bucket)]);
    const QString groupColumn = u(unit[int(s.bucket)]);
    const auto view = [](const QString& name, const QString& title, StatsView::Chart chart, const QStringList& columns) {
        StatsView v;
        v.name = name;
        v.title = title;
        v.chart = chart;
        v.columns = columns;
        return v;
    };
    const auto sums = [](const StatsView& v) {
        std::vector<double> t(v.columns.size() - 1);
        for (const auto& row : v.values)
            for (size_t c = 0; c < row.size(); ++c) t[c] += row[c];
        return t;
    };

    StatsView reads = view(u("刷卡人次"), by + u("刷卡人次与人数"), StatsView::Chart::BarsAndLine,
                           {groupColumn, u("刷卡人次"), u("刷卡人数")});
    StatsView alerts = view(u("报警统计"), by + u("报警次数（按类型）"), StatsView::Chart::StackedBars,
                            {groupColumn, u("黑名单"), u("校验错误"), u("过期"), u("未成年")});
    // In the desk's colours of the kinds (bit k is kind k).
    for (int k = 0; k < kAlertKinds; ++k) alerts.colours.push_back(AlertRgb(AlertKind(1 << k)));
    for (size_t i = 0; i < s.groups.size(); ++i) {
        const StatsGroup& g = s.groups[i];
        reads.labels << s.label(i);
        reads.values.push_back({double(g.reads), double(g.holders)});
        alerts.labels << s.label(i);
        alerts.values.push_back({double(g.alerts[0]), double(g.alerts[1]), double(g.alerts[2]), double(g.alerts[3])});
    }
    // A holder who came on several days is one holder of the range.
    reads.totals = {double(s.reads), double(s.holders)};
    alerts.totals = sums(alerts);

    StatsView hours =
        view(u("时段分布"), u("各时段平均每日刷卡人次"), StatsView::Chart::Bars, {u("时段"), u("平均刷卡人次")});
    hours.decimals = 1;
    for (int h = 0; h < 24; ++h) {
        hours.labels << u("%1时").arg(h);
        hours.values.push_back({s.hourly[size_t(h)]});
    }

    const auto ranked = [&](const char* name, const char* title, const char* column, StatsView::Chart chart,
                            const std::vector<std::pair<QString, qint64>>& counts) {
        StatsView v = view(u(name), u(title), chart, {u(column), u("人数")});
        for (const auto& [label, n] : counts) {
            v.labels << label;
            v.values.push_back({double(n)});
        }
        v.totals = {double(s.holders)};
        return v;
    };

    StatsView ages = view(u("年龄性别"), u("持证人按年龄段与性别"), StatsView::Chart::StackedBars,
                          {u("年龄段"), u("男"), u("女"), u("未知")});
    const char* const groups[] = {"18岁以下", "18–29岁", "30–44岁", "45–59岁", "60岁及以上", "未知"};
    for (size_t a = 0; a < 6; ++a) {
        ages.labels << u(groups[a]);
        ages.values.push_back({double(s.agesBySex[a][0]), double(s.agesBySex[a][1]), double(s.agesBySex[a][2])});
    }
    ages.totals = sums(ages);

    views.push_back(std::move(reads));
    views.push_back(std::move(hours));
    views.push_back(std::move(alerts));
    views.push_back(ranked("发证省份", "持证人按发证省份（前15位）", "省份", StatsView::Chart::HorizontalBars, s.provinces));
    views.push_back(std::move(ages));
    views.push_back(ranked("民族", "持证人按民族（前10位）", "民族", StatsView::Chart::Pie, s.nations));
    return views;
}
