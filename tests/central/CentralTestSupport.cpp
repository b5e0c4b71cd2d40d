/*
 * Test helpers for the central-server tests. PgServer drives a throwaway PostgreSQL cluster
 * through a bash script (PGCLUSTER_SCRIPT) run with a command and a folder inside its own
 * temporary directory, and reads connection strings from the first line of files under pg/.
 * LocalDesk builds a desk database with its schema and fills it with made-up holders, reads and
 * alerts; its blacklist calls point the desk at a server first. WaitFor, CentralNumber,
 * LocalNumber and Exec are small polling and query shortcuts for assertions.
 */
#include "CentralTestSupport.h"

#include "BlacklistEditor.h"
#include "CentralDesk.h"
#include "Schema.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

namespace testsupport {

namespace {
// True only when the script ends within 60 s, exits normally and returns 0; `code` receives the
// exit code even when the call fails.
bool RunCluster(const QString& command, const QString& dir, int* code = nullptr) {
    QProcess p;
    // The script's stderr goes straight to the test's stderr so its messages show in the test log.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("bash"), {QStringLiteral(PGCLUSTER_SCRIPT), command, dir});
    const bool finished = p.waitForFinished(60000);
    if (code) *code = p.exitCode();
    return finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QByteArray FirstLine(const QString& path) {
    QFile f(path);
    // Yields an empty array when the file cannot be opened; trimming drops the trailing newline.
    return f.open(QIODevice::ReadOnly) ? f.readLine().trimmed() : QByteArray();
}
} // namespace

// Runs before m_dir is destroyed, so the cluster is stopped while its folder still exists.
PgServer::~PgServer() {
    stop();
}

bool PgServer::start() {
    int code = 0;
    m_running = RunCluster(QStringLiteral("start"), m_dir.filePath(QStringLiteral("pg")), &code);
    // A start that exits with code 3 only returns false; any other failure is also reported as a
    // test failure.
    if (!m_running && code != 3) ADD_FAILURE() << "the test server did not start";
    return m_running;
}

void PgServer::stop() {
    // Runs the script only if start succeeded, so stopping twice, or after a failed start, is a
    // no-op.
    if (m_running) RunCluster(QStringLiteral("stop"), m_dir.filePath(QStringLiteral("pg")));
    m_running = false;
}

QByteArray PgServer::admin() const {
    return FirstLine(m_dir.filePath(QStringLiteral("pg/conninfo")));
}

QByteArray PgServer::desk(const QString& name, const QString& password) const {
    return FirstLine(m_dir.filePath(QStringLiteral("pg/hostinfo"))) + " dbname=postgres connect_timeout=2 user=" +
           name.toUtf8() + " password='" + password.toUtf8() + "'";
}

LocalDesk::LocalDesk(const QString& p) : path(p) {
    EXPECT_TRUE(db.create(path)) << db.lastError().toStdString();
    QString error;
    EXPECT_TRUE(CreateSchema(db, QStringLiteral("/nonexistent/"), &error)) << error.toStdString();
    EXPECT_TRUE(db.applySettings());
}

void LocalDesk::addReads(int count, int first, int holders) {
    // With no holder count given, every read gets a holder of its own.
    if (holders <= 0) holders = count;
    DbConnection::Transaction t(db);
    DbQuery holder(db), read(db), alert(db);
    // "insert or ignore" keeps the first row when k % holders repeats a number, so a holder shared
    // by several reads is stored once.
    holder.setSql(QStringLiteral("insert or ignore into idcardinfo(idcardno,name,sex,nation_no,born,address,grantdept,"
                                 "usefulLifeBegin,usefulLifeEnd,blackflag,photo) values(:p1,:p2,'男',1,'1980-01-01',"
                                 "'北京市','北京市公安局','2010.01.01','2030.01.01','否',:p3)"));
    read.setSql(QStringLiteral("insert into idcardwater(idcardno,readtime) values(:p1,:p2)"));
    alert.setSql(QStringLiteral("insert into read_alerts(serialno,alerts,detail) values(:p1,1,'黑名单')"));
    const QDateTime now = QDateTime::currentDateTime();
    for (int k = first; k < first + count; ++k) {
        // E.g. holders = 3 and k = 7 gives 7 % 3 = 1, so the number ends in "0001".
        const QString id = QStringLiteral("11010119800101%1").arg(k % holders, 4, 10, QLatin1Char('0'));
        holder.setParams({id, QStringLiteral("持证人%1").arg(k % holders), QByteArray("\xff\xd8 photo", 8)});
        // Read k is stamped k seconds before now, so higher numbers are older.
        read.setParams({id, now.addSecs(-k)});
        ASSERT_TRUE(holder.exec() && read.exec()) << read.lastError().toStdString();
        // k = 0, 10, 20 … get an alert; lastInsertId is taken after the read's insert. E.g. first
        // = 0 and count = 25 give 3 alerts.
        if (k % 10 == 0) {
            alert.setParam(0, db.lastInsertId());
            ASSERT_TRUE(alert.exec());
        }
    }
    ASSERT_TRUE(t.commit());
}

bool LocalDesk::blacklist(const QByteArray& server, const QString& id, const QString& name, QString* error) {
    SetCentralServer(server);
    const BlacklistOutcome out = BlacklistEditor(db).Add({id, name, {}, {}, {}, {}});
    if (!out.ok() && error) *error = out.error;
    // A number that is already listed counts as success, so listing twice passes; unlisting has no
    // such exception.
    return out.ok() || out.kind == BlacklistOutcome::AlreadyListed;
}

bool LocalDesk::unlist(const QByteArray& server, const QString& id, QString* error) {
    SetCentralServer(server);
    const BlacklistOutcome out = BlacklistEditor(db).Remove({id});
    if (!out.ok() && error) *error = out.error;
    return out.ok();
}

bool WaitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    // done is checked before the clock, so it returns true at once when already done, even with ms
    // = 0.
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(5);
    }
    return true;
}

qint64 CentralNumber(PgConnection& db, const char* sql) {
    PgResult r = db.exec(sql);
    // -1 also comes back for an empty result, so a stored -1 cannot be told from a failure.
    return r.ok() && r.rows() > 0 ? r.number(0, 0) : -1;
}

qint64 LocalNumber(DbConnection& db, const char* sql) {
    DbQuery q(db);
    q.setSql(QString::fromUtf8(sql));
    return q.open() && q.rowCount() > 0 ? q.value(0, 0).toLongLong() : -1;
}

void Exec(DbConnection& db, const char* sql) {
    EXPECT_TRUE(db.execScript(QString::fromUtf8(sql))) << db.lastError().toStdString();
}

} // namespace testsupport
