#include "ReadLog.h"

#include "Db.h"
#include "Sheets.h"

#include <QHash>
#include <QSet>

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

struct Condition {
    const char* text;
    QVariant value;
    bool onReads; // a condition on idcardwater (a), else on idcardinfo (b)
};

// The range and the conditions that take part, in the order they stand in the statement.
QVariantList rangeParams(const ReadLogFilters& f) {
    // Dates bind as date-times at 00:00:00, so a read stamped at midnight after the end day is in.
    const QDate after = f.end.addDays(1);
    if (f.begin > after) return {QDate(1998, 1, 1), QDate(1998, 1, 1)};
    return {f.begin, after};
}

std::vector<Condition> conditions(const ReadLogFilters& f) {
    std::vector<Condition> out;
    const struct {
        QString value;
        const char* text;
        bool onReads;
    } texts[] = {{f.id.trimmed(), " and a.idcardno like :p3 ", true},
                 {f.name.trimmed(), " and b.name like :p4 ", false},
                 {f.address.trimmed(), " and b.address like :p5 ", false},
                 {f.dept.trimmed(), " and b.grantdept like :p6 ", false}};
    for (const auto& t : texts)
        if (!t.value.isEmpty()) out.push_back({t.text, t.value + QLatin1Char('%'), t.onReads});
    if (f.sex > 0) out.push_back({" and b.sex=:p7 ", f.sexText, false});
    if (f.nation > 0) out.push_back({" and b.nation_no=:p8 ", f.nation, false});
    if (f.list > 0) out.push_back({" and b.blackflag=:p9 ", f.list == 2 ? u("是") : u("否"), false});
    return out;
}

// The upper-case form of an ID number in `buffer` (lent, like the engine's text, until the next
// row); a deep copy when it does not fit.
struct UpperId {
    char buffer[64];
    QByteArray operator()(const QByteArray& id) {
        if (id.size() > qsizetype(sizeof buffer)) return QByteArray(id.constData(), id.size()).toUpper();
        for (qsizetype i = 0; i < id.size(); ++i) {
            const char c = id[i];
            buffer[i] = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
        }
        return QByteArray::fromRawData(buffer, id.size());
    }
};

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

bool ReadLogResult::Load(DbConnection& db, const ReadLogFilters& f, QString* error) {
    clear();
    const std::vector<Condition> conds = conditions(f);
    QString readsSql = QStringLiteral(
        "select a.idcardno,a.readtime,a.serialno from idcardwater a where (a.readtime between :p1 and :p2)");
    QVariantList readsParams = rangeParams(f);
    QString holdersSql = QStringLiteral(
        "select b.idcardno,b.blackflag,b.name,b.address,b.sex,b.grantdept,b.born,b.UsefulLifeBegin,b.UsefulLifeEnd,"
        "c.nation from idcardinfo b,nation_mes c where b.nation_no=c.nation_no");
    QVariantList holdersParams;
    for (const Condition& c : conds) {
        (c.onReads ? readsSql : holdersSql) += QLatin1String(c.text);
        (c.onReads ? readsParams : holdersParams) << c.value;
    }

    // The reads, each pointing at a key per ID number (ID numbers compare without letter case).
    QHash<QByteArray, qint32> keys;
    m_rows.reserve(1 << 16);
    DbQuery reads(db);
    reads.setSql(readsSql);
    reads.setParams(readsParams);
    UpperId upper;
    bool ok = reads.forEachRow([&](const DbQuery& r) {
        const QByteArray id = upper(r.currentRaw(0));
        auto it = keys.constFind(id);
        const qint32 key = it != keys.constEnd() ? *it : qint32(keys.size());
        if (it == keys.constEnd()) keys.insert(QByteArray(id.constData(), id.size()), key);
        m_rows.push_back({key, qint32(r.currentInt(2)), packTime(r.currentRaw(1))});
    });

    // The holders of those reads that pass the holder conditions, each read once, in one pass
    // over the holders' list index (never over the rows with their photos).
    std::vector<qint32> holderOfKey(size_t(keys.size()), -1);
    // The flag, sex and nation take a handful of values: each is converted once and shared.
    QHash<QByteArray, QString> few;
    auto text = [](const DbQuery& r, int c) { return QString::fromUtf8(r.currentRaw(c)); };
    auto shared = [&few](const DbQuery& r, int c) {
        const QByteArray raw = r.currentRaw(c);
        auto it = few.constFind(raw);
        if (it == few.constEnd()) it = few.insert(QByteArray(raw.constData(), raw.size()), QString::fromUtf8(raw));
        return *it;
    };
    auto addHolder = [&](const DbQuery& r, qint32 key) {
        holderOfKey[size_t(key)] = qint32(m_holders.size());
        ReadLogHolder h;
        h.idcardno = text(r, 0);
        h.blackflag = shared(r, 1);
        h.name = text(r, 2);
        h.address = text(r, 3);
        h.sex = shared(r, 4);
        h.grantdept = text(r, 5);
        h.born = text(r, 6);
        h.lifeBegin = text(r, 7);
        h.lifeEnd = text(r, 8);
        h.nation = shared(r, 9);
        m_holders.push_back(std::move(h));
    };
    DbQuery holders(db);
    holders.setSql(holdersSql);
    holders.setParams(holdersParams);
    ok = ok && holders.forEachRow([&](const DbQuery& r) {
        auto it = keys.constFind(upper(r.currentRaw(0)));
        if (it != keys.constEnd() && holderOfKey[size_t(*it)] < 0) addHolder(r, *it);
    });
    if (!ok) {
        if (error) *error = !reads.lastError().isEmpty() ? reads.lastError() : holders.lastError();
        clear();
        return false;
    }
    // Reads without a holder that passes are not in the result, as in the joined statement.
    size_t kept = 0;
    for (const Row& row : m_rows)
        if (const qint32 h = holderOfKey[size_t(row.holder)]; h >= 0) m_rows[kept++] = {h, row.serialno, row.readtime};
    m_rows.resize(kept);
    m_rows.shrink_to_fit();
    return true;
}

void ReadLogResult::clear() {
    m_rows.clear();
    m_holders.clear();
}

QString ReadLogResult::TimeText(qint64 p) {
    return QString::asprintf("%04lld-%02lld-%02lld %02lld:%02lld:%02lld", p / 10000000000LL, p / 100000000 % 100,
                             p / 1000000 % 100, p / 10000 % 100, p / 100 % 100, p % 100);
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
    return parent.isValid() ? 0 : 5;
}

QVariant ReadLogModel::data(const QModelIndex& index, int role) const {
    if (!m_result || !index.isValid()) return {};
    if (role == Qt::TextAlignmentRole)
        return int((index.column() == 3 ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return {};
    const ReadLogHolder& h = m_result->holder(index.row());
    switch (index.column()) {
    case 0:
        return h.name;
    case 1:
        return h.idcardno;
    case 2:
        return ReadLogResult::TimeText(m_result->row(index.row()).readtime);
    case 3:
        return h.address;
    default:
        return h.blackflag;
    }
}

QVariant ReadLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Vertical)
        return role == Qt::DisplayRole ? QVariant() : QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole) return {};
    static const char* const titles[] = {"姓名", "身份证号", "刷卡时间", "住址", "黑名单"};
    return section >= 0 && section < 5 ? u(titles[section]) : QVariant();
}

int ReadLogModel::ColumnChars(int column) {
    static const int chars[] = {12, 20, 22, 52, 6};
    return column >= 0 && column < 5 ? chars[column] : 10;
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

int ExportReadLog(const ReadLogResult& r, const std::vector<int>& chosen, ExportKind kind, ExportFormat format,
                  const QString& path, QString* why, const ExportProgress& progress) {
    std::vector<int> rows;
    if (kind == ExportKind::Cards) {
        // One line per ID number, the first row met; letter case does not make another number.
        QSet<QString> seen;
        for (int i : chosen)
            if (!seen.contains(r.holder(i).idcardno.toUpper())) {
                seen.insert(r.holder(i).idcardno.toUpper());
                rows.push_back(i);
            }
    } else {
        rows = chosen;
    }
    const bool text = format == ExportFormat::Text;
    QStringList header;
    QVector<double> widths;
    SheetRow values;
    if (kind == ExportKind::Reads) {
        header = {u("身份证号"), u("姓名"), u("刷卡时间"), u("黑名单")};
        widths = {24, 24, 24, 8};
        values = [&](int k) {
            const ReadLogHolder& h = r.holder(rows[size_t(k)]);
            return QStringList{h.idcardno, h.name, ReadLogResult::TimeText(r.row(rows[size_t(k)]).readtime),
                               h.blackflag};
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
            const ReadLogHolder& h = r.holder(rows[size_t(k)]);
            return QStringList{h.idcardno, h.name, h.sex, h.nation, h.born, h.address, h.grantdept, h.period()};
        };
    }
    const int count = int(rows.size());
    const bool ok = text ? WriteGbkText(path, header, count, values, why, progress)
                         : WriteXlsx(path, header, widths, count, values, why, progress);
    return ok ? count : -1;
}
