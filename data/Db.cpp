/*
 * DbConnection owns one sqlite3 handle. Opening sets the key, proves it by reading the schema and
 * then applies the write-ahead-log settings. DbQuery keeps one lazily prepared statement on a
 * connection, rewrites named parameters as positional ones, binds QVariants by type and reads
 * values back as QVariants. A process-wide checkpoint thread, started by
 * BackgroundCheckpoints::Start, is woken by a commit hook; applySettings installs that hook only
 * on connections opened while the thread runs. A Transaction rolls back when it is destroyed
 * unless it was committed.
 */
#include "Db.h"

#include "DatabaseKey.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// While another connection holds a lock, calls retry for up to five seconds before they fail with
// SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 5000;

// Doubles embedded quotes, so it's becomes 'it''s'.
QString quoted(const QString& text) {
    QString t = text;
    t.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + t + QLatin1Char('\'');
}

// The positions of the named parameters (":name") in a statement, skipping quoted text, and the
// statement with each of them replaced by "?".
QString positional(const QString& sql, QStringList& names) {
    QString out;
    out.reserve(sql.size());
    QChar quote;
    // Each occurrence becomes its own ? and its own entry in names, so "a=:x or b=:x" needs the
    // value twice. Binding goes by position, not by name.
    for (int i = 0; i < sql.size(); ++i) {
        const QChar c = sql[i];
        // A colon inside quoted text is copied as it is. A doubled quote closes the quote and
        // reopens it at once, so the text stays quoted.
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
            out += c;
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
            out += c;
        } else if (c == QLatin1Char(':') && i + 1 < sql.size() &&
                   (sql[i + 1].isLetter() || sql[i + 1] == QLatin1Char('_'))) {
            int j = i + 1;
            while (j < sql.size() && (sql[j].isLetterOrNumber() || sql[j] == QLatin1Char('_')))
                ++j;
            names << sql.mid(i + 1, j - i - 1);
            out += QLatin1Char('?');
            // Set one short of j because the loop's ++i moves past the name.
            i = j - 1;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

QString KeyPragma(const QString& key, int compatibility) {
    QString sql = QStringLiteral("PRAGMA key = %1;").arg(quoted(key));
    if (compatibility > 0) sql += QStringLiteral("PRAGMA cipher_compatibility = %1;").arg(compatibility);
    return sql;
}

// ---- BackgroundCheckpoints ----

namespace {

// The thread opens its own connection on the first wake through open(path) and tries again on
// later wakes if that fails. lock guards woken and stopping; done counts checkpoints that returned
// OK.
struct Checkpointer {
    std::mutex lock;
    std::condition_variable wake;
    bool woken = false, stopping = false;
    std::thread thread;
    std::atomic<int> done{0};
    std::atomic<bool> running{false};

    void run(const QString& path) {
        DbConnection db;
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            // The predicate also covers a wake sent before the wait began, because woken stays
            // true until it is handled.
            wake.wait(held, [this] { return woken || stopping; });
            if (stopping) break;
            woken = false;
            // The mutex is released during the checkpoint, so a committing thread calling notify
            // is never held up by it.
            held.unlock();
            // PASSIVE: copies what no reader still needs, and never waits for a writer or a reader.
            if (db.isOpen() || db.open(path)) {
                if (sqlite3_wal_checkpoint_v2(db.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) ==
                    SQLITE_OK)
                    ++done;
            }
            held.lock();
        }
    }
    void notify() {
        {
            std::lock_guard<std::mutex> held(lock);
            woken = true;
        }
        wake.notify_one();
    }
};

Checkpointer g_checkpointer;

std::atomic<int> g_lastWake{0}; // the log's pages when the thread was woken last

// The engine calls this after each commit with the log's page count, written K for
// kCheckpointPages here. While the thread runs and lastWake is 0, a commit at K wakes it, a commit
// at 1.5K wakes it again, a count below lastWake (the log restarted) wakes it, and 2K or more
// checkpoints inline.
int walHook(void*, sqlite3* db, const char* name, int pages) {
    constexpr int kPages = BackgroundCheckpoints::kCheckpointPages;
    if (pages < kPages) return SQLITE_OK;
    // The log starts over only once a checkpoint has copied all of it before a transaction
    // begins, which commits in quick succession never leave the thread time for. At twice the
    // bound the commit therefore finishes the checkpoint itself: the thread has copied most of
    // the log by then, and the connection's next transaction starts the log over.
    if (!g_checkpointer.running || pages >= 2 * kPages) {
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        // Reset to 0 so that once the log has restarted, growth past K wakes the thread again.
        g_lastWake = 0;
    } else if (pages < g_lastWake || pages >= g_lastWake + kPages / 2) {
        g_lastWake = pages; // once per half a thousand pages, not at every commit
        g_checkpointer.notify();
    }
    return SQLITE_OK;
}

} // namespace

// Connections opened before Start get no hook, since applySettings tests running. Done starts
// again from zero.
void BackgroundCheckpoints::Start(const QString& path) {
    if (g_checkpointer.running) return;
    g_checkpointer.woken = g_checkpointer.stopping = false;
    g_checkpointer.done = 0;
    g_checkpointer.thread = std::thread([path] { g_checkpointer.run(path); });
    g_checkpointer.running = true;
}

// running is cleared first, so commits from then on checkpoint inline instead of notifying a
// thread that is stopping. The join waits for any checkpoint in progress, and the thread's
// connection closes as run returns.
void BackgroundCheckpoints::Stop() {
    if (!g_checkpointer.running) return;
    g_checkpointer.running = false;
    {
        std::lock_guard<std::mutex> held(g_checkpointer.lock);
        g_checkpointer.stopping = true;
    }
    g_checkpointer.wake.notify_one();
    g_checkpointer.thread.join();
}

int BackgroundCheckpoints::Done() {
    return g_checkpointer.done;
}

// ---- DbConnection ----

DbConnection::~DbConnection() {
    close();
}

// Always returns false so that callers can write return fail(...).
bool DbConnection::fail(const QString& text, int code) {
    m_error = text;
    m_errorCode = code;
    return false;
}

// synchronous FULL: every commit syncs the write-ahead log before it returns, so a read that was
// acknowledged survives a power cut or an OS crash too, not only the end of the process.
const char* const kConnectionSettings =
    "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA cache_size = -32768;";

// Without the create flag a missing file is an error.
bool DbConnection::open(const QString& path, const QString& key) {
    return openWith(path, key, SQLITE_OPEN_READWRITE, 0) && applySettings();
}

bool DbConnection::create(const QString& path, const QString& key) {
    return openWith(path, key, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 0) && applySettings();
}

// The key and whether it was the fixed one are not used here; only the open result matters.
bool DbConnection::open(const QString& path) {
    QString key;
    bool fixed = false;
    return OpenWithItsKey(*this, path, &key, &fixed) && applySettings();
}

// The key file is written before the database exists. If that fails, nothing is created.
bool DbConnection::create(const QString& path) {
    QString error;
    const QString key = NewDatabaseKey(&error);
    return key.isEmpty() ? fail(error) : create(path, key);
}

bool DbConnection::openToInspect(const QString& path, const QString& key, int compatibility) {
    return openWith(path, key, SQLITE_OPEN_READWRITE, compatibility);
}

bool DbConnection::applySettings() {
    // With the checkpoint thread running the commits only wake it; the hook replaces the
    // engine's own checkpoints at commit.
    if (g_checkpointer.running && m_db) sqlite3_wal_hook(m_db, walHook, nullptr);
    // If the settings fail, the handle is closed but the script's error text and code are kept.
    if (execScript(QString::fromLatin1(kConnectionSettings))) return true;
    const QString text = m_error;
    const int code = m_errorCode;
    close();
    return fail(text, code);
}

// Closing first lets one object be reused for another file. FULLMUTEX serialises calls on the
// handle across threads.
bool DbConnection::openWith(const QString& path, const QString& key, int flags, int compatibility) {
    close();
    m_error.clear();
    m_errorCode = 0;
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // The engine can hand back a handle even on failure; it still has to be closed.
        const QString text = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close(db);
        return fail(text, rc);
    }
    m_db = db;
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    // The audit trail's chain: tessaro_sha256(text), the SHA-256 of its UTF-8 bytes in hex.
    sqlite3_create_function_v2(
        m_db, "tessaro_sha256", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
        [](sqlite3_context* context, int, sqlite3_value** args) {
            // A NULL argument hashes like an empty string; the byte count is the UTF-8 length of
            // the text just fetched.
            const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
            const QByteArray hex =
                QCryptographicHash::hash(QByteArray(text ? text : "", sqlite3_value_bytes(args[0])),
                                         QCryptographicHash::Sha256)
                    .toHex();
            // TRANSIENT makes the engine copy the text, because hex goes away when the lambda
            // returns.
            sqlite3_result_text(context, hex.constData(), int(hex.size()), SQLITE_TRANSIENT);
        },
        nullptr, nullptr, nullptr);
    // The key must come first; the read proves it (a wrong key reads as "file is not a database").
    if (!execScript(KeyPragma(key, compatibility)) || (!(flags & SQLITE_OPEN_CREATE) && !holdsOnePage(path)) ||
        !execScript(QStringLiteral("SELECT count(*) FROM sqlite_master;"))) {
        const QString text = m_error;
        const int code = m_errorCode;
        close();
        return fail(text, code);
    }
    return true;
}

bool DbConnection::holdsOnePage(const QString& path) {
    // The engine takes an empty file for a new database and writes one into it; a file that
    // cannot hold the first page is no database either.
    sqlite3_stmt* stmt = nullptr;
    qint64 page = 512; // the smallest page there is
    if (sqlite3_prepare_v2(m_db, "PRAGMA cipher_page_size;", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        page = std::max<qint64>(page, sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    if (QFileInfo(path).size() >= page) return true;
    return fail(QString::fromUtf8(sqlite3_errstr(SQLITE_NOTADB)), SQLITE_NOTADB);
}

void DbConnection::close() {
    if (m_db) {
        // close_v2 defers the real close until all statements are finalized. Clearing m_db makes
        // DbQuery::prepare report "database not open".
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

// Runs every statement in the text. The error text is taken from the engine's buffer, which is
// then freed, and the code goes into m_errorCode.
bool DbConnection::execScript(const QString& sql) {
    if (!m_db) return fail(QStringLiteral("database not open"), SQLITE_MISUSE);
    char* err = nullptr;
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        const QString text = QString::fromUtf8(err ? err : sqlite3_errmsg(m_db));
        sqlite3_free(err);
        return fail(text, rc);
    }
    return true;
}

bool DbConnection::inTransaction() const {
    // True for any open BEGIN, whether it came from a Transaction or from a raw script.
    return m_db && !sqlite3_get_autocommit(m_db);
}

// IMMEDIATE takes the write lock at once, waiting up to the busy timeout, so writes later in the
// transaction cannot fail for want of it. Only a BEGIN that succeeds is counted.
DbConnection::Transaction::Transaction(DbConnection& c) : m_c(c) {
    if (m_c.m_beforeTransaction) m_c.m_beforeTransaction();
    m_ok = m_c.execScript(QStringLiteral("BEGIN IMMEDIATE;"));
    if (m_ok) ++m_c.m_openTransactions;
}

DbConnection::Transaction::~Transaction() {
    rollback();
    if (m_ok) --m_c.m_openTransactions;
}

void DbConnection::Transaction::rollback() {
    if (!m_ok || m_done) return;
    // The error that led to the rollback survives a ROLLBACK that fails too. The transaction
    // counts as done either way.
    const QString keep = m_c.m_error;
    m_c.execScript(QStringLiteral("ROLLBACK;"));
    m_c.m_error = keep;
    m_done = true;
}

qint64 DbConnection::lastInsertId() const {
    return m_db ? sqlite3_last_insert_rowid(m_db) : 0;
}

// Returns false after a failed BEGIN or a second finish. A failed COMMIT leaves m_done false, so
// the destructor rolls back.
bool DbConnection::Transaction::commit() {
    if (!m_ok || m_done) return false;
    m_done = m_c.execScript(QStringLiteral("COMMIT;"));
    return m_done;
}

// ---- DbQuery ----

DbQuery::DbQuery(DbConnection& connection) : m_con(connection) {}

DbQuery::~DbQuery() {
    finalize();
}

bool DbQuery::fail(const QString& text) {
    m_error = text;
    return false;
}

void DbQuery::finalize() {
    if (m_stmt) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
}

// Drops any prepared statement. "where a=:p1 or b=:p2" gives two null parameters and the text
// "where a=? or b=?".
void DbQuery::setSql(const QString& sql) {
    close();
    finalize();
    m_sql = sql;
    m_names.clear();
    m_positional = positional(sql, m_names).toUtf8();
    m_params.assign(size_t(m_names.size()), QVariant());
}

void DbQuery::setParam(int position, const QVariant& value) {
    // A position out of range is silently ignored.
    if (position >= 0 && position < paramCount()) m_params[size_t(position)] = value;
}

void DbQuery::setParams(const QVariantList& values) {
    // Extra values are dropped; parameters beyond the list keep their earlier values.
    for (int i = 0; i < values.size(); ++i)
        setParam(i, values[i]);
}

// Clears cached rows and column facts and resets the statement, which stays prepared and keeps its
// bindings.
void DbQuery::close() {
    m_columns.clear();
    m_values.clear();
    m_dateColumns.clear();
    if (m_stmt) sqlite3_reset(m_stmt);
}

bool DbQuery::prepare() {
    m_error.clear();
    if (!m_con.m_db) return fail(QStringLiteral("database not open"));
    // Prepared once per setSql and reused by every later exec.
    if (m_stmt) return true;
    if (sqlite3_prepare_v2(m_con.m_db, m_positional.constData(), int(m_positional.size()), &m_stmt, nullptr) !=
        SQLITE_OK) {
        m_stmt = nullptr;
        return fail(QString::fromUtf8(sqlite3_errmsg(m_con.m_db)));
    }
    return true;
}

bool DbQuery::bindAll() {
    // A statement that has been stepped must be reset before it can be bound again. Engine
    // positions start at 1.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    for (int i = 0; i < paramCount(); ++i) {
        const QVariant& v = m_params[size_t(i)];
        int rc = SQLITE_OK;
        switch (v.typeId()) {
        case QMetaType::UnknownType:
            rc = sqlite3_bind_null(m_stmt, i + 1);
            break;
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::UChar:
        case QMetaType::Char:
            // Every integer-like type binds as int64, so true binds as 1.
            rc = sqlite3_bind_int64(m_stmt, i + 1, v.toLongLong());
            break;
        case QMetaType::Double:
            rc = sqlite3_bind_double(m_stmt, i + 1, v.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray b = v.toByteArray();
            rc = sqlite3_bind_blob64(m_stmt, i + 1, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
            break;
        }
        case QMetaType::QDateTime:
        case QMetaType::QDate: {
            // A QDate binds as its start of day, "yyyy-MM-dd 00:00:00".
            const QDateTime dt = v.typeId() == QMetaType::QDate ? v.toDate().startOfDay() : v.toDateTime();
            const QByteArray t = dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8();
            rc = sqlite3_bind_text(m_stmt, i + 1, t.constData(), int(t.size()), SQLITE_TRANSIENT);
            break;
        }
        default: {
            // A null QString binds as empty text; other null values of unlisted types bind NULL.
            if (v.isNull() && v.typeId() != QMetaType::QString) {
                rc = sqlite3_bind_null(m_stmt, i + 1);
                break;
            }
            const QByteArray t = v.toString().toUtf8();
            rc = sqlite3_bind_text(m_stmt, i + 1, t.constData(), int(t.size()), SQLITE_TRANSIENT);
        }
        }
        if (rc != SQLITE_OK) return fail(QString::fromUtf8(sqlite3_errmsg(m_con.m_db)));
    }
    return true;
}

bool DbQuery::step(bool* row) {
    const int rc = sqlite3_step(m_stmt);
    *row = rc == SQLITE_ROW;
    // SQLITE_DONE succeeds with *row false. On an error the statement is reset and the engine's
    // message kept.
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) return true;
    fail(QString::fromUtf8(sqlite3_errmsg(m_con.m_db)));
    sqlite3_reset(m_stmt);
    return false;
}

bool DbQuery::exec() {
    close();
    if (!prepare() || !bindAll()) return false;
    bool row = false;
    // Every row is stepped through and discarded. m_error, cleared in prepare, tells whether a
    // step failed.
    while (step(&row) && row) {
    }
    if (!m_error.isEmpty()) return false;
    // The rows the last insert, update or delete changed on this connection. The reset afterwards
    // releases the statement's locks.
    m_changes = sqlite3_changes(m_con.m_db);
    sqlite3_reset(m_stmt);
    return true;
}

bool DbQuery::startRows() {
    close();
    // Only prepares and binds; stepping is left to the caller.
    return prepare() && bindAll();
}

void DbQuery::readColumns() {
    // Only after the first step: a statement re-prepared for a changed schema has its new columns then.
    m_columns.clear();
    m_dateColumns.clear();
    const int n = sqlite3_column_count(m_stmt);
    for (int c = 0; c < n; ++c) {
        m_columns << QString::fromUtf8(sqlite3_column_name(m_stmt, c));
        const char* decl = sqlite3_column_decltype(m_stmt, c);
        // An expression column has no declared type, so its values are never turned into dates.
        m_dateColumns.push_back(decl && QByteArray(decl).toUpper().startsWith("DATETIME"));
    }
}

bool DbQuery::open() {
    // On failure the rows collected so far are dropped.
    if (forEachRow([this](const DbQuery&) { appendRow(); })) return true;
    m_values.clear();
    return false;
}

void DbQuery::appendRow() {
    // Rows are stored row-major, one value per column.
    for (int c = 0; c < m_columns.size(); ++c)
        m_values.push_back(current(c));
}

QVariant DbQuery::current(int column) const {
    // Goes by the storage type of this row's value. Text in a DATETIME column that parses as
    // "yyyy-MM-dd HH:mm:ss" becomes a QDateTime; any other text stays a QString.
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_NULL:
        return QVariant();
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(m_stmt, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_stmt, column));
    case SQLITE_BLOB: {
        const void* p = sqlite3_column_blob(m_stmt, column);
        return QVariant(QByteArray(static_cast<const char*>(p), sqlite3_column_bytes(m_stmt, column)));
    }
    default: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        const QString text = QString::fromUtf8(p, sqlite3_column_bytes(m_stmt, column));
        if (size_t(column) < m_dateColumns.size() && m_dateColumns[size_t(column)]) {
            const QDateTime dt = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            if (dt.isValid()) return dt;
        }
        return text;
    }
    }
}

QByteArray DbQuery::currentRaw(int column) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    // The bytes are not copied: they stay valid only until the statement steps, resets or is
    // finalized.
    return QByteArray::fromRawData(p ? p : "", p ? sqlite3_column_bytes(m_stmt, column) : 0);
}

qint64 DbQuery::currentInt(int column) const {
    // The engine converts the value, so NULL reads as 0.
    return sqlite3_column_int64(m_stmt, column);
}

bool DbQuery::currentIsInt(int column) const {
    return sqlite3_column_type(m_stmt, column) == SQLITE_INTEGER;
}

int DbQuery::fieldIndex(const QString& name) const {
    // The match ignores case and the first duplicate name wins. Names are known only after
    // readColumns.
    for (int c = 0; c < m_columns.size(); ++c)
        if (m_columns[c].compare(name, Qt::CaseInsensitive) == 0) return c;
    return -1;
}

QVariant DbQuery::value(int row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return QVariant();
    // With 3 columns, row 2 column 1 is element 7. Out-of-range indices return an invalid
    // QVariant.
    return m_values[size_t(row) * size_t(m_columns.size()) + size_t(column)];
}

QVariant DbQuery::field(int row, const QString& name, bool* ok) {
    const int c = fieldIndex(name);
    if (ok) *ok = c >= 0;
    if (c < 0) {
        // An unknown name sets the error, clears *ok and returns an invalid QVariant.
        fail(QStringLiteral("Field '%1' not found").arg(name));
        return QVariant();
    }
    return value(row, c);
}
