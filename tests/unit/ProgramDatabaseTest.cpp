#include "DatabaseKey.h"
#include "Db.h"
#include "FailureText.h"
#include "ProgramDatabase.h"
#include "Schema.h"
#include "TestSupport.h"
#include "U_Global.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <sys/stat.h>

using namespace testsupport;

namespace {

QString path() {
    return DatabasePath(AppDir());
}

/// The backup copies lying beside the database.
QStringList backups() {
    return QDir(AppDir() + QStringLiteral("database"))
        .entryList({QStringLiteral("*.bak-*")}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

/// One value read from a file without changing it (no settings, so no journal mode is written).
QVariant peek(const QString& file, const QString& sql) {
    DbConnection c;
    QString key;
    bool fixed = false;
    if (!OpenWithItsKey(c, file, &key, &fixed)) return QStringLiteral("open: ") + c.lastError();
    DbQuery q(c);
    q.setSql(sql);
    if (!q.open()) return QStringLiteral("query: ") + q.lastError();
    return q.value(0, 0);
}

bool hasTable(const QString& file, const char* table) {
    return peek(file, QStringLiteral("select count(*) from sqlite_master where name = '%1'").arg(QLatin1String(table)))
               .toInt() == 1;
}

// Steps as a later feature would add them: a table, a column with a default, an index.
const SchemaSteps kTwoSteps = {
    {2, "CREATE TABLE desk (id INTEGER PRIMARY KEY, name VARCHAR(40));"
        "ALTER TABLE idcardwater ADD COLUMN desk_id INTEGER NOT NULL DEFAULT 0;"},
    {3, "CREATE INDEX idcardwater_desk ON idcardwater(desk_id);"},
};
// The second step fails after the first one ran.
const SchemaSteps kFailingSecondStep = {
    kTwoSteps[0],
    {3, "CREATE INDEX idcardwater_desk ON idcardwater(no_such_column);"},
};

struct VersionCase {
    const char* name;
    int userVersion;     ///< what the file says before the open
    bool withoutSyspara; ///< one of the five tables missing
    SchemaUse use;
    const SchemaSteps* steps; ///< the program's steps in this case
    bool opens;
    int versionAfter;   ///< user_version afterwards
    const char* backup; ///< the one backup expected, or null
    const char* error;  ///< part of the error when refused
};

void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.name;
}

const SchemaSteps kNoSteps;

class SchemaVersions : public ::testing::TestWithParam<VersionCase> {
protected:
    TempProgramFolder folder;
    void SetUp() override {
        CreateDatabase();
        Exec(QStringLiteral(
            "insert into idcardwater(idcardno,readtime) values('110101198503120017','2024-03-08 09:00:00')"));
        Exec(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name) values('41010219700101003X','x')"));
    }
};

TEST_P(SchemaVersions, OpenTakesUpgradesOrRefusesTheFile) {
    const VersionCase& c = GetParam();
    if (c.withoutSyspara) Exec(QStringLiteral("drop table syspara"));
    Exec(QStringLiteral("PRAGMA user_version = %1").arg(c.userVersion));
    // As the database tool leaves a new file: the connection settings would write its header.
    Exec(QStringLiteral("PRAGMA journal_mode = DELETE"));
    const QByteArray before = ReadFile(path());

    DbConnection db;
    QString error;
    UpgradeReport report;
    const bool opened = OpenProgramDatabase(db, path(), c.use, &error, &report, *c.steps);
    ASSERT_EQ(opened, c.opens) << error.toStdString();
    EXPECT_EQ(db.isOpen(), c.opens);
    db.close();

    EXPECT_EQ(peek(path(), QStringLiteral("PRAGMA user_version")).toInt(), c.versionAfter);
    EXPECT_EQ(peek(path(), QStringLiteral("select count(*) from idcardwater")).toInt(), 1) << "the reads are kept";
    EXPECT_EQ(peek(path(), QStringLiteral("select count(*) from blackIdcardInfo")).toInt(), 1);
    if (!c.opens) {
        EXPECT_TRUE(error.contains(QLatin1String(c.error))) << error.toStdString();
        EXPECT_EQ(ReadFile(path()), before) << "a refused file is not written";
        EXPECT_FALSE(hasTable(path(), "desk")) << "no step of a failed upgrade stays";
        EXPECT_EQ(backups(), QStringList()) << "no backup is left of a file that did not change";
        return;
    }
    if (!c.backup) {
        EXPECT_EQ(backups(), QStringList());
        EXPECT_TRUE(report.backups.isEmpty());
        return;
    }
    // Upgraded: every step ran, the new column has its default in the old rows, and the backup
    // is the file as it was.
    EXPECT_TRUE(hasTable(path(), "desk"));
    EXPECT_EQ(peek(path(), QStringLiteral("select desk_id from idcardwater")).toInt(), 0);
    EXPECT_EQ(report.toVersion, c.versionAfter);
    ASSERT_EQ(backups(), QStringList(QLatin1String(c.backup)));
    const QString backup = AppDir() + QStringLiteral("database/") + QLatin1String(c.backup);
    EXPECT_EQ(report.backups, QStringList(backup));
    EXPECT_EQ(peek(backup, QStringLiteral("PRAGMA user_version")).toInt(), c.userVersion);
    EXPECT_EQ(peek(backup, QStringLiteral("select count(*) from idcardwater")).toInt(), 1);
    EXPECT_FALSE(hasTable(backup, "desk"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SchemaVersions,
    ::testing::Values(
        // name, user_version, without syspara, use, steps, opens, version after, backup, error
        VersionCase{"NumberedZeroWithTheFiveTablesIsCurrent", 0, false, SchemaUse::Upgrade, &kNoSteps, true, 0, nullptr,
                    nullptr},
        VersionCase{"CurrentIsTakenAsItIs", 1, false, SchemaUse::Upgrade, &kNoSteps, true, 1, nullptr, nullptr},
        VersionCase{"CurrentIsTakenByLaterConnections", 1, false, SchemaUse::RequireCurrent, &kNoSteps, true, 1,
                    nullptr, nullptr},
        VersionCase{"OlderIsUpgradedAfterABackup", 1, false, SchemaUse::Upgrade, &kTwoSteps, true, 3,
                    "AdosRrhsbmFk.db.bak-1", nullptr},
        VersionCase{"NumberedZeroIsUpgradedAsVersionOne", 0, false, SchemaUse::Upgrade, &kTwoSteps, true, 3,
                    "AdosRrhsbmFk.db.bak-1", nullptr},
        VersionCase{"OlderIsRefusedByLaterConnections", 1, false, SchemaUse::RequireCurrent, &kTwoSteps, false, 1,
                    nullptr, "was not upgraded"},
        VersionCase{"NewerIsRefused", 4, false, SchemaUse::Upgrade, &kTwoSteps, false, 4, nullptr, "is newer"},
        VersionCase{"NewerIsRefusedByLaterConnections", 2, false, SchemaUse::RequireCurrent, &kNoSteps, false, 2,
                    nullptr, "is newer"},
        VersionCase{"AStepFailingPartWayLeavesTheFileAsItWas", 1, false, SchemaUse::Upgrade, &kFailingSecondStep, false,
                    1, nullptr, "upgrade failed: no such column"},
        VersionCase{"NumberedZeroWithoutTheFiveTablesIsRefused", 0, true, SchemaUse::Upgrade, &kTwoSteps, false, 0,
                    nullptr, "does not hold the program's tables"}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

TEST(SchemaVersionTexts, RefusalsAreToldInChinese) {
    EXPECT_EQ(DbFailureText(QStringLiteral("the database's schema version 4 is newer than this program's (3)")),
              QString::fromUtf8("数据库文件的版本比本程序新，请安装新版本的程序（the database's schema version 4 is "
                                "newer than this program's (3)）"));
    EXPECT_TRUE(DbFailureText(QStringLiteral("database upgrade failed: database or disk is full"))
                    .startsWith(QString::fromUtf8("数据库升级失败（")));
}

TEST(SchemaBackups, KeepTheFilesModeAndNeverReplaceAnother) {
    TempProgramFolder folder;
    CreateDatabase();
    Exec(QStringLiteral("PRAGMA user_version = 1")); // a file before the steps
    ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), 0640), 0);
    const QString taken = path() + QStringLiteral(".bak-1");
    ASSERT_TRUE(WriteFile(taken, "an older backup"));

    DbConnection db;
    QString error;
    UpgradeReport report;
    ASSERT_TRUE(OpenProgramDatabase(db, path(), SchemaUse::Upgrade, &error, &report, kTwoSteps)) << error.toStdString();
    EXPECT_EQ(report.backups, QStringList(taken + QStringLiteral(".2")));
    EXPECT_EQ(ReadFile(taken), QByteArray("an older backup"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(taken + QStringLiteral(".2")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// An upgrade at start-up over a large log is watched from the window thread: the stages and the
// copy's percentage come through, and a cancel in the copy or in the steps leaves the file as it
// was, with no backup and no part of a copy.
TEST(SchemaUpgradeWatch, StagesComeThroughAndACancelLeavesTheFileAsItWas) {
    // A step that would run for hours unless it is stopped.
    const SchemaSteps endless = {
        {2, "CREATE TABLE desk (id INTEGER); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
            "WHERE i < 10000000000) INSERT INTO desk SELECT i FROM n;"}};
    const struct {
        const char* what;
        const SchemaSteps* steps;
        int cancelAtStage; ///< -1: never
    } cases[] = {{"cancelled in the copy", &kTwoSteps, UpgradeWatch::Opening},
                 {"cancelled in the steps", &endless, UpgradeWatch::Upgrading},
                 {"not cancelled", &kTwoSteps, -1}};
    for (const auto& c : cases) {
        TempProgramFolder folder;
        CreateDatabase();
        // About 8 MB, so that the copy takes several rounds.
        Exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) INSERT INTO "
                            "idcardinfo(idcardno, photo) SELECT printf('%018d', i), randomblob(4096) FROM n"));
        Exec(QStringLiteral("PRAGMA user_version = 1; PRAGMA journal_mode = DELETE"));
        const QByteArray before = ReadFile(path());

        UpgradeWatch watch;
        // Cancelled from the first stage on: set before the open, so that however fast the copy,
        // it meets the cancel (the watcher thread may first run after it).
        if (c.cancelAtStage == UpgradeWatch::Opening) watch.cancel = true;
        int percent = -1;
        std::atomic<bool> done{false};
        std::thread watcher([&] {
            while (!done) {
                const int stage = watch.stage;
                percent = std::max(percent, watch.percent.load());
                if (c.cancelAtStage >= 0 && stage >= c.cancelAtStage) watch.cancel = true;
                // Without a pause: two short steps can pass within one (seen once under load).
                std::this_thread::yield();
            }
        });
        DbConnection db;
        QString error;
        const bool opened = OpenProgramDatabase(db, path(), SchemaUse::Upgrade, &error, nullptr, *c.steps, &watch);
        done = true;
        watcher.join();
        db.close();
        EXPECT_EQ(opened, c.cancelAtStage < 0) << c.what << ": " << error.toStdString();
        EXPECT_EQ(watch.cancelled, c.cancelAtStage >= 0) << c.what;
        EXPECT_EQ(QDir(AppDir() + QStringLiteral("database")).entryList(QDir::Files).filter(QStringLiteral(".part")),
                  QStringList())
            << c.what;
        if (c.cancelAtStage >= 0) {
            EXPECT_EQ(ReadFile(path()), before) << c.what;
            EXPECT_EQ(backups(), QStringList()) << c.what;
            EXPECT_EQ(peek(path(), QStringLiteral("PRAGMA user_version")).toInt(), 1) << c.what;
            continue;
        }
        // The watcher may miss the copy's last value (the next stage sets none again): the watch keeps it.
        EXPECT_EQ(std::max(percent, watch.copied.load()), 100) << c.what;
        // Kept by the watch: two short steps can pass between two looks of the watcher.
        EXPECT_TRUE(watch.reached & (1 << UpgradeWatch::Upgrading)) << c.what;
        EXPECT_EQ(peek(path(), QStringLiteral("PRAGMA user_version")).toInt(), 3) << c.what;
        EXPECT_EQ(backups(), QStringList(QStringLiteral("AdosRrhsbmFk.db.bak-1"))) << c.what;
    }
}

TEST(SchemaCreation, ANewFileCarriesTheProgramsVersion) {
    TempProgramFolder folder;
    CreateDatabase();
    EXPECT_EQ(peek(path(), QStringLiteral("PRAGMA user_version")).toInt(), SchemaVersion());
}

// ---- files of SQLCipher 3, as earlier versions of the program made them ----

/// Runs Debian's SQLCipher 3 shell on `file` with `sql` on its input, keyed with `key`; its output.
QString sqlcipher3(const QString& file, const QString& sql, const QString& key = QString::fromLatin1(kDatabaseKey)) {
    QProcess p;
    p.start(QStringLiteral("sqlcipher"), {QStringLiteral("-batch"), file});
    if (!p.waitForStarted()) return QStringLiteral("sqlcipher could not be started (Debian package sqlcipher)");
    p.write((KeyPragma(key) + QStringLiteral("\n%1\n").arg(sql)).toUtf8());
    p.closeWriteChannel();
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
}

const char* const kOldRows = R"SQL(
INSERT INTO idcardinfo(idcardno,name,sex,nation_no,born,blackflag,photo)
    VALUES('110101198503120017','张伟','男',1,'1985-03-12','否',x'424d0000ff');
INSERT INTO idcardwater(idcardno,readtime) VALUES('110101198503120017','2023-11-02 08:15:00');
INSERT INTO idcardwater(idcardno,readtime) VALUES('110101198503120017','2023-11-03 17:40:12');
INSERT INTO blackIdcardInfo(IdCardNo,Name,setTime) VALUES('41010219700101003X','王建国','2023-10-01 10:00:00');
INSERT INTO nation_mes VALUES(1,'汉');
INSERT INTO syspara VALUES(1,0,0,0,1,1,0,'/photo',400,0,0);
PRAGMA journal_mode=WAL;
)SQL";

const char* const kOldRowsQuery =
    "select name || '|' || hex(photo) || '|' || (select group_concat(readtime) from idcardwater) || '|' || "
    "(select Name from blackIdcardInfo) from idcardinfo;";

TEST(OldFormat, AFileOfSqlcipher3IsConvertedAtStartWithItsDataAndABackup) {
    TempProgramFolder folder;
    QDir().mkpath(AppDir() + QStringLiteral("database"));
    // As the program's earlier versions left it: SQLCipher 3, today's tables, user_version 0, WAL.
    sqlcipher3(path(), BaseSchemaSql() + QString::fromUtf8(kOldRows));
    const QString expected = QString::fromUtf8("张伟|424D0000FF|2023-11-02 08:15:00,2023-11-03 17:40:12|王建国");
    const QString made = sqlcipher3(path(), QString::fromLatin1(kOldRowsQuery));
    ASSERT_TRUE(made.endsWith(expected)) << "the SQLCipher 3 shell made no file: " << made.toStdString();
    ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), 0600), 0);
    {
        DbConnection current;
        ASSERT_FALSE(current.open(path(), QString::fromLatin1(kDatabaseKey))) << "the old format needs converting";
    }

    {
        DataModule dm; // the program's first connection at start-up
        ASSERT_TRUE(dm.con1.isOpen());
        DbConnection cardUse;
        QString error;
        EXPECT_TRUE(OpenProgramDatabase(cardUse, path(), SchemaUse::RequireCurrent, &error)) << error.toStdString();
    }

    const auto rows = Rows(QString::fromLatin1(kOldRowsQuery));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0][0].toString(), expected);
    EXPECT_EQ(Rows(QStringLiteral("PRAGMA page_size"))[0][0].toInt(), 4096)
        << "the file is in the current format (SQLCipher 3 used 1024-byte pages)";
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the converted file is as private as the old one";

    // The old file as it was, and the converted one before its schema steps.
    ASSERT_EQ(backups(),
              QStringList({QStringLiteral("AdosRrhsbmFk.db.bak-1"), QStringLiteral("AdosRrhsbmFk.db.bak-sqlcipher3")}));
    const QString backup = path() + QStringLiteral(".bak-sqlcipher3");
    EXPECT_TRUE(sqlcipher3(backup, QString::fromLatin1(kOldRowsQuery), InstallationKey(backup)).endsWith(expected))
        << "the backup is the old file, readable by SQLCipher 3 with the installation key";
    EXPECT_FALSE(sqlcipher3(backup, QString::fromLatin1(kOldRowsQuery)).endsWith(expected))
        << "no copy stays readable with the fixed key";
    for (const QString& file : {path(), path() + QStringLiteral(".bak-1")}) {
        DbConnection fixed;
        EXPECT_FALSE(fixed.openToInspect(file, FixedKey(file))) << file.toStdString();
        EXPECT_FALSE(fixed.openToInspect(file, QString::fromLatin1(kDatabaseKey))) << file.toStdString();
        EXPECT_FALSE(InstallationKey(file).isEmpty()) << file.toStdString();
    }
    ASSERT_EQ(::stat(QFile::encodeName(backup).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(QFileInfo::exists(path() + QStringLiteral("-migrated")));
}

TEST(OldFormat, WrongKeyOrJunkIsNeitherConvertedNorCopied) {
    TempProgramFolder folder;
    QDir().mkpath(AppDir() + QStringLiteral("database"));
    sqlcipher3(path(), QStringLiteral("CREATE TABLE t(a); INSERT INTO t VALUES(1);"), QStringLiteral("another key"));
    ASSERT_TRUE(QFileInfo(path()).size() > 0) << "the SQLCipher 3 shell made no file";
    const QString junk = folder.file(QStringLiteral("junk.db"));
    ASSERT_TRUE(WriteFile(junk, QByteArray(8192, 'j')));
    for (const QString& file : {path(), junk}) {
        const QByteArray before = ReadFile(file);
        DbConnection db;
        QString error;
        EXPECT_FALSE(OpenProgramDatabase(db, file, SchemaUse::Upgrade, &error));
        EXPECT_TRUE(error.contains(QStringLiteral("not a database"))) << error.toStdString();
        EXPECT_EQ(ReadFile(file), before);
    }
    EXPECT_EQ(backups(), QStringList());
}

// ---- keys ----

/// Gives the program's database the fixed key of earlier versions, as those versions made it.
/// The keys of the files made while it lives go to a folder of their own (XDG_CONFIG_HOME), not to
/// the key file the test run names.
class OwnKeyFolder {
public:
    OwnKeyFolder() : m_named(qgetenv("TESSARO_KEY_FILE")) {
        qunsetenv("TESSARO_KEY_FILE");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path()));
    }
    ~OwnKeyFolder() {
        qunsetenv("XDG_CONFIG_HOME");
        qputenv("TESSARO_KEY_FILE", m_named);
    }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_named;
};

void GiveTheFixedKey(const QString& file) {
    DbConnection c;
    ASSERT_TRUE(c.open(file)) << c.lastError().toStdString();
    ASSERT_TRUE(c.execScript(QStringLiteral("PRAGMA rekey = '%1';").arg(QLatin1String(kDatabaseKey))))
        << c.lastError().toStdString();
}

// The engine answers a rekey it could not carry out with OK: the rekey counts only once a
// connection of its own reads the file with the new key. While another connection holds the write
// lock it is refused, the connection that tried is closed (it would write with the new key into a
// file that has the old one), and the key file still opens the data; once the lock is let go it is
// done, and the old key opens the file no more.
TEST(InstallationKeys, ARekeyIsDoneOnlyWhenAFreshConnectionReadsTheFileWithTheNewKey) {
    TempProgramFolder folder;
    const OwnKeyFolder config;
    CreateDatabase();
    const QString keyFile = KeyFilePath(DatabaseId(path()));
    const QByteArray keyBefore = ReadFile(keyFile);
    QString error;
    const QString codeBefore = RecoveryCode(path(), &error);
    {
        DbConnection holder;
        ASSERT_TRUE(holder.open(path())) << holder.lastError().toStdString();
        ASSERT_TRUE(holder.execScript(QStringLiteral("BEGIN IMMEDIATE; UPDATE syspara SET is_autoPrint=is_autoPrint;")));
        DbConnection c;
        ASSERT_TRUE(c.open(path())) << c.lastError().toStdString();
        EXPECT_FALSE(RekeyDatabase(c, path(), true, &error)) << "the write lock was held";
        EXPECT_TRUE(error.contains(QStringLiteral("was not changed"))) << error.toStdString();
        EXPECT_FALSE(c.isOpen()) << "no connection goes on with the new key";
        ASSERT_TRUE(holder.execScript(QStringLiteral("COMMIT;")));
    }
    EXPECT_EQ(ReadFile(keyFile), keyBefore) << "the key file is as it was";
    EXPECT_EQ(QDir(QFileInfo(keyFile).absolutePath()).entryList(QDir::Files), QStringList{QFileInfo(keyFile).fileName()})
        << "no new key left beside it";
    EXPECT_GT(Rows(QStringLiteral("select count(*) from nation_mes"))[0][0].toInt(), 50) << "the data reads with it";

    {
        DbConnection c;
        ASSERT_TRUE(c.open(path())) << c.lastError().toStdString();
        ASSERT_TRUE(RekeyDatabase(c, path(), true, &error)) << error.toStdString();
    }
    EXPECT_NE(ReadFile(keyFile), keyBefore);
    EXPECT_FALSE(RecoverDatabaseKey(path(), codeBefore, &error)) << "the old key opens it no more";
    EXPECT_GT(Rows(QStringLiteral("select count(*) from nation_mes"))[0][0].toInt(), 50);
}

// A new file has a random key of its own in a private key file outside the data folder; the
// fixed key opens it not. Without its key file the data is lost, until the recovery code brings
// the key file back; a new key replaces the old one.
TEST(InstallationKeys, ANewFileHasAKeyOfItsOwnThatItsRecoveryCodeBringsBack) {
    TempProgramFolder folder;
    const OwnKeyFolder config;
    CreateDatabase();
    const QString keyFile = KeyFilePath(DatabaseId(path()));
    EXPECT_EQ(keyFile, config.path() + QStringLiteral("/tessaro/keys/") + DatabaseId(path()) + QStringLiteral(".key"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(keyFile).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(keyFile).absolutePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    {
        DbConnection c;
        EXPECT_FALSE(c.openToInspect(path(), QString::fromLatin1(kDatabaseKey)));
        EXPECT_FALSE(c.openToInspect(path(), FixedKey(path())));
        EXPECT_TRUE(c.open(path())) << c.lastError().toStdString();
    }
    QString error;
    const QString code = RecoveryCode(path(), &error);
    ASSERT_EQ(code.size(), 64 + 15) << error.toStdString();
    ASSERT_TRUE(QFile::remove(keyFile));
    {
        DbConnection c;
        EXPECT_FALSE(c.open(path())) << "the data is lost without its key";
        EXPECT_EQ(c.lastErrorCode(), SQLITE_NOTADB);
    }
    QString wrong = code;
    wrong[0] = wrong[0] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    EXPECT_FALSE(RecoverDatabaseKey(path(), wrong, &error));
    EXPECT_FALSE(QFileInfo::exists(keyFile)) << "a wrong code writes no key file";
    ASSERT_TRUE(RecoverDatabaseKey(path(), code.toLower(), &error)) << error.toStdString();
    {
        DbConnection c;
        ASSERT_TRUE(c.open(path())) << c.lastError().toStdString();
        ASSERT_TRUE(RekeyDatabase(c, path(), true, &error)) << error.toStdString();
    }
    EXPECT_NE(RecoveryCode(path(), &error), code);
    EXPECT_TRUE(RecoverDatabaseKey(path(), RecoveryCode(path(), &error), &error));
    EXPECT_FALSE(RecoverDatabaseKey(path(), code, &error)) << "the old key opens it no more";
    EXPECT_GT(Rows(QStringLiteral("select count(*) from nation_mes"))[0][0].toInt(), 50) << "the data is there";
}

// A file with the fixed key still opens; the upgrade at the next start gives it an installation
// key after a backup copy, and its backup copies too, their data intact, unless the site keeps the
// fixed key.
TEST(InstallationKeys, AFileWithTheFixedKeyAndItsCopiesGetAnInstallationKeyAtTheUpgrade) {
    for (const bool kept : {true, false}) {
        TempProgramFolder folder;
        CreateDatabase();
        Exec("insert into idcardinfo(idcardno,name) values('110101198503120017','张伟')");
        GiveTheFixedKey(path());
        ASSERT_TRUE(QFile::copy(path(), path() + QStringLiteral(".bak-6")));
        if (kept) ASSERT_TRUE(WriteFile(AppDir() + QStringLiteral("Config.ini"), "[Database]\nFixedKey=1\n"));
        DbConnection db;
        QString error;
        UpgradeReport report;
        ASSERT_TRUE(OpenProgramDatabase(db, path(), SchemaUse::Upgrade, &error, &report)) << error.toStdString();
        EXPECT_EQ(report.rekeyed, !kept);
        db.close();
        EXPECT_EQ(peek(path(), QStringLiteral("select name from idcardinfo")).toString(), QString::fromUtf8("张伟"));
        const QStringList copies = {path() + QStringLiteral(".bak-6"), path() + QStringLiteral(".bak-fixedkey")};
        EXPECT_EQ(backups(), kept ? QStringList{QStringLiteral("AdosRrhsbmFk.db.bak-6")}
                                  : (QStringList{QStringLiteral("AdosRrhsbmFk.db.bak-6"),
                                                 QStringLiteral("AdosRrhsbmFk.db.bak-fixedkey")}));
        for (const QString& file : QStringList{path()} + (kept ? QStringList() : copies)) {
            DbConnection fixed;
            EXPECT_EQ(fixed.openToInspect(file, QString::fromLatin1(kDatabaseKey)), kept) << file.toStdString();
            EXPECT_EQ(peek(file, QStringLiteral("select name from idcardinfo")).toString(), QString::fromUtf8("张伟"))
                << file.toStdString();
        }
    }
}


// Finding a file's key reads its first bytes without dropping the locks the process's connections
// hold on it: another process that opens and closes the file meanwhile leaves their log alone.
TEST(InstallationKeys, FindingTheKeyKeepsTheLocksOfTheOpenConnections) {
    TempProgramFolder folder;
    CreateDatabase();
    DbConnection writer;
    ASSERT_TRUE(writer.open(path())) << writer.lastError().toStdString();
    ASSERT_TRUE(writer.execScript(QStringLiteral("PRAGMA wal_autocheckpoint = 0; "
                                                 "insert into idcardinfo(idcardno,name) values('1','甲');")));
    DbConnection second;
    ASSERT_TRUE(second.open(path())) << second.lastError().toStdString();
    (void)DatabaseKey(path());
    QProcess other;
    other.start(QStringLiteral(SQL_TOOL_PATH), {path(), QStringLiteral("select count(*) from nation_mes;")});
    ASSERT_TRUE(other.waitForFinished(30000));
    EXPECT_EQ(other.exitCode(), 0) << other.readAllStandardError().toStdString();
    EXPECT_TRUE(QFileInfo::exists(path() + QStringLiteral("-wal"))) << "the other process took the log";
    DbQuery q(second);
    q.setSql(QStringLiteral("select name from idcardinfo where idcardno='1'"));
    ASSERT_TRUE(q.open());
    EXPECT_EQ(q.rowCount(), 1);
}

} // namespace
