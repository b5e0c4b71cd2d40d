#include "BlacklistEditor.h"

#include "CentralDesk.h"
#include "Db.h"
#include "FailureText.h"
#include "IdNumber.h"
#include "Privacy.h"

#include <QDateTime>
#include <QSet>

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

QVariant orNull(const QString& v) {
    return v.isEmpty() ? QVariant() : QVariant(v);
}

QString entryDetail(const BlackEntry& e) {
    return u("姓名：%1；原因：%2；截止日期：%3").arg(e.name, e.reason, e.endDate);
}

// Adds entries with its statements prepared once: a number listed in either form is left as it
// is, an added one flags its holders.
class EntryInsert {
public:
    /// Every entry added is stamped with the time it was made at (formatted once: a date-time
    /// bound at each line cost an import of 100,000 lines a second).
    explicit EntryInsert(DbConnection& db)
        : m_insert(db), m_insertUnlessOther(db), m_flag(db),
          m_now(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))) {
        const QString insert =
            QStringLiteral("insert or ignore into blackIdcardInfo(idcardno,name,settime,reserve,reason,"
                           "endDate) ");
        m_insert.setSql(insert + QStringLiteral("values(:p1,:p2,:p3,:p4,:p5,:p6)"));
        m_insertUnlessOther.setSql(insert + QStringLiteral("select :p1,:p2,:p3,:p4,:p5,:p6 where not exists(select 1 "
                                                           "from blackIdcardInfo where IdCardNo=:p7)"));
        // An entry added flags the holders of both forms of its number: the list has it now.
        m_flag.setSql(QStringLiteral("update IdcardInfo set blackflag=:p1 where idcardno=:p2"));
    }
    /// 1 added, 0 listed already (in either form), -1 failed (the engine's text in `error`).
    int operator()(const BlackEntry& e, QString* error) {
        // Most numbers have no other form (a wrong check character, born in 2000 or later): the
        // plain statements then, as the bare engine would run them.
        const QString other = IdNumberOtherForm(e.idcardno);
        DbQuery& q = other.isEmpty() ? m_insert : m_insertUnlessOther;
        q.setParams({e.idcardno, e.name, m_now, orNull(e.reserve), orNull(e.reason), orNull(e.endDate), other});
        if (!q.exec()) {
            if (error) *error = q.lastError();
            return -1;
        }
        if (q.rowsAffected() == 0) return 0;
        for (const QString& id : {e.idcardno, other}) {
            if (id.isEmpty()) continue;
            m_flag.setParams({QString::fromUtf8("是"), id});
            if (!m_flag.exec()) {
                if (error) *error = m_flag.lastError();
                return -1;
            }
        }
        return 1;
    }

private:
    DbQuery m_insert, m_insertUnlessOther, m_flag;
    QString m_now;
};

} // namespace

BlacklistEditor::BlacklistEditor(DbConnection& db) : m_db(db) {}

BlacklistMatch BlacklistEditor::Find(const QString& id, QString* error) {
    return BlacklistLookup(m_db).Find(id, QDate::currentDate(), error);
}

bool BlacklistEditor::audit(const char* action, qint64 rows, const QStringList& ids, const QString& detail,
                            QString*, const QStringList& names) {
    m_audits.push_back({action, rows, ids, detail, names});
    return true;
}

bool BlacklistEditor::namesOf(const QStringList& ids, QStringList* allIds, QStringList* names, QString* error) {
    DbQuery q(m_db);
    const auto named = [&](const DbQuery& r) {
        const QString reason = r.current(2).toString();
        allIds->append(r.current(0).toString());
        names->append(r.current(1).toString() + (reason.isEmpty() ? QString() : u("（原因：%1）").arg(reason)));
    };
    const QString sql = QStringLiteral("select IdCardNo, Name, reason from blackIDcardInfo");
    bool ok = true;
    if (ids.isEmpty()) {
        q.setSql(sql + QStringLiteral(" order by IdCardNo"));
        ok = q.forEachRow(named);
    } else {
        q.setSql(sql + QStringLiteral(" where IdCardNo=:p1"));
        for (const QString& id : ids) {
            q.setParams({id});
            const qsizetype before = allIds->size();
            ok = ok && q.forEachRow(named);
            if (ok && allIds->size() == before) {
                allIds->append(id); // not listed: named by its holder row, if any
                names->append(QString());
            }
        }
    }
    if (!ok && error) *error = q.lastError();
    return ok;
}

bool BlacklistEditor::writeAudits(QString* error) {
    for (const Audit& a : m_audits)
        if (!WriteAudit(m_db, a.action, a.rows, a.ids, a.detail, error, a.names)) return false;
    return true;
}

BlacklistOutcome BlacklistEditor::change(const char* action,
                                         const std::function<Step(BlacklistOutcome&, QString*)>& body,
                                         const Progress& progress, int total) {
    BlacklistOutcome out;
    QString error;
    m_audits.clear();
    const bool central = CentralConfigured();
    BlacklistChange delta;
    {
        DbConnection::Transaction t(m_db);
        // The changes of this connection are what the central list is sent.
        if (!t.ok() || (central && !WatchBlacklistChanges(m_db, &error))) {
            out.kind = BlacklistOutcome::Failed;
            out.error = DbFailureText(error.isEmpty() ? m_db.lastError() : error);
            return out;
        }
        switch (body(out, &error)) {
        case Step::Ok:
            break;
        case Step::Stopped:
            return {BlacklistOutcome::Cancelled, {}, 0, 0, 0};
        case Step::Failed:
            return {BlacklistOutcome::Failed, DbFailureText(error), 0, 0, 0};
        }
        if (out.kind != BlacklistOutcome::Done) return out; // refused: rolled back, nothing was written
        if (progress && !progress(total)) return {BlacklistOutcome::Cancelled, {}, 0, 0, 0};
        if (!central) {
            if (!writeAudits(&error) || !t.commit())
                return {BlacklistOutcome::Failed, DbFailureText(error.isEmpty() ? m_db.lastError() : error), 0, 0, 0};
            return out;
        }
        // With a central list the change is made here only to learn what it comes to: it is
        // rolled back, so that no local transaction waits for the server (the reader stores on),
        // and comes back from the central list once that took it.
        if (!TakeBlacklistChange(m_db, &delta, &error)) return {BlacklistOutcome::Failed, error, 0, 0, 0};
    }
    if (!PublishBlacklist(
            m_db, action, delta, [this](QString* why) { return writeAudits(why); }, &error,
            progress ? std::function<bool()>([&] { return progress(total); }) : std::function<bool()>())) {
        // The central list did not take it (or the operator stopped the wait): nothing changed.
        if (error.isEmpty()) return {BlacklistOutcome::Cancelled, {}, 0, 0, 0};
        return {BlacklistOutcome::Failed, error, 0, 0, 0};
    }
    return out;
}

BlacklistEditor::Step BlacklistEditor::addOrRenew(const BlackEntry& e, bool renew, BlacklistOutcome& out,
                                                  QString* error) {
    const BlacklistMatch hit = BlacklistLookup(m_db).Find(e.idcardno, QDate::currentDate(), error);
    if (hit.listing == BlacklistListing::Failed) return Step::Failed;
    if (hit.listing == BlacklistListing::Current) {
        out.kind = BlacklistOutcome::AlreadyListed;
        return Step::Ok;
    }
    if ((hit.listing == BlacklistListing::Expired) != renew) {
        out.kind = renew ? BlacklistOutcome::Failed : BlacklistOutcome::Expired;
        if (renew) out.error = u("此身份证号不在黑名单中或已恢复有效，未做续期");
        return Step::Ok;
    }
    const QDateTime now = QDateTime::currentDateTime();
    if (renew) {
        // The entry keeps the number as the list holds it, in whichever form.
        DbQuery q(m_db);
        q.setSql(QStringLiteral("update blackIdcardInfo set name=:p1,settime=:p2,reason=:p3,endDate=:p4 "
                                "where IdCardNo=:p5"));
        q.setParams({e.name.isEmpty() ? hit.name : e.name, now, orNull(e.reason.isEmpty() ? hit.reason : e.reason),
                     orNull(e.endDate), hit.idcardno});
        if (!q.exec() || !HolderFlag(m_db).Update(hit.idcardno, error)) {
            if (error->isEmpty()) *error = q.lastError();
            return Step::Failed;
        }
        out.renewed = 1;
    } else if (EntryInsert(m_db)(e, error) <= 0) {
        if (error->isEmpty()) *error = QStringLiteral("not added");
        return Step::Failed;
    }
    out.changed = 1;
    return audit(renew ? AuditAction::BlacklistRenew : AuditAction::BlacklistAdd, 1, {e.idcardno}, entryDetail(e),
                 error)
               ? Step::Ok
               : Step::Failed;
}

BlacklistOutcome BlacklistEditor::Add(const BlackEntry& entry) {
    return change(AuditAction::BlacklistAdd,
                  [&](BlacklistOutcome& out, QString* error) { return addOrRenew(entry, false, out, error); }, {}, 1);
}

BlacklistOutcome BlacklistEditor::Renew(const BlackEntry& entry) {
    return change(AuditAction::BlacklistRenew,
                  [&](BlacklistOutcome& out, QString* error) { return addOrRenew(entry, true, out, error); }, {}, 1);
}

BlacklistOutcome BlacklistEditor::Edit(const BlackEntry& e) {
    return change(
        AuditAction::BlacklistEdit,
        [&](BlacklistOutcome& out, QString* error) {
            DbQuery q(m_db);
            q.setSql(
                QStringLiteral("update blackIdcardInfo set name=:p1,settime=:p2,reserve=:p3,reason=:p4,endDate=:p5 "
                               "where idcardno=:p6"));
            q.setParams(
                {e.name, QDateTime::currentDateTime(), e.reserve, orNull(e.reason), orNull(e.endDate), e.idcardno});
            if (!q.exec()) {
                *error = q.lastError();
                return Step::Failed;
            }
            if (q.rowsAffected() == 0) {
                *error = u("黑名单中没有身份证号为%1的记录").arg(e.idcardno);
                return Step::Failed;
            }
            out.changed = 1;
            return audit(AuditAction::BlacklistEdit, 1, {e.idcardno}, entryDetail(e), error) ? Step::Ok : Step::Failed;
        },
        {}, 1);
}

BlacklistOutcome BlacklistEditor::Remove(const QStringList& ids, const Progress& progress) {
    const int total = int(ids.size());
    return change(
        AuditAction::BlacklistDelete,
        [&](BlacklistOutcome& out, QString* error) {
            // Named with their names and reasons before they go.
            QStringList gone, names;
            if (!namesOf(ids, &gone, &names, error)) return Step::Failed;
            DbQuery drop(m_db);
            drop.setSql(QStringLiteral("delete from blackIDcardInfo where idcardno=:p1"));
            HolderFlag flag(m_db);
            for (int k = 0; k < total; ++k) {
                drop.setParam(0, ids[k]);
                if (!drop.exec()) {
                    *error = drop.lastError();
                    return Step::Failed;
                }
                // The holders stay flagged while the number's other form is still listed.
                if (!flag.Update(ids[k], error)) return Step::Failed;
                out.changed += int(drop.rowsAffected());
                if (progress && k % 1000 == 999 && !progress(k + 1)) return Step::Stopped;
            }
            return audit(AuditAction::BlacklistDelete, total, gone, QString(), error, names) ? Step::Ok : Step::Failed;
        },
        progress, total);
}

BlacklistOutcome BlacklistEditor::RemoveAll(int count, const Progress& progress) {
    return change(
        AuditAction::BlacklistClear,
        [&](BlacklistOutcome& out, QString* error) {
            QStringList gone, names;
            if (!namesOf({}, &gone, &names, error)) return Step::Failed;
            if (!m_db.execScript(QStringLiteral("delete from blackIDcardInfo;"))) {
                *error = m_db.lastError();
                return Step::Failed;
            }
            DbQuery flag(m_db);
            flag.setSql(QStringLiteral("update IdcardInfo set Blackflag=:p1"));
            flag.setParam(0, u("否"));
            if (!flag.exec()) {
                *error = flag.lastError();
                return Step::Failed;
            }
            out.changed = count;
            return audit(AuditAction::BlacklistClear, count, gone, QString(), error, names) ? Step::Ok : Step::Failed;
        },
        progress, count);
}

ImportCount BlacklistEditor::Import(const QString& path, bool sheet, const ImportProgress& progress) {
    ImportCount c;
    const BlacklistOutcome out = change(
        AuditAction::BlacklistImport,
        [&](BlacklistOutcome& o, QString* error) {
            EntryInsert insert(m_db);
            QStringList added; // the first numbers added, for the audit trail
            const BlacklistAdder add = [&](const ExchangeLine& line, QString* why) {
                const int r = insert({line.id, line.name, {}, {}, line.reason, line.endDate}, why);
                if (r > 0 && added.size() <= kAuditIds) added << line.id;
                return r;
            };
            c = sheet ? ImportBlacklistSheet(path, add, progress) : ImportBlacklistText(path, add, progress);
            if (c.stopped) return Step::Stopped;
            // A full disk or an I/O error makes the engine roll the whole transaction back: then
            // nothing was added, and no audit line may stand alone.
            if (!c.error.isEmpty() && !m_db.inTransaction()) {
                o.kind = BlacklistOutcome::Failed;
                o.error = c.error;
                return Step::Ok;
            }
            // What was added before an error is kept; a file refused adds nothing.
            o.changed = c.imported;
            if (c.imported > 0 && !audit(AuditAction::BlacklistImport, c.imported, added, path, error))
                return Step::Failed;
            return Step::Ok;
        },
        progress ? Progress([&](int) { return progress(c.total); }) : Progress(), c.total);
    if (out.kind == BlacklistOutcome::Cancelled) {
        c.stopped = true;
    } else if (out.kind == BlacklistOutcome::Failed) {
        // Rolled back: an import nobody could account for, or one the central list did not take,
        // is not kept.
        c.error = out.error;
        c.imported = 0;
    }
    return c;
}

int BlacklistEditor::ExpiredAmong(const QList<Holder>& holders, QString* error) {
    BlacklistLookup lookup(m_db);
    const QDate today = QDate::currentDate();
    int expired = 0;
    QSet<QString> seen;
    for (const Holder& h : holders) {
        if (seen.contains(h.id.toUpper())) continue;
        seen.insert(h.id.toUpper());
        const BlacklistMatch hit = lookup.Find(h.id, today, error);
        if (hit.listing == BlacklistListing::Failed) return -1;
        if (hit.listing == BlacklistListing::Expired) ++expired;
    }
    return expired;
}

BlacklistOutcome BlacklistEditor::ListHolders(const QList<Holder>& holders, bool renewExpired,
                                              const Progress& progress) {
    const int total = int(holders.size());
    // Renewals go with the additions: to the central list one change of holders put on the list.
    return change(
        AuditAction::BlacklistAdd,
        [&](BlacklistOutcome& out, QString* error) {
            BlacklistLookup lookup(m_db);
            EntryInsert insert(m_db);
            HolderFlag flag(m_db);
            DbQuery renew(m_db);
            renew.setSql(QStringLiteral("update blackIdcardInfo set settime=:p1,endDate=null where IdCardNo=:p2"));
            const QDateTime now = QDateTime::currentDateTime();
            const QDate today = now.date();
            QStringList added, renewed;
            QSet<QString> seen;
            for (int k = 0; k < total; ++k) {
                if (progress && k % 1000 == 999 && !progress(k + 1)) return Step::Stopped;
                const Holder& h = holders[k];
                if (seen.contains(h.id.toUpper())) continue;
                seen.insert(h.id.toUpper());
                const BlacklistMatch hit = lookup.Find(h.id, today, error);
                switch (hit.listing) {
                case BlacklistListing::Failed:
                    return Step::Failed;
                case BlacklistListing::Current:
                    ++out.alreadyListed;
                    if (!flag.Update(h.id, error)) return Step::Failed; // a flag that drifted follows the list
                    break;
                case BlacklistListing::Expired:
                    if (!renewExpired) break;
                    // Back on the list for good: the entry's end date goes, its reason stays.
                    renew.setParams({now, hit.idcardno});
                    if (!renew.exec()) {
                        *error = renew.lastError();
                        return Step::Failed;
                    }
                    if (!flag.Update(hit.idcardno, error)) return Step::Failed;
                    renewed << h.id;
                    break;
                case BlacklistListing::None:
                    if (insert({h.id, h.name, {}, {}, {}, {}}, error) < 0) return Step::Failed;
                    added << h.id;
                    break;
                }
            }
            out.changed = int(added.size() + renewed.size());
            out.renewed = int(renewed.size());
            const QString detail = u("刷卡流水置黑名单");
            if (!added.isEmpty() && !audit(AuditAction::BlacklistAdd, added.size(), added, detail, error))
                return Step::Failed;
            if (!renewed.isEmpty() && !audit(AuditAction::BlacklistRenew, renewed.size(), renewed, detail, error))
                return Step::Failed;
            return Step::Ok;
        },
        progress, total);
}
