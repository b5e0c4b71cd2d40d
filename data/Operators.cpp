/*
 * Keeps the operator accounts in the operators table and answers who is acting, for the audit.
 * Passwords are stored as Argon2id encoded hashes and checked with the library's verify.
 * SetOperator and RemoveOperator run their checks, their write and an audit record inside one
 * Transaction, so any early return rolls everything back. SignIn reads the account and its failure
 * counter, refuses locked names, and records wrong tries and locks in operators or, for unknown
 * names, in signin_failures. AdminApproval and AuditAs are scoped guards that set, and on
 * destruction restore, what AuditOperatorName reports.
 */
#include "Operators.h"

#include "Db.h"
#include "Privacy.h"

#include <QDateTime>

#include <argon2.h>
#include <openssl/rand.h>

SignedIn CurrentOperator;

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

// Argon2id with the parameters recommended for interactive sign-ins: 19 MiB, two passes, one lane.
constexpr uint32_t kPasses = 2, kMemoryKiB = 19456, kLanes = 1, kSaltBytes = 16, kHashBytes = 32;

// Shared by the whole process, unlike t_auditAs below. Nested AdminApproval objects restore it in
// reverse order.
QString g_approver; // the 管理员 approving what is done now

// Local time as text in the same form the queries store and compare, so later stamps sort after
// earlier ones as strings.
QString now() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

QString RoleName(Role role) {
    return role == Role::Admin ? u("管理员") : u("操作员");
}

QString HashPassword(const QString& password) {
    const QByteArray pwd = password.toUtf8();
    unsigned char salt[kSaltBytes];
    // A fresh 16-byte salt is drawn on each call, so the same password hashed twice gives
    // different strings. If the random source fails, the result is empty rather than an unsalted
    // hash.
    if (RAND_bytes(salt, int(kSaltBytes)) != 1) return {};
    // The buffer starts zero-filled, so fromLatin1 on constData below stops at the end of the
    // written string.
    QByteArray encoded(int(argon2_encodedlen(kPasses, kMemoryKiB, kLanes, kSaltBytes, kHashBytes, Argon2_id)), '\0');
    if (argon2id_hash_encoded(kPasses, kMemoryKiB, kLanes, pwd.constData(), size_t(pwd.size()), salt, kSaltBytes,
                              kHashBytes, encoded.data(), size_t(encoded.size())) != ARGON2_OK)
        return {};
    return QString::fromLatin1(encoded.constData());
}

bool PasswordMatches(const QString& encoded, const QString& password) {
    const QByteArray e = encoded.toLatin1(), pwd = password.toUtf8();
    // An empty stored hash never matches and the library is not called. The encoded string carries
    // its own salt and parameters, so verification needs nothing else.
    return !e.isEmpty() && argon2id_verify(e.constData(), pwd.constData(), size_t(pwd.size())) == ARGON2_OK;
}

bool SetOperator(DbConnection& db, const QString& name, const QString& password, Role role, QString* error) {
    const QString n = name.trimmed();
    // The length is counted in QString units after trimming; surrounding spaces are neither
    // counted nor stored.
    if (n.isEmpty() || n.size() > 32) {
        *error = u("用户名应为1至32个字符");
        return false;
    }
    // One transaction spans the admin count and the write, so the count the refusal relies on is
    // the one in force at the write.
    DbConnection::Transaction t(db);
    DbQuery q(db);
    // Who is there: an operator there already keeps their password when none is given.
    q.setSql(QStringLiteral("select role, (select count(*) from operators where role=1 and name<>:p1) from operators "
                            "where name=:p2"));
    q.setParams({n, n});
    if (!q.open()) {
        *error = q.lastError();
        return false;
    }
    const bool exists = q.rowCount() > 0;
    // This refuses to demote an existing admin when no other name has role 1. Example: admins A
    // and B, demoting A, the subquery gives 1 and the change goes ahead.
    if (exists && q.value(0, 0).toInt() == int(Role::Admin) && role != Role::Admin && q.value(0, 1).toInt() == 0) {
        *error = u("最后一个管理员不能改为操作员");
        return false;
    }
    // An empty password for a new name falls through to the length check and is refused.
    const bool keepPassword = exists && password.isEmpty();
    if (!keepPassword && password.size() < 6) {
        *error = u("密码至少6位");
        return false;
    }
    const QString hash = keepPassword ? QString() : HashPassword(password);
    if (!keepPassword && hash.isEmpty()) {
        *error = u("密码无法加密保存");
        return false;
    }
    if (keepPassword) {
        q.setSql(QStringLiteral("update operators set role=:p1 where name=:p2"));
        q.setParams({int(role), n});
    } else {
        // The upsert also serves an existing name given a new password. It replaces role and hash
        // and clears the failure count and the lock, but leaves created as it was.
        q.setSql(QStringLiteral("insert into operators(name,role,hash,created) values(:p1,:p2,:p3,:p4) "
                                "on conflict(name) do update set role=excluded.role, hash=excluded.hash, failed=0, "
                                "locked_until=null"));
        q.setParams({n, int(role), hash, now()});
    }
    if (!q.exec() || !WriteAudit(db, AuditAction::Operators, 0, {}, u("设置%1：%2").arg(RoleName(role), n), error) ||
        !t.commit()) {
        // WriteAudit fills `error` itself; when it is still empty, the failure came from exec or
        // commit and the query's text is taken.
        if (error && error->isEmpty()) *error = q.lastError();
        return false;
    }
    return true;
}

bool RemoveOperator(DbConnection& db, const QString& name, QString* error) {
    DbConnection::Transaction t(db);
    DbQuery q(db);
    q.setSql(QStringLiteral("select count(*) from operators where role=1 and name<>:p1"));
    q.setParams({name});
    if (!q.open()) {
        *error = q.lastError();
        return false;
    }
    const int otherAdmins = q.value(0, 0).toInt();
    q.setSql(QStringLiteral("select role from operators where name=:p1"));
    q.setParams({name});
    if (!q.open()) {
        *error = q.lastError();
        return false;
    }
    if (q.rowCount() == 0) {
        *error = u("没有这个用户：%1").arg(name);
        return false;
    }
    // Removing an admin needs at least one other admin; an operator can always be removed.
    if (q.value(0, 0).toInt() == int(Role::Admin) && otherAdmins == 0) {
        *error = u("最后一个管理员不能删除");
        return false;
    }
    q.setSql(QStringLiteral("delete from operators where name=:p1"));
    q.setParams({name});
    if (!q.exec() || !WriteAudit(db, AuditAction::Operators, 0, {}, u("删除用户：%1").arg(name), error) || !t.commit()) {
        if (error && error->isEmpty()) *error = q.lastError();
        return false;
    }
    return true;
}

int OperatorCount(DbConnection& db, QString* error) {
    DbQuery q(db);
    q.setSql(QStringLiteral("select count(*) from operators"));
    if (!q.open()) {
        if (error) *error = q.lastError();
        // -1 tells a failed read apart from an empty table.
        return -1;
    }
    return q.value(0, 0).toInt();
}

SignInResult SignIn(DbConnection& db, const QString& name, const QString& password, SignedIn* who, QString* error) {
    const auto failed = [&](const QString& why) {
        if (error) *error = why;
        return SignInResult::Failed;
    };
    const QString typed = name.trimmed();
    DbQuery q(db);
    q.setSql(QStringLiteral("select name, role, hash from operators where name=:p1"));
    q.setParams({typed});
    if (!q.open()) return failed(q.lastError());
    const bool known = q.rowCount() > 0;
    // stored is the name as the table keeps it, or the trimmed text when unknown. Every later
    // read, write and audit uses it.
    const QString stored = known ? q.value(0, 0).toString() : typed;
    const Role role = known && q.value(0, 1).toInt() == int(Role::Admin) ? Role::Admin : Role::Operator;
    // A name nobody has is checked as long as a known one takes (one verification of a hash made
    // once), and its wrong tries count and lock alike: the answers tell no names apart.
    static const QString unknown = HashPassword(QStringLiteral("no such operator"));
    const QString hash = known ? q.value(0, 2).toString() : unknown;
    // The wrong tries in a row and the lock, of an operator in their row, of any other name apart.
    const QString table = known ? QStringLiteral("operators") : QStringLiteral("signin_failures");
    // Only the table name is formatted in, from the two literals above; name and time stay bound.
    // coalesce turns a null lock time into 0, meaning not locked.
    q.setSql(QStringLiteral("select failed, coalesce(locked_until > :p1, 0) from %1 where name=:p2").arg(table));
    q.setParams({now(), stored});
    if (!q.open()) return failed(q.lastError());
    const int tries = q.rowCount() ? q.value(0, 0).toInt() : 0;
    // The transaction starts after the reads, so each outcome's update and audit commit together
    // or not at all.
    DbConnection::Transaction t(db);
    // Writes the audit and commits. On failure it returns Failed with the audit's reason or, if
    // that is empty, the connection's.
    const auto audited = [&](const QString& detail) {
        QString why;
        if (!WriteAudit(db, AuditAction::SignIn, 0, {}, detail, &why) || !t.commit()) return failed(why.isEmpty() ? db.lastError() : why);
        return SignInResult::Ok;
    };
    // The lock is checked before the password, so even the right one is refused while locked. The
    // attempt is audited without changing the count.
    if (q.rowCount() && q.value(0, 1).toInt() != 0) {
        if (audited(u("已锁定的用户再次登录：%1").arg(stored)) == SignInResult::Failed) return SignInResult::Failed;
        if (error) *error = u("该用户已被锁定，请1分钟后再试");
        return SignInResult::Locked;
    }
    DbQuery update(db);
    if (known && PasswordMatches(hash, password)) {
        update.setSql(QStringLiteral("update operators set failed=0, locked_until=null where name=:p1"));
        update.setParams({stored});
        if (!update.exec() || !t.commit()) return failed(update.lastError());
        if (who) *who = {stored, role};
        return SignInResult::Ok;
    }
    // A verification whose result is discarded, so a wrong try on an unknown name takes as long as
    // one on a known name.
    if (!known) PasswordMatches(hash, password);
    // The fifth wrong try in a row locks the name; the count starts again after the lock.
    const bool lock = tries + 1 >= kSignInTries;
    // An unknown name gets a signin_failures row on its first wrong try and has it updated
    // afterwards, so it locks exactly like a real one.
    update.setSql(known ? QStringLiteral("update operators set failed=:p1, locked_until=:p2 where name=:p3")
                        : QStringLiteral("insert into signin_failures(failed, locked_until, name) values(:p1,:p2,:p3) "
                                         "on conflict(name) do update set failed=excluded.failed, "
                                         "locked_until=excluded.locked_until"));
    update.setParams({lock ? 0 : tries + 1,
                      lock ? QVariant(QDateTime::currentDateTime().addSecs(kLockSeconds).toString(
                                 QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                           : QVariant(),
                      stored});
    // (kept as text, so that it compares with now() above)
    if (!update.exec()) return failed(update.lastError());
    if (audited(lock ? u("连续%1次密码错误，用户已锁定：%2").arg(kSignInTries).arg(stored)
                     : u("登录失败：%1").arg(stored)) == SignInResult::Failed)
        return SignInResult::Failed;
    if (error) *error = lock ? u("该用户已被锁定，请1分钟后再试") : u("用户名或密码错误");
    return lock ? SignInResult::Locked : SignInResult::Wrong;
}

bool MayAdminister() {
    // True for everyone when sign-in is off; otherwise true only for a signed-in admin.
    return !PrivacyPara.operatorLogin || CurrentOperator.isAdmin();
}

// Saves the approver in force, and the destructor restores it, so nested approvals unwind in
// order.
AdminApproval::AdminApproval(const QString& admin) : m_before(g_approver) {
    g_approver = admin;
}

AdminApproval::~AdminApproval() {
    g_approver = m_before;
}

namespace {
// Points at the m_name of the innermost AuditAs alive on this thread. Each destructor restores the
// previous pointer, so guards must end in reverse order of creation, as scoped objects do.
thread_local const QString* t_auditAs = nullptr; // the name an AuditAs set on this thread
} // namespace

AuditAs::AuditAs(const QString& name) : m_name(name), m_before(t_auditAs) {
    t_auditAs = &m_name;
}

AuditAs::~AuditAs() {
    t_auditAs = m_before;
}

QString AuditOperatorName() {
    if (t_auditAs) return *t_auditAs;
    // A desk that asks its operators to sign in and has nobody signed in (before the first
    // sign-in, after a sign-out, while locked) says so: whoever acted is not known.
    if (CurrentOperator.name.isEmpty()) return PrivacyPara.operatorLogin ? u("未登录") : QString();
    // An approver who is the signed-in operator adds nothing; otherwise both are named, the
    // operator first.
    return g_approver.isEmpty() || g_approver == CurrentOperator.name
               ? CurrentOperator.name
               : u("%1（%2批准）").arg(CurrentOperator.name, g_approver);
}
