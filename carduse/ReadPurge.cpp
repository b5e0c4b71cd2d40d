/*
 * Purges reads older than a cutoff in batches. Start counts what will go, and each Step deletes up
 * to a given number of reads in one transaction, along with every holder left with no read and no
 * blacklist entry. Those holders' numbers and names are first copied into purge_files. RemoveFiles
 * later deletes the listed photo and fingerprint files and forgets each entry, so an interrupted
 * purge leaves its list for the next run.
 */
#include "ReadPurge.h"

#include "CardDisplay.h"
#include "Db.h"
#include "U_Global.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>

#include <vector>

struct ReadPurge::Statements {
    explicit Statements(DbConnection& db)
        : batch(db), drop(db), alone(db), keep(db), holder(db) {
        // A read not sent to the central server yet (when :p2) stays past its retention.
        batch.setSql(QStringLiteral("select serialno,idcardno from idcardwater where readtime<>'' and readtime<:p1 "
                                    "and (:p2=0 or serialno<=(select pushed_read from sync_state)) "
                                    "order by readtime limit :p3"));
        drop.setSql(QStringLiteral("delete from idcardwater where serialno=:p1"));
        // Yields 1 only when the number has no read left and no blacklist entry; both parameters
        // get the same number.
        alone.setSql(QStringLiteral("select not exists(select 1 from idcardwater where idcardno=:p1) and not "
                                    "exists(select 1 from blackIdcardInfo where idcardno=:p2)"));
        keep.setSql(QStringLiteral("insert or ignore into purge_files(idcardno,name) select idcardno,name from "
                                   "idcardinfo where idcardno=:p1"));
        holder.setSql(QStringLiteral("delete from idcardinfo where idcardno=:p1"));
    }
    DbQuery batch, drop, alone, keep, holder;
};

ReadPurge::ReadPurge(DbConnection& db, int keepDays, const QDate& today, bool keepUnsent)
    : m_db(db), m_cutoff(Cutoff(keepDays, today)), m_keepUnsent(keepUnsent), m_q(std::make_unique<Statements>(db)) {}

ReadPurge::~ReadPurge() = default;

// The result is compared as text with readtime. keepDays 0 gives midnight today, so only reads
// before today go; keepDays 7 keeps today and the seven days before it.
QString ReadPurge::Cutoff(int keepDays, const QDate& today) {
    return today.addDays(-keepDays).toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00");
}

bool ReadPurge::Start(QString* error) {
    DbQuery count(m_db);
    // The second column counts reads past the cutoff that are not yet pushed, but only when
    // keepUnsent is set. For example, 120 past the cutoff with 20 unpushed gives m_heldBack 20 and
    // m_total 100.
    count.setSql(QStringLiteral("select count(*), coalesce(sum(:p1<>0 and serialno>(select pushed_read from "
                                "sync_state)),0) from idcardwater where readtime<>'' and readtime<:p2"));
    count.setParams({int(m_keepUnsent), m_cutoff});
    if (!count.open()) {
        if (error) *error = count.lastError();
        return false;
    }
    m_heldBack = count.value(0, 1).toInt();
    m_total = count.value(0, 0).toInt() - m_heldBack;
    m_done = m_total == 0;
    return true;
}

bool ReadPurge::Step(int reads, QString* error) {
    if (m_done) return true;
    // Every delete of the batch runs in this transaction, and an early return leaves it
    // uncommitted, so the batch is undone.
    DbConnection::Transaction t(m_db);
    auto fail = [&](const DbQuery& q) {
        if (error) *error = !q.lastError().isEmpty() ? q.lastError() : m_db.lastError();
        return false;
    };
    if (!t.ok()) {
        if (error) *error = m_db.lastError();
        return false;
    }
    std::vector<qint64> serials;
    QStringList ids;
    m_q->batch.setParams({m_cutoff, int(m_keepUnsent), reads});
    if (!m_q->batch.forEachRow([&](const DbQuery& r) {
            serials.push_back(r.currentInt(0));
            ids << QString::fromUtf8(r.currentRaw(1));
        }))
        return fail(m_q->batch);
    for (qint64 s : serials) {
        m_q->drop.setParam(0, s);
        if (!m_q->drop.exec()) return fail(m_q->drop);
    }
    // The holders of these reads that have none left and are not listed go, their files noted.
    int holders = 0;
    for (const QString& id : QSet<QString>(ids.begin(), ids.end())) {
        m_q->alone.setParams({id, id});
        if (!m_q->alone.open()) return fail(m_q->alone);
        const bool alone = m_q->alone.value(0, 0).toInt() != 0;
        m_q->alone.close();
        if (!alone) continue;
        // The number and name go into purge_files before the holder row is deleted, in the same
        // transaction, so RemoveFiles can still build the file names after the commit.
        m_q->keep.setParam(0, id);
        m_q->holder.setParam(0, id);
        if (!m_q->keep.exec()) return fail(m_q->keep);
        if (!m_q->holder.exec()) return fail(m_q->holder);
        holders += int(m_q->holder.rowsAffected());
    }
    if (!t.commit()) {
        if (error) *error = m_db.lastError();
        return false;
    }
    m_purged += int(serials.size());
    m_holders += holders;
    // A short batch means nothing is left: asking for 50 and getting 30 ends the purge, while a
    // full 50 needs one more Step, which may find none.
    m_done = int(serials.size()) < reads;
    return true;
}

// Nothing here runs in a transaction. Each entry is forgotten only after its files were tried, and
// a failure leaves the remaining entries listed for a later call.
int ReadPurge::RemoveFiles(QString* error) {
    DbQuery list(m_db);
    list.setSql(QStringLiteral("select idcardno,name from purge_files"));
    if (!list.open()) {
        if (error) *error = list.lastError();
        return -1;
    }
    if (list.rowCount() == 0) return 0;
    // The finger folder's files by the ID number they start with (with or without "ls").
    QHash<QString, QStringList> fingerFiles;
    const QString folder = FingerDir;
    for (const QString& f : QDir(folder).entryList(QDir::Files)) {
        const int open = int(f.indexOf(QLatin1Char('(')));
        if (open > 0) fingerFiles[f.left(open)] << folder + f;
    }
    int removed = 0;
    DbQuery forget(m_db);
    forget.setSql(QStringLiteral("delete from purge_files where idcardno=:p1"));
    for (int r = 0; r < list.rowCount(); ++r) {
        const QString id = list.value(r, 0).toString();
        const QString name = list.value(r, 1).toString().trimmed();
        QStringList files;
        // The saved photo under every naming and format the settings have.
        TSysPara para = SysPara;
        para.is_PhotoSave = 1;
        for (int bmp : {0, 1})
            for (int named : {0, 1}) {
                para.is_Bmp = quint8(bmp);
                para.is_idandname = quint8(named);
                files << PhotoSavePath(para, id, name);
            }
        for (const QString& prefix : {QString(), QStringLiteral("ls")}) {
            const QString base = FingerFileBase(prefix, id, QString());
            // Drops the folder prefix and the base's last character, so the key matches the
            // file-name part before '('.
            files << fingerFiles.value(base.mid(folder.size(), base.size() - folder.size() - 1));
        }
        for (const QString& f : files)
            if (QFile::remove(f)) ++removed;
        forget.setParam(0, id);
        if (!forget.exec()) {
            if (error) *error = forget.lastError();
            return -1;
        }
    }
    return removed;
}
