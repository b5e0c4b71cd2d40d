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

bool PurgeAudit(DbConnection& db, const QString& cutoff, QString* error, bool keepUnsent, int* heldBack) {
    DbQuery q(db);
    if (heldBack) {
        q.setSql(QStringLiteral("select count(*) from auditlog where at<:p1 and :p2<>0 and "
                                "id>(select pushed_audit from sync_state)"));
        q.setParams({cutoff, int(keepUnsent)});
        if (!q.open()) {
            if (error) *error = q.lastError();
            return false;
        }
        *heldBack = q.value(0, 0).toInt();
    }
    q.setSql(QStringLiteral("delete from auditlog where at<:p1 and (:p2=0 or id<=(select pushed_audit from sync_state))"));
    q.setParams({cutoff, int(keepUnsent)});
    const bool ok = q.exec();
    if (!ok && error) *error = q.lastError();
    return ok;
}
