#include "CentralDesk.h"

#include "BlacklistRules.h"
#include "CentralSchema.h"
#include "CentralSync.h"
#include "Db.h"
#include "FailureText.h"
#include "Pg.h"
#include "Privacy.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

QByteArray g_server;
bool g_insecure = false;

/// A stored time as the server takes it: "0001-01-01 00:00:00" for one that is not a time, so that
/// a broken row cannot hold up every push after it.
QString ServerTime(const QByteArray& stored) {
    static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
    const QString time = QString::fromUtf8(stored);
    return shape.match(time).hasMatch() && QDateTime::fromString(time, QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid()
               ? time
               : QStringLiteral("0001-01-01 00:00:00");
}

/// The server's function for a change of the kind an audit action names.
const char* BlacklistFunction(const char* action) {
    if (qstrcmp(action, AuditAction::BlacklistEdit) == 0) return "tessaro_blacklist_edit";
    if (qstrcmp(action, AuditAction::BlacklistRenew) == 0) return "tessaro_blacklist_renew";
    if (qstrcmp(action, AuditAction::BlacklistImport) == 0) return "tessaro_blacklist_import";
    return "tessaro_blacklist_add";
}

constexpr int kBlacklistBatch = 5000;

/// Sends entries and deletions in one central transaction through the server's functions, which
/// order the writers, stamp each change and write the central audit line; a removal of everything
/// removes every central entry. The server's SQLSTATE of a failure in the connection's state.
bool SendBlacklist(PgConnection& c, const char* action, const std::vector<BlacklistRow>& entries, const QStringList& gone,
                   const QString& note, const std::function<bool()>& goOn = {}) {
    const auto failed = [&] {
        c.rollback();
        return false;
    };
    const auto stop = [&] { return goOn && !goOn(); };
    const bool clearing = qstrcmp(action, AuditAction::BlacklistClear) == 0;
    if (!c.begin()) return failed();
    if (clearing) {
        PgParams p;
        p.text(note);
        if (!c.exec("SELECT tessaro_blacklist_remove_all($1)", p).ok()) return failed();
    }
    const QByteArray put = QByteArray("SELECT ") + BlacklistFunction(action) +
                           "($1::text[],$2::text[],$3::text[],$4::text[],$5::text[],$6::text[],$7)";
    for (size_t first = 0; !clearing && first < entries.size(); first += kBlacklistBatch) {
        const size_t last = qMin(entries.size(), first + kBlacklistBatch);
        PgParams p;
        for (int column = 0; column < 6; ++column) {
            PgArray a;
            for (size_t k = first; k < last; ++k) {
                const QVariant& v = entries[k].values[column];
                if (v.isNull())
                    a.null();
                else
                    a.text(column == 0 ? v.toString().toUpper() : v.toString());
            }
            p.array(a);
        }
        p.text(note);
        if (!c.exec(put.constData(), p).ok() || stop()) return failed();
    }
    if (!clearing) {
        for (int first = 0; first < gone.size(); first += kBlacklistBatch) {
            PgArray a;
            for (int k = first; k < qMin(int(gone.size()), first + kBlacklistBatch); ++k) a.text(gone.at(k).toUpper());
            PgParams p;
            p.array(a).text(note);
            if (!c.exec("SELECT tessaro_blacklist_remove($1::text[],$2)", p).ok() || stop()) return failed();
        }
    }
    if (stop() || !c.commit()) return failed();
    return true;
}

/// The entry a blacklist row of the local database (IdCardNo, Name, setTime, reserve, reason,
/// endDate from column `first` on) makes.
BlacklistRow EntryOf(const DbQuery& q, int first) {
    BlacklistRow e;
    e.id = q.current(first).toString();
    for (int i = 0; i < 6; ++i) e.values[i] = q.current(first + i);
    return e;
}

const char* const kEntryColumns = "b.IdCardNo,b.Name,b.setTime,b.reserve,b.reason,b.endDate";

bool NoRight(const PgConnection& c) {
    return c.lastState() == QLatin1String("42501");
}

} // namespace

QByteArray CentralConnectionString(const QString& dataDir) {
    QSettings ini(dataDir + QStringLiteral("Config.ini"), QSettings::IniFormat);
    // A string with commas (several hosts) reads back as a list.
    const QVariant value = ini.value(QStringLiteral("Central/Connection"));
    const QByteArray given = (value.typeId() == QMetaType::QStringList ? value.toStringList().join(QLatin1Char(','))
                                                                        : value.toString())
                                 .trimmed()
                                 .toUtf8();
    if (given.isEmpty()) return QByteArray();
    // The server's CA certificate named without a folder lies beside Config.ini.
    QByteArray c = given;
    const QByteArray rootCert = ConnectionOption(given, "sslrootcert");
    if (!rootCert.isEmpty() && QFileInfo(QString::fromUtf8(rootCert)).isRelative())
        c = WithConnectionOption(c, "sslrootcert", (dataDir + QString::fromUtf8(rootCert)).toUtf8(), true);
    // A server that does not answer must not hold a desk's worker or window for long: the server
    // ends a statement or a lock wait that takes too long, and the line is watched both ways.
    for (const auto& [key, value] : {std::pair<const char*, const char*>{"connect_timeout", "5"},
                                     {"application_name", "Tessaro"},
                                     {"keepalives", "1"},
                                     {"keepalives_idle", "10"},
                                     {"keepalives_interval", "5"},
                                     {"keepalives_count", "2"},
                                     {"tcp_user_timeout", "20000"},
                                     {"options", "-c statement_timeout=10000 -c lock_timeout=5000"}})
        c = WithConnectionOption(c, key, value);
    return c;
}

void SetCentralServer(const QByteArray& conninfo, bool insecureAllowed) {
    g_server = conninfo;
    g_insecure = insecureAllowed;
}

bool CentralInsecureAllowed(const QString& dataDir) {
    QSettings ini(dataDir + QStringLiteral("Config.ini"), QSettings::IniFormat);
    return ini.value(QStringLiteral("Central/Insecure")).toString().trimmed() == QLatin1String("1");
}

QByteArray VerifiedConnectionString(const QByteArray& conninfo) {
    // Every host the line names, each with the address it is reached at: a socket folder, or the
    // numeric address (hostaddr, else the host when it is one).
    const QList<QByteArray> hosts = ConnectionOption(conninfo, "host").split(',');
    const QList<QByteArray> addresses = ConnectionOption(conninfo, "hostaddr").split(',');
    bool allLocal = !ConnectionOption(conninfo, "host").isEmpty() || !ConnectionOption(conninfo, "hostaddr").isEmpty();
    for (qsizetype i = 0; i < std::max(hosts.size(), addresses.size()); ++i) {
        const QString host = QString::fromUtf8(hosts.value(i).trimmed());
        const QString address = QString::fromUtf8(addresses.value(i).trimmed());
        const bool socket = address.isEmpty() && host.startsWith(QLatin1Char('/'));
        if (!socket && !LoopbackAddress(address.isEmpty() ? host : address)) allLocal = false;
    }
    // Only a link that stays on this machine goes without the server's certificate verified.
    return allLocal ? conninfo : WithConnectionOption(conninfo, "sslmode", "verify-full", true);
}

bool OpenCentral(PgConnection& c, const QByteArray& given, QString* error, bool* unencrypted, bool* refused) {
    if (unencrypted) *unencrypted = false;
    if (refused) *refused = false;
    c.setWaitLimit(kCentralWaitMs);
    // The line is made safe before anything is sent: a server elsewhere is verified by its
    // certificate before the desk's password goes to it, unless Config.ini allows otherwise.
    const QByteArray conninfo = g_insecure ? given : VerifiedConnectionString(given);
    if (!c.open(conninfo)) {
        if (error) *error = c.lastError();
        return false;
    }
    const auto refuse = [&](const char* why) {
        c.close();
        if (error) *error = u(why);
        if (refused) *refused = true;
        return false;
    };
    // A server that lets the desk in without its password may be anyone's.
    if (!c.usedPassword()) return refuse("中心数据库未要求密码，已拒绝连接");
    const bool verified = c.tlsInUse() && c.sslMode() == QLatin1String("verify-full");
    if (!verified && !c.local()) {
        if (!g_insecure) return refuse("中心连接未经证书验证，已拒绝连接");
        if (unencrypted) *unencrypted = true;
    }
    return true;
}

bool CentralConfigured() {
    return !g_server.isEmpty();
}

QByteArray CentralServer() {
    return g_server;
}

QString CentralUnreachableText() {
    return u("中心数据库未连接，黑名单暂不能修改");
}

QString CentralNoRightText() {
    return u("本窗口无权修改中心黑名单");
}

QString CentralHungText() {
    return u("中心数据库无响应，黑名单未修改");
}

bool WatchBlacklistChanges(DbConnection& db, QString* error) {
    // The number of every entry this connection adds, changes or deletes; the worker's own
    // connection, which applies the central changes, has none of this.
    // A number noted already is not noted again (not by OR IGNORE, which the conflict clause of
    // the statement that fired the trigger, an upsert, would override).
    const QString note = QStringLiteral("INSERT INTO blacklist_outbox SELECT %1.IdCardNo WHERE NOT EXISTS (SELECT 1 "
                                        "FROM blacklist_outbox WHERE idcardno=%1.IdCardNo);");
    const bool ok = db.execScript(
        QStringLiteral(
            "CREATE TEMP TABLE IF NOT EXISTS blacklist_outbox(idcardno TEXT PRIMARY KEY COLLATE NOCASE) WITHOUT ROWID;"
            "CREATE TEMP TRIGGER IF NOT EXISTS blacklist_outbox_insert AFTER INSERT ON main.blackIdcardInfo BEGIN ") +
        note.arg(QLatin1String("NEW")) +
        QStringLiteral(" END; CREATE TEMP TRIGGER IF NOT EXISTS blacklist_outbox_update AFTER UPDATE ON "
                       "main.blackIdcardInfo BEGIN ") +
        note.arg(QLatin1String("OLD")) + note.arg(QLatin1String("NEW")) +
        QStringLiteral(" END; CREATE TEMP TRIGGER IF NOT EXISTS blacklist_outbox_delete AFTER DELETE ON "
                       "main.blackIdcardInfo BEGIN ") +
        note.arg(QLatin1String("OLD")) + QStringLiteral(" END;"));
    if (!ok && error) *error = db.lastError();
    return ok;
}

namespace {
/// Empties the watch's record of numbers changed. False with the engine's text (a connection that
/// is not watched has no record).
bool ForgetNoted(DbConnection& db, QString* error) {
    DbQuery clear(db);
    clear.setSql(QStringLiteral("delete from temp.blacklist_outbox"));
    if (clear.exec()) return true;
    if (error) *error = clear.lastError();
    return false;
}
} // namespace

bool TakeBlacklistChange(DbConnection& db, BlacklistChange* change, QString* error) {
    *change = BlacklistChange();
    DbQuery q(db);
    q.setSql(QStringLiteral("select o.idcardno,%1 from temp.blacklist_outbox o "
                            "left join main.blackIdcardInfo b on b.IdCardNo=o.idcardno")
                 .arg(QLatin1String(kEntryColumns)));
    const bool read = q.forEachRow([&](const DbQuery& row) {
        if (row.current(1).isNull())
            change->gone << row.current(0).toString();
        else
            change->entries.push_back(EntryOf(row, 1));
    });
    QString why;
    if (!read || !ForgetNoted(db, &why)) {
        if (error) *error = DbFailureText(read ? why : q.lastError());
        return false;
    }
    return true;
}

namespace {

/// The central blacklist changes after version `mark`, at most `limit`, oldest first.
PgResult ChangesAfter(PgConnection& c, qint64 mark, int limit) {
    PgParams p;
    p.number(mark).number(limit);
    return c.exec("SELECT idcardno,name,settime,reserve,reason,enddate,deleted,version "
                  "FROM blacklist WHERE version > $1 ORDER BY version LIMIT $2",
                  p);
}

/// Applies central changes (ChangesAfter()) to the local copy in the open transaction of `db`, with
/// the holders' flags and the mark. False with the engine's text.
bool ApplyChanges(DbConnection& db, const PgResult& changes, QString* error) {
    if (changes.rows() == 0) return true;
    DbQuery put(db), drop(db), version(db);
    HolderFlag flag(db);
    put.setSql(QStringLiteral(
        "insert into blackIdcardInfo(IdCardNo,Name,setTime,reserve,reason,endDate) values(:p1,:p2,:p3,:p4,:p5,:p6) "
        "on conflict(IdCardNo) do update set Name=excluded.Name,setTime=excluded.setTime,reserve=excluded.reserve,"
        "reason=excluded.reason,endDate=excluded.endDate"));
    drop.setSql(QStringLiteral("delete from blackIdcardInfo where IdCardNo=:p1"));
    version.setSql(QStringLiteral("update sync_state set blacklist_version=:p1"));
    auto value = [&](int r, int c) { return changes.isNull(r, c) ? QVariant() : QVariant(changes.text(r, c)); };
    for (int r = 0; r < changes.rows(); ++r) {
        const QString id = changes.text(r, 0);
        bool ok;
        if (changes.text(r, 6) == QLatin1String("t")) {
            drop.setParam(0, id);
            ok = drop.exec();
        } else {
            put.setParams({id, value(r, 1), value(r, 2), value(r, 3), value(r, 4), value(r, 5)});
            ok = put.exec();
        }
        QString why;
        if (!ok || !flag.Update(id, &why)) {
            if (error)
                *error = DbFailureText(!drop.lastError().isEmpty() ? drop.lastError()
                                       : !put.lastError().isEmpty() ? put.lastError()
                                                                    : why);
            return false;
        }
    }
    version.setParam(0, changes.number(changes.rows() - 1, 7));
    if (!version.exec()) {
        if (error) *error = DbFailureText(version.lastError());
        return false;
    }
    return true;
}

/// What the thread that talks to the server leaves for the waiting caller.
struct PublishJob {
    std::atomic<bool> abort{false}, done{false};
    bool sent = false;
    QString error;
    PgResult changes;
};

} // namespace

bool PublishBlacklist(DbConnection& db, const char* action, const BlacklistChange& change,
                      const std::function<bool(QString*)>& local, QString* error, const std::function<bool()>& goOn,
                      int giveUpMs) {
    error->clear();
    const auto commitLocal = [&](const PgResult* changes) {
        DbConnection::Transaction t(db);
        QString why;
        const auto failed = [&] {
            *error = why.isEmpty() ? DbFailureText(db.lastError()) : DbFailureText(why);
            if (changes) *error += u("；中心黑名单已接受此修改，本机将在下次同步时取回");
            return false;
        };
        if (!t.ok() || (changes && !ApplyChanges(db, *changes, &why)) || (local && !local(&why))) return failed();
        // The central rows applied here are no change of this desk's: the watch forgets them (a
        // connection that is not watched has nothing to forget).
        ForgetNoted(db, nullptr);
        return t.commit() || failed();
    };
    if (g_server.isEmpty() || change.empty()) return commitLocal(nullptr);
    DbQuery state(db);
    state.setSql(QStringLiteral("select blacklist_version, coalesce(central_id,'') from sync_state"));
    if (!state.open() || state.rowCount() != 1) {
        *error = DbFailureText(state.lastError());
        return false;
    }
    const qint64 mark = state.value(0, 0).toLongLong();
    const QString pinned = state.value(0, 1).toString();
    auto job = std::make_shared<PublishJob>();
    const QByteArray server = g_server;
    std::thread worker([job, server, pinned, mark, action, &change] {
        PgConnection c;
        c.setAbort(&job->abort);
        QString why;
        bool refused = false;
        if (!OpenCentral(c, server, &why, nullptr, &refused)) {
            job->error = c.timedOut() ? CentralHungText()
                         : refused    ? why
                                      : CentralUnreachableText() + u("（") + why + u("）");
        } else {
            PgResult id = c.exec("SELECT id FROM central_meta");
            if (id.ok() && id.rows() == 1 && !pinned.isEmpty() && id.text(0, 0) != pinned) {
                job->error = CentralIdMismatchText();
            } else if (!id.ok() || !SendBlacklist(c, action, change.entries, change.gone, QString(),
                                                  [&] { return !job->abort; })) {
                job->error = c.timedOut() ? CentralHungText()
                             : NoRight(c) ? CentralNoRightText() + u("（") + c.lastError() + u("）")
                                          : u("中心数据库修改黑名单失败（") + c.lastError() + u("）");
            } else {
                job->sent = true;
                // The central list as it now stands since this desk's mark: this change and any
                // other desk's before it, applied here in order.
                job->changes = ChangesAfter(c, mark, 100000);
            }
        }
        job->done = true;
    });
    QElapsedTimer waited;
    waited.start();
    bool cancelled = false, gaveUp = false;
    while (!job->done) {
        if (!cancelled && !gaveUp && goOn && !goOn()) cancelled = job->abort = true;
        if (!cancelled && !gaveUp && waited.elapsed() > giveUpMs) gaveUp = job->abort = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(goOn ? 20 : 5));
    }
    worker.join();
    if (!job->sent) {
        // Stopped before the central commit: nothing changed anywhere.
        if (!cancelled) *error = gaveUp ? CentralHungText() : job->error;
        return false;
    }
    // Taken centrally: an abort that came after the commit changes nothing of that; without the
    // central list's rows (the answer lost) the next pull brings them.
    if (!commitLocal(job->changes.ok() ? &job->changes : nullptr)) return false;
    WakeCentralSync(); // the audit line goes up at once
    return true;
}

bool CentralDesk::localFail(QString* error) {
    if (error) *error = DbFailureText(m_local.lastError());
    return false;
}

bool CentralDesk::centralFail(QString* error) {
    if (error) *error = m_central.lastError();
    m_central.rollback();
    return false;
}

bool ResetCentralLink(DbConnection& db, QString* error) {
    DbConnection::Transaction t(db);
    DbQuery q(db);
    q.setSql(QStringLiteral("select coalesce(central_id,'') from sync_state"));
    if (!t.ok() || !q.open() || q.rowCount() != 1) {
        if (error) *error = DbFailureText(q.lastError().isEmpty() ? db.lastError() : q.lastError());
        return false;
    }
    const QString was = q.value(0, 0).toString();
    q.setSql(QStringLiteral("update sync_state set central_id=''"));
    if (!q.exec() || !WriteAudit(db, AuditAction::CentralReset, 0, {}, u("原中心标识：%1").arg(was), error) ||
        !t.commit()) {
        if (error && error->isEmpty()) *error = DbFailureText(q.lastError().isEmpty() ? db.lastError() : q.lastError());
        return false;
    }
    return true;
}

QString CentralIdMismatchText() {
    return u("中心数据库标识不符，已停止同步");
}

bool CentralDesk::Begin(QString* error) {
    PgResult meta = m_central.exec("SELECT id, schema_version FROM central_meta");
    if (!meta.ok() || meta.rows() != 1) {
        if (error)
            *error = meta.state() == QLatin1String("42P01")
                         ? QStringLiteral("the central database is not set up (tessaro-central init)")
                         : m_central.lastError();
        return false;
    }
    const qint64 version = meta.number(0, 1);
    m_refused = false;
    if (version != kCentralSchemaVersion) {
        m_refused = true;
        if (error)
            *error = version > kCentralSchemaVersion
                         ? u("中心数据库版本较新（%1），本程序需要更新，已停止同步").arg(version)
                         : u("中心数据库版本较旧（%1），请在中心运行 tessaro-central upgrade").arg(version);
        return false;
    }
    const QString centralId = meta.text(0, 0);
    DbQuery state(m_local);
    state.setSql(QStringLiteral("select source, central_id from sync_state"));
    if (!state.open() || state.rowCount() != 1) {
        if (error) *error = state.lastError().isEmpty() ? QStringLiteral("no sync_state row") : DbFailureText(state.lastError());
        return false;
    }
    m_source = state.value(0, 0).toString();
    const QString pinned = state.value(0, 1).toString();
    // The desk keeps to the central database of its first contact: another one (a server put in
    // its place, a database made again) gets nothing and changes nothing here until an
    // administrator resets the desk's link.
    if (!pinned.isEmpty() && pinned != centralId) {
        m_refused = true;
        if (error) *error = CentralIdMismatchText();
        return false;
    }
    if (pinned.isEmpty()) {
        // First contact: the entries of this desk's list that the central list never had go up
        // (a desk without the right keeps them to itself), then everything is sent and pulled
        // from the start.
        std::vector<BlacklistRow> local;
        DbQuery all(m_local);
        all.setSql(QStringLiteral("select %1 from blackIdcardInfo b").arg(QLatin1String(kEntryColumns)));
        if (!all.forEachRow([&](const DbQuery& row) { local.push_back(EntryOf(row, 0)); }))
            return localFail(error);
        std::vector<BlacklistRow> missing;
        for (size_t first = 0; first < local.size(); first += kBlacklistBatch) {
            const size_t last = qMin(local.size(), first + kBlacklistBatch);
            PgArray ids;
            for (size_t k = first; k < last; ++k) ids.text(local[k].id.toUpper());
            PgParams p;
            p.array(ids);
            PgResult known = m_central.exec("SELECT idcardno FROM blacklist WHERE idcardno = ANY($1::text[])", p);
            if (!known.ok()) return centralFail(error);
            QSet<QString> there;
            for (int r = 0; r < known.rows(); ++r) there.insert(known.text(r, 0));
            for (size_t k = first; k < last; ++k)
                if (!there.contains(local[k].id.toUpper())) missing.push_back(std::move(local[k]));
        }
        if (!missing.empty() &&
            !SendBlacklist(m_central, AuditAction::BlacklistImport, missing, {}, u("首次连接上传本机黑名单")) &&
            !NoRight(m_central))
            return centralFail(error);
        DbQuery reset(m_local);
        reset.setSql(QStringLiteral("update sync_state set central_id=:p1,pushed_read=0,pushed_ack='',pushed_ack_serial=0,"
                                    "pushed_audit=0,blacklist_version=0"));
        reset.setParam(0, centralId);
        if (!reset.exec()) {
            if (error) *error = DbFailureText(reset.lastError());
            return false;
        }
    }
    if (!m_central.run(QStringLiteral("LISTEN %1").arg(QLatin1String(kBlacklistChannel)))) return centralFail(error);
    return true;
}

bool CentralDesk::Pull(QString* error, int* applied, int batch) {
    if (applied) *applied = 0;
    for (;;) {
        DbQuery mark(m_local);
        mark.setSql(QStringLiteral("select blacklist_version from sync_state"));
        if (!mark.open() || mark.rowCount() != 1) return localFail(error);
        PgResult changes = ChangesAfter(m_central, mark.value(0, 0).toLongLong(), batch);
        if (!changes.ok()) return centralFail(error);
        if (changes.rows() == 0) return true;
        DbConnection::Transaction t(m_local);
        if (!t.ok()) return localFail(error);
        if (!ApplyChanges(m_local, changes, error)) return false;
        if (!t.commit()) return localFail(error);
        if (applied) *applied += changes.rows();
        if (changes.rows() < batch) return true;
    }
}

bool CentralDesk::Hung() const {
    return m_central.timedOut();
}

namespace {

/// A local column's value into an array: NULL stays NULL.
void addColumn(PgArray& a, const DbQuery& q, int column) {
    const QVariant v = q.current(column);
    if (v.isNull())
        a.null();
    else if (v.typeId() == QMetaType::QByteArray)
        a.bytes(v.toByteArray());
    else
        a.utf8(q.currentRaw(column));
}

} // namespace

bool CentralDesk::Push(QString* error, int* sent, int batch) {
    if (sent) *sent = 0;
    DbQuery mark(m_local);
    mark.setSql(QStringLiteral("select pushed_read, pushed_audit, pushed_ack, pushed_ack_serial from sync_state"));
    if (!mark.open() || mark.rowCount() != 1) return localFail(error);
    qint64 lastRead = mark.value(0, 0).toLongLong(), lastAudit = mark.value(0, 1).toLongLong();
    QString lastAck = mark.value(0, 2).toString();
    qint64 lastAckSerial = mark.value(0, 3).toLongLong();

    // The reads after the mark, one array per column, and each holder's latest read among them.
    PgArray readIds, readCards, readTimes, readAlerts, readDetails, readAcks;
    QStringList readHolders;
    QHash<QString, QString> seen;
    int readCount = 0;
    DbQuery q(m_local);
    q.setSql(QStringLiteral("select w.serialno, w.idcardno, w.readtime, coalesce(a.alerts,0), a.detail, a.acknowledged "
                            "from idcardwater w left join read_alerts a on a.serialno=w.serialno where w.serialno>:p1 "
                            "order by w.serialno limit :p2"));
    q.setParams({lastRead, batch});
    qint64 newLastRead = lastRead;
    if (!q.forEachRow([&](const DbQuery& row) {
            newLastRead = row.currentInt(0);
            const QString time = ServerTime(row.currentRaw(2));
            const QString id = QString::fromUtf8(row.currentRaw(1)).toUpper();
            readIds.number(newLastRead);
            readCards.text(id);
            readTimes.text(time);
            readAlerts.number(row.currentInt(3));
            addColumn(readDetails, row, 4);
            if (row.current(5).isNull())
                readAcks.null();
            else
                readAcks.text(ServerTime(row.currentRaw(5)));
            readHolders << id;
            if (seen.value(id) < time) seen.insert(id, time);
            ++readCount;
        }))
        return localFail(error);

    PgArray auditIds, auditAts, auditUsers, auditActions, auditRows, auditNumbers, auditDetails;
    int auditCount = 0;
    qint64 newLastAudit = lastAudit;
    q.setSql(QStringLiteral("select id, at, os_user, action, rows, ids, detail from auditlog where id>:p1 order by id limit :p2"));
    q.setParams({lastAudit, batch});
    if (!q.forEachRow([&](const DbQuery& row) {
            newLastAudit = row.currentInt(0);
            auditIds.number(newLastAudit);
            auditAts.text(ServerTime(row.currentRaw(1)));
            addColumn(auditUsers, row, 2);
            addColumn(auditActions, row, 3);
            addColumn(auditRows, row, 4);
            addColumn(auditNumbers, row, 5);
            addColumn(auditDetails, row, 6);
            ++auditCount;
        }))
        return localFail(error);
    // Alerts acknowledged after their reads were sent, in the order of their time (a read sent
    // with this batch or later carries its acknowledgement itself).
    struct Ack {
        qint64 serial;
        QString time;
    };
    std::vector<Ack> acks;
    q.setSql(QStringLiteral("select serialno, acknowledged from read_alerts where acknowledged is not null and "
                            "(acknowledged,serialno)>(:p1,:p2) and serialno<=:p3 order by acknowledged,serialno "
                            "limit :p4"));
    q.setParams({lastAck, lastAckSerial, lastRead, batch});
    if (!q.forEachRow([&](const DbQuery& row) {
            acks.push_back({row.currentInt(0), QString::fromUtf8(row.currentRaw(1))});
        }))
        return localFail(error);
    if (readCount == 0 && auditCount == 0 && acks.empty()) return true;

    // The holders of these reads as this desk has them now, with their photos' digests: every read
    // names the photo version it was sent with.
    struct Holder {
        QVariant values[9]; // name, sex, nation, born, address, grantdept, validity from and to
        QByteArray photo, digest;
    };
    QHash<QString, Holder> holders;
    q.setSql(QStringLiteral("select idcardno,name,sex,nation_no,born,address,grantdept,usefulLifeBegin,usefulLifeEnd,photo "
                            "from idcardinfo where idcardno=:p1"));
    for (const QString& id : seen.keys()) {
        q.setParam(0, id);
        if (!q.forEachRow([&](const DbQuery& row) {
                Holder h;
                for (int c = 1; c <= 8; ++c) h.values[c - 1] = row.current(c);
                // A nation code that is not a small number (a broken card's) goes as none.
                const QVariant nation = h.values[2];
                if (nation.typeId() != QMetaType::LongLong || nation.toLongLong() < -32768 || nation.toLongLong() > 32767)
                    h.values[2] = QVariant();
                h.photo = row.current(9).toByteArray();
                if (!h.photo.isEmpty()) h.digest = QCryptographicHash::hash(h.photo, QCryptographicHash::Md5).toHex();
                holders.insert(id, h);
            }))
            return localFail(error);
    }
    PgArray readDigests;
    for (const QString& id : readHolders) {
        const auto h = holders.constFind(id);
        if (h == holders.constEnd() || h->digest.isEmpty())
            readDigests.null();
        else
            readDigests.utf8(h->digest);
    }
    // Of them, those the central copy has older data of (or none); a photo it has goes without
    // its bytes.
    QHash<QString, QPair<QString, QByteArray>> central; // seen at, photo digest
    if (!holders.isEmpty()) {
        PgArray ids;
        for (auto h = holders.constBegin(); h != holders.constEnd(); ++h) ids.text(h.key());
        PgParams p;
        p.array(ids);
        PgResult known = m_central.exec(
            "SELECT idcardno, coalesce(to_char(seen_at, 'YYYY-MM-DD HH24:MI:SS'), ''), coalesce(photo_digest, '') "
            "FROM holders WHERE idcardno = ANY($1::text[])",
            p);
        if (!known.ok()) return centralFail(error);
        for (int r = 0; r < known.rows(); ++r) central.insert(known.text(r, 0), {known.text(r, 1), known.raw(r, 2)});
    }
    PgArray hCards, hColumns[8], hPhotos, hDigests, hSeen;
    int holderCount = 0;
    for (auto h = holders.constBegin(); h != holders.constEnd(); ++h) {
        const auto there = central.constFind(h.key());
        if (there != central.constEnd() && there->first >= seen.value(h.key())) continue;
        hCards.text(h.key());
        for (int c = 0; c < 8; ++c) {
            if (h->values[c].isNull())
                hColumns[c].null();
            else
                hColumns[c].text(h->values[c].toString());
        }
        const bool photoThere = there != central.constEnd() && there->second == h->digest;
        if (h->photo.isEmpty() || photoThere)
            hPhotos.null();
        else
            hPhotos.bytes(h->photo);
        if (h->digest.isEmpty())
            hDigests.null();
        else
            hDigests.utf8(h->digest);
        hSeen.text(seen.value(h.key()));
        ++holderCount;
    }

    if (!m_central.begin()) return centralFail(error);
    if (holderCount > 0) {
        PgParams p;
        p.array(hCards);
        for (const PgArray& a : hColumns) p.array(a);
        p.array(hPhotos).array(hDigests).array(hSeen);
        if (!m_central
                 .exec("SELECT tessaro_put_holders($1::text[],$2::text[],$3::text[],$4::smallint[],$5::text[],"
                       "$6::text[],$7::text[],$8::text[],$9::text[],$10::bytea[],$11::text[],$12::timestamp[])",
                       p)
                 .ok())
            return centralFail(error);
    }
    if (readCount > 0) {
        PgParams p;
        p.text(m_source).array(readIds).array(readCards).array(readTimes).array(readAlerts).array(readDetails);
        p.array(readAcks).array(readDigests);
        if (!m_central
                 .exec("SELECT tessaro_push_reads($1,$2::bigint[],$3::text[],$4::timestamp[],$5::integer[],$6::text[],"
                       "$7::timestamp[],$8::text[])",
                       p)
                 .ok())
            return centralFail(error);
    }
    if (auditCount > 0) {
        PgParams p;
        p.text(m_source).array(auditIds).array(auditAts).array(auditUsers).array(auditActions).array(auditRows);
        p.array(auditNumbers).array(auditDetails);
        if (!m_central
                 .exec("SELECT tessaro_push_audit($1,$2::bigint[],$3::timestamp[],$4::text[],$5::text[],"
                       "$6::integer[],$7::text[],$8::text[])",
                       p)
                 .ok())
            return centralFail(error);
    }
    for (const Ack& a : acks) {
        PgParams p;
        p.text(m_source).number(a.serial).text(ServerTime(a.time.toUtf8()));
        if (!m_central.exec("SELECT tessaro_acknowledge($1, $2, $3::timestamp)", p).ok()) return centralFail(error);
    }
    if (!m_central.commit()) return centralFail(error);
    if (!acks.empty()) {
        lastAck = acks.back().time;
        lastAckSerial = acks.back().serial;
    }
    // Sent: a crash before the marks move sends the same rows again, which the keys turn away
    // (and an acknowledgement again sets the same time).
    DbQuery move(m_local);
    move.setSql(QStringLiteral("update sync_state set pushed_read=:p1, pushed_audit=:p2, pushed_ack=:p3, "
                               "pushed_ack_serial=:p4"));
    move.setParams({newLastRead, newLastAudit, lastAck, lastAckSerial});
    if (!move.exec()) {
        if (error) *error = DbFailureText(move.lastError());
        return false;
    }
    if (sent) *sent = readCount + auditCount + int(acks.size());
    return true;
}

bool CentralDesk::Pending(qint64* count, QString* error) {
    DbQuery q(m_local);
    q.setSql(QStringLiteral("select count(*) from idcardwater where serialno>(select pushed_read from sync_state)"));
    if (!q.open() || q.rowCount() != 1) return localFail(error);
    *count = q.value(0, 0).toLongLong();
    return true;
}

bool CentralDesk::Contact(qint64 pending, QString* error) {
    PgParams p;
    p.number(pending);
    if (!m_central.exec("SELECT tessaro_contact($1)", p).ok()) return centralFail(error);
    return true;
}
