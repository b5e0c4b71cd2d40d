#pragma once

#include <QAbstractTableModel>
#include <QDate>
#include <QString>
#include <QVariant>

#include <functional>
#include <vector>

class DbConnection;
class DbQuery;

// The read log: the query with its filters, the compact result, the grid model and the exports.

struct ReadLogFilters {
    QString id, name, address, dept; ///< as typed; trimmed when used
    int sex = 0;                     ///< position in the sex list: 不限, 男, 女, (empty)
    QString sexText;                 ///< the text of that entry
    int nation = 0;                  ///< position in the nation list: 不限, then codes 1-56
    int list = 0;                    ///< 所有类型, 正常名单, 黑名单
    QDate begin, end;
};

struct BuiltQuery {
    QString sql;
    QVariantList params;
};

/// The statement and its parameters, in the order they stand, for the filters.
BuiltQuery BuildReadLogQuery(const ReadLogFilters& f);

/// One holder's card data, shared by all of the holder's reads in a result.
struct ReadLogHolder {
    QString idcardno, name, sex, nation, born, address, grantdept, lifeBegin, lifeEnd, blackflag;
    QString period() const { return lifeBegin + QStringLiteral("--") + lifeEnd; }
};

/// A result of the read-log query: compact rows that point at shared holders.
class ReadLogResult {
public:
    struct Row {
        qint32 holder;
        qint32 serialno;
        qint64 readtime; ///< yyyymmddhhnnss as a number
    };
    /// Fetches the rows of BuildReadLogQuery(f), without the photos (the photo of the current row
    /// is fetched on its own). The reads and the holders are read apart and joined here, so each
    /// holder's row is read once however many reads it has. False with the engine's text.
    bool Load(DbConnection& db, const ReadLogFilters& f, QString* error);
    int size() const { return int(m_rows.size()); }
    const Row& row(int i) const { return m_rows[size_t(i)]; }
    const ReadLogHolder& holder(int i) const { return m_holders[size_t(m_rows[size_t(i)].holder)]; }
    int holderCount() const { return int(m_holders.size()); }
    /// "yyyy-mm-dd hh:nn:ss".
    static QString TimeText(qint64 packed);
    void clear();

private:
    std::vector<Row> m_rows;
    std::vector<ReadLogHolder> m_holders;
};

/// The grid's five columns over a result: 姓名, 身份证号, 刷卡时间, 住址, 黑名单.
class ReadLogModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ReadLogModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
    void setResult(const ReadLogResult* result);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    /// Display widths in characters.
    static int ColumnChars(int column);

private:
    const ReadLogResult* m_result = nullptr;
};

/// Text export of reads (header "身份证号,姓名,刷卡时间,黑名单") or of card data (one line per
/// distinct ID number, letter case ignored), GBK with CR LF, or a workbook, written to `path`
/// (which is replaced only by a whole export; see Sheets.h). The rows are
/// positions in the result. Returns the data lines written, or -1 with the reason.
/// `progress` is told how many rows are done, now and then.
using ExportProgress = std::function<void(int)>;
enum class ExportKind { Reads, Cards };
enum class ExportFormat { Text, Xlsx };
int ExportReadLog(const ReadLogResult& r, const std::vector<int>& rows, ExportKind kind, ExportFormat format,
                  const QString& path, QString* why, const ExportProgress& progress = {});

/// The export target name with its extension forced (case-sensitively) to `ext` (".txt", ".xlsx", ".xls").
QString ForceExtension(const QString& name, const QString& ext);
