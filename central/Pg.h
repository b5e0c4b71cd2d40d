#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <vector>

struct pg_conn;
struct pg_result;
struct pg_cancel;

// The central server's client side: one connection class over libpq and its results. Like the
// local data layer it never talks to the user; every failure comes back with the server's text.

/// A text array parameter ("{...}") built element by element, for the server's functions that take
/// a batch of rows as one array per column.
class PgArray {
public:
    PgArray& text(const QString& v) { return utf8(v.toUtf8()); }
    PgArray& utf8(const QByteArray& v);
    PgArray& number(qint64 v) { return utf8(QByteArray::number(v)); }
    PgArray& null();
    /// Binary bytes, for a bytea[] parameter.
    PgArray& bytes(const QByteArray& v);
    QByteArray literal() const { return '{' + m_items + '}'; }

private:
    QByteArray m_items;
};

/// Parameters of one statement, $1, $2, ... in the order they are added; text unless said.
class PgParams {
public:
    PgParams& text(const QString& v);
    PgParams& utf8(const QByteArray& v);
    PgParams& number(qint64 v);
    /// NULL when `v` is empty, else the text.
    PgParams& textOrNull(const QString& v);
    PgParams& null();
    /// Binary bytes (a bytea column).
    PgParams& bytes(const QByteArray& v);
    PgParams& array(const PgArray& v) { return utf8(v.literal()); }
    /// Adds `count` parameters of `other` from position `from` as they are.
    PgParams& append(const PgParams& other, int from, int count);
    int size() const { return int(m_values.size()); }
    void clear();

private:
    friend class PgConnection;
    std::vector<QByteArray> m_values;
    std::vector<char> m_null, m_binary;
};

/// One statement's result; moves, never copies.
class PgResult {
public:
    PgResult() = default;
    explicit PgResult(pg_result* r) : m_r(r) {}
    ~PgResult();
    PgResult(PgResult&& o) noexcept : m_r(o.m_r) { o.m_r = nullptr; }
    PgResult& operator=(PgResult&& o) noexcept;
    PgResult(const PgResult&) = delete;
    PgResult& operator=(const PgResult&) = delete;

    /// The statement ran (a command, or a query with its rows).
    bool ok() const;
    int rows() const;
    bool isNull(int row, int column) const;
    QString text(int row, int column) const;
    QByteArray raw(int row, int column) const;
    /// A bytea column's bytes.
    QByteArray bytes(int row, int column) const;
    qint64 number(int row, int column) const;
    /// The server's message, empty when ok().
    QString error() const;
    /// The five-character SQLSTATE of a failure ("42501": no right), empty when there is none.
    QString state() const;

private:
    pg_result* m_r = nullptr;
};

/// A connection to the central server.
class PgConnection {
public:
    PgConnection() = default;
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    /// Connects with a libpq connection string; false with the reason in lastError() (never the
    /// password: libpq does not repeat it).
    bool open(const QByteArray& conninfo);
    /// The longest this side waits for the server in one call (connecting, or one statement's
    /// answer); past it the connection is closed and the call fails with timedOut(). 0: no limit.
    void setWaitLimit(int ms) { m_waitLimit = ms; }
    /// A flag another thread may raise to end the wait at once, the same way (timedOut() false).
    void setAbort(const std::atomic<bool>* flag) { m_abort = flag; }
    /// The last call gave up waiting for the server (setWaitLimit()).
    bool timedOut() const { return m_timedOut; }
    /// What the connection came to: TLS in use, the sslmode in effect, whether the server asked for a
    /// password, and whether it goes to this machine (a Unix socket or a loopback address).
    bool tlsInUse() const;
    QString sslMode() const;
    bool usedPassword() const;
    bool local() const;
    void close();
    /// Open and not broken.
    bool isOpen() const;
    QString lastError() const { return m_error; }
    QString lastState() const { return m_state; }

    /// Runs one statement; a failure also sets lastError()/lastState().
    PgResult exec(const char* sql, const PgParams& params = PgParams());
    /// Runs statements without parameters (several separated by semicolons); false on a failure.
    bool run(const char* sql);
    bool run(const QString& sql) { return run(sql.toUtf8().constData()); }
    bool begin() { return run("BEGIN"); }
    bool commit() { return run("COMMIT"); }
    void rollback();

    /// Where the connection went: host (or socket folder), port and database name.
    QString host() const;
    QString port() const;
    QString database() const;

    /// The socket to wait on for notifications, -1 when closed.
    int socket() const;
    /// Reads what the server sent and returns the channels that were notified (false on a broken
    /// connection).
    bool takeNotifications(QStringList* channels);

    /// Quotes an identifier for a statement ("desk_1" -> "\"desk_1\"").
    QString quoteIdentifier(const QString& name) const;
    /// Quotes a literal for a statement that takes none as a parameter.
    QString quoteLiteral(const QString& value) const;
    /// The password of `user` hashed as the server stores it, so the statement that sets it never
    /// carries the password itself; empty on a failure (lastError()).
    QString encryptPassword(const QString& user, const QString& password);

private:
    friend class PgCancel;
    void takeError(const PgResult& r);
    /// The answer to what was just sent (`sent` false: it could not be sent), its failure in
    /// lastError().
    PgResult answer(bool sent);
    /// Waits for the answer to what was sent and returns it (the first failure of several
    /// statements, else the last result); an empty result when the wait was given up.
    PgResult wait();
    /// Waits for the socket to be readable (`forWrite`: writable) within the wait limit; false when
    /// given up (the connection is then closed).
    bool waitSocket(bool forWrite, qint64 deadline);
    bool giveUp(bool timedOut);
    pg_conn* m_c = nullptr;
    QString m_error, m_state;
    int m_waitLimit = 0;
    const std::atomic<bool>* m_abort = nullptr;
    bool m_timedOut = false;
};

/// Stops the statement a connection is running, from another thread (the connection's own thread
/// waits in it): the statement then fails with the server's "canceling statement" error.
class PgCancel {
public:
    explicit PgCancel(PgConnection& connection);
    ~PgCancel();
    PgCancel(const PgCancel&) = delete;
    PgCancel& operator=(const PgCancel&) = delete;
    /// Asks the server to stop the running statement; false when the request could not be sent.
    bool cancel();

private:
    pg_cancel* m_cancel = nullptr;
};

/// A connection string with `key=value` set unless it names the key already (`replace`: set in any
/// case).
QByteArray WithConnectionOption(const QByteArray& conninfo, const char* key, const QByteArray& value,
                                bool replace = false);
/// Whether `address` is a numeric loopback address (127.0.0.0/8, ::1); a name never is.
bool LoopbackAddress(const QString& address);
/// The value a connection string gives `key`, empty when none.
QByteArray ConnectionOption(const QByteArray& conninfo, const char* key);
/// Whether libpq can parse the connection string; false with its reason.
bool ConnectionStringValid(const QByteArray& conninfo, QString* error);
