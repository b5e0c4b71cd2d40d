#include "ReadStats.h"

#include "Db.h"
#include "U_CodeTable.h"

#include <QHash>

#include <algorithm>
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

/// The statement's expression for the first day of a read's group, as "YYYY-MM-DD".
QString GroupExpression(StatsBucket b) {
    switch (b) {
    case StatsBucket::Day:
        return QStringLiteral("substr(w.readtime,1,10)");
    case StatsBucket::Week: // back to Monday
        return QStringLiteral("date(substr(w.readtime,1,10),'-'||((cast(strftime('%w',substr(w.readtime,1,10)) as "
                              "integer)+6)%7)||' days')");
    default:
        return QStringLiteral("substr(w.readtime,1,7)||'-01'");
    }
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

/// The age group of a birth date ("1985-03-12") on `on`: 0 under 18 ... 4 for 60 and over, 5 unknown.
int AgeGroup(const QString& born, const QDate& on) {
    QString digits;
    for (QChar c : born)
        if (c.isDigit()) digits += c;
    const QDate birth = QDate::fromString(digits.left(8), QStringLiteral("yyyyMMdd"));
    if (digits.size() != 8 || !birth.isValid() || birth > on) return 5;
    int age = on.year() - birth.year();
    if (on.month() < birth.month() || (on.month() == birth.month() && on.day() < birth.day())) --age;
    return age < 18 ? 0 : age < 30 ? 1 : age < 45 ? 2 : age < 60 ? 3 : 4;
}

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

bool LoadReadStats(DbConnection& db, const QDate& begin, const QDate& end, ReadStats* out, QString* error) {
    ReadStats s;
    s.begin = begin;
    s.end = end;
    s.bucket = BucketFor(begin, end);
    // Every group of the range, also those without reads.
    QHash<QDate, size_t> at;
    for (QDate g = GroupOf(begin, s.bucket); g <= end; g = NextGroup(g, s.bucket)) {
        at.insert(g, s.groups.size());
        s.groups.push_back({g});
    }
    // A read belongs to the day of its time: [begin 00:00:00, the day after end 00:00:00).
    const QVariantList range = {begin.toString(QStringLiteral("yyyy-MM-dd 00:00:00")),
                                end.addDays(1).toString(QStringLiteral("yyyy-MM-dd 00:00:00"))};
    const QString inRange = QStringLiteral(" from idcardwater w where w.readtime>=:p1 and w.readtime<:p2 ");
    const auto fail = [&](const DbQuery& q) {
        if (error) *error = q.lastError();
        return false;
    };
    const auto groupAt = [&](const QByteArray& first) -> StatsGroup* {
        const auto i = at.find(QDate::fromString(QString::fromLatin1(first), QStringLiteral("yyyy-MM-dd")));
        return i == at.end() ? nullptr : &s.groups[*i];
    };

    DbQuery q(db);
    const QString group = GroupExpression(s.bucket);
    q.setSql(QStringLiteral("select %1,count(*),count(distinct w.idcardno)").arg(group) + inRange +
             QStringLiteral("group by 1"));
    q.setParams(range);
    if (!q.forEachRow([&](const DbQuery& r) {
            if (StatsGroup* g = groupAt(r.currentRaw(0))) {
                g->reads = r.currentInt(1);
                g->holders = r.currentInt(2);
            }
        }))
        return fail(q);

    q.setSql(QStringLiteral("select cast(substr(w.readtime,12,2) as integer),count(*)") + inRange +
             QStringLiteral("group by 1"));
    q.setParams(range);
    const double days = double(begin.daysTo(end) + 1);
    if (!q.forEachRow([&](const DbQuery& r) {
            const qint64 hour = r.currentInt(0);
            if (hour >= 0 && hour < 24) s.hourly[size_t(hour)] = double(r.currentInt(1)) / days;
        }))
        return fail(q);

    // The alerts of the range's reads, a kind a bit (AlertKind's order).
    q.setSql(QStringLiteral("select %1,a.alerts from read_alerts a join idcardwater w on w.serialno=a.serialno "
                            "where w.readtime>=:p1 and w.readtime<:p2 and a.alerts<>0")
                 .arg(group));
    q.setParams(range);
    if (!q.forEachRow([&](const DbQuery& r) {
            if (StatsGroup* g = groupAt(r.currentRaw(0)))
                for (int k = 0; k < 4; ++k)
                    if (r.currentInt(1) & (1 << k)) ++g->alerts[size_t(k)];
        }))
        return fail(q);

    // Each holder of the range once (letter case does not make another number), with what the
    // card gave; a read whose holder's row is gone still counts, its card data unknown.
    QHash<QString, qint64> provinces, nations;
    q.setSql(QStringLiteral("select h.idcardno,b.sex,b.nation_no,b.born from (select distinct w.idcardno") + inRange +
             QStringLiteral(") h left join idcardinfo b on b.idcardno=h.idcardno"));
    q.setParams(range);
    if (!q.forEachRow([&](const DbQuery& r) {
            ++s.holders;
            ++provinces[ProvinceName(QString::fromUtf8(r.currentRaw(0)))];
            const QString sex = QString::fromUtf8(r.currentRaw(1));
            ++s.sexes[sex == u("男") ? 0 : sex == u("女") ? 1 : 2];
            const QString nation = r.current(2).isNull() ? QString() : u(NationName(int(r.currentInt(2))));
            ++nations[nation.isEmpty() ? u("未知") : nation];
            ++s.ages[size_t(AgeGroup(QString::fromUtf8(r.currentRaw(3)), end))];
        }))
        return fail(q);
    for (const StatsGroup& g : s.groups) s.reads += g.reads;
    s.provinces = Top(provinces, 15);
    s.nations = Top(nations, 10);
    *out = std::move(s);
    return true;
}
