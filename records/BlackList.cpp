#include "BlackList.h"

#include "Db.h"
#include "FailureText.h"
#include "GbkText.h"
#include "SheetReader.h"
#include "Sheets.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>

namespace {
QString u(const char* s) {
    return QString::fromUtf8(s);
}

// No line of an exchange file comes near this (an ID number, a comma and a name); a longer one
// means the file is something else.
constexpr qint64 kMaxLine = 1024;

// The next line of `f` without its line end into `line`; false at the end of the file, and at a
// line longer than kMaxLine (with `tooLong` set), which is never read whole.
bool nextLine(QFile& f, QByteArray& line, bool& tooLong) {
    line.clear();
    if (f.atEnd()) return false;
    line = f.readLine(kMaxLine + 4); // room for the line, CR, LF and one byte more
    const bool ended = line.endsWith('\n');
    if (ended) line.chop(1);
    if (line.endsWith('\r')) line.chop(1);
    if (line.size() <= kMaxLine && (ended || f.atEnd())) return true;
    tooLong = true;
    line.clear();
    return false;
}

// Leading and trailing blanks and control characters go.
QString trimControls(const QString& s) {
    int b = 0, e = int(s.size());
    while (b < e && s[b].unicode() <= 0x20)
        ++b;
    while (e > b && s[e - 1].unicode() <= 0x20)
        --e;
    return s.mid(b, e - b);
}
} // namespace

bool LoadBlacklist(DbConnection& db, std::vector<BlackEntry>& out, QString* error) {
    out.clear();
    DbQuery q(db);
    q.setSql(QStringLiteral("select * from  blackIdcardinfo order by Idcardno"));
    int id = -1, name = -1, time = -1, reserve = -1;
    const bool ok = q.forEachRow([&](const DbQuery& r) {
        if (id < 0) {
            id = r.fieldIndex(QStringLiteral("IdCardNo"));
            name = r.fieldIndex(QStringLiteral("Name"));
            time = r.fieldIndex(QStringLiteral("setTime"));
            reserve = r.fieldIndex(QStringLiteral("reserve"));
        }
        out.push_back({r.current(id).toString(), r.current(name).toString(), r.current(time).toString(),
                       r.current(reserve).toString()});
    });
    if (!ok && error) *error = q.lastError();
    return ok;
}

int AddIfAbsent(DbQuery& q, const QString& id, const QString& name, QString* error) {
    q.setSql(QStringLiteral("select idcardno from blackidcardInfo where idcardno=:p1"));
    q.setParam(0, id);
    bool ok = q.open();
    const bool listed = ok && q.rowCount() > 0;
    q.close();
    if (ok && !listed) {
        q.setSql(QStringLiteral("insert into blackIdcardInfo(idcardno,name,settime) values(:p1,:p2,:p3)"));
        q.setParams({id, name, QDateTime::currentDateTime()});
        ok = q.exec();
        if (ok) {
            q.setSql(QStringLiteral("update IdcardInfo set blackflag=:p1 where idcardno=:p2"));
            q.setParams({u("是"), id});
            ok = q.exec();
        }
        q.close();
    }
    if (!ok) {
        if (error) *error = q.lastError();
        return -1;
    }
    return listed ? 0 : 1;
}

QString BlacklistIdProblem(const QString& id) {
    if (id.isEmpty()) return u("身份证号不应为空请输入！");
    const bool wellFormed = id.size() == 18 && std::all_of(id.begin(), id.end(), [](QChar c) {
                                return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('X') ||
                                       c == QLatin1Char('x') || c == QLatin1Char('v');
                            });
    return wellFormed ? QString() : u("身份证号有效位数应为18位，请重新输入！");
}

ExchangeLine SplitExchangeLine(const QString& line) {
    ExchangeLine l;
    const int comma = int(line.indexOf(QLatin1Char(',')));
    if (comma < 0) return l;
    l.ok = true;
    l.id = line.left(comma).trimmed();
    l.name = line.mid(comma + 1).trimmed();
    return l;
}

namespace {

// Hands each entry to `add`, counting what was offered and what was added.
ImportCount importEntries(int count, const std::function<ExchangeLine(int)>& entry, const BlacklistAdder& add,
                          const std::function<void(int)>& progress) {
    ImportCount c;
    c.structureOk = true;
    for (int i = 0; i < count; ++i) {
        ++c.total;
        const ExchangeLine line = entry(i);
        if (line.ok && !BlacklistIdProblem(line.id).isEmpty()) {
            ++c.skipped;
        } else if (line.ok) {
            const int r = add(line.id, line.name, &c.error);
            if (r < 0) {
                c.error = DbFailureText(c.error);
                return c;
            }
            if (r > 0) {
                ++c.imported;
                c.lastId = line.id;
            }
        }
        if (progress && c.total % 1000 == 0) progress(c.total);
    }
    return c;
}

} // namespace

ImportCount ImportBlacklistText(const QString& path, const BlacklistAdder& add,
                                const std::function<void(int)>& progress) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        ImportCount c;
        c.error = u("无法打开文件%1：%2").arg(path, FileFailureText(f.errorString()));
        return c;
    }
    // The whole file is looked at before anything is handed on: a file refused adds nothing.
    QByteArray line;
    bool tooLong = false;
    int lines = 0;
    while (nextLine(f, line, tooLong)) {
        if (lines == 0 && trimControls(FromGbk(line)) != u("身份证号,姓名")) return {};
        ++lines;
    }
    if (tooLong || lines == 0) return {};
    f.seek(0);
    nextLine(f, line, tooLong); // the header
    return importEntries(
        lines - 1,
        [&](int) {
            nextLine(f, line, tooLong);
            return SplitExchangeLine(FromGbk(line));
        },
        add, progress);
}

ImportCount ImportBlacklistSheet(const QString& path, const BlacklistAdder& add,
                                 const std::function<void(int)>& progress) {
    QVector<QStringList> rows;
    QString why;
    bool refused = false;
    if (!ReadFirstSheet(path, rows, &why, &refused)) {
        ImportCount c;
        c.unreadable = !refused; // a refused one counts as a wrong structure
        if (!refused) c.error = why;
        return c;
    }
    auto cell = [&rows](int r, int c) { return r < rows.size() ? rows[r].value(c).trimmed() : QString(); };
    if (cell(0, 0) != u("身份证号") || cell(0, 1) != u("姓名")) return {};
    return importEntries(
        std::max(0, int(rows.size()) - 1),
        [&](int i) {
            return ExchangeLine{true, cell(i + 1, 0), cell(i + 1, 1)};
        },
        add, progress);
}

int ExportBlacklist(const std::vector<BlackEntry>& entries, const std::vector<int>& rows, ExportFormat format,
                    const QString& path, QString* why) {
    const QStringList header = {u("身份证号"), u("姓名")};
    const SheetRow values = [&](int k) {
        const BlackEntry& e = entries[size_t(rows[size_t(k)])];
        return QStringList{e.idcardno, e.name};
    };
    const int count = int(rows.size());
    const bool ok = format == ExportFormat::Text ? WriteGbkText(path, header, count, values, why)
                                                 : WriteXlsx(path, header, {24, 24}, count, values, why);
    return ok ? count : -1;
}
