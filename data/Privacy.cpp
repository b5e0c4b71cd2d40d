/*
 * Keeps the privacy options in a global filled from and written to the privacy_settings row, masks
 * ID numbers and names, and writes and checks the audit trail. WriteAudit stores one auditlog row
 * per call with the OS user, signed-in operator and desk name, taking each number's name from the
 * caller or from the blacklist or holder tables. AuditIds masks the stored numbers when they are
 * shown, depending on PrivacyPara and the current operator. CheckAuditChain reports the first
 * entry whose chain value is not the hash of the previous value and its own fields, or a gap after
 * the newest entry kept.
 */
#include "Privacy.h"

#include "Operators.h"
#include "Schema.h"

#include "Db.h"

#include <QDateTime>
#include <QSet>
#include <QSysInfo>

#include <pwd.h>
#include <unistd.h>

TPrivacyPara PrivacyPara;

// With no row, `out` gets the struct's defaults and the result is still true; negative day and
// second counts are raised to 0.
bool LoadPrivacyParaRow(DbQuery& q, TPrivacyPara& out, QString* error) {
    q.close();
    q.setSql(QStringLiteral("select keep_days,audit_keep_days,mask_exports,desk_name,operator_login,idle_lock_seconds "
                            "from privacy_settings limit 1"));
    if (!q.open()) {
        if (error) *error = q.lastError();
        return false;
    }
    TPrivacyPara p;
    if (q.rowCount() > 0) {
        p.keepDays = qMax(0, q.value(0, 0).toInt());
        p.auditKeepDays = qMax(0, q.value(0, 1).toInt());
        p.maskExports = q.value(0, 2).toInt() != 0;
        p.deskName = q.value(0, 3).toString().trimmed();
        p.operatorLogin = q.value(0, 4).toInt() != 0;
        p.idleLockSeconds = qMax(0, q.value(0, 5).toInt());
    }
    q.close();
    out = p;
    return true;
}

// The update has no where clause, so it rewrites every row of privacy_settings; on an empty table
// it changes nothing.
bool SavePrivacyParaRow(DbQuery& q, const TPrivacyPara& v, QString* error) {
    q.close();
    q.setSql(QStringLiteral("update privacy_settings set keep_days=:p1,audit_keep_days=:p2,mask_exports=:p3,"
                            "desk_name=:p4,operator_login=:p5,idle_lock_seconds=:p6"));
    q.setParams({v.keepDays, v.auditKeepDays, int(v.maskExports), v.deskName, int(v.operatorLogin), v.idleLockSeconds});
    const bool ok = q.exec();
    if (!ok && error) *error = q.lastError();
    q.close();
    return ok;
}

QString DeskName() {
    return PrivacyPara.deskName.isEmpty() ? QSysInfo::machineHostName() : PrivacyPara.deskName;
}

QString OsUserName() {
    // When the effective user has no password entry, the USER environment variable is used
    // instead.
    if (const passwd* pw = getpwuid(geteuid())) return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
}

QString MaskIdNumber(const QString& id) {
    const int n = int(id.size());
    // An 18-character number keeps 6 + 8 stars + 4; a 15-character one keeps 6 + 5 stars + 4.
    if (n == 18 || n == 15) return id.left(6) + QString(n - 10, QLatin1Char('*')) + id.right(4);
    // Anything else: at most a third shown, half of it at each end.
    const int shown = n / 3;
    // For 10 characters: shown = 3, head = 2, tail = 1, giving "ab*******j". For 2 characters
    // shown = 0, so all of it is stars; an empty text stays empty.
    const int head = (shown + 1) / 2, tail = shown / 2;
    return id.left(head) + QString(n - head - tail, QLatin1Char('*')) + id.right(tail);
}

QString MaskName(const QString& name) {
    const int n = int(name.size());
    if (n <= 1) return QString(n, QLatin1Char('*'));
    // For "李小明", n = 3, so kept = 1 and the result is "李**".
    const int kept = n >= 4 ? 2 : 1;
    return name.left(kept) + QString(n - kept, QLatin1Char('*'));
}

namespace AuditAction {
const char* const DeleteReads = "删除流水";
const char* const BlacklistAdd = "黑名单增加";
const char* const BlacklistEdit = "黑名单修改";
const char* const BlacklistDelete = "黑名单删除";
const char* const BlacklistClear = "黑名单全部删除";
const char* const BlacklistImport = "黑名单导入";
const char* const BlacklistRenew = "黑名单续期";
const char* const Export = "导出";
const char* const Settings = "参数修改";
const char* const Purge = "过期清理";
const char* const FingerEnrol = "指纹采集";
const char* const CentralReset = "中心标识重置";
const char* const AlarmAck = "报警确认";
const char* const Print = "打印";
const char* const Operators = "操作员管理";
const char* const SignIn = "登录";
const char* const DatabaseKey = "数据库密钥";

// The order here is the one the list is returned in, which differs from the order of the
// definitions above.
QStringList All() {
    QStringList out;
    for (const char* a : {DeleteReads, BlacklistAdd, BlacklistEdit, BlacklistRenew, BlacklistDelete, BlacklistClear, BlacklistImport,
                          Export, Print, AlarmAck, Settings, Operators, SignIn, DatabaseKey, Purge, FingerEnrol,
                          CentralReset})
        out << QString::fromUtf8(a);
    return out;
}
} // namespace AuditAction

bool WriteAudit(DbConnection& db, const char* action, qint64 rows, const QStringList& ids, const QString& detail,
                QString* error, const QStringList& names) {
    // `distinct` keeps each number's first occurrence. `names` is matched by index, so a name
    // given at a later duplicate is ignored.
    QStringList distinct, items;
    DbQuery name(db);
    name.setSql(QStringLiteral("select coalesce((select Name from blackIdcardInfo where IdCardNo=:p1), "
                               "(select name from idcardinfo where idcardno=:p2), '')"));
    QSet<QString> seen;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (seen.contains(ids[i])) continue;
        seen.insert(ids[i]);
        distinct << ids[i];
        // QStringList::value gives an empty string past the end, so a short or empty `names` falls
        // back to the lookup.
        QString named = names.value(i);
        if (named.isEmpty()) {
            // The blacklist name wins over the holder row; when neither table has the number, the
            // name is ''.
            name.setParams({ids[i], ids[i]});
            if (!name.open()) {
                if (error) *error = name.lastError();
                return false;
            }
            named = name.value(0, 0).toString();
        }
        items << ids[i] + QLatin1Char(' ') + named;
    }
    // Only the ids column is capped: with 250 distinct numbers it holds the first 200 and "…",
    // while `items` lists all 250.
    QStringList shown = distinct.mid(0, kAuditIds);
    if (distinct.size() > kAuditIds) shown << QString::fromUtf8("…");
    DbQuery q(db);
    q.setSql(QStringLiteral("insert into auditlog(at,os_user,operator,desk,action,rows,ids,detail,items) "
                            "values(:p1,:p2,:p3,:p4,:p5,:p6,:p7,:p8,:p9)"));
    const QString op = AuditOperatorName();
    // With no operator signed in, the operator column is NULL; with no numbers, items is NULL.
    q.setParams({QDateTime::currentDateTime(), OsUserName(), op.isEmpty() ? QVariant() : QVariant(op), DeskName(),
                 QString::fromUtf8(action), rows,
                 shown.join(QLatin1Char(',')), detail, items.isEmpty() ? QVariant() : QVariant(items.join(QLatin1Char('\n')))});
    const bool ok = q.exec();
    if (!ok && error) *error = q.lastError();
    return ok;
}

QString AuditIds(const QString& stored) {
    // A 管理员 signed in sees them whole.
    if (!PrivacyPara.maskExports || stored.isEmpty() || (PrivacyPara.operatorLogin && CurrentOperator.isAdmin()))
        return stored;
    QStringList ids = stored.split(QLatin1Char(','));
    for (QString& id : ids)
        if (id != QString::fromUtf8("…")) id = MaskIdNumber(id);
    return ids.join(QLatin1Char(','));
}

QString AuditChainCheck::text() const {
    if (intact()) return QString::fromUtf8("审计记录完整");
    if (newestMissing) return QString::fromUtf8("审计记录在第 %1 条处断开（最新的记录已被删除）").arg(brokenAt);
    return QString::fromUtf8("审计记录在第 %1 条（%2 %3）处断开").arg(brokenAt).arg(brokenTime, brokenAction);
}

bool CheckAuditChain(DbConnection& db, AuditChainCheck* out, QString* error) {
    *out = AuditChainCheck();
    DbQuery q(db);
    q.setSql(QStringLiteral("select count(*) from auditlog"));
    if (!q.open()) {
        if (error) *error = q.lastError();
        return false;
    }
    // The entry count is taken before the chain is walked.
    out->entries = q.value(0, 0).toLongLong();
    // The first entry kept follows from the last one let go of (the anchor).
    q.setSql(QStringLiteral("select id, at, action from (select a.*, coalesce(lag(a.chain) over (order by a.id), "
                            "(select case when n.id < a.id then n.chain else '' end from audit_anchor n)) as prev "
                            "from auditlog a) x "
                            "where x.chain is null or x.chain is not tessaro_sha256(x.prev || %1) "
                            "order by x.id limit 1")
                 .arg(QString::fromStdString(AuditFieldsOf("x"))));
    // The query yields the lowest id whose chain is null or differs from the hash of prev and its
    // fields. prev is the previous row's chain; for the first row it is the anchor's chain when
    // the anchor id is lower, else ''.
    if (!q.open()) {
        if (error) *error = q.lastError();
        return false;
    }
    if (q.rowCount() == 0) {
        // The trail's numbers only grow (the engine keeps the last one given): entries missing
        // after the newest one kept were taken away, which no purge does (it takes the oldest).
        q.setSql(QStringLiteral("select coalesce((select max(id) from auditlog), (select id from audit_anchor), 0), "
                                "coalesce((select seq from sqlite_sequence where name='auditlog'), 0)"));
        if (!q.open()) {
            if (error) *error = q.lastError();
            return false;
        }
        // Column 0 is the largest id kept, or the anchor's id, or 0. If it is 40 and
        // sqlite_sequence holds 42, brokenAt becomes 41 and newestMissing is set.
        if (q.value(0, 1).toLongLong() > q.value(0, 0).toLongLong()) {
            out->brokenAt = q.value(0, 0).toLongLong() + 1;
            out->newestMissing = true;
        }
        return true;
    }
    if (q.rowCount() > 0) {
        out->brokenAt = q.value(0, 0).toLongLong();
        const QVariant at = q.value(0, 1);
        // A date-time value is formatted to the second; any other value is shown as it was stored.
        out->brokenTime = at.typeId() == QMetaType::QDateTime
                              ? at.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                              : at.toString();
        out->brokenAction = q.value(0, 2).toString();
    }
    return true;
}

