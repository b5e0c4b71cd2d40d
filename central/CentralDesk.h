#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <vector>

class DbConnection;
class PgConnection;

// One desk's side of the central server: where it is, the blacklist changes a desk makes there,
// and the steps of the sync worker (pull the blacklist, push reads, holders and the audit trail).

/// The central server of this desk: the libpq connection string of Config.ini's section
/// "Central", key "Connection" in the data folder `dataDir`, with a connect timeout and the program's name
/// added unless the string names them; empty when no central server is configured.
QByteArray CentralConnectionString(const QString& dataDir);

/// The central server the program's blacklist changes go to; empty: none (the program as one
/// desk). Set at start-up from Config.ini.
void SetCentralServer(const QByteArray& conninfo, bool insecureAllowed = false);
bool CentralConfigured();
QByteArray CentralServer();

/// Starts recording which blacklist entries `db` changes (temporary triggers of this connection
/// only), so that TakeBlacklistChange() can tell them. Done on the program's main connection when
/// a central server is configured. False with the engine's text.
bool WatchBlacklistChanges(DbConnection& db, QString* error);

/// One blacklist entry as it goes to the central list: idcardno, name, settime, reserve, reason,
/// enddate.
struct BlacklistRow {
    QString id;
    QVariant values[6];
};
/// The entries a change left as they now stand, and the numbers it removed.
struct BlacklistChange {
    std::vector<BlacklistRow> entries;
    QStringList gone;
    bool empty() const { return entries.empty() && gone.isEmpty(); }
};
/// The change the open transaction of `db` made to the blacklist so far (WatchBlacklistChanges());
/// the record starts again empty. False with the engine's text.
bool TakeBlacklistChange(DbConnection& db, BlacklistChange* change, QString* error);

/// How long a desk waits for the central list to take a change before it gives up.
constexpr int kPublishGiveUpMs = 10000;

/// Sends a change to the central list as the change `action` (an audit action: add, edit, renew,
/// import, delete, or clear, which removes every central entry), on a thread of its own: the
/// caller's thread only waits, asking `goOn` (when given) every 20 ms, so its window and the reader
/// go on; false from `goOn` cancels. No local transaction may be open meanwhile. Once the central
/// list took it, the local copy is brought up to the central list (this change with any before
/// it) in one local transaction with `local` (the caller's audit lines), committed. Waits at most
/// `giveUpMs`. False with the text for the operator: "中心数据库未连接，黑名单暂不能修改" when the
/// server cannot be reached, "中心数据库无响应，黑名单未修改" when it did not answer in time, the
/// missing right, another central database than the desk's, or the server's failure (nothing
/// changed anywhere); `error` empty when cancelled. A local failure after the central list took
/// the change says that the change comes back with the next pull.
bool PublishBlacklist(DbConnection& db, const char* action, const BlacklistChange& change,
                      const std::function<bool(QString*)>& local, QString* error,
                      const std::function<bool()>& goOn = {}, int giveUpMs = kPublishGiveUpMs);

/// The connection line with sslmode=verify-full, unless every host it names is reached over a Unix
/// socket or at a numeric loopback address (a name such as "localhost" does not count).
QByteArray VerifiedConnectionString(const QByteArray& conninfo);
/// Opens a desk's connection to its central server with the wait limits set, and checks what it
/// came to: a server that asked for no password is refused, and so is a link that is not
/// TLS-verified (sslmode=verify-full) unless it stays on this machine or Config.ini allows it
/// (`*unencrypted` then true). False with the reason for the operator.
/// `refused` (when given) tells a server this desk refused from one it could not reach.
bool OpenCentral(PgConnection& c, const QByteArray& conninfo, QString* error, bool* unencrypted = nullptr,
                 bool* refused = nullptr);
/// Whether Config.ini's section "Central" in the data folder allows a link that is not TLS-verified
/// (key "Insecure", 1).
bool CentralInsecureAllowed(const QString& dataDir);
/// How long a desk waits for its server in one call before it tells the server hung.
constexpr int kCentralWaitMs = 15000;

/// What the desk says when the server it reaches is not the central database of its first contact.
QString CentralIdMismatchText();
/// The texts PublishBlacklist() reports.
QString CentralUnreachableText();
QString CentralNoRightText();
QString CentralHungText();

/// Forgets the central database this desk met first (an administrator's step after the central
/// database was made again or moved): the next contact starts as a first one. Audited. False with
/// the engine's text.
bool ResetCentralLink(DbConnection& db, QString* error);

/// The sync steps of one desk on its own pair of connections (the worker's).
class CentralDesk {
public:
    CentralDesk(DbConnection& local, PgConnection& central) : m_local(local), m_central(central) {}

    /// After connecting: reads the central database's identity and version; a desk that meets a
    /// central database for the first time keeps its identity, starts its marks from nothing and
    /// first sends the blacklist entries the central list has never had (when it has the right;
    /// else they stay on this desk only); another database than that one, or one of another
    /// version, is refused with nothing sent or taken. Listens for blacklist changes. False with
    /// the reason.
    bool Begin(QString* error);
    /// Begin() refused the server itself (another central database, another version): waiting
    /// does not mend that.
    bool Refused() const { return m_refused; }
    /// The last failure was the server not answering in time.
    bool Hung() const;
    /// Applies the central blacklist changes newer than the desk's mark, in local transactions of
    /// at most `batch` changes with the mark. `applied` counts them.
    bool Pull(QString* error, int* applied = nullptr, int batch = 5000);
    /// Sends at most `batch` reads after the desk's mark with their holders that the central
    /// database lacks, the alerts acknowledged since the mark of reads sent before, and the audit
    /// entries after its mark (at most `batch` of each), in one central transaction; then moves
    /// the marks. `sent` counts the rows sent (0: nothing was left). Repeating a push after a
    /// crash at any point stores nothing twice.
    bool Push(QString* error, int* sent = nullptr, int batch = 500);
    /// The reads not sent yet.
    bool Pending(qint64* count, QString* error);
    /// Tells the central database the desk is there and how many reads wait.
    bool Contact(qint64 pending, QString* error);

private:
    bool localFail(QString* error);
    bool centralFail(QString* error);

    DbConnection& m_local;
    PgConnection& m_central;
    QString m_source;
    bool m_refused = false;
};
