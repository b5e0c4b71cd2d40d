#pragma once

#include <QString>

class DbConnection;

// The operators of a desk, when it asks them to sign in (the setting 操作员登录): each with a name,
// a role and a password kept as an Argon2id hash. Reading and alarms never wait for them; what
// changes or reveals data asks for a 管理员.

enum class Role { Operator = 0, Admin = 1 };

/// "操作员" or "管理员".
QString RoleName(Role role);

/// Who works at the desk now: empty when operators are off (or nobody signed in yet).
struct SignedIn {
    QString name;
    Role role = Role::Operator;
    bool isAdmin() const { return role == Role::Admin; }
};
/// The operator signed in at this desk; the audit names them beside the system user.
extern SignedIn CurrentOperator;

/// A password as Argon2id keeps it: the encoded hash with its own random salt and parameters.
/// Empty when no hash could be made.
QString HashPassword(const QString& password);
/// Whether `password` is the one `encoded` was made from.
bool PasswordMatches(const QString& encoded, const QString& password);

/// Tries a name may have in a row before it is locked, and for how long.
constexpr int kSignInTries = 5;
constexpr int kLockSeconds = 60;

/// Adds an operator, or gives one there already a new role and, unless `password` is empty, a new
/// password. A name has 1 to 32 characters; a password at least 6; the last 管理员 stays one.
/// False with the reason.
bool SetOperator(DbConnection& db, const QString& name, const QString& password, Role role, QString* error);
/// Removes an operator; the last 管理员 stays. False with the reason.
bool RemoveOperator(DbConnection& db, const QString& name, QString* error);
/// How many operators there are (-1 on a failure).
int OperatorCount(DbConnection& db, QString* error);

enum class SignInResult { Ok, Wrong, Locked, Failed };
/// Checks a name and password: the fifth wrong try in a row locks the name for a minute (a locked
/// name is refused even with the right password); a right one clears the count. `who` gets the
/// operator on success, `error` the reason otherwise ("用户名或密码错误", "该用户已被锁定，请1分钟后再试",
/// or the engine's text).
SignInResult SignIn(DbConnection& db, const QString& name, const QString& password, SignedIn* who, QString* error);

/// Whether the operator signed in may do what only a 管理员 may (always, with operators off).
bool MayAdminister();

/// While it lives, what the operator does is done with the approval of the 管理员 `admin`, whose
/// password was asked on the spot: the audit names both.
class AdminApproval {
public:
    explicit AdminApproval(const QString& admin);
    ~AdminApproval();
    AdminApproval(const AdminApproval&) = delete;
    AdminApproval& operator=(const AdminApproval&) = delete;

private:
    QString m_before;
};
/// The operator as the audit names them: "张三", "张三（李四批准）", "未登录" when operators are on and
/// nobody is signed in, or empty with operators off.
QString AuditOperatorName();

/// While it lives, the audit written on this thread names `name` (AuditOperatorName taken when
/// the operator acted) instead of whoever is signed in now: the desk's session stores an
/// acknowledgement or a purge step after the window handed it over.
class AuditAs {
public:
    explicit AuditAs(const QString& name);
    ~AuditAs();
    AuditAs(const AuditAs&) = delete;
    AuditAs& operator=(const AuditAs&) = delete;

private:
    QString m_name;
    const QString* m_before;
};
