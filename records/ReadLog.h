#pragma once

#include <QAbstractTableModel>
#include <QDate>
#include <QString>
#include <QVariant>

#include "PageCache.h"
#include "Privacy.h"
#include "RowSpans.h"

#include <functional>
#include <memory>
#include <vector>

class DbConnection;
class DbQuery;
class PgConnection;

// The read log: the query with its filters, the compact result, the grid model and the exports.

struct ReadLogFilters {
    QString id, name, address, dept; ///< as typed; trimmed when used
    int sex = 0;                     ///< position in the sex list: 不限, 男, 女, (empty)
    QString sexText;                 ///< the text of that entry
    int nation = 0;                  ///< position in the nation list: 不限, then codes 1-56
    int list = 0;                    ///< 所有类型, 正常名单, 黑名单
    int alert = 0;                   ///< 全部, 有报警, 黑名单, 校验错误, 过期, 未成年
    QDate begin, end;
    QString desk;                    ///< the central log only: this desk's reads; empty: every desk's
};

struct BuiltQuery {
    QString sql;
    QVariantList params;
};

/// The statement and its parameters, in the order they stand, for the filters.
BuiltQuery BuildReadLogQuery(const ReadLogFilters& f);

/// One holder's card data as a read shows it.
struct ReadLogHolder {
    QString idcardno, name, sex, nation, born, address, grantdept, lifeBegin, lifeEnd, blackflag;
    QString period() const { return lifeBegin + QStringLiteral("--") + lifeEnd; }
};

/// One read of a result with its holder.
struct ReadLogRow {
    qint64 serialno = 0;
    qint64 readtime = 0; ///< yyyymmddhhnnss as a number
    ReadLogHolder holder;
    int alerts = 0;       ///< the read's alerts as a bit set of AlertKind, 0 for none
    QString alertText;    ///< their lines as the read stored them
    QString acknowledged; ///< when the operator acknowledged them, empty if never
    QString desk;         ///< the desk that read it (the central log only)
    /// The alerts as the read log shows them: their lines, then "（已确认于…）" once acknowledged;
    /// empty for a read without alerts.
    QString AlertLine() const;
};

/// A result of the read-log query. It lives in the database: Load counts it and the rows are
/// fetched a page at a time as they are asked for, so a result of millions of reads costs a few
/// pages of memory. The order is the reading time, then the serial number; every read in the
/// date range that passes the filters is in it, also one whose holder's row is gone or whose
/// nation code the code table does not know (its card data is then empty).
class ReadLogResult {
public:
    ReadLogResult();
    ~ReadLogResult();
    ReadLogResult(const ReadLogResult&) = delete;
    ReadLogResult& operator=(const ReadLogResult&) = delete;
    /// Counts the result of the filters. With the date range alone the count comes from the
    /// reads per day that the database keeps; with a filter the matching serial numbers are
    /// listed once, in order. False with the engine's text.
    bool Load(DbConnection& db, const ReadLogFilters& f, QString* error);
    /// The same filters on the central log of every desk (and `f.desk`): the reads are counted by
    /// day and fetched a page at a time in the order of their time, desk and number there; a
    /// holder is on the blacklist when the central list has the number. False with the server's text.
    bool LoadCentral(PgConnection& db, const ReadLogFilters& f, QString* error);
    /// The result is of the central log.
    bool central() const { return m_central != nullptr; }
    /// The log holds reads with alerts: the grid, the exports and the printed list then have the
    /// column "报警信息" (and not otherwise, so that their files keep their columns).
    bool hasAlerts() const { return m_hasAlerts; }
    int size() const { return m_pages.size(); }
    /// Row `i`; a row that cannot be fetched reads as empty and error() tells why. The reference
    /// holds while a few other pages are fetched.
    const ReadLogRow& row(int i) const { return m_pages.at(i); }
    const ReadLogHolder& holder(int i) const { return row(i).holder; }
    /// The position of the first read of the ID number (letter case ignored) in the result, -1
    /// when it has none or the lookup failed (with the engine's text in `error`).
    int FirstRowOf(const QString& id, QString* error) const;
    /// The first failure since Load; empty while every row came.
    const QString& error() const { return m_pages.error(); }
    /// Pages fetched since Load.
    int fetches() const { return m_pages.fetches(); }
    /// "yyyy-mm-dd hh:mm:ss".
    static QString TimeText(qint64 packed);
    void clear();

private:
    /// Reads whose times lie in [lo, hi) as text and in the range: one day of the range, or the
    /// midnight after its end day.
    struct Segment {
        QString lo, hi;
        int first, count;
    };
    bool fetch(int first, int count, std::vector<ReadLogRow>& out, QString* error) const;
    bool fetchCentral(int first, int count, std::vector<ReadLogRow>& out, QString* error) const;
    int firstCentralRowOf(const QString& id, QString* error) const;
    const Segment* segmentAt(int position) const;
    /// The filters and the range's bounds as stored texts.
    void setRange(const ReadLogFilters& f);
    bool keyAt(int position, QString& time, qint64& serial, QString* error) const;
    DbQuery& statement(std::unique_ptr<DbQuery>& q, const QString& sql) const;
    void fail(const QString& error) const;

    DbConnection* m_db = nullptr;
    PgConnection* m_central = nullptr;
    bool m_hasAlerts = false;
    QString m_from, m_to;            ///< the range's bounds as stored texts, both included
    bool m_byDays = false;           ///< the date range alone: paged by the reading time
    std::vector<Segment> m_segments; ///< with m_byDays
    std::vector<qint64> m_serials;   ///< with a filter: the reads' serial numbers in order
    ReadLogFilters m_filters;
    PageCache<ReadLogRow> m_pages;
    mutable std::unique_ptr<DbQuery> m_pageQuery, m_keyQuery;
    /// The key of the row after the page fetched last, so the next page follows on without a
    /// lookup (position -1: none).
    struct NextKey {
        int position = -1;
        QString time;
        qint64 serial = 0;
    };
    mutable NextKey m_next;
};

/// The grid's five columns over a result: 姓名, 身份证号, 刷卡时间, 住址, 黑名单; and 窗口 for a result
/// of the central log.
/// The header role by which a grid's model tells a column's width in characters, for models
/// whose columns come and go.
constexpr int kColumnCharsRole = Qt::UserRole + 1;
/// The text a column shows whole whatever else the grid must fit (a model's header data).
constexpr int kColumnWholeTextRole = Qt::UserRole + 2;

class ReadLogModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ReadLogModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
    void setResult(const ReadLogResult* result);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    /// What a column shows: the first five always, the alerts when the log holds any, the desk
    /// with results of the central log.
    enum class Column { Name, Id, Time, Address, Blacklisted, Alerts, Desk };
    Column columnAt(int column) const;

private:
    const ReadLogResult* m_result = nullptr;
};

/// Told now and then how many rows are done; false stops the work.
using ExportProgress = std::function<bool(int done)>;
/// Text export of reads (header "身份证号,姓名,刷卡时间,黑名单") or of card data (one line per
/// distinct ID number, letter case ignored), GBK with CR LF, or a workbook, written to `path`
/// (which is replaced only by a whole export; see Sheets.h). The rows are positions in the
/// result, fetched as they are written. Returns the data lines written, or -1 with the reason;
/// -1 with no reason when `progress` stopped it, and -1 when a row could not be fetched
/// (r.error() tells why): in both cases `path` is left as it was.
enum class ExportKind { Reads, Cards };
enum class ExportFormat { Text, Xlsx };
int ExportReadLog(const ReadLogResult& r, const RowSpans& rows, ExportKind kind, ExportFormat format,
                  const QString& path, QString* why, const ExportProgress& progress = {},
                  const PersonMask& mask = {});

/// Deletes the reads with these serial numbers and writes the audit line naming `ids`, all in one
/// transaction: false with the engine's text, or false without one when `progress` (told how many
/// are done, the last call with all of them) stopped it; nothing is deleted then.
bool DeleteReads(DbConnection& db, const std::vector<qint64>& serials, const QStringList& ids,
                 const std::function<bool(int done)>& progress, QString* error);

/// The export target name with its extension forced (case-sensitively) to `ext` (".txt", ".xlsx", ".xls").
QString ForceExtension(const QString& name, const QString& ext);
