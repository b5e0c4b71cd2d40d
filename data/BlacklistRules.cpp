/*
 * Each class prepares its one statement at construction and rebinds it on every call through
 * BothIdForms, so a number and its other form are matched by a single query. Find folds all
 * matching rows into one BlacklistMatch; Update recomputes the holder flag.
 */
#include "BlacklistRules.h"

#include "BlacklistDates.h"
#include "IdNumber.h"

QVariantList BothIdForms(const QString& id) {
    const QString other = IdNumberOtherForm(id);
    // When there is no other form the id goes in twice, so both placeholders of the statement are
    // still bound.
    return {id, other.isEmpty() ? id : other};
}

BlacklistLookup::BlacklistLookup(DbConnection& db) : m_find(db) {
    m_find.setSql(
        QStringLiteral("select idcardno,Name,reason,endDate from BlackIdCardInfo where idcardno in (:p1,:p2)"));
}

BlacklistMatch BlacklistLookup::Find(const QString& id, const QDate& today, QString* error) {
    BlacklistMatch hit;
    m_find.setParams(BothIdForms(id));
    const bool ok = m_find.forEachRow([&](const DbQuery& r) {
        const QString endDate = r.current(3).toString();
        const bool expired = BlacklistEntryExpired(endDate, today);
        // Rows arriving as expired, current, expired end as the current one: a current entry, once
        // held, is final, and an expired row never replaces an earlier expired one.
        if (hit.listing == BlacklistListing::Current || (expired && hit.listing == BlacklistListing::Expired)) return;
        hit = {expired ? BlacklistListing::Expired : BlacklistListing::Current, r.current(0).toString(),
               r.current(1).toString(), r.current(2).toString().trimmed(), endDate};
    });
    // A failed lookup returns Failed even when rows were already folded into the match.
    if (!ok) {
        if (error) *error = m_find.lastError();
        return {BlacklistListing::Failed, {}, {}, {}, {}};
    }
    return hit;
}

HolderFlag::HolderFlag(DbConnection& db) : m_update(db) {
    m_update.setSql(QStringLiteral(
        "update IdcardInfo set blackflag=case when exists(select 1 from blackIdcardInfo where IdCardNo in (:p1,:p2)) "
        "then :p3 else :p4 end where idcardno in (:p5,:p6)"));
}

bool HolderFlag::Update(const QString& id, QString* error) {
    const QVariantList forms = BothIdForms(id);
    // The values follow :p1 to :p6 in order: both forms for the exists test, then both for the
    // rows to update.
    m_update.setParams({forms[0], forms[1], QString::fromUtf8("是"), QString::fromUtf8("否"), forms[0], forms[1]});
    const bool ok = m_update.exec();
    if (!ok && error) *error = m_update.lastError();
    return ok;
}
