/*
 * Tests of the program's start-up, run in process through TessaroMain. Each test gets a temporary
 * program folder, scripted message boxes, a runtime directory pointed into that folder, a reader
 * and a fresh database. runsWith and the other watchers poll the top-level widgets on a short
 * timer and close the main window once it is visible, and that is what lets TessaroMain return to
 * the test. The cases cover the splash, a missing or newer database, SIGTERM during start-up, a
 * database upgrade that is cancelled, terminated or left to finish, the single-instance lock, and
 * Qt's own Chinese texts.
 */
#include "Entry.h"
#include "Fonts.h"
#include "InstanceLock.h"
#include "Schema.h"
#include "TestSupport.h"
#include "U_CardUse.h"
#include "U_DM.h"
#include "U_Global.h"
#include "U_splash.h"
#include "vek_mainpas.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <QCalendarWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

class Startup : public ::testing::Test {
protected:
    TempProgramFolder folder;
    ScriptedPrompts prompts;
    // This captures the variable when the fixture is constructed, before SetUp changes it, and
    // TearDown puts it back for the tests that follow.
    QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    void SetUp() override {
        // Anything the program places under the runtime directory lands in this test's folder.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder.path()));
        SetReader(true, 1001);
        CreateDatabase();
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", oldRuntime); }

    /// Runs the program until its main window shows, then closes it: whether it ran with both
    /// database connections open (`database`) or both closed.
    bool runsWith(bool database) {
        bool running = false;
        QTimer closer;
        // The lambda runs every 10 ms inside the program's own event loop. running stays false if
        // the main window never becomes visible.
        QObject::connect(&closer, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* m = qobject_cast<Tvek_mainfrm*>(w); m && m->isVisible()) {
                    // CardUse is tested first because it may be unset. The result holds only if
                    // the card service and the data module's connection both match the requested
                    // state.
                    running = CardUse && CardUse->Connected == database && DM_Main->con1.isOpen() == database;
                    // Closing the main window is what ends TessaroMain, so without this the test
                    // would never return.
                    m->close();
                }
        });
        closer.start(10);
        TessaroMain();
        return running;
    }
    bool runsWithoutDatabase() { return runsWith(false); }
};

TEST_F(Startup, SplashHasItsSizeLabelsAndTexts) {
    TFrm_Splash splash;
    EXPECT_EQ(splash.size(), QSize(421, 184));
    EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(splash.Label1->text(), u("第二代居民身份证验证系统"));
    EXPECT_EQ(splash.Label1->font().pixelSize(), 32);
    EXPECT_EQ(splash.Label1->pos(), QPoint(26, 26));
    EXPECT_EQ(splash.Label2->text(), u("最后编译日期:"));
    EXPECT_EQ(splash.Label2->pos(), QPoint(295, 113));
    EXPECT_EQ(splash.Label3->text(), GetExeFileDate());
    EXPECT_EQ(splash.Label3->pos(), QPoint(295, 130));
    EXPECT_EQ(splash.Label4->text(), u("版本号:") + GetVersionString(QStringLiteral("FileVersion")));
    EXPECT_EQ(splash.Label4->pos(), QPoint(295, 147));
    // This guards the Label4 check above, which on an empty version would pass with only the bare
    // prefix.
    EXPECT_FALSE(GetVersionString(QStringLiteral("FileVersion")).isEmpty());
}

TEST_F(Startup, SplashWithoutVersionInformationShowsTheBarePrefix) {
    // The empty table is in force only while the splash is constructed, and it is reset before the
    // check so that later tests see the real table. The label keeps the text it got at
    // construction.
    SetVersionTableOverride(QMap<QString, QString>{});
    TFrm_Splash splash;
    SetVersionTableOverride(std::nullopt);
    EXPECT_EQ(splash.Label4->text(), u("版本号:"));
}

TEST_F(Startup, SplashShowsForTwoSecondsThenTheMainWindowComes) {
    bool splashVisibleDuringWait = false;
    bool mainWindowDuringWait = false;
    // FakeWait records each wait slice instead of sleeping, and the callback runs on every slice.
    // It shows that the splash is visible and that no card-use object exists yet while waiting.
    FakeWait wait([&](int) {
        splashVisibleDuringWait = CurrentSplash() && CurrentSplash()->isVisible();
        mainWindowDuringWait = CardUse != nullptr;
    });
    bool mainShown = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<Tvek_mainfrm*>(w); m && m->isVisible()) {
                mainShown = CurrentSplash() == nullptr;
                EXPECT_EQ(m->windowTitle(), u("澄岳二代身份证阅读器系统软件"));
                m->close();
            }
    });
    closer.start(10);
    TessaroMain();
    // The slices must add up to 2000 ms, each at most 50 ms long; 40 slices of 50 ms would pass.
    EXPECT_EQ(std::accumulate(wait.waits.begin(), wait.waits.end(), 0), 2000);
    EXPECT_LE(*std::max_element(wait.waits.begin(), wait.waits.end()), 50) << "painted again between slices";
    EXPECT_TRUE(splashVisibleDuringWait);
    EXPECT_FALSE(mainWindowDuringWait);
    EXPECT_TRUE(mainShown);
    EXPECT_EQ(CardUse, nullptr) << "closing the main window frees the card-use object";
    EXPECT_EQ(DM_Main, nullptr);
}

TEST_F(Startup, MissingDatabaseIsReportedAndTheProgramRunsOn) {
    QFile::remove(folder.file(QStringLiteral("database/AdosRrhsbmFk.db")));
    FakeWait wait;
    // The two error boxes are expected in this order: first the missing file, then the failed
    // card-use connection.
    prompts
        .expectMessage(Prompts::Icon::Error, u("澄岳二代身份证阅读器系统软件"),
                       u("找不到数据库文件：%1\n请运行 %2 建立数据库，然后重新启动本程序。\n"
                         "在此之前读卡不会被保存，也无法检查黑名单。")
                           .arg(DatabasePath(DataDir()), AppDir() + u("tessaro-dbinit")))
        .expectMessage(Prompts::Icon::Error, u("错误信息"), u("CardUse数据库连接失败"));
    EXPECT_TRUE(runsWithoutDatabase());
    // Start-up does not recreate the missing file.
    EXPECT_FALSE(QFile::exists(folder.file(QStringLiteral("database/AdosRrhsbmFk.db"))));
}

TEST_F(Startup, SigtermWhileAStartUpBoxIsOpenEndsTheStartUp) {
    QFile::remove(folder.file(QStringLiteral("database/AdosRrhsbmFk.db")));
    FakeWait wait;
    prompts.expectMessageStartingWith(Prompts::Icon::Error, u("澄岳二代身份证阅读器系统软件"), u("找不到数据库文件"))
        .whenShown([] { ::kill(::getpid(), SIGTERM); });
    bool windowShown = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<Tvek_mainfrm*>(w); m && m->isVisible()) {
                windowShown = true;
                m->close();
            }
    });
    watch.start(10);
    EXPECT_EQ(TessaroMain(), 0);
    EXPECT_FALSE(windowShown) << "the start-up went on to the main window";
    EXPECT_EQ(prompts.pending(), 0);
    EXPECT_EQ(prompts.shown().size(), 1u) << "no box after the signal";
    EXPECT_EQ(CardUse, nullptr);
}

TEST_F(Startup, NewerDatabaseIsRefusedInChineseAndNothingIsWritten) {
    // The stored version is one above the program's, and the file is then compared byte for byte.
    const int newer = SchemaVersion() + 1;
    Exec(QStringLiteral("PRAGMA user_version = %1").arg(newer));
    Exec(QStringLiteral("PRAGMA journal_mode = DELETE")); // as the database tool leaves a file
    const QString file = folder.file(QStringLiteral("database/AdosRrhsbmFk.db"));
    const QByteArray before = ReadFile(file);
    FakeWait wait;
    prompts
        .expectMessage(Prompts::Icon::Error, u("澄岳二代身份证阅读器系统软件"),
                       u("数据库文件的版本比本程序新，请安装新版本的程序（the database's schema version %1 is newer "
                         "than this program's (%2)）")
                           .arg(newer)
                           .arg(SchemaVersion()))
        .expectMessage(Prompts::Icon::Error, u("错误信息"), u("CardUse数据库连接失败"));
    EXPECT_TRUE(runsWithoutDatabase());
    EXPECT_EQ(ReadFile(file), before);
    // Only the database file may remain in the folder.
    EXPECT_EQ(QDir(folder.file(QStringLiteral("database"))).entryList(QDir::Files), QStringList{u("AdosRrhsbmFk.db")})
        << "no backup, journal or log beside the file";
}

// A desk's first start after an update upgrades its database, which over a large log takes a while:
// a progress dialog says so, and the operator's cancel ends the program with the file as it was.
class StartupUpgrade : public Startup {
protected:
    void SetUp() override {
        Startup::SetUp();
        // About 20 MB of holders and 200,000 reads of an earliest version: a copy of several rounds.
        MakeEarliestVersion();
        // printf('%018d') pads i to an 18-digit holder number. Each holder carries 4096 random
        // bytes, so 5000 holders make about 20 MB.
        Exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) INSERT "
                            "INTO idcardinfo(idcardno, name, photo) SELECT printf('%018d', i), 'x', randomblob(4096) "
                            "FROM n"));
        // The reads cycle over the 5000 holders, 200000 / 5000 = 40 reads each, and over 400 days.
        Exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) INSERT "
                            "INTO idcardwater(idcardno, readtime) SELECT printf('%018d', i % 5000), "
                            "datetime('2024-01-01', '+' || (i % 400) || ' days') FROM n"));
        // Leaves the file in rollback-journal mode, so the folder holds only the database file
        // before start-up.
        Exec(QStringLiteral("PRAGMA journal_mode = DELETE"));
    }
    // Members are initialized in declaration order after the base's folder, so folder.file can be
    // used here.
    const QString file = folder.file(QStringLiteral("database/AdosRrhsbmFk.db"));
    FakeWait wait;
    /// The texts of the upgrade's progress dialog while it was seen.
    QStringList labels;
    QTimer operatorHand;
    /// What is done once the dialog shows: nothing, its 取消 clicked, or SIGTERM sent to the program.
    enum class Hand { Watch, Cancel, Terminate };
    void watchProgress(Hand hand) {
        // Every 5 ms this finds the visible dialog named UpgradeProgress. A label is appended only
        // when its text differs from the last one, so labels lists the phases in order. Cancel
        // clicks the cancel button on each tick it is seen.
        QObject::connect(&operatorHand, &QTimer::timeout, [this, hand] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QProgressDialog*>(w);
                    d && d->objectName() == QLatin1String("UpgradeProgress") && d->isVisible()) {
                    const QString text = d->findChild<QLabel*>()->text();
                    if (labels.isEmpty() || labels.back() != text) labels << text;
                    for (QPushButton* b : d->findChildren<QPushButton*>())
                        if (hand == Hand::Cancel && b->text() == u("取消")) b->click();
                    // Terminate sends SIGTERM only once, while the first phase is showing, and
                    // terminated guards against a second signal.
                    if (hand == Hand::Terminate && labels.size() == 1 && !terminated) {
                        terminated = true;
                        ::kill(::getpid(), SIGTERM);
                    }
                }
        });
        operatorHand.start(5);
    }
    bool terminated = false;
    /// The program ended with the file as it was and nothing beside it.
    void expectTheFileAsItWas(const QByteArray& before) {
        EXPECT_EQ(TessaroMain(), 0);
        ASSERT_FALSE(labels.isEmpty()) << "no progress dialog";
        EXPECT_EQ(labels.front(), u("正在备份数据库，备份后升级数据库…"));
        EXPECT_EQ(prompts.pending(), 0);
        EXPECT_EQ(ReadFile(file), before);
        EXPECT_EQ(QDir(folder.file(QStringLiteral("database"))).entryList(QDir::Files),
                  QStringList{u("AdosRrhsbmFk.db")})
            << "no backup, part of a copy, journal or log beside the file";
    }
};

TEST_F(StartupUpgrade, ACancelEndsTheProgramWithTheFileAsItWas) {
    const QByteArray before = ReadFile(file);
    watchProgress(Hand::Cancel);
    // After the cancel, one information box precedes the exit.
    prompts.expectMessage(Prompts::Icon::Information, u("澄岳二代身份证阅读器系统软件"),
                          u("数据库升级已取消，数据库保持原样。程序将退出，下次启动时再升级。"));
    expectTheFileAsItWas(before);
}

TEST_F(StartupUpgrade, SigtermStopsItLikeACancelWithoutABox) {
    const QByteArray before = ReadFile(file);
    // No box is scripted here, and expectTheFileAsItWas checks that no expectation is left
    // pending.
    watchProgress(Hand::Terminate);
    expectTheFileAsItWas(before);
    EXPECT_TRUE(terminated);
}

TEST_F(StartupUpgrade, LeftToFinishItUpgradesTheFileAndTheProgramRunsWithIt) {
    watchProgress(Hand::Watch);
    EXPECT_TRUE(runsWith(true));
    EXPECT_EQ(labels, (QStringList{u("正在备份数据库，备份后升级数据库…"), u("正在升级数据库，请稍候…")}));
    EXPECT_EQ(Rows(QStringLiteral("PRAGMA user_version"))[0][0].toInt(), SchemaVersion());
    // The daily totals must add up to all 200000 inserted reads. The backup copy ".bak-1" stays
    // beside the upgraded file.
    EXPECT_EQ(Rows(QStringLiteral("select sum(reads) from read_days"))[0][0].toInt(), 200000);
    EXPECT_TRUE(QFile::exists(file + QStringLiteral(".bak-1")));
}

TEST_F(Startup, SecondCopyWarnsAndEnds) {
    // The test takes the program's lock name first, so the TessaroMain call acts as the second
    // copy.
    ASSERT_TRUE(AcquireInstanceLock(QStringLiteral("vekIDcard")));
    FakeWait wait;
    prompts.expectMessage(Prompts::Icon::Warning, u("系统警告"), u("澄岳二代证读卡验证软件已经运行"));
    TessaroMain();
    // No wait slices means the splash never ran.
    EXPECT_TRUE(wait.waits.empty()) << "no splash for the second copy";
    EXPECT_EQ(CardUse, nullptr);
}

TEST_F(Startup, LockOfAKilledCopyIsFreed) {
    // A separate lock name keeps this probe apart from the program's own lock.
    const QByteArray path = QFile::encodeName(InstanceLockPath(QStringLiteral("lockprobe")));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child takes an exclusive non-blocking flock, reports '1' or '0' through the pipe, and
    // then sleeps until it is killed, holding the lock.
    if (child == 0) {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT, 0600);
        const char ok = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        for (;;)
            pause();
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    EXPECT_FALSE(AcquireInstanceLock(QStringLiteral("lockprobe")));
    // The kernel releases a flock when its holder dies. waitpid reaps the child so the release has
    // happened before the next attempt.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(AcquireInstanceLock(QStringLiteral("lockprobe")));
}

} // namespace

namespace {

TEST(Translations, QtsOwnButtonsAndDialogsSpeakChinese) {
    // With the default locale set to C here, the Chinese month and day names below hold only if
    // InstallChineseTranslations also changes the default locale.
    QLocale::setDefault(QLocale::c()); // as under LANG=C.UTF-8
    ASSERT_TRUE(InstallChineseTranslations()) << "Qt's Chinese translations must be installed";
    QCalendarWidget calendar;
    calendar.setSelectedDate(QDate(2026, 12, 14));
    calendar.show();
    auto* month = calendar.findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton"));
    ASSERT_NE(month, nullptr);
    EXPECT_EQ(month->text(), QString::fromUtf8("十二月"));
    EXPECT_EQ(calendar.locale().dayName(1, QLocale::ShortFormat), QString::fromUtf8("周一"));
    EXPECT_EQ(QLocale().toString(QDate(2026, 12, 14), QLocale::LongFormat), QString::fromUtf8("2026年12月14日星期一"));
    const struct {
        const char* context;
        const char* english;
        const char* chinese;
    } texts[] = {{"QPlatformTheme", "OK", "确定"},
                 {"QPlatformTheme", "Cancel", "取消"},
                 {"QFileDialog", "Look in:", "查找范围："},
                 {"QPrintPreviewDialog", "Print Preview", "打印预览"}};
    // Each pair is looked up in its Qt context; on failure the English text is printed.
    for (const auto& t : texts)
        EXPECT_EQ(QCoreApplication::translate(t.context, t.english), QString::fromUtf8(t.chinese)) << t.english;
}

} // namespace
