#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <functional>
#include <type_traits>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// The data-access layer: one connection class and one statement class. It never talks to the
// user: every failure comes back as a result with the engine's own text.

/// What every connection sets after its key: write-ahead logging synced at every commit
/// (synchronous FULL: a committed write survives a power cut), and a page cache that holds the
/// holders' list index of a large desk, so the records windows' pages and exports find the
/// holders of their reads in decrypted pages.
extern const char* const kConnectionSettings;

/// The statements that key a fresh connection: the key, and for `compatibility` 3 the settings
/// of SQLCipher 3's files. They must come before anything reads the file.
QString KeyPragma(const QString& key, int compatibility = 0);

/// Checkpoints of the write-ahead log on a thread of their own. Once started, every connection
/// opened afterwards in the process leaves them to it: a commit that grows the log past
/// kCheckpointPages wakes the thread instead of copying the log into the database file itself, so
/// no commit on the window thread (a read, a purge batch, an import) waits for the copying. A log
/// that grows past twice that (commits in quick succession, or a thread that cannot open the file)
/// is checkpointed by the commit as the engine does by itself, which then has little left to copy.
namespace BackgroundCheckpoints {
constexpr int kCheckpointPages = 1000; // the engine's own default
/// Starts the thread for the database at `path`; its connection opens at the first checkpoint,
/// with the key that opens the file then.
void Start(const QString& path);
/// Ends the thread (it finishes a checkpoint under way); connections opened later checkpoint for
/// themselves again.
void Stop();
/// Checkpoints the thread has completed since it started.
int Done();
} // namespace BackgroundCheckpoints

/// One connection to the program's encrypted database file.
class DbConnection {
public:
    DbConnection() = default;
    ~DbConnection();
    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;

    /// Opens an existing file (never creates one) with the key and proves the key with a read; an
    /// empty file, or one shorter than a page, is refused as not a database and left as it is.
    /// Turns on write-ahead logging and a busy timeout so that several connections share the file.
    bool open(const QString& path, const QString& key);
    /// The same with the key that opens the file (OpenWithItsKey).
    bool open(const QString& path);
    /// Creates a new file with the key (the database tool only).
    bool create(const QString& path, const QString& key);
    /// The same with a new installation key, kept in its key file first (NewDatabaseKey).
    bool create(const QString& path);
    /// Opens an existing file and proves the key as open() does, but writes nothing to it: the
    /// settings are left for applySettings(). With `compatibility` 3 it reads the files of
    /// SQLCipher 3 (and writes in their format).
    bool openToInspect(const QString& path, const QString& key, int compatibility = 0);
    /// The settings open() makes, for a connection opened with openToInspect().
    bool applySettings();
    void close();
    bool isOpen() const { return m_db != nullptr; }
    const QString& lastError() const { return m_error; }
    /// The engine's result code of the last failure (SQLITE_NOTADB for a wrong key or an
    /// unknown file format), 0 when there was none.
    int lastErrorCode() const { return m_errorCode; }
    sqlite3* handle() const { return m_db; }
    /// The row id of the row the connection inserted last, 0 before any.
    qint64 lastInsertId() const;

    /// Runs statements without parameters; false with lastError() on the first failure.
    bool execScript(const QString& sql);
    /// Write transactions (Transaction) open on this connection now, asked from any thread: a
    /// records window's command holds one while its progress dialog lets events through.
    int openTransactions() const { return m_openTransactions.load(); }
    /// Called (on the connection's thread) before each Transaction begins; empty for none.
    void setBeforeTransaction(std::function<void()> hook) { m_beforeTransaction = std::move(hook); }
    /// Whether a transaction is open (false once the engine rolled one back by itself, as it does
    /// on a full disk or an I/O error).
    bool inTransaction() const;

    /// A transaction that rolls back unless committed.
    class Transaction {
    public:
        explicit Transaction(DbConnection& c);
        ~Transaction();
        bool ok() const { return m_ok; }
        bool commit();
        /// Ends it now, its changes undone.
        void rollback();

    private:
        DbConnection& m_c;
        bool m_ok = false;
        bool m_done = false;
    };

private:
    bool openWith(const QString& path, const QString& key, int flags, int compatibility);
    bool holdsOnePage(const QString& path);
    bool fail(const QString& text, int code = 1);
    sqlite3* m_db = nullptr;
    std::atomic<int> m_openTransactions{0};
    std::function<void()> m_beforeTransaction;
    QString m_error;
    int m_errorCode = 0;
    friend class DbQuery;
};

/// A statement with named parameters :p1, :p2, ... bound by position in the order they stand
/// in the text. Date-times are bound as "YYYY-MM-DD HH:MM:SS" text; QByteArray binds as a blob.
/// `open` runs a query and keeps a snapshot of its rows; `exec` runs anything else.
class DbQuery {
public:
    explicit DbQuery(DbConnection& connection);
    ~DbQuery();
    DbQuery(const DbQuery&) = delete;
    DbQuery& operator=(const DbQuery&) = delete;

    /// Closes the query and replaces its text; the parameters become empty (NULL).
    void setSql(const QString& sql);
    const QString& sql() const { return m_sql; }
    int paramCount() const { return int(m_params.size()); }
    QString paramName(int position) const { return m_names.value(position); }
    /// Sets the parameter at `position` (0 for the first one in the text).
    void setParam(int position, const QVariant& value);
    void setParams(const QVariantList& values);

    bool exec();
    bool open();
    void close();
    const QString& lastError() const { return m_error; }
    qint64 rowsAffected() const { return m_changes; }

    // The snapshot of the last open.
    int rowCount() const { return m_columns.isEmpty() ? 0 : int(m_values.size() / size_t(m_columns.size())); }
    int columnCount() const { return int(m_columns.size()); }
    const QStringList& columns() const { return m_columns; }
    /// Column index by name, without regard to letter case; -1 when missing.
    int fieldIndex(const QString& name) const;
    QVariant value(int row, int column) const;
    /// Value of a named column; `ok` false (and lastError() "Field 'x' not found") when there is none.
    QVariant field(int row, const QString& name, bool* ok = nullptr);

    /// Visits every row of a query without keeping a snapshot; `visit` reads the row with current()
    /// and, when it returns a bool, stops the visit by returning false.
    /// False on failure.
    template <typename F> bool forEachRow(F&& visit);
    /// A column of the row being visited by forEachRow.
    QVariant current(int column) const;
    /// The UTF-8 text of a column of the row being visited, without conversion (valid until the next step).
    QByteArray currentRaw(int column) const;
    qint64 currentInt(int column) const;
    /// Whether a column of the row being visited holds an integer.
    bool currentIsInt(int column) const;

private:
    bool prepare();
    bool bindAll();
    void finalize();
    bool fail(const QString& text);
    void appendRow();

    DbConnection& m_con;
    QString m_sql;
    QByteArray m_positional; // the text with "?" for each named parameter, as the engine takes it
    QStringList m_names;
    std::vector<QVariant> m_params;
    sqlite3_stmt* m_stmt = nullptr;
    QString m_error;
    qint64 m_changes = 0;
    QStringList m_columns;
    std::vector<QVariant> m_values;
    std::vector<bool> m_dateColumns;

    bool step(bool* row);
    bool startRows();
    void readColumns();
};

template <typename F> bool DbQuery::forEachRow(F&& visit) {
    if (!startRows()) return false;
    bool row = false;
    bool first = true;
    while (step(&row)) {
        if (first) readColumns();
        first = false;
        if (!row) break;
        // A visitor that returns false stops the visit (the query still counts as run).
        if constexpr (std::is_same_v<decltype(visit(static_cast<const DbQuery&>(*this))), bool>) {
            if (!visit(static_cast<const DbQuery&>(*this))) break;
        } else {
            visit(static_cast<const DbQuery&>(*this));
        }
    }
    return m_error.isEmpty();
}
