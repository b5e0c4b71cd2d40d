#include "ReadLog.h"

#include "BlacklistDates.h"

#include "AlertKind.h"
#include "Db.h"
#include "Pg.h"
#include "Sheets.h"
#include "U_CodeTable.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

// "YYYY-MM-DD HH:MM:SS" as the number YYYYMMDDHHMMSS, digits only.
qint64 packTime(const QByteArray& t) {
    qint64 v = 0;
    int digits = 0;
    for (char c : t) {
        if (c >= '0' && c <= '9') {
            v = v * 10 + (c - '0');
            if (++digits == 14) break;
        }
    }
    while (digits++ < 14)
        v *= 10;
    return v;
}

} // namespace

namespace {

// A filter's condition in the local statement (named parameter) and in the central one ("?" for
// its parameter), with its value there when it differs.
struct Condition {
    const char* text;
    const char* central;
    QVariant value;
    QVariant centralValue = QVariant();
};

const char* const kCentrallyListed = " and exists(select 1 from blacklist k where k.idcardno=a.idcardno and not k.deleted)=? ";

// The range and the conditions that take part, in the order they stand in the statement.
QVariantList rangeParams(const ReadLogFilters& f) {
    // Dates bind as date-times at 00:00:00, so a read stamped at midnight after the end day is in.
    const QDate after = f.end.addDays(1);
    if (f.begin > after) return {QDate(1998, 1, 1), QDate(1998, 1, 1)};
    return {f.begin, after};
}

std::vector<Condition> conditions(const ReadLogFilters& f) {
    std::vector<Condition> out;
    // The central log keeps ID numbers upper-cased; the local one compares them without case.
    const struct {
        QString value;
        const char* text;
        const char* central;
    } texts[] = {{f.id.trimmed().toUpper(), " and a.idcardno like :p3 ", " and a.idcardno like ? "},
                 {f.name.trimmed(), " and b.name like :p4 ", " and b.name like ? "},
                 {f.address.trimmed(), " and b.address like :p5 ", " and b.address like ? "},
                 {f.dept.trimmed(), " and b.grantdept like :p6 ", " and b.grantdept like ? "}};
    for (const auto& t : texts)
        if (!t.value.isEmpty()) out.push_back({t.text, t.central, t.value + QLatin1Char('%')});
    if (f.sex > 0) out.push_back({" and b.sex=:p7 ", " and b.sex=? ", f.sexText});
    if (f.nation > 0) out.push_back({" and b.nation_no=:p8 ", " and b.nation_no=? ", f.nation});
    if (f.list > 0)
        out.push_back({" and b.blackflag=:p9 ", kCentrallyListed, f.list == 2 ? u("是") : u("否"),
                       f.list == 2 ? QStringLiteral("true") : QStringLiteral("false")});
    // Any alert, then one kind each.
    static const int kAlertBits[] = {0,
                                     kAnyAlert,
                                     int(AlertKind::Blacklist),
                                     int(AlertKind::NumberCheck),
                                     int(AlertKind::Validity),
                                     int(AlertKind::Minor)};
    if (f.alert > 0 && f.alert < 6)
        out.push_back({" and a.serialno in (select serialno from read_alerts where alerts&:p10<>0) ",
                       " and (a.alerts&?)<>0 ", kAlertBits[f.alert]});
    return out;
}

} // namespace

BuiltQuery BuildReadLogQuery(const ReadLogFilters& f) {
    BuiltQuery q;
    q.sql = QStringLiteral("select a.Idcardno,a.readtime,a.serialno,b.blackflag,b.name,b.address,b.sex,b.nation_no,"
                           "b.grantdept,b.born,b.UsefulLifeBegin,b.UsefulLifeEnd,b.photo,c.nation from idcardwater a,"
                           "idcardinfo b,nation_mes c ") +
            QStringLiteral(" where a.idcardno=b.idcardno and b.nation_no=c.nation_no and (a.readtime between :p1 and "
                           ":p2)");
    q.params = rangeParams(f);
    for (const Condition& c : conditions(f)) {
        q.sql += QLatin1String(c.text);
        q.params << c.value;
    }
    return q;
}

namespace {

// Every column a row of the log shows, for the reads in `a`; the holder and the nation may be
// missing, the ID number is then the read's own. The holders are read from their list index,
// never from the rows with their photos, which the engine would otherwise pick for the join.
const char* const kRowColumns =
    "select a.serialno,a.readtime,coalesce(b.idcardno,a.idcardno),b.blackflag,b.name,b.address,b.sex,b.grantdept,"
    "b.born,b.UsefulLifeBegin,b.UsefulLifeEnd,c.nation,r.alerts,r.detail,r.acknowledged,(select k.endDate from "
    "blackIdcardInfo k where k.IdCardNo=b.idcardno) from idcardwater a left "
    "join idcardinfo b indexed by idcardinfo_list on b.idcardno=a.idcardno left join nation_mes c on "
    "c.nation_no=b.nation_no left join read_alerts r on r.serialno=a.serialno";

QString text(const DbQuery& r, int c) {
    return QString::fromUtf8(r.currentRaw(c));
}

ReadLogRow rowOf(const DbQuery& r) {
    ReadLogRow row;
    row.serialno = r.currentInt(0);
    row.readtime = packTime(r.currentRaw(1));
    ReadLogHolder& h = row.holder;
    h.idcardno = text(r, 2);
    h.blackflag = text(r, 3);
    h.name = text(r, 4);
    h.address = text(r, 5);
    h.sex = text(r, 6);
    h.grantdept = text(r, 7);
    h.born = text(r, 8);
    h.lifeBegin = text(r, 9);
    h.lifeEnd = text(r, 10);
    h.nation = text(r, 11);
    row.alerts = int(r.currentInt(12));
    row.alertText = text(r, 13);
    row.acknowledged = text(r, 14);
    // A holder whose entry has passed its end date no longer alarms: the column says so.
    if (h.blackflag == u("是") && BlacklistEntryExpired(text(r, 15), QDate::currentDate())) h.blackflag = u("已过期");
    return row;
}

// The bound of rangeParams as the stored text it compares with.
QString boundText(const QVariant& v) {
    return v.toDate().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00");
}

// The serial numbers of the reads that pass the filters, with their parameters.
QString filteredSerials(const ReadLogFilters& f, QVariantList& params) {
    QString sql =
        QStringLiteral("select a.serialno from idcardwater a left join idcardinfo b indexed by idcardinfo_list "
                       "on b.idcardno=a.idcardno "
                       "left join nation_mes c on c.nation_no=b.nation_no where (a.readtime between :p1 and "
                       ":p2)");
    params = rangeParams(f);
    for (const Condition& c : conditions(f)) {
        sql += QLatin1String(c.text);
        params << c.value;
    }
    return sql;
}

} // namespace

ReadLogResult::ReadLogResult() = default;
ReadLogResult::~ReadLogResult() = default;

bool ReadLogResult::Load(DbConnection& db, const ReadLogFilters& f, QString* error) {
    clear();
    m_db = &db;
    setRange(f);
    const std::vector<Condition> conds = conditions(f);
    m_byDays = conds.empty();
    int size = 0;
    DbQuery q(db);
    bool ok = true;
    if (m_byDays) {
        // The days of the range as the database counts them, then the reads stamped exactly at
        // the midnight after the end day, which the range takes in too. The text of a day sorts
        // before every time of that day, so [day, next day) holds that day's reads.
        q.setSql(QStringLiteral("select day,reads from read_days where day>=:p1 and day<:p2 and reads>0 order by day"));
        q.setParams({m_from.left(10), m_to.left(10)});
        ok = q.forEachRow([&](const DbQuery& r) {
            if (!m_segments.empty()) m_segments.back().hi = text(r, 0);
            const int count = int(r.currentInt(1));
            m_segments.push_back({m_segments.empty() ? m_from : text(r, 0), m_to, size, count});
            size += count;
        });
        DbQuery midnight(db);
        midnight.setSql(QStringLiteral("select count(*) from idcardwater where readtime=:p1"));
        midnight.setParam(0, m_to);
        ok = ok && midnight.open();
        if (ok && midnight.value(0, 0).toInt() > 0) {
            // Only that one text: from it up to the next text there can be, with the range's end.
            m_segments.push_back({m_to, m_to + QChar(1), size, midnight.value(0, 0).toInt()});
            size += m_segments.back().count;
        }
        if (!ok && error) *error = !q.lastError().isEmpty() ? q.lastError() : midnight.lastError();
    } else {
        QVariantList params;
        q.setSql(filteredSerials(f, params) + QStringLiteral(" order by a.readtime,a.serialno"));
        q.setParams(params);
        ok = q.forEachRow([&](const DbQuery& r) { m_serials.push_back(r.currentInt(0)); });
        if (!ok && error) *error = q.lastError();
        size = int(m_serials.size());
    }
    DbQuery alerts(db);
    alerts.setSql(QStringLiteral("select exists(select 1 from read_alerts)"));
    if (ok && !alerts.open()) {
        ok = false;
        if (error) *error = alerts.lastError();
    }
    if (!ok) {
        clear();
        return false;
    }
    m_hasAlerts = alerts.value(0, 0).toInt() != 0;
    m_pages.reset(size, [this](int first, int count, std::vector<ReadLogRow>& out, QString* why) {
        return fetch(first, count, out, why);
    });
    return true;
}

QString ReadLogRow::AlertLine() const {
    if (alerts == 0) return QString();
    return acknowledged.isEmpty() ? alertText : alertText + u("（已确认于") + acknowledged + u("）");
}

bool ReadLogResult::keyAt(int position, QString& time, qint64& serial, QString* error) const {
    if (position == m_next.position) { // the row after the page fetched last: known already
        time = m_next.time;
        serial = m_next.serial;
        return true;
    }
    const Segment* s = segmentAt(position);
    if (!s) return false;
    DbQuery& q = statement(m_keyQuery, "select readtime,serialno from idcardwater where readtime>=:p1 and readtime<:p2 "
                                       "and readtime<=:p3 order by readtime,serialno limit 1 offset :p4");
    q.setParams({s->lo, s->hi, m_to, position - s->first});
    bool found = false;
    const bool ok = q.forEachRow([&](const DbQuery& r) {
        time = text(r, 0);
        serial = r.currentInt(1);
        found = true;
    });
    if (!ok && error) *error = q.lastError();
    if (ok && !found && error) *error = QStringLiteral("the read log changed while it was shown");
    return ok && found;
}

DbQuery& ReadLogResult::statement(std::unique_ptr<DbQuery>& q, const QString& sql) const {
    // Prepared once for the result: the windows fetch many pages with the same statements.
    if (!q || q->sql() != sql) {
        q = std::make_unique<DbQuery>(*m_db);
        q->setSql(sql);
    }
    return *q;
}

bool ReadLogResult::fetch(int first, int count, std::vector<ReadLogRow>& out, QString* error) const {
    out.reserve(out.size() + size_t(count)); // a row is large: never moved while the page grows
    if (m_byDays) {
        QString time;
        qint64 serial = 0;
        if (!keyAt(first, time, serial, error)) return false;
        // The key lies in the range: it is the only lower bound, so the engine starts there. One
        // row more than the page: the key of the page after it.
        DbQuery& q = statement(m_pageQuery, QString::fromLatin1(kRowColumns) +
                                                QStringLiteral(" where a.readtime>=:p1 and a.readtime<=:p2 and "
                                                               "(a.readtime,a.serialno)>=(:p3,:p4) order by "
                                                               "a.readtime,a.serialno limit :p5"));
        q.setParams({time, m_to, time, serial, count + 1});
        m_next = {};
        const bool ok = q.forEachRow([&](const DbQuery& r) {
            if (int(out.size()) < count)
                out.push_back(rowOf(r));
            else
                m_next = {first + count, text(r, 1), r.currentInt(0)};
        });
        if (!ok && error) *error = q.lastError();
        return ok;
    }
    // The page's serial numbers, looked up together and put in the result's order.
    QString sql = QString::fromLatin1(kRowColumns) + QStringLiteral(" where a.serialno in (");
    QVariantList params;
    for (int i = 0; i < count; ++i) {
        sql += (i ? QStringLiteral(",:p") : QStringLiteral(":p")) + QString::number(i + 1);
        params << m_serials[size_t(first + i)];
    }
    DbQuery& q = statement(m_pageQuery, sql + QLatin1Char(')'));
    q.setParams(params);
    QHash<qint64, ReadLogRow> found;
    const bool ok = q.forEachRow([&](const DbQuery& r) {
        ReadLogRow row = rowOf(r);
        found.insert(row.serialno, std::move(row));
    });
    if (!ok) {
        if (error) *error = q.lastError();
        return false;
    }
    for (int i = 0; i < count; ++i)
        out.push_back(found.value(m_serials[size_t(first + i)]));
    return true;
}

int ReadLogResult::FirstRowOf(const QString& id, QString* error) const {
    if (m_central && size() > 0) return firstCentralRowOf(id, error);
    if (!m_db || size() == 0) return -1;
    DbQuery q(*m_db);
    if (!m_byDays) {
        // The holder's first serial number in the result, then its place in the list.
        QVariantList params;
        q.setSql(filteredSerials(m_filters, params) +
                 QStringLiteral(" and a.idcardno=:p11 order by a.readtime,a.serialno limit 1"));
        q.setParams(params << id);
        if (!q.open()) {
            if (error) *error = q.lastError();
            return -1;
        }
        if (q.rowCount() == 0) return -1;
        const auto at = std::find(m_serials.begin(), m_serials.end(), q.value(0, 0).toLongLong());
        return at == m_serials.end() ? -1 : int(at - m_serials.begin());
    }
    // The holder's first read in the range, then the reads before it in its segment.
    q.setSql(QStringLiteral("select readtime,serialno from idcardwater where idcardno=:p1 and readtime between :p2 and "
                            ":p3 order by readtime,serialno limit 1"));
    q.setParams({id, m_from, m_to});
    QString time;
    qint64 serial = -1;
    bool ok = q.forEachRow([&](const DbQuery& r) {
        time = text(r, 0);
        serial = r.currentInt(1);
    });
    const auto s = std::find_if(m_segments.begin(), m_segments.end(),
                                [&](const Segment& seg) { return seg.lo <= time && time < seg.hi; });
    if (!ok || serial < 0 || s == m_segments.end()) {
        if (!ok && error) *error = q.lastError();
        return -1;
    }
    DbQuery before(*m_db);
    before.setSql(QStringLiteral("select count(*) from idcardwater where readtime>=:p1 and readtime<:p2 and "
                                 "readtime<=:p3 and (readtime,serialno)<(:p4,:p5)"));
    before.setParams({s->lo, s->hi, m_to, time, serial});
    ok = before.open();
    if (!ok && error) *error = before.lastError();
    return ok ? s->first + before.value(0, 0).toInt() : -1;
}

void ReadLogResult::clear() {
    m_hasAlerts = false;
    m_pageQuery.reset();
    m_keyQuery.reset();
    m_next = {};
    m_db = nullptr;
    m_central = nullptr;
    m_segments.clear();
    m_serials.clear();
    m_serials.shrink_to_fit();
    m_pages.reset(0, {});
}

namespace {

// Every column a row of the central log shows, as the local rows have them.
const char* const kCentralRowColumns =
    "select a.local_id,to_char(a.readtime,'YYYY-MM-DD HH24:MI:SS'),a.idcardno,exists(select 1 from blacklist k where "
    "k.idcardno=a.idcardno and not k.deleted),b.name,b.address,b.sex,b.grantdept,b.born,b.usefullifebegin,"
    "b.usefullifeend,b.nation_no,a.alerts,a.detail,a.desk,coalesce(to_char(a.acknowledged,'YYYY-MM-DD HH24:MI:SS'),'') "
    "from reads a left join holders b on b.idcardno=a.idcardno";

/// The central statement's conditions for the filters, its parameters added to `p` ($1 on).
QString centralWhere(const ReadLogFilters& f, PgParams& p) {
    const auto next = [&p](const QString& value) {
        p.text(value);
        return QStringLiteral("$%1").arg(p.size());
    };
    const QVariantList range = rangeParams(f);
    QString sql = QStringLiteral(" where a.readtime>=%1::timestamp").arg(next(boundText(range[0])));
    sql += QStringLiteral(" and a.readtime<=%1::timestamp").arg(next(boundText(range[1])));
    for (const Condition& c : conditions(f)) {
        QString text = QLatin1String(c.central);
        const QVariant v = c.centralValue.isValid() ? c.centralValue : c.value;
        sql += text.replace(QLatin1Char('?'), next(v.toString()));
    }
    if (!f.desk.isEmpty()) sql += QStringLiteral(" and a.desk=%1").arg(next(f.desk));
    return sql;
}

ReadLogRow centralRowOf(const PgResult& r, int i) {
    ReadLogRow row;
    row.serialno = r.number(i, 0);
    row.readtime = packTime(r.raw(i, 1));
    ReadLogHolder& h = row.holder;
    h.idcardno = r.text(i, 2);
    h.blackflag = r.text(i, 3) == QLatin1String("t") ? u("是") : u("否");
    h.name = r.text(i, 4);
    h.address = r.text(i, 5);
    h.sex = r.text(i, 6);
    h.grantdept = r.text(i, 7);
    h.born = r.text(i, 8);
    h.lifeBegin = r.text(i, 9);
    h.lifeEnd = r.text(i, 10);
    h.nation = r.isNull(i, 11) ? QString() : u(NationName(int(r.number(i, 11))));
    row.alerts = int(r.number(i, 12));
    row.alertText = r.text(i, 13);
    row.desk = r.text(i, 14);
    row.acknowledged = r.text(i, 15);
    return row;
}

} // namespace

bool ReadLogResult::LoadCentral(PgConnection& db, const ReadLogFilters& f, QString* error) {
    clear();
    m_central = &db;
    setRange(f);
    // The reads of each day that pass the filters: the segments the pages are fetched from.
    PgParams p;
    // Grouped by the date itself; only the days found are turned into text.
    const QString sql = QStringLiteral("select to_char(d,'YYYY-MM-DD'),n from (select a.readtime::date d,count(*) n from "
                                       "reads a left join holders b on b.idcardno=a.idcardno") +
                        centralWhere(f, p) + QStringLiteral(" group by 1) days order by 1");
    PgResult days = db.exec(sql.toUtf8().constData(), p);
    if (!days.ok()) {
        if (error) *error = days.error();
        clear();
        return false;
    }
    // The summaries say at once whether any read of any desk had alerts.
    PgResult alerts = db.exec("select exists(select 1 from central_read_counts where alerts<>0)", {});
    if (!alerts.ok()) {
        if (error) *error = alerts.error();
        clear();
        return false;
    }
    m_hasAlerts = alerts.text(0, 0) == QLatin1String("t");
    int size = 0;
    for (int i = 0; i < days.rows(); ++i) {
        const QString day = days.text(i, 0) + QStringLiteral(" 00:00:00");
        const QString next = QDate::fromString(days.text(i, 0), QStringLiteral("yyyy-MM-dd"))
                                 .addDays(1)
                                 .toString(QStringLiteral("yyyy-MM-dd 00:00:00"));
        const int count = int(days.number(i, 1));
        m_segments.push_back({day, next, size, count});
        size += count;
    }
    m_pages.reset(size, [this](int first, int count, std::vector<ReadLogRow>& out, QString* why) {
        return fetchCentral(first, count, out, why);
    });
    return true;
}

void ReadLogResult::setRange(const ReadLogFilters& f) {
    m_filters = f;
    const QVariantList range = rangeParams(f);
    m_from = boundText(range[0]);
    m_to = boundText(range[1]);
}

// The last segment that starts at or before the position.
const ReadLogResult::Segment* ReadLogResult::segmentAt(int position) const {
    auto s = std::upper_bound(m_segments.begin(), m_segments.end(), position,
                              [](int p, const Segment& seg) { return p < seg.first; });
    return s == m_segments.begin() ? nullptr : &*(s - 1);
}

bool ReadLogResult::fetchCentral(int first, int count, std::vector<ReadLogRow>& out, QString* error) const {
    while (count > 0) {
        // A day at a time: the rows before the page within its day are skipped by the server.
        const Segment* s = segmentAt(first);
        if (!s) return false;
        const int skip = first - s->first, n = qMin(count, s->count - skip);
        PgParams p;
        QString sql = QString::fromLatin1(kCentralRowColumns) + centralWhere(m_filters, p);
        p.text(s->lo).text(s->hi).number(n).number(skip);
        sql += QStringLiteral(" and a.readtime>=$%1::timestamp and a.readtime<$%2::timestamp order by a.readtime,a.desk,"
                              "a.source,a.local_id limit $%3 offset $%4")
                   .arg(p.size() - 3)
                   .arg(p.size() - 2)
                   .arg(p.size() - 1)
                   .arg(p.size());
        PgResult r = m_central->exec(sql.toUtf8().constData(), p);
        if (!r.ok()) {
            if (error) *error = r.error();
            return false;
        }
        if (r.rows() != n) {
            if (error) *error = QStringLiteral("the read log changed while it was shown");
            return false;
        }
        for (int i = 0; i < n; ++i) out.push_back(centralRowOf(r, i));
        first += n;
        count -= n;
    }
    return true;
}

int ReadLogResult::firstCentralRowOf(const QString& id, QString* error) const {
    // The holder's first read in the result, then the reads before it in its day.
    PgParams p;
    QString sql = QStringLiteral("select to_char(a.readtime,'YYYY-MM-DD HH24:MI:SS.US'),a.desk,a.source,a.local_id from "
                                 "reads a left join holders b on b.idcardno=a.idcardno") +
                  centralWhere(m_filters, p);
    p.text(id.toUpper());
    sql += QStringLiteral(" and a.idcardno=$%1 order by a.readtime,a.desk,a.source,a.local_id limit 1").arg(p.size());
    PgResult key = m_central->exec(sql.toUtf8().constData(), p);
    if (!key.ok() || key.rows() == 0) {
        if (!key.ok() && error) *error = key.error();
        return -1;
    }
    const QString day = key.text(0, 0).left(10) + QStringLiteral(" 00:00:00");
    const auto s = std::find_if(m_segments.begin(), m_segments.end(), [&](const Segment& seg) { return seg.lo == day; });
    if (s == m_segments.end()) return -1;
    PgParams q;
    QString before = QStringLiteral("select count(*) from reads a left join holders b on b.idcardno=a.idcardno") +
                     centralWhere(m_filters, q);
    q.text(day).text(key.text(0, 0)).text(key.text(0, 1)).text(key.text(0, 2)).text(key.text(0, 3));
    before += QStringLiteral(" and a.readtime>=$%1::timestamp and (a.readtime,a.desk,a.source,a.local_id)<"
                             "($%2::timestamp,$%3,$%4,$%5::bigint)")
                  .arg(q.size() - 4)
                  .arg(q.size() - 3)
                  .arg(q.size() - 2)
                  .arg(q.size() - 1)
                  .arg(q.size());
    PgResult n = m_central->exec(before.toUtf8().constData(), q);
    if (!n.ok()) {
        if (error) *error = n.error();
        return -1;
    }
    return s->first + int(n.number(0, 0));
}

QString ReadLogResult::TimeText(qint64 p) {
    // The digits of yyyymmddhhnnss laid out by hand: an export formats a time on every line.
    QChar text[19];
    for (int i = 18; i >= 0; --i) {
        if (i == 4 || i == 7) {
            text[i] = QLatin1Char('-');
        } else if (i == 10) {
            text[i] = QLatin1Char(' ');
        } else if (i == 13 || i == 16) {
            text[i] = QLatin1Char(':');
        } else {
            text[i] = QLatin1Char(char('0' + p % 10));
            p /= 10;
        }
    }
    return QString(text, 19);
}

void ReadLogModel::setResult(const ReadLogResult* result) {
    beginResetModel();
    m_result = result;
    endResetModel();
}

int ReadLogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !m_result ? 0 : m_result->size();
}

int ReadLogModel::columnCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return 5 + (m_result && m_result->hasAlerts() ? 1 : 0) + (m_result && m_result->central() ? 1 : 0);
}

ReadLogModel::Column ReadLogModel::columnAt(int column) const {
    if (column < 5) return Column(column);
    return column == 5 && m_result && m_result->hasAlerts() ? Column::Alerts : Column::Desk;
}

QVariant ReadLogModel::data(const QModelIndex& index, int role) const {
    if (!m_result || !index.isValid()) return {};
    const Column column = columnAt(index.column());
    if (role == Qt::TextAlignmentRole)
        return int((column == Column::Address || column == Column::Alerts ? Qt::AlignLeft : Qt::AlignHCenter) |
                   Qt::AlignVCenter);
    if (role != Qt::DisplayRole && !(role == Qt::ToolTipRole && column == Column::Alerts)) return {};
    const ReadLogRow& row = m_result->row(index.row());
    const ReadLogHolder& h = row.holder;
    switch (column) {
    case Column::Name:
        return h.name;
    case Column::Id:
        return h.idcardno;
    case Column::Time:
        return row.serialno ? ReadLogResult::TimeText(row.readtime) : QString(); // empty: not fetched
    case Column::Address:
        return h.address;
    case Column::Blacklisted:
        return h.blackflag;
    case Column::Alerts:
        return row.AlertLine();
    case Column::Desk:
        return row.desk;
    }
    return {};
}

QVariant ReadLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Vertical)
        return role == Qt::DisplayRole ? QVariant() : QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
    if ((role != Qt::DisplayRole && role != kColumnCharsRole) || section < 0 || section >= columnCount()) return {};
    static const char* const titles[] = {"姓名", "身份证号", "刷卡时间", "住址", "黑名单", "报警信息", "窗口"};
    static const int chars[] = {12, 20, 22, 52, 6, 30, 10};
    const int kind = int(columnAt(section));
    return role == kColumnCharsRole ? QVariant(chars[kind]) : QVariant(u(titles[kind]));
}

QString ForceExtension(const QString& name, const QString& ext) {
    const int slash = int(name.lastIndexOf(QLatin1Char('/')));
    const int dot = int(name.lastIndexOf(QLatin1Char('.')));
    if (dot > slash) {
        if (name.mid(dot) == ext) return name;
        return name.left(dot) + ext;
    }
    return name + ext;
}

int ExportReadLog(const ReadLogResult& r, const RowSpans& chosen, ExportKind kind, ExportFormat format,
                  const QString& path, QString* why, const ExportProgress& progress, const PersonMask& mask) {
    // Going on while the rows come and the operator lets it.
    const auto goOn = [&](int done) { return r.error().isEmpty() && (!progress || progress(done)); };
    RowSpans rows;
    if (kind == ExportKind::Cards) {
        // One line per ID number, the first row met; letter case does not make another number.
        QSet<QString> seen;
        for (int k = 0; k < chosen.count(); ++k) {
            const int i = chosen.at(k);
            const QString id = r.holder(i).idcardno.toUpper();
            if (!seen.contains(id)) {
                seen.insert(id);
                rows.add(i, i);
            }
            if (k % 5000 == 4999 && !goOn(0)) break;
        }
    } else {
        rows = chosen;
    }
    if (!goOn(0)) {
        if (why) why->clear();
        return -1;
    }
    const bool text = format == ExportFormat::Text;
    QStringList header;
    QVector<double> widths;
    SheetRow values;
    if (kind == ExportKind::Reads) {
        header = {u("身份证号"), u("姓名"), u("刷卡时间"), u("黑名单")};
        widths = {24, 24, 24, 8};
        if (r.hasAlerts()) header << u("报警信息"), widths << 60;
        values = [&](int k) {
            const ReadLogRow& row = r.row(rows.at(k));
            const ReadLogHolder& h = row.holder;
            QStringList line{mask.id(h.idcardno), mask.name(h.name), ReadLogResult::TimeText(row.readtime), h.blackflag};
            // A comma in an alert (a blacklist reason) would make another field of the text file.
            if (r.hasAlerts()) line << (text ? row.AlertLine().replace(QLatin1Char(','), u("，")) : row.AlertLine());
            return line;
        };
    } else {
        header = {u("身份证号"),
                  u("姓名"),
                  u("性别"),
                  u("民族"),
                  u("出生日期"),
                  u("住址"),
                  text ? u("签发机关") : u("签证机关"),
                  u("有效期限")};
        widths = {24, 24, 4, 24, 16, 80, 50, 30};
        values = [&](int k) {
            const ReadLogHolder& h = r.holder(rows.at(k));
            return QStringList{mask.id(h.idcardno), mask.name(h.name), h.sex, h.nation, mask.born(h.born), h.address,
                               h.grantdept, h.period()};
        };
    }
    const int count = rows.count();
    const bool ok = text ? WriteGbkText(path, header, count, values, why, goOn)
                         : WriteXlsx(path, header, widths, count, values, why, goOn);
    if (!ok && !r.error().isEmpty() && why) why->clear();
    return ok ? count : -1;
}

bool DeleteReads(DbConnection& db, const std::vector<qint64>& serials, const QStringList& ids,
                 const std::function<bool(int done)>& progress, QString* error) {
    DbQuery q(db);
    q.setSql(QStringLiteral("delete from idcardwater where serialno=:p1"));
    DbConnection::Transaction t(db);
    bool ok = t.ok();
    for (size_t i = 0; ok && i < serials.size(); ++i) {
        q.setParam(0, serials[i]);
        ok = q.exec();
        if (ok && progress && i % 1000 == 999 && !progress(int(i + 1))) return false;
    }
    if (ok && progress && !progress(int(serials.size()))) return false;
    ok = ok && WriteAudit(db, AuditAction::DeleteReads, qint64(serials.size()), ids, QString::fromUtf8("删除刷卡流水"),
                          error) &&
         t.commit();
    if (!ok && error && error->isEmpty()) *error = !q.lastError().isEmpty() ? q.lastError() : db.lastError();
    return ok;
}
