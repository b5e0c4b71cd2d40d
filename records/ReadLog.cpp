#include "ReadLog.h"

#include "Db.h"
#include "Sheets.h"

#include <QHash>
#include <QSet>

namespace {

QString u(const char* s) { return QString::fromUtf8(s); }

// "YYYY-MM-DD HH:MM:SS" as the number YYYYMMDDHHMMSS, digits only.
qint64 packTime(const QByteArray& t) {
    qint64 v = 0;
    int digits = 0;
    for (char c : t) {
        if (c >= '0' && c <= '9') {
            v = v * 10 + (c - '0');
            if (++digits == 14)
                break;
        }
    }
    while (digits++ < 14)
        v *= 10;
    return v;
}

} // namespace

BuiltQuery BuildReadLogQuery(const ReadLogFilters& f) {
    BuiltQuery q;
    q.sql = QStringLiteral("select a.Idcardno,a.readtime,a.serialno,b.blackflag,b.name,b.address,b.sex,b.nation_no,"
                           "b.grantdept,b.born,b.UsefulLifeBegin,b.UsefulLifeEnd,b.photo,c.nation from idcardwater a,"
                           "idcardinfo b,nation_mes c ") +
            QStringLiteral(" where a.idcardno=b.idcardno and b.nation_no=c.nation_no and (a.readtime between :p1 and "
                           ":p2)");
    // Dates bind as date-times at 00:00:00, so a read stamped at midnight after the end day is in.
    const QDate after = f.end.addDays(1);
    if (f.begin > after)
        q.params << QDate(1998, 1, 1) << QDate(1998, 1, 1);
    else
        q.params << f.begin << after;
    const struct {
        QString value;
        const char* condition;
    } texts[] = {{f.id.trimmed(), " and a.idcardno like :p3 "},
                 {f.name.trimmed(), " and b.name like :p4 "},
                 {f.address.trimmed(), " and b.address like :p5 "},
                 {f.dept.trimmed(), " and b.grantdept like :p6 "}};
    for (const auto& t : texts)
        if (!t.value.isEmpty()) {
            q.sql += QLatin1String(t.condition);
            q.params << t.value + QLatin1Char('%');
        }
    if (f.sex > 0) {
        q.sql += QStringLiteral(" and b.sex=:p7 ");
        q.params << f.sexText;
    }
    if (f.nation > 0) {
        q.sql += QStringLiteral(" and b.nation_no=:p8 ");
        q.params << f.nation;
    }
    if (f.list > 0) {
        q.sql += QStringLiteral(" and b.blackflag=:p9 ");
        q.params << (f.list == 2 ? u("是") : u("否"));
    }
    return q;
}

QString WithoutPhoto(const QString& sql) {
    QString s = sql;
    s.replace(QStringLiteral("b.photo,"), QString());
    return s;
}

bool ReadLogResult::Load(DbConnection& db, const BuiltQuery& q, QString* error) {
    clear();
    DbQuery query(db);
    query.setSql(WithoutPhoto(q.sql));
    query.setParams(q.params);
    // Columns of the statement without the photo.
    enum { Id, ReadTime, Serial, Black, Name, Address, Sex, NationNo, Dept, Born, Begin, End, Nation };
    QHash<QByteArray, qint32> holders;
    m_rows.reserve(1 << 16);
    const bool ok = query.forEachRow([&](const DbQuery& r) {
        const QByteArray id = r.currentRaw(Id);
        auto it = holders.constFind(id);
        qint32 index;
        if (it == holders.constEnd()) {
            index = qint32(m_holders.size());
            ReadLogHolder h;
            h.idcardno = QString::fromUtf8(id);
            h.name = r.current(Name).toString();
            h.sex = r.current(Sex).toString();
            h.nation = r.current(Nation).toString();
            h.born = r.current(Born).toString();
            h.address = r.current(Address).toString();
            h.grantdept = r.current(Dept).toString();
            h.lifeBegin = r.current(Begin).toString();
            h.lifeEnd = r.current(End).toString();
            h.blackflag = r.current(Black).toString();
            m_holders.push_back(std::move(h));
            holders.insert(QByteArray(id.constData(), id.size()), index);
        } else {
            index = *it;
        }
        m_rows.push_back({index, qint32(r.currentInt(Serial)), packTime(r.currentRaw(ReadTime))});
    });
    if (!ok) {
        if (error)
            *error = query.lastError();
        clear();
    }
    m_rows.shrink_to_fit();
    return ok;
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

int ReadLogModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 5; }

QVariant ReadLogModel::data(const QModelIndex& index, int role) const {
    if (!m_result || !index.isValid())
        return {};
    if (role == Qt::TextAlignmentRole)
        return int((index.column() == 3 ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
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
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole)
        return {};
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
        if (name.mid(dot) == ext)
            return name;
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
        header = {u("身份证号"), u("姓名"),     u("性别"),     u("民族"),
                  u("出生日期"), u("住址"),     text ? u("签发机关") : u("签证机关"), u("有效期限")};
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
