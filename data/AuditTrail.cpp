#include "AuditTrail.h"

#include "Db.h"

bool LoadAudit(DbConnection& db, const QDate& from, const QDate& to, const QString& action, const QString& id,
               std::vector<AuditRow>& out, QString* error) {
    QString sql =
        QStringLiteral("select at,coalesce(os_user,'')||coalesce('（'||operator||'）',''),desk,action,rows,ids,detail from auditlog "
                       "where at>=:p1 and at<:p2");
    QVariantList params{from.toString(QStringLiteral("yyyy-MM-dd")),
                        to.addDays(1).toString(QStringLiteral("yyyy-MM-dd"))};
    if (!action.isEmpty()) {
        sql += QStringLiteral(" and action=:p3");
        params << action;
    }
    if (!id.trimmed().isEmpty()) {
        // Every number an entry concerns is in its items; the entries of earlier versions have ids only.
        sql += QStringLiteral(" and (ids like :p4 or items like :p5)");
        params << QLatin1Char('%') + id.trimmed() + QLatin1Char('%') << QLatin1Char('%') + id.trimmed() + QLatin1Char('%');
    }
    DbQuery q(db);
    q.setSql(sql + QStringLiteral(" order by at,id"));
    q.setParams(params);
    out.clear();
    const bool ok = q.forEachRow([&](const DbQuery& r) {
        out.push_back({QString::fromUtf8(r.currentRaw(0)), r.current(1).toString(), r.current(2).toString(),
                       r.current(3).toString(), r.currentInt(4), r.current(5).toString(), r.current(6).toString()});
    });
    if (!ok && error) *error = q.lastError();
    return ok;
}

bool PurgeAudit(DbConnection& db, const QString& cutoff, QString* error, bool keepUnsent, int* heldBack, int* purged) {
    // Only a prefix of the trail goes, the entries before the first one still inside its
    // retention: an entry dated in the past (a clock set back) among newer ones stays, so that the
    // chain from the anchor on stays whole.
    const auto prefix = [](const char* cutoff) {
        return QStringLiteral("id<coalesce((select min(id) from auditlog where at>=%1),(select max(id)+1 from auditlog))")
            .arg(QLatin1String(cutoff));
    };
    const auto sent = [](const char* keepUnsent) {
        return QStringLiteral("(%1=0 or id<=(select pushed_audit from sync_state))").arg(QLatin1String(keepUnsent));
    };
    DbConnection::Transaction t(db);
    DbQuery q(db);
    const auto failed = [&] {
        if (error) *error = q.lastError().isEmpty() ? db.lastError() : q.lastError();
        return false;
    };
    // (The parameters are numbered in the order they stand.)
    q.setSql(QStringLiteral("select coalesce(sum(x),0), count(*)-coalesce(sum(x),0) from (select %1 as x from auditlog "
                            "where %2)")
                 .arg(sent(":p1"), prefix(":p2")));
    q.setParams({int(keepUnsent), cutoff});
    if (!t.ok() || !q.open()) return failed();
    if (purged) *purged = q.value(0, 0).toInt();
    if (heldBack) *heldBack = q.value(0, 1).toInt();
    q.setSql(QStringLiteral("delete from auditlog where %1 and %2").arg(prefix(":p1"), sent(":p2")));
    q.setParams({cutoff, int(keepUnsent)});
    if (!q.exec() || !t.commit()) return failed();
    return true;
}
