#pragma once

#include "Db.h"
#include "Pg.h"
#include "TestSupport.h"

#include <QTemporaryDir>

#include <functional>

namespace testsupport {

/// A PostgreSQL server of the test's own, in a temporary folder, run by an unprivileged user.
class PgServer {
public:
    ~PgServer();
    /// Starts it (made at the first start); false when the server binaries are not installed.
    bool start();
    /// Stops it; its sessions end as in a server restart.
    void stop();
    /// The superuser's connection (Unix socket).
    QByteArray admin() const;
    /// A desk's connection: TCP on loopback with its password.
    QByteArray desk(const QString& name, const QString& password) const;
    /// The server's data folder.
    QString dataDir() const { return m_dir.filePath(QStringLiteral("pg/data")); }

private:
    QTemporaryDir m_dir;
    bool m_running = false;
};

/// A desk's program database in a file of its own, with reads and holders made up.
struct LocalDesk {
    explicit LocalDesk(const QString& path);
    QString path;
    DbConnection db;
    /// `count` reads of `holders` holders (every holder's first read has a photo), numbered from
    /// `first`; one in ten carries an alert.
    void addReads(int count, int first, int holders = 0);
    /// Blacklists (or takes off the list) a number as the desk's windows do: the change goes to
    /// `server` (none: the desk alone) before the desk's own transaction commits.
    bool blacklist(const QByteArray& server, const QString& id, const QString& name, QString* error);
    bool unlist(const QByteArray& server, const QString& id, QString* error);
};

/// Polls `done` (letting events through) for at most `ms`.
bool WaitFor(const std::function<bool()>& done, int ms);
/// The first value of a query on the central server or a local database (-1 on a failure).
qint64 CentralNumber(PgConnection& db, const char* sql);
qint64 LocalNumber(DbConnection& db, const char* sql);
/// Runs a statement on a local database, failing the test on an error.
void Exec(DbConnection& db, const char* sql);

} // namespace testsupport
