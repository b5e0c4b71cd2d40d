#include "AuditTrail.h"
#include "Db.h"
#include "Operators.h"
#include "Privacy.h"
#include "Schema.h"
#include "TestSupport.h"
#include "U_Global.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

class Operators : public ::testing::Test {
protected:
    TempProgramFolder folder;
    DbConnection db;
    void SetUp() override {
        CreateDatabase();
        ASSERT_TRUE(db.open(DatabasePath(AppDir())));
        QString error;
        ASSERT_TRUE(SetOperator(db, u("李管理"), QStringLiteral("admin-pw"), Role::Admin, &error)) << error.toStdString();
        ASSERT_TRUE(SetOperator(db, u("张三"), QStringLiteral("op-pw-1"), Role::Operator, &error)) << error.toStdString();
    }
    void TearDown() override {
        CurrentOperator = SignedIn();
        PrivacyPara = TPrivacyPara();
    }
};

// Passwords are kept as Argon2id hashes with salts of their own; the right one matches, no other.
TEST_F(Operators, PasswordsAreKeptAsArgon2idHashes) {
    const auto stored = Rows(QStringLiteral("select name, role, hash from operators order by role desc"));
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0][0].toString(), u("李管理"));
    EXPECT_EQ(stored[0][1].toInt(), int(Role::Admin));
    EXPECT_TRUE(stored[0][2].toString().startsWith(QStringLiteral("$argon2id$"))) << stored[0][2].toString().toStdString();
    EXPECT_FALSE(stored[0][2].toString().contains(QStringLiteral("admin-pw")));
    EXPECT_NE(HashPassword(QStringLiteral("same")), HashPassword(QStringLiteral("same"))) << "a salt of its own";
    EXPECT_TRUE(PasswordMatches(stored[0][2].toString(), QStringLiteral("admin-pw")));
    EXPECT_FALSE(PasswordMatches(stored[0][2].toString(), QStringLiteral("admin-pW")));
    EXPECT_FALSE(PasswordMatches(QString(), QString()));
    QString error;
    EXPECT_FALSE(SetOperator(db, u("王五"), QStringLiteral("short"), Role::Operator, &error));
    EXPECT_EQ(error, u("密码至少6位"));
    EXPECT_FALSE(SetOperator(db, QStringLiteral("  "), QStringLiteral("long enough"), Role::Operator, &error));
    EXPECT_FALSE(RemoveOperator(db, u("李管理"), &error)) << "the last 管理员 stays";
    EXPECT_EQ(error, u("最后一个管理员不能删除"));
    // A role changed alone keeps the password; a new name needs one; the last 管理员 stays one.
    EXPECT_FALSE(SetOperator(db, u("王五"), QString(), Role::Operator, &error));
    EXPECT_EQ(error, u("密码至少6位"));
    EXPECT_FALSE(SetOperator(db, u("李管理"), QString(), Role::Operator, &error));
    EXPECT_EQ(error, u("最后一个管理员不能改为操作员"));
    EXPECT_TRUE(SetOperator(db, u("张三"), QString(), Role::Admin, &error)) << error.toStdString();
    SignedIn who;
    EXPECT_EQ(SignIn(db, u("张三"), QStringLiteral("op-pw-1"), &who, &error), SignInResult::Ok);
    EXPECT_TRUE(who.isAdmin());
    EXPECT_TRUE(SetOperator(db, u("张三"), QString(), Role::Operator, &error)) << error.toStdString();
    EXPECT_TRUE(RemoveOperator(db, u("张三"), &error)) << error.toStdString();
    EXPECT_EQ(Rows(QStringLiteral("select detail from auditlog where action='操作员管理' order by id")),
              (QList<QVariantList>{{u("设置管理员：李管理")},
                                   {u("设置操作员：张三")},
                                   {u("设置管理员：张三")},
                                   {u("设置操作员：张三")},
                                   {u("删除用户：张三")}}));
}

// Signing in: a wrong password or name is told alike; the fifth wrong try in a row locks the name
// for a minute, even against the right password; a right one clears the count; another name is
// not touched by the lock.
TEST_F(Operators, FiveWrongTriesLockTheNameForAMinute) {
    SignedIn who;
    QString error;
    EXPECT_EQ(SignIn(db, u("张三"), QStringLiteral("op-pw-1"), &who, &error), SignInResult::Ok);
    EXPECT_EQ(who.name, u("张三"));
    EXPECT_FALSE(who.isAdmin());
    EXPECT_EQ(SignIn(db, u("无此人"), QStringLiteral("op-pw-1"), &who, &error), SignInResult::Wrong);
    EXPECT_EQ(error, u("用户名或密码错误"));
    for (int i = 1; i < kSignInTries; ++i) {
        EXPECT_EQ(SignIn(db, u("张三"), QStringLiteral("wrong"), &who, &error), SignInResult::Wrong) << i;
        EXPECT_EQ(error, u("用户名或密码错误"));
    }
    EXPECT_EQ(SignIn(db, u("张三"), QStringLiteral("op-pw-1"), &who, &error), SignInResult::Ok) << "the count cleared";
    for (int i = 1; i < kSignInTries; ++i) SignIn(db, u("张三"), QStringLiteral("wrong"), &who, &error);
    EXPECT_EQ(SignIn(db, u("张三"), QStringLiteral("wrong"), &who, &error), SignInResult::Locked);
    EXPECT_EQ(error, u("该用户已被锁定，请1分钟后再试"));
    EXPECT_EQ(SignIn(db, u("张三"), QStringLiteral("op-pw-1"), &who, &error), SignInResult::Locked);
    EXPECT_EQ(SignIn(db, u("李管理"), QStringLiteral("admin-pw"), &who, &error), SignInResult::Ok);
    EXPECT_TRUE(who.isAdmin());
    // A minute on, the name signs in again.
    Exec(QStringLiteral("update operators set locked_until=:p1 where name=:p2"),
         {QDateTime::currentDateTime().addSecs(-1).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), u("张三")});
    EXPECT_EQ(SignIn(db, u("张三"), QStringLiteral("op-pw-1"), &who, &error), SignInResult::Ok);

    // A name nobody has answers alike, and locks alike: the answers tell no names apart.
    std::vector<SignInResult> unknown;
    for (int i = 0; i < kSignInTries + 1; ++i) unknown.push_back(SignIn(db, u("别的名字"), QStringLiteral("x"), &who, &error));
    EXPECT_EQ(unknown.back(), SignInResult::Locked);
    EXPECT_EQ(unknown[size_t(kSignInTries - 1)], SignInResult::Locked) << "the fifth try locks";
    EXPECT_EQ(error, u("该用户已被锁定，请1分钟后再试"));
    // Every wrong try and lock is in the audit trail.
    EXPECT_EQ(Rows(QStringLiteral("select count(*) from auditlog where action='登录' and detail like '登录失败：%'"))[0][0]
                  .toInt(),
              3 * (kSignInTries - 1) + 1);
    EXPECT_EQ(Rows(QStringLiteral("select detail from auditlog where action='登录' and detail like '连续%' order by id")),
              (QList<QVariantList>{{u("连续5次密码错误，用户已锁定：张三")}, {u("连续5次密码错误，用户已锁定：别的名字")}}));
}

// The audit names the operator beside the system user, and the 管理员 who approved on the spot;
// with operators off nobody. Only a 管理员 may administer while operators sign in.
TEST_F(Operators, TheAuditNamesTheOperatorAndTheApprovingAdministrator) {
    QString error;
    EXPECT_TRUE(MayAdminister()) << "operators off";
    PrivacyPara.operatorLogin = true;
    EXPECT_FALSE(MayAdminister()) << "nobody signed in";
    CurrentOperator = {u("张三"), Role::Operator};
    EXPECT_FALSE(MayAdminister());
    ASSERT_TRUE(WriteAudit(db, AuditAction::Export, 1, {}, QString(), &error));
    {
        AdminApproval approval(u("李管理"));
        ASSERT_TRUE(WriteAudit(db, AuditAction::DeleteReads, 1, {}, QString(), &error));
    }
    ASSERT_TRUE(WriteAudit(db, AuditAction::Export, 2, {}, QString(), &error));
    CurrentOperator = {u("李管理"), Role::Admin};
    EXPECT_TRUE(MayAdminister());
    CurrentOperator = SignedIn();
    ASSERT_TRUE(WriteAudit(db, AuditAction::Export, 3, {}, QString(), &error));
    EXPECT_EQ(Rows(QStringLiteral("select operator, os_user<>'' from auditlog where action<>'操作员管理' order by id")),
              (QList<QVariantList>{{u("张三"), 1}, {u("张三（李管理批准）"), 1}, {u("张三"), 1}, {u("未登录"), 1}}))
        << "nobody signed in at a desk whose operators sign in is said";
    // The audit window shows the operator after the system user.
    std::vector<AuditRow> rows;
    ASSERT_TRUE(LoadAudit(db, QDate::currentDate(), QDate::currentDate(), u("删除流水"), QString(), rows, &error));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].user, OsUserName() + u("（张三（李管理批准））"));
    AuditChainCheck check;
    ASSERT_TRUE(CheckAuditChain(db, &check, &error));
    EXPECT_TRUE(check.intact()) << check.text().toStdString();
}

} // namespace
