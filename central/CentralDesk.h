#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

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
void SetCentralServer(const QByteArray& conninfo);
bool CentralConfigured();
QByteArray CentralServer();

/// Starts recording which blacklist entries `db` changes (temporary triggers of this connection
/// only), so that PublishBlacklist() can send them. Done on the program's main connection when a
/// central server is configured. False with the engine's text.
bool WatchBlacklistChanges(DbConnection& db, QString* error);

/// Sends the blacklist entries changed in the open transaction of `db` to the central server as the
/// change `action` (an audit action: add, edit, renew, import, delete, or clear, which removes
/// every central entry), in one central transaction, before the caller commits its own; the central version is then the
/// one every desk applies. True at once when no central server is configured or nothing changed.
/// False with the text for the operator: "中心数据库未连接，黑名单暂不能修改" when the server
/// cannot be reached, the missing right, or the server's failure; the caller then rolls back.
/// `goOn`, when given, is asked after every few hundred entries; false cancels: the central
/// transaction is rolled back and the call returns false with `error` empty.
bool PublishBlacklist(DbConnection& db, const char* action, QString* error, const std::function<bool()>& goOn = {});
/// What the desk says when the server it reaches is not the central database of its first contact.
QString CentralIdMismatchText();
/// The texts PublishBlacklist() reports.
QString CentralUnreachableText();
QString CentralNoRightText();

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
