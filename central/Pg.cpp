/*
 * Wraps libpq for the central connection: PgParams gathers statement parameters, PgArray builds
 * the text of an array literal, PgResult owns one server result, and PgConnection connects and
 * runs statements without blocking, polling its socket so that a wait limit and an abort flag hold
 * throughout. Every failure leaves its text and SQLSTATE on the connection; a wait given up closes
 * it, so its owner reconnects. Free helpers check, read and extend connection strings and tell
 * loopback addresses.
 */
#include "Pg.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <libpq-fe.h>

#include <poll.h>

#include <cerrno>
#include <chrono>

// Values, null flags and binary flags are kept in step: every adder goes through here first, so
// one index names one parameter in all three, as exec reads them.
PgParams& PgParams::utf8(const QByteArray& v) {
    m_values.push_back(v);
    m_null.push_back(0);
    m_binary.push_back(0);
    return *this;
}

PgParams& PgParams::text(const QString& v) {
    return utf8(v.toUtf8());
}

PgParams& PgParams::number(qint64 v) {
    return utf8(QByteArray::number(v));
}

// An empty string is sent as SQL NULL.
PgParams& PgParams::textOrNull(const QString& v) {
    return v.isEmpty() ? null() : text(v);
}

PgParams& PgParams::null() {
    utf8(QByteArray());
    // The empty value stays only to keep the three vectors aligned; exec passes a null pointer for
    // it.
    m_null.back() = 1;
    return *this;
}

PgParams& PgParams::bytes(const QByteArray& v) {
    utf8(v);
    // Format 1 sends the bytes as they are, with their length, instead of as text.
    m_binary.back() = 1;
    return *this;
}

PgParams& PgParams::append(const PgParams& other, int from, int count) {
    // The range is clipped to what other holds: from 4 with count 4 on 6 values copies values 4
    // and 5.
    for (size_t i = size_t(from); i < size_t(from + count) && i < other.m_values.size(); ++i) {
        m_values.push_back(other.m_values[i]);
        m_null.push_back(other.m_null[i]);
        m_binary.push_back(other.m_binary[i]);
    }
    return *this;
}

void PgParams::clear() {
    m_values.clear();
    m_null.clear();
    m_binary.clear();
}

PgArray& PgArray::utf8(const QByteArray& v) {
    if (!m_items.isEmpty()) m_items += ',';
    m_items += '"';
    for (char c : v) {
        if (c == '"' || c == '\\') m_items += '\\';
        m_items += c;
    }
    m_items += '"';
    return *this;
}

PgArray& PgArray::null() {
    if (!m_items.isEmpty()) m_items += ',';
    m_items += "NULL";
    return *this;
}

PgArray& PgArray::bytes(const QByteArray& v) {
    // The bytea hex form \x0aff; utf8 then escapes its backslash, so the literal holds "\\x0aff"
    // and the server reads back \x0aff.
    return utf8("\\x" + v.toHex());
}

PgResult::~PgResult() {
    if (m_r) PQclear(m_r);
}

// The old result is freed before taking the other's, which is left empty.
PgResult& PgResult::operator=(PgResult&& o) noexcept {
    if (this != &o) {
        if (m_r) PQclear(m_r);
        m_r = o.m_r;
        o.m_r = nullptr;
    }
    return *this;
}

bool PgResult::ok() const {
    if (!m_r) return false;
    const ExecStatusType s = PQresultStatus(m_r);
    // Only command and row results count as success; any other status, or no result, is a failure.
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

int PgResult::rows() const {
    return m_r ? PQntuples(m_r) : 0;
}

// With no result every field reads as null.
bool PgResult::isNull(int row, int column) const {
    return !m_r || PQgetisnull(m_r, row, column);
}

QString PgResult::text(int row, int column) const {
    return m_r ? QString::fromUtf8(PQgetvalue(m_r, row, column), PQgetlength(m_r, row, column)) : QString();
}

QByteArray PgResult::raw(int row, int column) const {
    return m_r ? QByteArray(PQgetvalue(m_r, row, column), PQgetlength(m_r, row, column)) : QByteArray();
}

// Unescapes a text-format bytea field; a null field or a failed unescape gives an empty array.
QByteArray PgResult::bytes(int row, int column) const {
    if (!m_r || PQgetisnull(m_r, row, column)) return QByteArray();
    size_t length = 0;
    unsigned char* b = PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(m_r, row, column)), &length);
    const QByteArray out = b ? QByteArray(reinterpret_cast<const char*>(b), qsizetype(length)) : QByteArray();
    if (b) PQfreemem(b);
    return out;
}

// Parses the text form; a null or non-numeric field gives 0.
qint64 PgResult::number(int row, int column) const {
    return m_r ? QByteArray(PQgetvalue(m_r, row, column)).toLongLong() : 0;
}

QString PgResult::error() const {
    if (ok()) return QString();
    if (!m_r) return QStringLiteral("no answer from the server");
    return QString::fromUtf8(PQresultErrorMessage(m_r)).trimmed();
}

QString PgResult::state() const {
    const char* s = m_r ? PQresultErrorField(m_r, PG_DIAG_SQLSTATE) : nullptr;
    return s ? QString::fromLatin1(s) : QString();
}

PgConnection::~PgConnection() {
    close();
}

namespace {
qint64 NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

// Records SQLSTATE 57014, the query-canceled state, and closes the connection, so a wait given up
// reads like a cancel and the next use must reconnect. A wait limit of 15000 ms reads as 15 s.
bool PgConnection::giveUp(bool timedOut) {
    m_timedOut = timedOut;
    m_error = timedOut ? QStringLiteral("no answer from the server within %1 s").arg(m_waitLimit / 1000.0)
                       : QStringLiteral("the wait for the server was stopped");
    m_state = QStringLiteral("57014");
    close();
    return false;
}

bool PgConnection::waitSocket(bool forWrite, qint64 deadline) {
    for (;;) {
        if (m_abort && m_abort->load()) return giveUp(false);
        // A deadline of 0 means no limit: left stays 100, so only the abort flag can end the wait.
        const qint64 left = deadline > 0 ? deadline - NowMs() : 100;
        if (left <= 0) return giveUp(true);
        pollfd fd{PQsocket(m_c), short(forWrite ? POLLOUT : POLLIN), 0};
        // Polled in slices of at most 50 ms so that an abort is seen soon.
        const int n = ::poll(&fd, 1, int(qMin<qint64>(left, 50)));
        // A poll error other than EINTR returns true, leaving the next libpq call to report it.
        if (n > 0 || (n < 0 && errno != EINTR)) return true;
    }
}

bool PgConnection::open(const QByteArray& conninfo) {
    close();
    m_timedOut = false;
    // Connected step by step, so that the wait limit and the abort flag hold while connecting too.
    m_c = PQconnectStart(conninfo.constData());
    const qint64 deadline = m_waitLimit > 0 ? NowMs() + m_waitLimit : 0;
    // libpq's connect protocol begins as if polling had asked for writing.
    PostgresPollingStatusType step = PGRES_POLLING_WRITING;
    while (m_c && PQstatus(m_c) != CONNECTION_BAD && step != PGRES_POLLING_OK && step != PGRES_POLLING_FAILED) {
        if (!waitSocket(step == PGRES_POLLING_WRITING, deadline)) return false;
        step = PQconnectPoll(m_c);
    }
    if (m_c && PQstatus(m_c) == CONNECTION_OK) {
        // The server's notices (a revoke that had nothing to revoke, a session ended at shutdown)
        // are not failures; failures come back with their statements.
        PQsetNoticeProcessor(m_c, [](void*, const char*) {}, nullptr);
        m_error.clear();
        m_state.clear();
        return true;
    }
    m_error = m_c ? QString::fromUtf8(PQerrorMessage(m_c)).trimmed() : QStringLiteral("out of memory");
    m_state.clear();
    close();
    return false;
}

// sent false means the statement never left; the connection's message tells why.
PgResult PgConnection::answer(bool sent) {
    if (!sent) {
        m_error = QString::fromUtf8(PQerrorMessage(m_c)).trimmed();
        m_state.clear();
        return PgResult();
    }
    PgResult r = wait();
    if (!r.ok() && m_c) takeError(r); // a wait given up has told its own failure
    return r;
}

PgResult PgConnection::wait() {
    const qint64 deadline = m_waitLimit > 0 ? NowMs() + m_waitLimit : 0;
    // What was sent may not all have left yet (a large batch).
    for (int flushed; (flushed = PQflush(m_c)) != 0;) {
        if (flushed < 0 || !waitSocket(true, deadline)) return PgResult();
    }
    PgResult failure, last;
    bool failed = false;
    for (;;) {
        while (PQisBusy(m_c)) {
            if (!waitSocket(false, deadline)) return PgResult();
            // A failed read leaves the loop; PQgetResult then gives the failure.
            if (!PQconsumeInput(m_c)) break;
        }
        pg_result* r = PQgetResult(m_c);
        // Results are read until none remain, so the connection is ready for the next statement; a
        // string of statements returns its last good result unless one failed.
        if (!r) break;
        PgResult one(r);
        if (one.ok()) {
            last = std::move(one);
        } else if (!failed) { // the first failure is the one to tell
            failure = std::move(one);
            failed = true;
        }
    }
    return failed ? std::move(failure) : std::move(last);
}

void PgConnection::close() {
    if (m_c) PQfinish(m_c);
    m_c = nullptr;
}

// Cancel data is taken at construction, while the connection is still open.
PgCancel::PgCancel(PgConnection& connection) : m_cancel(connection.m_c ? PQgetCancel(connection.m_c) : nullptr) {}

PgCancel::~PgCancel() {
    if (m_cancel) PQfreeCancel(m_cancel);
}

bool PgCancel::cancel() {
    char reason[256];
    // The reason text is discarded; only success is returned.
    return m_cancel && PQcancel(m_cancel, reason, int(sizeof reason));
}

bool PgConnection::isOpen() const {
    return m_c && PQstatus(m_c) == CONNECTION_OK;
}

void PgConnection::takeError(const PgResult& r) {
    m_error = r.error();
    // A missing result has no message of its own, so the connection's is used.
    if (m_error.isEmpty() && m_c) m_error = QString::fromUtf8(PQerrorMessage(m_c)).trimmed();
    m_state = r.state();
}

PgResult PgConnection::exec(const char* sql, const PgParams& params) {
    m_timedOut = false;
    if (!m_c) {
        m_error = QStringLiteral("not connected");
        m_state.clear();
        return PgResult();
    }
    const int n = params.size();
    const size_t count = size_t(n);
    std::vector<const char*> values(count);
    std::vector<int> lengths(count), formats(count);
    for (int i = 0; i < n; ++i) {
        // Lengths matter only for binary parameters; results are asked for as text.
        values[size_t(i)] = params.m_null[size_t(i)] ? nullptr : params.m_values[size_t(i)].constData();
        lengths[size_t(i)] = int(params.m_values[size_t(i)].size());
        formats[size_t(i)] = params.m_binary[size_t(i)];
    }
    return answer(PQsendQueryParams(m_c, sql, n, nullptr, values.data(), lengths.data(), formats.data(), 0));
}

bool PgConnection::run(const char* sql) {
    m_timedOut = false;
    if (!m_c) {
        m_error = QStringLiteral("not connected");
        return false;
    }
    return answer(PQsendQuery(m_c, sql)).ok();
}

void PgConnection::rollback() {
    // Only inside a transaction; the failure that led to the rollback stays as the error to tell.
    if (m_c && PQtransactionStatus(m_c) != PQTRANS_IDLE) {
        const QString error = m_error, state = m_state; // the failure that led here is the one to tell
        run("ROLLBACK");
        m_error = error;
        m_state = state;
    }
}

QString PgConnection::host() const {
    return m_c ? QString::fromUtf8(PQhost(m_c)) : QString();
}

QString PgConnection::port() const {
    return m_c ? QString::fromUtf8(PQport(m_c)) : QString();
}

QString PgConnection::database() const {
    return m_c ? QString::fromUtf8(PQdb(m_c)) : QString();
}

bool PgConnection::tlsInUse() const {
    return m_c && PQsslInUse(m_c);
}

QString PgConnection::sslMode() const {
    QString mode;
    PQconninfoOption* options = m_c ? PQconninfo(m_c) : nullptr;
    for (PQconninfoOption* o = options; o && o->keyword; ++o)
        if (qstrcmp(o->keyword, "sslmode") == 0 && o->val) mode = QString::fromUtf8(o->val);
    if (options) PQconninfoFree(options);
    return mode;
}

bool PgConnection::usedPassword() const {
    return m_c && PQconnectionUsedPassword(m_c);
}

bool LoopbackAddress(const QString& address) {
    const QByteArray text = address.toLatin1();
    in_addr v4{};
    if (::inet_pton(AF_INET, text.constData(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.constData(), &v6) != 1) return false; // a name, or nothing
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

bool PgConnection::local() const {
    // By the address connected to, never by the name: "localhost" may be made to mean anything.
    if (!m_c) return false;
    // A host beginning with / is a socket directory.
    if (host().startsWith(QLatin1Char('/'))) return true; // a Unix socket
    const char* address = PQhostaddr(m_c);
    return address && LoopbackAddress(QString::fromUtf8(address));
}

int PgConnection::socket() const {
    return m_c ? PQsocket(m_c) : -1;
}

bool PgConnection::takeNotifications(QStringList* channels) {
    // Reads what has arrived without blocking, then drains every notification queued.
    if (!m_c || !PQconsumeInput(m_c)) {
        if (m_c) m_error = QString::fromUtf8(PQerrorMessage(m_c)).trimmed();
        return false;
    }
    while (PGnotify* n = PQnotifies(m_c)) {
        if (channels) *channels << QString::fromUtf8(n->relname);
        PQfreemem(n);
    }
    // False when reading showed that the connection has ended.
    return PQstatus(m_c) == CONNECTION_OK;
}

QString PgConnection::quoteIdentifier(const QString& name) const {
    const QByteArray u = name.toUtf8();
    // Empty when not connected or when escaping fails.
    char* q = m_c ? PQescapeIdentifier(m_c, u.constData(), size_t(u.size())) : nullptr;
    const QString s = q ? QString::fromUtf8(q) : QString();
    if (q) PQfreemem(q);
    return s;
}

QString PgConnection::quoteLiteral(const QString& value) const {
    const QByteArray u = value.toUtf8();
    char* q = m_c ? PQescapeLiteral(m_c, u.constData(), size_t(u.size())) : nullptr;
    const QString s = q ? QString::fromUtf8(q) : QString();
    if (q) PQfreemem(q);
    return s;
}

QString PgConnection::encryptPassword(const QString& user, const QString& password) {
    // A null algorithm lets libpq follow the server's password_encryption setting.
    char* hashed = m_c ? PQencryptPasswordConn(m_c, password.toUtf8().constData(), user.toUtf8().constData(), nullptr)
                       : nullptr;
    if (!hashed) {
        m_error = m_c ? QString::fromUtf8(PQerrorMessage(m_c)).trimmed() : QStringLiteral("not connected");
        return QString();
    }
    const QString s = QString::fromUtf8(hashed);
    PQfreemem(hashed);
    return s;
}

bool ConnectionStringValid(const QByteArray& conninfo, QString* error) {
    char* message = nullptr;
    // Parsed only to check the syntax; the options themselves are freed at once.
    PQconninfoOption* options = PQconninfoParse(conninfo.constData(), &message);
    if (options) PQconninfoFree(options);
    if (error) *error = message ? QString::fromUtf8(message).trimmed() : QString();
    if (message) PQfreemem(message);
    return options != nullptr;
}

QByteArray ConnectionOption(const QByteArray& conninfo, const char* key) {
    // An unparsable string or an absent key gives an empty value.
    PQconninfoOption* options = PQconninfoParse(conninfo.constData(), nullptr);
    QByteArray value;
    for (PQconninfoOption* o = options; o && o->keyword; ++o)
        if (qstrcmp(o->keyword, key) == 0 && o->val) value = o->val;
    if (options) PQconninfoFree(options);
    return value;
}

QByteArray WithConnectionOption(const QByteArray& conninfo, const char* key, const QByteArray& value, bool replace) {
    // A key given again later in the string wins over the earlier one.
    if (!replace && !ConnectionOption(conninfo, key).isEmpty()) return conninfo;
    // A URI gets a percent-encoded query parameter; the key=value form gets a quoted,
    // backslash-escaped value: "host=a" with sslmode require becomes "host=a sslmode='require'".
    if (conninfo.startsWith("postgresql://") || conninfo.startsWith("postgres://"))
        return conninfo + (conninfo.contains('?') ? "&" : "?") + key + "=" + value.toPercentEncoding();
    QByteArray quoted = value;
    quoted.replace("\\", "\\\\").replace("'", "\\'");
    return conninfo + (conninfo.trimmed().isEmpty() ? "" : " ") + key + "='" + quoted + "'";
}
