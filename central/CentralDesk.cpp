#include "CentralDesk.h"

#include "BlacklistRules.h"
#include "CentralSchema.h"
#include "Db.h"
#include "FailureText.h"
#include "Pg.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>

#include <vector>

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

QByteArray g_server;

/// One blacklist entry as a desk sends it.
struct Entry {
    PgParams values; // idcardno, name, settime, reserve, reason, enddate
    QString id;
};

/// A column of the row a DbQuery visits as a parameter: NULL stays NULL, a blob goes as bytes.
void addColumn(PgParams& p, const DbQuery& q, int column) {
    const QVariant v = q.current(column);
    if (v.isNull())
        p.null();
    else if (v.typeId() == QMetaType::QByteArray)
        p.bytes(v.toByteArray());
    else {
        const QByteArray raw = q.currentRaw(column); // the engine's buffer, gone at the next step
        p.utf8(QByteArray(raw.constData(), raw.size()));
    }
}

/// "($1,$2,...,$k),($k+1,...)" for `rows` rows of `columns` parameters, each row wrapped as
/// `row` says ("%1" is the row's parameter list).
QString valuesList(int rows, int columns, const QString& row = QStringLiteral("(%1)")) {
    QStringList all;
    int n = 0;
    for (int r = 0; r < rows; ++r) {
        QStringList one;
        for (int c = 0; c < columns; ++c) one << QStringLiteral("$%1").arg(++n);
        all << row.arg(one.join(QLatin1Char(',')));
    }
    return all.join(QLatin1Char(','));
}

constexpr int kChunk = 500;

/// A stored time as the server takes it: "0001-01-01 00:00:00" for one that is not a time, so that
/// a broken row cannot hold up every push after it.
QString ServerTime(const QByteArray& stored) {
    static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
    const QString time = QString::fromUtf8(stored);
    return shape.match(time).hasMatch() && QDateTime::fromString(time, QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid()
               ? time
               : QStringLiteral("0001-01-01 00:00:00");
}

/// Sends entries and deletions in one central transaction with the blacklist locked, so versions
/// commit in order, and announces the change. The server's SQLSTATE of a failure in `state`.
bool SendBlacklist(PgConnection& c, const std::vector<Entry>& entries, const QStringList& gone,
                   const std::function<bool()>& goOn = {}) {
    const auto stop = [&] {
        if (!goOn || goOn()) return false;
        c.rollback();
        return true;
    };
    if (!c.begin() || !c.run("LOCK TABLE blacklist IN SHARE ROW EXCLUSIVE MODE")) {
        c.rollback();
        return false;
    }
    for (size_t first = 0; first < entries.size(); first += kChunk) {
        const int n = int(qMin(entries.size() - first, size_t(kChunk)));
        PgParams p;
        for (int k = 0; k < n; ++k) p.append(entries[first + size_t(k)].values, 0, 6);
        const QString sql =
            QStringLiteral("INSERT INTO blacklist(idcardno,name,settime,reserve,reason,enddate,deleted,version) "
                           "SELECT upper(v.i),v.n,v.s,v.r,v.re,v.e,false,nextval('blacklist_version') FROM (VALUES %1) "
                           "AS v(i,n,s,r,re,e) ON CONFLICT (idcardno) DO UPDATE SET name=excluded.name,"
                           "settime=excluded.settime,reserve=excluded.reserve,reason=excluded.reason,"
                           "enddate=excluded.enddate,deleted=false,version=excluded.version,"
                           "changed_by=session_user,changed_at=now()")
                .arg(valuesList(n, 6));
        if (!c.exec(sql.toUtf8().constData(), p).ok()) {
            c.rollback();
            return false;
        }
        if (stop()) return false;
    }
    for (int first = 0; first < gone.size(); first += kChunk) {
        const int n = qMin(int(gone.size()) - first, kChunk);
        PgParams p;
        for (int k = 0; k < n; ++k) p.text(gone.at(first + k).toUpper());
        const QString sql = QStringLiteral("UPDATE blacklist SET deleted=true,version=nextval('blacklist_version'),"
                                           "changed_by=session_user,changed_at=now() "
                                           "WHERE NOT deleted AND idcardno IN (%1)")
                                .arg(valuesList(n, 1, QStringLiteral("%1")));
        if (!c.exec(sql.toUtf8().constData(), p).ok()) {
            c.rollback();
            return false;
        }
        if (stop()) return false;
    }
    if (!c.run(QStringLiteral("NOTIFY %1").arg(QLatin1String(kBlacklistChannel))) || !c.commit()) {
        c.rollback();
        return false;
    }
    return true;
}

/// The entry a blacklist row of the local database (IdCardNo, Name, setTime, reserve, reason,
/// endDate from column `first` on) makes.
Entry EntryOf(const DbQuery& q, int first) {
    Entry e;
    e.id = q.current(first).toString();
    for (int i = 0; i < 6; ++i) addColumn(e.values, q, first + i);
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
    // A server that does not answer must not hold a desk's worker or window for long.
    return WithConnectionOption(WithConnectionOption(given, "connect_timeout", "5"), "application_name", "Tessaro");
}

void SetCentralServer(const QByteArray& conninfo) {
    g_server = conninfo;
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

bool WatchBlacklistChanges(DbConnection& db, QString* error) {
    // The number of every entry this connection adds, changes or deletes; the worker's own
    // connection, which applies the central changes, has none of this.
    const bool ok = db.execScript(QStringLiteral(
        "CREATE TEMP TABLE IF NOT EXISTS blacklist_outbox(idcardno TEXT PRIMARY KEY COLLATE NOCASE) WITHOUT ROWID;"
        "CREATE TEMP TRIGGER IF NOT EXISTS blacklist_outbox_insert AFTER INSERT ON main.blackIdcardInfo BEGIN "
        "INSERT OR IGNORE INTO blacklist_outbox VALUES (NEW.IdCardNo); END;"
        "CREATE TEMP TRIGGER IF NOT EXISTS blacklist_outbox_update AFTER UPDATE ON main.blackIdcardInfo BEGIN "
        "INSERT OR IGNORE INTO blacklist_outbox VALUES (OLD.IdCardNo); "
        "INSERT OR IGNORE INTO blacklist_outbox VALUES (NEW.IdCardNo); END;"
        "CREATE TEMP TRIGGER IF NOT EXISTS blacklist_outbox_delete AFTER DELETE ON main.blackIdcardInfo BEGIN "
        "INSERT OR IGNORE INTO blacklist_outbox VALUES (OLD.IdCardNo); END;"));
    if (!ok && error) *error = db.lastError();
    return ok;
}

bool PublishBlacklist(DbConnection& db, QString* error, const std::function<bool()>& goOn) {
    if (g_server.isEmpty()) return true;
    std::vector<Entry> entries;
    QStringList gone;
    DbQuery q(db);
    q.setSql(QStringLiteral("select o.idcardno,%1 from temp.blacklist_outbox o "
                            "left join main.blackIdcardInfo b on b.IdCardNo=o.idcardno")
                 .arg(QLatin1String(kEntryColumns)));
    const bool read = q.forEachRow([&](const DbQuery& row) {
        if (row.current(1).isNull())
            gone << row.current(0).toString();
        else
            entries.push_back(EntryOf(row, 1));
    });
    if (!read) {
        *error = DbFailureText(q.lastError());
        return false;
    }
    if (entries.empty() && gone.isEmpty()) return true;
    // One connection of the window kept open; a server restarted since is met again once.
    static PgConnection link;
    bool sent = false, cancelled = false;
    const std::function<bool()> asked = [&] { return !(cancelled = goOn && !goOn()); };
    for (int attempt = 0; attempt < 2 && !sent && !cancelled; ++attempt) {
        if (!link.isOpen() && !link.open(g_server)) break;
        sent = SendBlacklist(link, entries, gone, asked);
        if (!sent && link.isOpen()) break;
    }
    if (cancelled) {
        error->clear();
        return false;
    }
    if (!sent) {
        *error = !link.isOpen() ? CentralUnreachableText() + u("（") + link.lastError() + u("）")
                 : NoRight(link) ? CentralNoRightText() + u("（") + link.lastError() + u("）")
                                 : u("中心数据库修改黑名单失败（") + link.lastError() + u("）");
        return false;
    }
    DbQuery clear(db);
    clear.setSql(QStringLiteral("delete from temp.blacklist_outbox"));
    if (!clear.exec()) {
        *error = DbFailureText(clear.lastError());
        return false;
    }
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

bool CentralDesk::Begin(QString* error) {
    PgResult meta = m_central.exec("SELECT id, schema_version FROM central_meta");
    if (!meta.ok() || meta.rows() != 1) {
        if (error)
            *error = meta.state() == QLatin1String("42P01")
                         ? QStringLiteral("the central database is not set up (tessaro-central init)")
                         : m_central.lastError();
        return false;
    }
    if (meta.number(0, 1) > kCentralSchemaVersion) {
        if (error) *error = QStringLiteral("the central database is of a newer version than this program");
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
    if (state.value(0, 1).toString() != centralId) {
        // First contact: the entries of this desk's list that the central list never had go up
        // (a desk without the right keeps them to itself), then everything is sent and pulled
        // from the start.
        std::vector<Entry> local;
        DbQuery all(m_local);
        all.setSql(QStringLiteral("select %1 from blackIdcardInfo b").arg(QLatin1String(kEntryColumns)));
        if (!all.forEachRow([&](const DbQuery& row) { local.push_back(EntryOf(row, 0)); }))
            return localFail(error);
        std::vector<Entry> missing;
        for (size_t first = 0; first < local.size(); first += kChunk) {
            const int n = int(qMin(local.size() - first, size_t(kChunk)));
            PgParams p;
            for (int k = 0; k < n; ++k) p.text(local[first + size_t(k)].id.toUpper());
            const QString sql = QStringLiteral("SELECT idcardno FROM blacklist WHERE idcardno IN (%1)")
                                    .arg(valuesList(n, 1, QStringLiteral("%1")));
            PgResult known = m_central.exec(sql.toUtf8().constData(), p);
            if (!known.ok()) return centralFail(error);
            QSet<QString> there;
            for (int r = 0; r < known.rows(); ++r) there.insert(known.text(r, 0));
            for (int k = 0; k < n; ++k)
                if (!there.contains(local[first + size_t(k)].id.toUpper())) missing.push_back(std::move(local[first + size_t(k)]));
        }
        if (!missing.empty() && !SendBlacklist(m_central, missing, {}) && !NoRight(m_central))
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
        PgParams p;
        p.number(mark.value(0, 0).toLongLong()).number(batch);
        PgResult changes = m_central.exec("SELECT idcardno,name,settime,reserve,reason,enddate,deleted,version "
                                          "FROM blacklist WHERE version > $1 ORDER BY version LIMIT $2",
                                          p);
        if (!changes.ok()) return centralFail(error);
        if (changes.rows() == 0) return true;
        DbConnection::Transaction t(m_local);
        if (!t.ok()) return localFail(error);
        DbQuery put(m_local), drop(m_local), version(m_local);
        HolderFlag flag(m_local);
        put.setSql(QStringLiteral(
            "insert into blackIdcardInfo(IdCardNo,Name,setTime,reserve,reason,endDate) values(:p1,:p2,:p3,:p4,:p5,:p6) "
            "on conflict(IdCardNo) do update set Name=excluded.Name,setTime=excluded.setTime,reserve=excluded.reserve,"
            "reason=excluded.reason,endDate=excluded.endDate"));
        drop.setSql(QStringLiteral("delete from blackIdcardInfo where IdCardNo=:p1"));
        version.setSql(QStringLiteral("update sync_state set blacklist_version=:p1"));
        auto value = [&](int r, int c) { return changes.isNull(r, c) ? QVariant() : QVariant(changes.text(r, c)); };
        for (int r = 0; r < changes.rows(); ++r) {
            const QString id = changes.text(r, 0);
            const bool deleted = changes.text(r, 6) == QLatin1String("t");
            bool ok;
            if (deleted) {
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
        if (!version.exec() || !t.commit()) return localFail(error);
        if (applied) *applied += changes.rows();
        if (changes.rows() < batch) return true;
    }
}

bool CentralDesk::ensureMonths(const QStringList& times) {
    for (const QString& t : times) {
        const QString month = t.left(7);
        if (m_monthsMade.contains(month)) continue;
        PgParams p;
        p.text(month + QStringLiteral("-01"));
        if (!m_central.exec("SELECT tessaro_read_partition($1::date)", p).ok()) return false;
        m_monthsMade << month;
    }
    return true;
}

bool CentralDesk::Push(QString* error, int* sent, int batch) {
    if (sent) *sent = 0;
    DbQuery mark(m_local);
    mark.setSql(QStringLiteral("select pushed_read, pushed_audit, pushed_ack, pushed_ack_serial from sync_state"));
    if (!mark.open() || mark.rowCount() != 1) return localFail(error);
    qint64 lastRead = mark.value(0, 0).toLongLong(), lastAudit = mark.value(0, 1).toLongLong();
    QString lastAck = mark.value(0, 2).toString();
    qint64 lastAckSerial = mark.value(0, 3).toLongLong();

    PgParams reads;
    QStringList times, ids;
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
            reads.text(m_source).number(newLastRead).text(id).text(time).number(row.currentInt(3));
            addColumn(reads, row, 4);
            if (row.current(5).isNull())
                reads.null();
            else
                reads.text(ServerTime(row.currentRaw(5)));
            times << time;
            ids << id;
            ++readCount;
        }))
        return localFail(error);

    PgParams audit;
    int auditCount = 0;
    qint64 newLastAudit = lastAudit;
    q.setSql(QStringLiteral("select id, at, os_user, action, rows, ids, detail from auditlog where id>:p1 order by id limit :p2"));
    q.setParams({lastAudit, batch});
    if (!q.forEachRow([&](const DbQuery& row) {
            newLastAudit = row.currentInt(0);
            audit.text(m_source).number(newLastAudit).text(ServerTime(row.currentRaw(1)));
            for (int c = 2; c <= 6; ++c) addColumn(audit, row, c);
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

    if (!ensureMonths(times)) return centralFail(error);
    // The holders of these reads that the central database lacks.
    ids.removeDuplicates();
    QStringList missing;
    if (!ids.isEmpty()) {
        PgParams p;
        for (const QString& id : ids) p.text(id);
        const QString sql = QStringLiteral("SELECT idcardno FROM holders WHERE idcardno IN (%1)")
                                .arg(valuesList(int(ids.size()), 1, QStringLiteral("%1")));
        PgResult known = m_central.exec(sql.toUtf8().constData(), p);
        if (!known.ok()) return centralFail(error);
        QSet<QString> there;
        for (int r = 0; r < known.rows(); ++r) there.insert(known.text(r, 0));
        for (const QString& id : ids)
            if (!there.contains(id)) missing << id;
    }
    PgParams holders;
    int holderCount = 0;
    q.setSql(QStringLiteral("select idcardno,name,sex,nation_no,born,address,grantdept,usefulLifeBegin,usefulLifeEnd,photo "
                            "from idcardinfo where idcardno=:p1"));
    for (const QString& id : missing) {
        q.setParam(0, id);
        if (!q.forEachRow([&](const DbQuery& row) {
                holders.text(id);
                for (int c = 1; c <= 9; ++c) {
                    // A nation code that is not a small number (a broken card's) goes as none.
                    const QVariant v = row.current(c);
                    if (c == 3 && (v.typeId() != QMetaType::LongLong || v.toLongLong() < -32768 || v.toLongLong() > 32767))
                        holders.null();
                    else
                        addColumn(holders, row, c);
                }
                ++holderCount;
            }))
            return localFail(error);
    }

    if (!m_central.begin()) return centralFail(error);
    // Small statements: a holder's photo makes its row large.
    for (int first = 0; first < holderCount; first += 50) {
        const int n = qMin(holderCount - first, 50);
        PgParams p;
        p.append(holders, first * 10, n * 10);
        const QString sql = QStringLiteral("INSERT INTO holders(idcardno,name,sex,nation_no,born,address,grantdept,"
                                           "usefullifebegin,usefullifeend,photo) VALUES %1 ON CONFLICT DO NOTHING")
                                .arg(valuesList(n, 10));
        if (!m_central.exec(sql.toUtf8().constData(), p).ok()) return centralFail(error);
    }
    if (readCount > 0) {
        const QString sql = QStringLiteral("INSERT INTO reads(source,local_id,idcardno,readtime,alerts,detail,acknowledged) "
                                           "VALUES %1 ON CONFLICT DO NOTHING")
                                .arg(valuesList(readCount, 7));
        if (!m_central.exec(sql.toUtf8().constData(), reads).ok()) return centralFail(error);
    }
    if (auditCount > 0) {
        const QString sql = QStringLiteral("INSERT INTO audit(source,local_id,at,os_user,action,rows,ids,detail) VALUES %1 "
                                           "ON CONFLICT DO NOTHING")
                                .arg(valuesList(auditCount, 8));
        if (!m_central.exec(sql.toUtf8().constData(), audit).ok()) return centralFail(error);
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
