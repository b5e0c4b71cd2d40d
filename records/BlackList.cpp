#include "BlackList.h"

#include "Db.h"
#include "FailureText.h"
#include "IdNumber.h"
#include "GbkText.h"

#include <QStringDecoder>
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

bool BlacklistPages::Load(DbConnection& db, QString* error) {
    m_db = &db;
    DbQuery count(db);
    count.setSql(QStringLiteral("select count(*) from blackIdcardinfo"));
    if (!count.open()) {
        if (error) *error = count.lastError();
        m_pages.reset(0, {});
        return false;
    }
    m_pages.reset(count.value(0, 0).toInt(), [this](int first, int n, std::vector<BlackEntry>& out, QString* why) {
        DbQuery q(*m_db);
        q.setSql(QStringLiteral("select * from  blackIdcardinfo order by Idcardno limit :p1 offset :p2"));
        q.setParams({n, first});
        int id = -1, name = -1, time = -1, reserve = -1, reason = -1, endDate = -1;
        const bool ok = q.forEachRow([&](const DbQuery& r) {
            if (id < 0) {
                id = r.fieldIndex(QStringLiteral("IdCardNo"));
                name = r.fieldIndex(QStringLiteral("Name"));
                time = r.fieldIndex(QStringLiteral("setTime"));
                reserve = r.fieldIndex(QStringLiteral("reserve"));
                reason = r.fieldIndex(QStringLiteral("reason"));
                endDate = r.fieldIndex(QStringLiteral("endDate"));
            }
            out.push_back({r.current(id).toString(), r.current(name).toString(), r.current(time).toString(),
                           r.current(reserve).toString(), r.current(reason).toString(),
                           r.current(endDate).toString()});
        });
        if (!ok && why) *why = q.lastError();
        return ok;
    });
    return true;
}

int BlacklistPages::PositionOf(const QString& id, QString* error) const {
    if (!m_db) return -1;
    // The list's order is the ID numbers' without letter case: the entries before it tell its place.
    DbQuery q(*m_db);
    q.setSql(QStringLiteral("select count(*) from blackIdcardinfo where Idcardno<:p1"));
    q.setParam(0, id);
    if (!q.open()) {
        if (error) *error = q.lastError();
        return -1;
    }
    const int at = q.value(0, 0).toInt();
    return at < size() && this->at(at).idcardno.compare(id, Qt::CaseInsensitive) == 0 ? at : -1;
}

QString BlacklistIdProblem(const QString& id) {
    if (id.isEmpty()) return u("身份证号不应为空请输入！");
    const bool wellFormed = id.size() == 18 && std::all_of(id.begin(), id.end(), [](QChar c) {
                                return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('X') ||
                                       c == QLatin1Char('x') || c == QLatin1Char('v');
                            });
    return wellFormed ? QString() : u("身份证号有效位数应为18位，请重新输入！");
}

bool BlacklistImportTakes(const QString& id) {
    return BlacklistIdProblem(id).isEmpty() ||
           (id.size() == 15 && std::all_of(id.begin(), id.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; }));
}

ExchangeLine SplitExchangeLine(const QString& line, const ExchangeColumns& columns) {
    ExchangeLine l;
    const int comma = int(line.indexOf(QLatin1Char(',')));
    if (comma < 0) return l;
    l.ok = true;
    l.id = line.left(comma).trimmed();
    if (columns.count() == 2) {
        l.name = line.mid(comma + 1).trimmed();
        return l;
    }
    const QStringList fields = line.split(QLatin1Char(','));
    auto field = [&fields](int i) { return i >= 0 ? fields.value(i).trimmed() : QString(); };
    l.name = field(1);
    l.reason = field(columns.reason);
    l.endDate = field(columns.endDate);
    return l;
}

namespace {

// The columns a header names after "身份证号" and "姓名"; false when it is no exchange header.
bool headerColumns(const QStringList& names, ExchangeColumns& columns) {
    columns = {};
    if (names.size() < 2 || names.size() > 4 || names[0] != u("身份证号") || names[1] != u("姓名")) return false;
    for (int i = 2; i < names.size(); ++i) {
        int* place = names[i] == u("原因") ? &columns.reason : names[i] == u("截止日期") ? &columns.endDate : nullptr;
        if (!place || *place >= 0) return false; // unknown or named twice
        *place = i;
    }
    return true;
}

// Hands each entry to `add`, counting what was offered and what was added. A number whose check
// character is wrong is added all the same (lists hold numbers as they were reported) and
// counted; an end date that is no date is left out, so the entry alarms, and counted.
ImportCount importEntries(int count, const std::function<ExchangeLine(int)>& entry, const BlacklistAdder& add,
                          const ImportProgress& progress) {
    ImportCount c;
    c.structureOk = true;
    for (int i = 0; i < count; ++i) {
        ++c.total;
        ExchangeLine line = entry(i);
        if (line.ok && !BlacklistImportTakes(line.id)) {
            ++c.skipped;
        } else if (line.ok) {
            if (!NormaliseEndDate(line.endDate, &line.endDate)) ++c.badEndDate;
            const int r = add(line, &c.error);
            if (r > 0 && CheckIdNumber(line.id) != IdNumberProblem::None) ++c.badCheck;
            if (r < 0) {
                c.error = DbFailureText(c.error);
                return c;
            }
            if (r > 0) {
                ++c.imported;
                c.lastId = line.id;
            }
        }
        if (progress && c.total % 1000 == 0 && !progress(c.total)) {
            c.stopped = true;
            return c;
        }
    }
    return c;
}

} // namespace

ImportCount ImportBlacklistText(const QString& path, const BlacklistAdder& add, const ImportProgress& progress) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        ImportCount c;
        c.error = u("无法打开文件%1：%2").arg(path, FileFailureText(f.errorString()));
        return c;
    }
    // The whole file is looked at before anything is handed on: a file refused adds nothing. It is
    // GBK, as the desk writes it, or UTF-8 (with or without its byte-order mark), as other
    // programs write it: UTF-8 when every line is, since GBK text hardly ever is.
    QByteArray line, header;
    bool tooLong = false;
    int lines = 0;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QStringDecoder gbk("GBK", QStringDecoder::Flag::Stateless);
    bool isUtf8 = true, isGbk = true;
    while (nextLine(f, line, tooLong)) {
        if (lines == 0) header = line;
        // (A decoder decodes when its result is taken.)
        if (isUtf8) isUtf8 = !QString(utf8.decode(line)).isNull() && !utf8.hasError();
        if (isGbk) isGbk = !QString(gbk.decode(line)).isNull() && !gbk.hasError();
        ++lines;
    }
    if (tooLong || lines == 0) return {};
    const bool bom = header.startsWith("\xEF\xBB\xBF");
    if (!isUtf8 && (bom || !isGbk)) {
        ImportCount c;
        c.neitherEncoding = true;
        return c;
    }
    const auto decode = [isUtf8](const QByteArray& bytes) { return isUtf8 ? QString::fromUtf8(bytes) : FromGbk(bytes); };
    if (bom) header.remove(0, 3);
    QStringList names = trimControls(decode(header)).split(QLatin1Char(','));
    for (QString& n : names)
        n = n.trimmed();
    ExchangeColumns columns;
    if (!headerColumns(names, columns)) return {};
    f.seek(0);
    nextLine(f, line, tooLong); // the header
    return importEntries(
        lines - 1,
        [&](int) {
            nextLine(f, line, tooLong);
            return SplitExchangeLine(decode(line), columns);
        },
        add, progress);
}

ImportCount ImportBlacklistSheet(const QString& path, const BlacklistAdder& add, const ImportProgress& progress) {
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
    // Header cells after the name: "原因" and "截止日期" are read, others left alone as before.
    ExchangeColumns columns;
    for (int c = 2; c < 4; ++c) {
        if (cell(0, c) == u("原因") && columns.reason < 0) columns.reason = c;
        if (cell(0, c) == u("截止日期") && columns.endDate < 0) columns.endDate = c;
    }
    auto optional = [&](int r, int c) { return c >= 0 ? cell(r, c) : QString(); };
    return importEntries(
        std::max(0, int(rows.size()) - 1),
        [&](int i) {
            return ExchangeLine{true, cell(i + 1, 0), cell(i + 1, 1), optional(i + 1, columns.reason),
                                optional(i + 1, columns.endDate)};
        },
        add, progress);
}

int ExportBlacklist(const BlackEntryAt& entry, const RowSpans& rows, ExportFormat format, const QString& path,
                    QString* why, const ExportProgress& progress, bool withReasons, const PersonMask& mask) {
    QStringList header = {u("身份证号"), u("姓名")};
    QVector<double> widths = {24, 24};
    if (withReasons) {
        header << u("原因") << u("截止日期");
        widths << 40 << 14;
    }
    const SheetRow values = [&](int k) {
        const BlackEntry e = entry(rows.at(k));
        // A text line is split at its commas: a comma inside the name or reason would move the
        // end date, so it is written as a full-width one.
        auto field = [&](const QString& v) {
            return withReasons && format == ExportFormat::Text ? QString(v).replace(QLatin1Char(','), u("，")) : v;
        };
        QStringList line{mask.id(e.idcardno), field(mask.name(e.name))};
        if (withReasons) line << field(e.reason) << e.endDate;
        return line;
    };
    const int count = rows.count();
    const bool ok = format == ExportFormat::Text ? WriteGbkText(path, header, count, values, why, progress)
                                                 : WriteXlsx(path, header, widths, count, values, why, progress);
    return ok ? count : -1;
}

bool BlacklistHasReasons(DbConnection& db, QString* error) {
    DbQuery q(db);
    q.setSql(QStringLiteral("select exists(select 1 from blackIdcardInfo where coalesce(reason,'')<>'' or "
                            "coalesce(endDate,'')<>'')"));
    if (!q.open()) {
        if (error) *error = q.lastError();
        return false;
    }
    return q.value(0, 0).toInt() != 0;
}

QStringList SearchBlacklist(DbConnection& db, const QString& id, const QString& name, const QString& remark,
                            QString* error) {
    QString sql = QStringLiteral("select idcardno,name,reserve from blackIdcardInfo where 1>0 ");
    QVariantList params;
    const struct {
        const QString& value;
        const char* line;
    } conditions[] = {{id, "\n and idcardno like :p1"}, {name, "\n and name like :p2"}, {remark, "\n and reserve like :p3"}};
    for (const auto& c : conditions)
        if (!c.value.isEmpty()) {
            sql += QLatin1String(c.line);
            params << c.value + QLatin1Char('%');
        }
    DbQuery q(db);
    q.setSql(sql);
    q.setParams(params);
    QStringList found;
    if (!q.forEachRow([&](const DbQuery& r) {
            found << r.current(0).toString() + QStringLiteral(", ") + r.current(1).toString() + QStringLiteral(", ") +
                         r.current(2).toString();
        })) {
        if (error) *error = q.lastError();
        return {};
    }
    return found;
}
