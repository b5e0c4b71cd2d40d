/*
 * Drives the desk program's main window under GoogleTest: one test at a time, each on a fresh
 * temporary program folder, a scripted card reader and a new database. The tests cover layout,
 * card reads, photo files, blacklist blinking, desk alerts and their acknowledgement, child
 * windows, printing, the idle lock and the about box. The fixture builds the database, a
 * DataModule and the window, then stops both window timers. Each test calls the read and clock
 * slots itself, so one clock call counts as one second of display age and one tick as one poll. A
 * read is a card file placed for the reader, then a tick that waits until the session's thread has
 * finished the poll. After every test the window is destroyed and the global parameter structs go
 * back to their defaults.
 */
#include "SignInWindow.h"
#include "Operators.h"
#include "Privacy.h"
#include "DeskAlerts.h"
#include "DeskSession.h"
#include "HelpWindow.h"
#include "IdNumber.h"
#include "CentralSync.h"
#include "PrintQueue.h"
#include "TestSupport.h"
#include "U_CardUse.h"
#include "U_DM.h"
#include "U_Global.h"
#include "Schema.h"
#include "U_about.h"
#include "u_syspara.h"
#include "vek_mainpas.h"
#include "FixedPaths.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QStatusBar>
#include <QMenuBar>
#include <QThread>
#include <QTimer>
#include <QPointer>
#include <QPushButton>
#include <QSoundEffect>
#include <QTest>
#include <QSystemTrayIcon>
#include <QToolButton>

#include <QTextDocument>

#include <gtest/gtest.h>

#include <memory>

using namespace testsupport;

namespace {

// Builds a QString from a UTF-8 literal; the tests compare many Chinese texts, and this keeps each
// comparison to one short call.
QString u(const char* s) {
    return QString::fromUtf8(s);
}

// Shared fixture for every window test. Each test gets its own folder, database, DataModule and
// window, so reads, blacklist rows and photo files never carry over between tests.
class MainWindow : public ::testing::Test {
protected:
    // Temporary program folder: card files, the photos subfolder and the print log are all created
    // under it through path() and file().
    TempProgramFolder folder;
    ScriptedPrompts prompts;
    // Data module made before the window; its con1 is used to add operators and, in one test, to
    // hold a transaction open.
    std::unique_ptr<DataModule> dm;
    // Window under test. TearDown resets it before the globals, so it is never destroyed while
    // holding settings already cleared.
    std::unique_ptr<Tvek_mainfrm> w;
    std::vector<int> waits;
    // Optional hook run on every fake wait; the blink test uses it to sample what is visible
    // between waits.
    std::function<void()> duringWait;
    // Records each wait the window asks for in its waits list instead of sleeping; blacklist tests
    // expect five 500 ms entries there.
    std::unique_ptr<FakeWait> fakeWait;

    void SetUp() override {
        // Reader present on port 1001, which is why the connection texts in the status bar name
        // USB1001.
        SetReader(true, 1001);
        CreateDatabase();
        // Photos are aimed at a subfolder of the temporary folder, so no test writes outside it.
        Exec(QStringLiteral("update syspara set photoSavepath=:p1"), {folder.file(QStringLiteral("photos"))});
        // The wait duration argument is ignored here; FakeWait itself keeps the durations, and
        // this lambda only runs the optional hook.
        fakeWait = std::make_unique<FakeWait>([this](int) {
            if (duringWait) duringWait();
        });
        dm = std::make_unique<DataModule>();
        w = std::make_unique<Tvek_mainfrm>();
        // The tests drive the ticks themselves.
        w->Timer_ReadCard->stop();
        w->tm_systemtime->stop();
    }
    // Destroys the window first, then restores the three global parameter structs, because tests
    // change SysPara, AlertPara and PrivacyPara directly and would leak those settings into later
    // tests.
    void TearDown() override {
        w.reset();
        SysPara = TSysPara();
        AlertPara = TAlertPara();
        PrivacyPara = TPrivacyPara();
    }
    // Writes the card's fields as a file in the program folder and returns its path; tests give a
    // new file name when one read must differ from the last.
    QString card(const CardFields& c, const QString& file = QStringLiteral("card.ini")) {
        return WriteCard(folder.path(), file, c);
    }
    // Calls the read timer's slot by hand, then blocks in WaitForPoll so that the poll, which runs
    // on the session's thread, has reached the window before the test looks at it.
    void tick() {
        w->Timer_ReadCardTimer();
        w->WaitForPoll();
    }
    // Puts the card file on the reader and runs one tick, i.e. one complete read as the test sees
    // it.
    void readCard(const CardFields& c, const QString& file = QStringLiteral("card.ini")) {
        PlaceCard(card(c, file));
        tick();
    }
    // Counts rows in idcardwater, the table each stored read adds one row to; the tests use it to
    // tell stored reads from unstored ones.
    int reads() { return Rows(QStringLiteral("select count(*) from idcardwater"))[0][0].toInt(); }
};


// Without a central server the status bar is the one-desk program's: no central state, one line.
TEST_F(MainWindow, WithoutACentralServerTheStatusBarShowsNothingOfIt) {
    // Looked up by object name; a null result fails the test at once instead of crashing on the
    // later calls.
    auto* central = w->findChild<QLabel*>(QStringLiteral("lblCentral"));
    ASSERT_NE(central, nullptr);
    w->show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(central->isVisible());
    // A status bar lower than two text lines proves it holds one line only, with no room kept for
    // a central state.
    EXPECT_LT(w->statusBar()->height(), 2 * w->statusBar()->fontMetrics().height());
}

// With a central server the clock and the central state fit whole whatever waits; the reader's
// panels give way (cut, the whole in their tips).
TEST_F(MainWindow, TheStatusBarKeepsTheClockAndTheCentralStateWhole) {
    // Shown and ticked once so the clock panel has real text and geometry before it is measured.
    w->show();
    w->tm_systemtimeTimer();
    auto* clock = w->findChild<QLabel*>(QStringLiteral("StatusPanel2"));
    auto* central = w->findChild<QLabel*>(QStringLiteral("lblCentral"));
    ASSERT_TRUE(clock && central);
    // Two statuses to try: connected with 12345 reads waiting (a long count), and refused with a
    // long error, so both the widest and the wordiest central text are checked.
    CentralStatus waiting;
    waiting.connected = true;
    waiting.pending = 12345;
    CentralStatus refused;
    refused.refused = true;
    refused.error = u("中心数据库标识不符，已停止同步");
    for (const CentralStatus& s : {waiting, refused}) {
        // The central state is set first, then long alarm and reader texts fill panels 0 and 1 to
        // press on the clock and the central label.
        w->ShowCentralStatus(s);
        w->SetStatusBar(u("报警待确认，请按空格键"), u("与USB1001端口连接的读卡器已断开连接"));
        w->tm_systemtimeTimer();
        // Forces the layout to run now so that the widths and positions read below belong to the
        // current texts.
        w->statusBar()->layout()->activate();
        QCoreApplication::processEvents();
        const QFontMetrics metrics(clock->font());
        // The clock's full text must fit its width, measured with its own font.
        EXPECT_GE(clock->width(), metrics.horizontalAdvance(clock->text())) << clock->text().toStdString();
        // Order on the bar: the clock ends before the central label starts, and the central label
        // ends inside the bar.
        EXPECT_LE(clock->geometry().right(), central->geometry().left());
        EXPECT_LE(central->geometry().right(), w->statusBar()->width());
        // The central text may have several lines; each is measured separately against the label's
        // width, using the clock's font metrics.
        for (const QString& line : central->text().split(QLatin1Char('\n')))
            EXPECT_GE(central->width(), metrics.horizontalAdvance(line)) << line.toStdString();
        // The reader panel may be drawn cut, but PanelText(1) must still return the whole text,
        // with its one leading space.
        EXPECT_EQ(w->PanelText(1), u(" 与USB1001端口连接的读卡器已断开连接")) << "the whole text is kept";
    }
    // Saves a picture only when TESSARO_SHOTS names a folder; without the variable nothing is
    // written.
    if (const QByteArray shots = qgetenv("TESSARO_SHOTS"); !shots.isEmpty())
        w->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/statusbar.png"));
}

TEST_F(MainWindow, IsLaidOutWithItsCommands) {
    EXPECT_EQ(w->windowTitle(), u("澄岳二代身份证阅读器系统软件"));
    EXPECT_EQ(w->width(), 766);
    // Subtracting the menu bar's size hint makes the 538-pixel client height independent of how
    // high the menu bar is drawn on this platform.
    EXPECT_EQ(w->height() - w->menuBar()->sizeHint().height(), 538);
    EXPECT_FALSE(w->ShapeLight->isVisible());
    EXPECT_EQ(w->ShapeLight->size(), QSize(41, 41));
    EXPECT_EQ(w->Img_Photo->size(), QSize(97, 136));
    EXPECT_EQ(w->lblMessage->text(), u("警告：此黑名单信息!"));
    EXPECT_EQ(w->lblMessage->font().pixelSize(), 24);
    EXPECT_TRUE(w->lblMessage->font().bold());
    // The clock timer fires once a second, so each manual clock call in the tests below counts as
    // one second.
    EXPECT_EQ(w->tm_systemtime->interval(), 1000);
    const QStringList menus = {u("系统维护(&W)"), u("查询管理(&Y)"), u("系统帮助(&H)")};
    QStringList shown;
    for (QAction* a : w->menuBar()->actions())
        shown << a->text();
    // Exactly three menus, in this order.
    EXPECT_EQ(shown, menus);
    const QStringList buttons = {u("系统配置(&S)"), u("指纹采集(&I)"),   u("指纹比对(&P)"), u("刷卡查询(&C)"),
                                 u("统计分析(&T)"), u("黑名单管理(&B)"), u("打印信息(&P)"), u("版本信息(&A)"),
                                 u("系统退出(&Q)")};
    w->show(); // the tool bar lays its buttons out
    QApplication::processEvents();
    // The nine tool buttons are found by the names ToolButton1 to ToolButton9 and compared, index
    // for index, with the captions list.
    for (int i = 0; i < 9; ++i) {
        auto* b = w->findChild<QToolButton*>(QStringLiteral("ToolButton%1").arg(i + 1));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->text(), buttons[i]);
        EXPECT_EQ(b->height(), 48);
        // Every caption whole, every button on the window, none in the tool bar's overflow.
        EXPECT_GE(b->width(), b->sizeHint().width()) << i;
        EXPECT_TRUE(b->isVisibleTo(w.get())) << i;
        // Maps the button's right edge into window coordinates; anything past the window width
        // would be clipped or pushed into the overflow menu.
        EXPECT_LE(b->mapTo(w.get(), QPoint(b->width(), 0)).x(), w->width()) << i;
    }
    EXPECT_EQ(w->Act_SysConfig->text(), u("系统参数配置(&S)"));
    EXPECT_EQ(w->Act_unit->toolTip(), u("公司主页"));
    // N_print has no member pointer, so it is found by object name.
    EXPECT_EQ(w->findChild<QAction*>(QStringLiteral("N_print"))->text(), u("打印二代证信息(&P)"));
}

TEST_F(MainWindow, ReadFillsTheLabelsAndStoresTheRead) {
    CardFields c;
    // Finger codes 11 and 17 are expected to come out as two finger names in the fingerprint
    // label, followed by the note that no prints are stored.
    c.fingers = QStringLiteral("11,17");
    // The address is padded with spaces on both sides; the additional-information label is
    // expected to show it trimmed.
    c.newAddress1 = u("  北京市西城区新街口外大街 ");
    c.lifeEnd = u("长期");
    readCard(c);
    EXPECT_EQ(w->l_name->text(), c.name);
    EXPECT_EQ(w->l_sex->text(), u("男"));
    EXPECT_EQ(w->l_nation->text(), u("汉"));
    EXPECT_EQ(w->l_born->text(), u("1980年01月02日"));
    EXPECT_EQ(w->l_address->text(), c.address);
    EXPECT_EQ(w->l_idcardno->text(), c.idNumber);
    EXPECT_EQ(w->l_grantdept->text(), c.grantDept);
    // The validity label joins the begin date 20100101 and the end text with a wave dash, so a
    // permanent end shows as the word itself.
    EXPECT_EQ(w->L_userlife->text(), u("20100101～长期"));
    EXPECT_EQ(w->l_Finger->text(), u("证内有右手拇指,左手食指指纹,库内无指纹"));
    EXPECT_EQ(w->l_addinfo->text(), u("北京市西城区新街口外大街"));
    // The photo's backdrop, the colour of its pixel (5, 5), is transparent; the face is not.
    const QImage shown = w->Img_Photo->pixmap().toImage();
    ASSERT_FALSE(shown.isNull());
    // Pixels (5, 5) and (0, 0) lie on the backdrop and must be fully transparent; (51, 50) lies on
    // the face and must be fully opaque.
    EXPECT_EQ(shown.pixelColor(5, 5).alpha(), 0);
    EXPECT_EQ(shown.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(shown.pixelColor(51, 50).alpha(), 255);
    EXPECT_TRUE(w->ShapeLight->isVisibleTo(w.get()));
    EXPECT_EQ(w->ShapeLight->color(), QColor(0, 255, 0));
    EXPECT_FALSE(w->lblMessage->isVisibleTo(w.get()));
    EXPECT_EQ(w->PanelText(0), u(" 读卡成功"));
    EXPECT_EQ(w->PanelText(1), u(" 连接USB1001读卡器成功"));
    // After a successful read the poll waits 1100 ms; after an empty poll it waits 200 ms, as
    // checked after the next tick.
    EXPECT_EQ(w->Timer_ReadCard->interval(), 1100);
    EXPECT_TRUE(w->Timer_ReadCard->isActive());
    // Display age 0 means the card was just shown; the clock ticks raise it and clear the card at
    // 30.
    EXPECT_EQ(w->Session()->DisplayAge(), 0);
    // One read row and one holder row after a single read.
    EXPECT_EQ(reads(), 1);
    EXPECT_EQ(Rows(QStringLiteral("select name from idcardinfo"))[0][0].toString(), c.name);

    // Even so the fields stay: a poll that finds nothing new does not clear the display.
    tick(); // the same placement is not read again
    EXPECT_EQ(w->PanelText(0), u(" 请刷卡...."));
    EXPECT_EQ(w->Timer_ReadCard->interval(), 200);
    EXPECT_EQ(w->l_name->text(), c.name) << "the card stays on screen";
}

TEST_F(MainWindow, PhotoFilesFollowTheParameters) {
    const QString dir = folder.file(QStringLiteral("photos"));
    // Each case sets the format (BMP or JPEG), whether the name goes into the file name, a
    // trailing slash on the folder, and the file name expected after unsafe characters are
    // replaced.
    const struct {
        int isBmp, idAndName;
        const char* pathEnd;
        const char* name;
        const char* id;
        const char* file;
    } cases[] = {
        {0, 1, "", "张三", "110108198001020014", "张三(110108198001020014).jpg"},
        {1, 0, "/", "张三", "110108198001020015", "110108198001020015.bmp"},
        {0, 0, "", "张三", "../../escape", "______escape.jpg"},
        {1, 1, "/", "a/b\\c", "..", "a_b_c(__).bmp"},
    };
    for (const auto& c : cases) {
        // Parameters are set in SysPara directly before each read instead of in the database.
        SysPara.is_PhotoSave = 1;
        SysPara.is_Bmp = quint8(c.isBmp);
        SysPara.is_idandname = quint8(c.idAndName);
        // A trailing "/" on the folder must not change the resulting path.
        SysPara.photoSavepath = dir + QLatin1String(c.pathEnd);
        CardFields f;
        f.name = u(c.name);
        f.idNumber = u(c.id);
        readCard(f);
        const QString path = dir + QLatin1Char('/') + u(c.file);
        ASSERT_TRUE(QFile::exists(path)) << c.file;
        const QByteArray first = ReadFile(path);
        // A BMP photo must be the card's photo file copied byte for byte, read back through the
        // file name field of the card data.
        if (c.isBmp)
            EXPECT_EQ(first, ReadFile(FieldText(CardUse->CardData.PhotoFile, 255))) << "a byte copy";
        else
            EXPECT_EQ(first.left(3), QByteArray("\xff\xd8\xff"));
        // Exactly one file in the folder has this name, so no second copy was made under another
        // name.
        EXPECT_EQ(QDir(dir).entryList(QDir::Files).filter(u(c.file)).size(), 1);
        // A second read of the holder, with another photo, leaves the file alone.
        f.idNumber = u(c.id);
        f.extra[QStringLiteral("Photo")] = QStringLiteral("other.bmp");
        QImage other(30, 40, QImage::Format_RGB888);
        other.fill(Qt::blue);
        other.save(folder.file(QStringLiteral("other.bmp")), "BMP");
        readCard(f, QStringLiteral("again.ini"));
        // The stored photo must be unchanged, so an existing file for a holder is never
        // overwritten by a later read.
        EXPECT_EQ(ReadFile(path), first) << c.file;
    }
    // Nothing was written outside the photo folder.
    EXPECT_EQ(QDir(folder.path()).entryList({QStringLiteral("*.jpg"), QStringLiteral("*.bmp")}, QDir::Files).size(), 1)
        << "only other.bmp";
    // Checks the parent of the program folder, where the "../../escape" id would land without
    // cleaning.
    EXPECT_FALSE(QFile::exists(QFileInfo(folder.path()).absolutePath() + QStringLiteral("/escape.jpg")));
}

TEST_F(MainWindow, WithoutPhotoSavingTheTempJpegHoldsTheLastCard) {
    SysPara.is_PhotoSave = 0;
    readCard(CardFields{});
    // Maps the fixed Windows-style temp path to its location on this system.
    const QString tmp = MapFixedPath(QStringLiteral("c:\\tmp.jpg"));
    const QByteArray first = ReadFile(tmp);
    ASSERT_FALSE(first.isEmpty());
    // Baseline: a start-of-frame 0 marker, and no progressive one.
    EXPECT_TRUE(first.contains(QByteArray("\xff\xc0", 2)));
    EXPECT_FALSE(first.contains(QByteArray("\xff\xc2", 2)));
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(first, "JPEG"));
    // The temporary JPEG decodes at 102 by 126 pixels.
    EXPECT_EQ(decoded.size(), QSize(102, 126));
    CardFields other;
    other.idNumber = QStringLiteral("110108198001020099");
    readCard(other, QStringLiteral("b.ini"));
    // A second holder's read must replace the temporary photo's bytes.
    EXPECT_NE(ReadFile(tmp), first) << "replaced at every read";
    // With saving off the photos subfolder is never even created.
    EXPECT_FALSE(QDir(folder.file(QStringLiteral("photos"))).exists());
}

TEST_F(MainWindow, BlacklistedCardBlinksThreeTimesAndEndsHidden) {
    CardFields c;
    Exec(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name) values(:p1,:p2)"), {c.idNumber, c.name});
    std::vector<std::pair<bool, bool>> seen;
    // Called at every fake wait, records whether the warning and the light are visible at that
    // moment.
    duringWait = [&] { seen.emplace_back(w->lblMessage->isVisibleTo(w.get()), w->ShapeLight->isVisibleTo(w.get())); };
    readCard(c);
    // Five waits of 500 ms each, 2.5 s of blinking.
    EXPECT_EQ(fakeWait->waits, std::vector<int>(5, 500)) << "2.5 s in all";
    const std::vector<std::pair<bool, bool>> expected = {
        {true, true}, {false, false}, {true, true}, {false, false}, {true, true}};
    EXPECT_EQ(seen, expected);
    // After the last wait both are hidden, yet the light keeps its red colour, and the read is
    // flagged and stored as listed.
    EXPECT_FALSE(w->lblMessage->isVisibleTo(w.get()));
    EXPECT_FALSE(w->ShapeLight->isVisibleTo(w.get()));
    EXPECT_EQ(w->ShapeLight->color(), QColor(Qt::red));
    EXPECT_TRUE(CardUse->BlackFlag);
    EXPECT_EQ(Rows(QStringLiteral("select blackflag from idcardinfo"))[0][0].toString(), u("是"));
}

TEST_F(MainWindow, ClockTurnsTheLightWhiteAtFourAndClearsAtThirty) {
    readCard(CardFields{});
    // Three seconds after a read the light is still green; the fourth call turns it white.
    for (int i = 1; i <= 3; ++i)
        w->tm_systemtimeTimer();
    EXPECT_EQ(w->ShapeLight->color(), QColor(0, 255, 0));
    w->tm_systemtimeTimer();
    EXPECT_EQ(w->ShapeLight->color(), QColor(Qt::white));
    EXPECT_TRUE(w->ShapeLight->isVisibleTo(w.get()));
    EXPECT_TRUE(w->PanelText(2).startsWith(u(" 当前时间:")));
    EXPECT_TRUE(w->PanelText(2).endsWith(QLatin1Char(' ')));
    // The length is compared with a sample date-time of the same format, so the check holds for
    // any current time.
    EXPECT_EQ(w->PanelText(2).size(), QString(u(" 当前时间:2024-03-01 10:00:00 ")).size());
    // Calls 5 to 29 bring the count to 29 seconds, and the card is still shown; the 30th call
    // clears name, photo and light and sets the age to -1.
    for (int i = 5; i <= 29; ++i)
        w->tm_systemtimeTimer();
    EXPECT_EQ(w->l_name->text(), CardFields{}.name);
    w->tm_systemtimeTimer();
    EXPECT_TRUE(w->l_name->text().isEmpty());
    EXPECT_TRUE(w->Img_Photo->pixmap().isNull());
    EXPECT_FALSE(w->ShapeLight->isVisibleTo(w.get()));
    EXPECT_EQ(w->Session()->DisplayAge(), -1);
}

TEST_F(MainWindow, BlankIdNumberChangesNothingButStillWaitsLong) {
    readCard(CardFields{});
    CardFields blank;
    // A number of three spaces counts as blank: the read must leave the display, the stored reads
    // and the age untouched.
    blank.idNumber = QStringLiteral("   ");
    blank.name = u("别人");
    readCard(blank, QStringLiteral("blank.ini"));
    EXPECT_EQ(w->l_name->text(), CardFields{}.name);
    EXPECT_EQ(reads(), 1);
    // The poll interval is still the long 1100 ms after a blank read, as it is after a real one.
    EXPECT_EQ(w->Timer_ReadCard->interval(), 1100);
    EXPECT_EQ(w->Session()->DisplayAge(), 0);
    // Four calls after the first read turn the light white, showing the age still runs from that
    // read and was not restarted.
    for (int i = 0; i < 4; ++i)
        w->tm_systemtimeTimer();
    EXPECT_EQ(w->ShapeLight->color(), QColor(Qt::white));
}

TEST_F(MainWindow, UnpluggedReaderFailsAndIsUsedAgainWhenPluggedBack) {
    // Reader absent: one tick must report the failed connection and fall back to the short 200 ms
    // interval.
    SetReader(false);
    tick();
    EXPECT_EQ(w->PanelText(0), u(" 没有检测到读卡器，请正确连接设备"));
    EXPECT_EQ(w->PanelText(1), u(" 连接USB1001读卡器失败"));
    EXPECT_EQ(w->Timer_ReadCard->interval(), 200);
    // Plugging the reader back on the same port must be enough for the next read to succeed and be
    // stored.
    SetReader(true, 1001);
    readCard(CardFields{});
    EXPECT_EQ(w->PanelText(0), u(" 读卡成功"));
    EXPECT_EQ(reads(), 1);
}

TEST_F(MainWindow, BrokenCardEndsTheTickAndPollingGoesOn) {
    const struct {
        const char* what;
        CardFields card;
        bool stored;
    } cases[] = {
        {"photo missing",
         [] {
             CardFields c;
             c.extra[QStringLiteral("Photo")] = QStringLiteral("gone.bmp");
             return c;
         }(),
         false},
        {"sex not a number",
         [] {
             CardFields c;
             c.sex = QStringLiteral("X");
             return c;
         }(),
         true},
    };
    for (const auto& c : cases) {
        // Label7 is preset to one text before each read so the test can see the failure path
        // replace it.
        w->Label7->setText(u("指纹信息"));
        // The holder is stored first (the missing photo then fails the store and the tick).
        readCard(c.card);
        EXPECT_EQ(w->Label7->text(), u("指纹情况")) << c.what;
        EXPECT_TRUE(w->Timer_ReadCard->isActive()) << c.what;
        // The not-stored notice shows only in the case whose read was not stored.
        EXPECT_EQ(w->lblUnstored->isVisibleTo(w.get()), !c.stored) << c.what;
    }
    // After the second case, which stored its read, the notice is hidden and its text is empty.
    EXPECT_TRUE(w->lblUnstored->text().isEmpty());
    EXPECT_EQ(w->l_name->text(), CardFields{}.name) << "labels filled before the error stay";
    // The sex label stays empty because the bad sex code ends the tick before it is filled.
    EXPECT_TRUE(w->l_sex->text().isEmpty());
}

TEST_F(MainWindow, LockedDatabaseShowsTheCardAndSaysTheReadWasNotStored) {
    // Another program holds the write lock longer than the five seconds a store waits.
    DbConnection other;
    // A second connection to the same database file; an exclusive transaction on it blocks every
    // writer, including the window's store.
    ASSERT_TRUE(other.open(DatabasePath(AppDir())));
    ASSERT_TRUE(other.execScript(QStringLiteral("BEGIN EXCLUSIVE;")));
    const CardFields c;
    readCard(c);
    // The holder is shown even though the store failed, and the notice names the lock.
    EXPECT_EQ(w->l_name->text(), c.name) << "the holder is shown all the same";
    EXPECT_TRUE(w->lblUnstored->isVisibleTo(w.get()));
    EXPECT_EQ(w->lblUnstored->text(), u("本次读卡未能存入数据库：数据库被锁定（database is locked）"));
    // The lock is released first, so the counts below see a free database.
    ASSERT_TRUE(other.execScript(QStringLiteral("ROLLBACK;")));
    // Neither a read row nor a holder row remains: the read and its holder are stored together or
    // not at all.
    EXPECT_EQ(reads(), 0);
    EXPECT_EQ(Rows(QStringLiteral("select count(*) from idcardinfo"))[0][0].toInt(), 0) << "no holder without its read";

    // A new card file after the lock is gone is stored normally, and the notice goes away.
    readCard(c, QStringLiteral("again.ini"));
    EXPECT_EQ(reads(), 1);
    EXPECT_FALSE(w->lblUnstored->isVisibleTo(w.get()));
}

TEST_F(MainWindow, UnwritableOrFullPhotoFolderEndsTheTickAndTheReadIsKept) {
    const QString dir = folder.file(QStringLiteral("photos"));
    SysPara.is_PhotoSave = 1;
    SysPara.is_Bmp = 0;
    SysPara.photoSavepath = dir;
    const CardFields c;
    {
        ReadOnlyFolder readOnly(dir);
        ASSERT_TRUE(readOnly.ok());
        readCard(c);
    }
    EXPECT_EQ(w->Label7->text(), u("指纹情况"));
    EXPECT_EQ(reads(), 1);
    // Writing the photo failed, but the read was still stored and nothing was left in the folder.
    EXPECT_TRUE(QDir(dir).isEmpty());

    // The disk fills up after the read was taken and stored, while the photo is copied: the
    // session has decided the read (the listed holder's alarm goes to the window) and fills the
    // disk before it writes the photo file.
    w->Label7->setText(u("指纹信息"));
    // The second part switches to BMP, whose photo is a byte copy of the card's file, and lists
    // the holder so the read ends in an alarm.
    SysPara.is_Bmp = 1;
    Exec(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name) values(:p1,:p2)"), {c.idNumber, c.name});
    // Folds the write-ahead log into the database and empties it before the size limit is set.
    Exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    std::unique_ptr<FileSizeLimit> full;
    // DirectConnection runs the lambda on the session's thread the moment decided is emitted, i.e.
    // after the read was taken and stored and before the photo is copied; a FileSizeLimit of 24 *
    // 1024 = 24576 is set there.
    const QMetaObject::Connection fill = QObject::connect(
        w->Session(), &DeskSession::decided, w->Session(),
        [&] { full = std::make_unique<FileSizeLimit>(24 * 1024); }, Qt::DirectConnection);
    readCard(c, QStringLiteral("again.ini"));
    // The connection and the limit are undone before the assertions so nothing later meets the
    // limit.
    QObject::disconnect(fill);
    full.reset();
    EXPECT_EQ(w->ShapeLight->color(), QColor(Qt::red));
    EXPECT_EQ(w->Label7->text(), u("指纹情况"));
    EXPECT_TRUE(w->lblPhotoNotice->text().startsWith(u("照片文件未能保存：")))
        << w->lblPhotoNotice->text().toStdString();
    // Two reads stored in all, the second despite the failed photo copy.
    EXPECT_EQ(reads(), 2);
    EXPECT_FALSE(w->lblUnstored->isVisibleTo(w.get()));
    // QDir::Hidden is added so that a leftover hidden temporary file would also be counted.
    EXPECT_TRUE(QDir(dir).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "no partial photo is left";
    EXPECT_TRUE(w->Timer_ReadCard->isActive());
}

TEST_F(MainWindow, BlacklistAlarmSoundsWhateverElseFailsWithTheRead) {
    const QString dir = folder.file(QStringLiteral("photos"));
    QDir().mkpath(dir);
    // Owned outside the case table so that the before and after functions of the first case share
    // one ReadOnlyFolder.
    std::unique_ptr<ReadOnlyFolder> readOnly;
    const struct {
        const char* what;
        std::function<void(CardFields&)> card;
        // Each case runs its before just ahead of the listed holder's read and its after just
        // behind it, so a read-only folder or an occupied path never lasts into the next case.
        std::function<void()> before; ///< runs before the read, undone by `after`
        std::function<void()> after;
    } cases[] = {
        {"photo folder not writable", [](CardFields&) {},
         [&] {
             SysPara.is_PhotoSave = 1;
             SysPara.photoSavepath = dir;
             readOnly = std::make_unique<ReadOnlyFolder>(dir);
             ASSERT_TRUE(readOnly->ok());
         },
         [&] {
             SysPara.is_PhotoSave = 0;
             readOnly.reset();
         }},
        {"temporary photo cannot be written", [](CardFields&) {},
         [&] {
             const QString tmp = MapFixedPath(QStringLiteral("c:\\tmp.jpg"));
             QFile::remove(tmp);
             // A folder at the temporary JPEG's path, with a child inside, so the file cannot be
             // written there.
             QDir().mkpath(tmp + QStringLiteral("/occupied")); // a folder of that name
         },
         [&] { QDir(MapFixedPath(QStringLiteral("c:\\tmp.jpg"))).removeRecursively(); }},
        {"photo file missing", [](CardFields& c) { c.extra[QStringLiteral("Photo")] = QStringLiteral("gone.bmp"); },
         [] {}, [] {}},
        {"sex code not a number", [](CardFields& c) { c.sex = QStringLiteral("X"); }, [] {}, [] {}},
    };
    // Counter that makes every holder's number and card file unique.
    int n = 0;
    for (const auto& c : cases) {
        // A different holder before each case, so a stale photo would show.
        CardFields previous;
        // Worked example: for n = 0, arg(1000, 4) gives "1000", so the previous holder's number is
        // "110108198001021000".
        previous.idNumber = QStringLiteral("11010819800102%1").arg(1000 + n, 4);
        readCard(previous, QStringLiteral("previous%1.ini").arg(n));
        ASSERT_FALSE(w->Img_Photo->pixmap().isNull());
        CardFields listed;
        // The post-increment uses n before raising it, so the listed number for n = 0 ends in
        // "1000" while its file is already listed1.ini, apart from previous0.ini.
        listed.idNumber = QStringLiteral("11010819900102%1").arg(1000 + n++, 4);
        c.card(listed);
        Exec(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name) values(:p1,:p2)"),
             {listed.idNumber, listed.name});
        w->Label7->setText(u("指纹信息"));
        // Cleared per case so each case's five-wait check sees only its own blinking.
        fakeWait->waits.clear();
        c.before();
        readCard(listed, QStringLiteral("listed%1.ini").arg(n));
        c.after();
        // Every case must still produce the full five 500 ms waits of the blink whatever else
        // failed in its read.
        EXPECT_EQ(fakeWait->waits, std::vector<int>(5, 500)) << c.what << ": three red blinks";
        EXPECT_EQ(w->ShapeLight->color(), QColor(Qt::red)) << c.what;
        EXPECT_TRUE(CardUse->BlackFlag) << c.what;
        EXPECT_EQ(w->l_idcardno->text(), listed.idNumber) << c.what;
        EXPECT_EQ(w->Label7->text(), u("指纹情况")) << c.what << ": the failure is still told";
        // c.what is a const char*, so it is wrapped in std::string to compare contents instead of
        // pointers.
        if (c.what == std::string("photo file missing")) {
            // Only this case has no photo: the display must be empty instead of showing the holder
            // read before.
            EXPECT_TRUE(w->Img_Photo->pixmap().isNull()) << "never the previous holder's photo";
            EXPECT_TRUE(w->lblPhotoNotice->isVisibleTo(w.get()));
        }
    }
    EXPECT_TRUE(w->Timer_ReadCard->isActive());
}

TEST_F(MainWindow, FailedLookupShowsYellowNeverGreenAndStoresNoUncheckedHolder) {
    // Renaming the blacklist table makes the lookup fail with "no such table" while the rest of
    // the database works.
    Exec(QStringLiteral("alter table blackIdcardInfo rename to gone"));
    readCard(CardFields{});
    EXPECT_EQ(w->l_name->text(), CardFields{}.name);
    // Yellow (255, 200, 0) marks a failed lookup; it must never fall back to green.
    EXPECT_EQ(w->ShapeLight->color(), QColor(255, 200, 0));
    EXPECT_TRUE(w->ShapeLight->isVisibleTo(w.get()));
    EXPECT_TRUE(w->lblCheckFailed->isVisibleTo(w.get()));
    EXPECT_EQ(w->lblCheckFailed->text(), u("黑名单检查失败"));
    EXPECT_TRUE(w->lblCheckNotice->text().startsWith(u("黑名单检查失败：数据库错误（no such table")));
    EXPECT_FALSE(w->lblMessage->isVisibleTo(w.get()));
    EXPECT_FALSE(CardUse->BlackFlag);
    // A holder is stored only with a completed lookup, so none is stored here, and the not-stored
    // notice shows.
    EXPECT_EQ(Rows(QStringLiteral("select count(*) from idcardinfo"))[0][0].toInt(), 0)
        << "no holder stored as not listed without a lookup";
    EXPECT_TRUE(w->lblUnstored->isVisibleTo(w.get()));
    // Five seconds pass, past the fourth when a green light turns white, yet the yellow stays.
    for (int i = 0; i < 5; ++i)
        w->tm_systemtimeTimer();
    EXPECT_EQ(w->ShapeLight->color(), QColor(255, 200, 0)) << "stays yellow while the card is shown";

    // The table gets its name back, and the next read must return to green, hide both notices, and
    // store the holder as not listed.
    Exec(QStringLiteral("alter table gone rename to blackIdcardInfo"));
    readCard(CardFields{}, QStringLiteral("again.ini"));
    EXPECT_EQ(w->ShapeLight->color(), QColor(0, 255, 0));
    EXPECT_FALSE(w->lblCheckFailed->isVisibleTo(w.get()));
    EXPECT_FALSE(w->lblCheckNotice->isVisibleTo(w.get()));
    EXPECT_EQ(Rows(QStringLiteral("select blackflag from idcardinfo"))[0][0].toString(), u("否"));
}

TEST_F(MainWindow, CardCommandsDoNothingWithAnEmptyDisplay) {
    // With no card shown the three card commands must return without opening any modal window.
    w->Act_InputExecute();
    w->Act_projectExecute();
    w->Act_printExecute();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(w->CardShown());
    readCard(CardFields{});
    EXPECT_TRUE(w->CardShown());
}

TEST_F(MainWindow, PrintCommandAndAutomaticPrintingHandTheCardToTheLibrary) {
    // Copies the fake print library into the program folder under the name the window loads.
    ASSERT_TRUE(QFile::copy(QStringLiteral(LUMENO_FAKE), AppDir() + QStringLiteral("libLumeno.so")));
    const QString log = folder.file(QStringLiteral("calls.log"));
    // The fake library appends each call to the log named here and returns the result given by
    // LUMENO_FAKE_RESULT.
    qputenv("LUMENO_FAKE_LOG", QFile::encodeName(log));
    qputenv("LUMENO_FAKE_RESULT", "0");
    w->show();
    readCard(CardFields{});
    EXPECT_TRUE(ReadFile(log).isEmpty()) << "no automatic printing by default";
    w->Act_printExecute();
    // Each log line is the mode and the id number: the command prints in mode 0.
    EXPECT_EQ(ReadFile(log), QByteArray("0 110108198001020014\n")) << "the command previews (mode 0)";
    EXPECT_TRUE(w->Timer_ReadCard->isActive()) << "printing does not pause polling";

    // With automatic printing on, the next read is printed by itself in mode 1 and appended after
    // the earlier line.
    SysPara.is_autoPrint = 1;
    CardFields other;
    other.idNumber = QStringLiteral("110108198001020099");
    readCard(other, QStringLiteral("b.ini"));
    EXPECT_EQ(ReadFile(log), QByteArray("0 110108198001020014\n1 110108198001020099\n"));
    // Automatic printing hides the window during the print, so it must be visible again
    // afterwards.
    EXPECT_TRUE(w->isVisible()) << "shown again after printing";
    // The log variable is removed so no other test writes to this log.
    qunsetenv("LUMENO_FAKE_LOG");
}

// Automatic printing hides the main window; when the queue refuses the page, no box comes: the
// window is back with the alarm, the boxes' texts are in the print note (which takes no focus), and
// the next poll is due at once, so a listed card laid next is read without anybody answering.
TEST_F(MainWindow, AFailedAutomaticPrintIsToldInTheNoteAndHoldsNoRead) {
    PrintQueue queue;
    // Skipped where no print queue can be set up, failed if one exists but does not run.
    if (queue.unavailable()) GTEST_SKIP() << queue.why().toStdString();
    ASSERT_TRUE(queue.running()) << queue.why().toStdString();
    // The PDF queue is set to refuse jobs, so the real print library's call fails.
    ASSERT_TRUE(queue.run(QStringLiteral("cupsreject"), {QStringLiteral("PDF")}));
    // Unlike the previous test this copies the real print library into the program folder.
    ASSERT_TRUE(QFile::copy(QStringLiteral(LUMENO_PATH), AppDir() + QStringLiteral("libLumeno.so")));
    SysPara.is_autoPrint = 1;
    CardFields c;
    Exec(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name) values(:p1,:p2)"), {c.idNumber, c.name});
    w->show();
    // Counted before the read, since reads may already exist here.
    const int before = reads();
    readCard(c);
    EXPECT_EQ(prompts.shown().size(), 0u) << "no box";
    EXPECT_EQ(w->ShapeLight->color(), QColor(Qt::red)) << "the alarm is on the window";
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->Timer_ReadCard->isActive()) << "the next poll is due";
    EXPECT_TRUE(w->PrintNotice->isVisible());
    EXPECT_EQ(w->PrintNotice->focusPolicy(), Qt::NoFocus) << "it never takes the keyboard";
    // Above the card: it covers none of its fields, the light or the alerts.
    for (QWidget* field : std::initializer_list<QWidget*>{w->l_name, w->l_idcardno, w->ShapeLight, w->lblAlerts,
                                                          w->lblMessage, w->Img_Photo})
        EXPECT_FALSE(w->PrintNotice->geometry().intersects(field->geometry())) << field->objectName().toStdString();
    const QString note = w->PrintNotice->text();
    EXPECT_TRUE(note.contains(c.name)) << note.toStdString();
    EXPECT_TRUE(note.contains(u("报表输出出错 打印机拒绝接收打印任务：PDF；调用打印函数失败！"))) << note.toStdString();

    // The next card, listed too, is read at once; the note tells its print as well.
    CardFields next = c;
    next.idNumber = QStringLiteral("41010219700101003X");
    Exec(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name) values(:p1,'x')"), {next.idNumber});
    readCard(next, QStringLiteral("next.ini"));
    EXPECT_EQ(reads(), before + 2);
    EXPECT_EQ(w->l_idcardno->text(), next.idNumber);
    EXPECT_EQ(w->ShapeLight->color(), QColor(Qt::red));
    EXPECT_EQ(prompts.shown().size(), 0u) << "no box";

    // A print that succeeds again takes the note away.
    ASSERT_TRUE(queue.run(QStringLiteral("cupsaccept"), {QStringLiteral("PDF")}));
    readCard(CardFields{}, QStringLiteral("fine.ini"));
    EXPECT_FALSE(w->PrintNotice->isVisible());
}

TEST_F(MainWindow, FingerprintCommandsOpenTheirWindowsWithPollingPaused) {
    readCard(CardFields{});
    // Pairs of a command slot, as a member-function pointer, and the object name of the window it
    // should open.
    const struct {
        void (Tvek_mainfrm::*command)();
        const char* window;
    } commands[] = {{&Tvek_mainfrm::Act_InputExecute, "fingerCollectfrm"},
                    {&Tvek_mainfrm::Act_projectExecute, "fingerCheckfrm"}};
    for (const auto& c : commands) {
        QString opened;
        bool polling = true;
        // The callback runs when a modal window opens: it records the window's name and whether
        // polling was on, then closes it so the command returns.
        OnModal close([&](QWidget* modal) {
            opened = modal->objectName();
            polling = w->Timer_ReadCard->isActive();
            modal->close();
        });
        // A card is read before each command, since card commands do nothing with an empty
        // display.
        readCard(CardFields{}, QStringLiteral("again.ini"));
        (w.get()->*c.command)();
        EXPECT_EQ(opened, QLatin1String(c.window));
        EXPECT_FALSE(polling);
        // Once the window has closed, polling is running again.
        EXPECT_TRUE(w->Timer_ReadCard->isActive());
    }
}

TEST_F(MainWindow, RecordsCommandsHideTheMainWindowWhileTheirWindowIsOpen) {
    w->show();
    const struct {
        void (Tvek_mainfrm::*command)();
        const char* window;
    } commands[] = {{&Tvek_mainfrm::Act_QueryExecute, "checkdatafrm"},
                    {&Tvek_mainfrm::Act_StatsExecute, "statsfrm"},
                    {&Tvek_mainfrm::Act_QueryBlackExecute, "frm_black"}};
    for (const auto& c : commands) {
        // A new card file per command, named after the window, so every read is a new placement.
        readCard(CardFields{}, QLatin1String(c.window) + QStringLiteral(".ini"));
        QString opened;
        bool mainVisible = true;
        OnModal close([&](QWidget* modal) {
            opened = modal->objectName();
            mainVisible = w->isVisible();
            modal->close();
        });
        (w.get()->*c.command)();
        EXPECT_EQ(opened, QLatin1String(c.window));
        EXPECT_FALSE(mainVisible);
        EXPECT_TRUE(w->isVisible());
        // Status panel 0 must still hold the last poll's result, not a reader disconnection, after
        // the window closes.
        EXPECT_EQ(w->PanelText(0), u(" 读卡成功")) << "the reader's last status, not a disconnection";
    }
}

// "查询窗口打开时继续读卡": a listed card laid while the read log is open is read and stored, the
// main window comes over the records window with the alarm, and the records window stays open;
// the settings window still pauses reading.
TEST_F(MainWindow, WithReadingOnARecordsWindowLetsCardsInAndTheAlarmComesToTheFront) {
    // Keeps reading while a records window is open.
    AlertPara.readOn = true;
    CardFields listed = CardFields{};
    listed.idNumber = QStringLiteral("41010219700101003X");
    Exec(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name) values(:p1,'x')"), {listed.idNumber});
    w->show();
    int readsBefore = reads();
    bool mainShown = false, logOpen = false;
    QString status;
    bool retried = false;
    int storedBeforeCommand = -1;
    // This OnModal waits for the window named checkdatafrm; the whole scenario runs inside its
    // callback while the window is open.
    OnModal readWhileOpen(QStringLiteral("checkdatafrm"), [&](QWidget* modal) {
        EXPECT_FALSE(modal->isModal()) << "a modal window would be held over the alarm";
        EXPECT_FALSE(w->menuBar()->isEnabled()) << "no second window opens from the main window meanwhile";
        status = w->PanelText(0);
        readCard(listed);
        mainShown = w->isVisible();
        logOpen = modal->isVisible();
        // A command of the records window holds the database: the tick reads nothing and looks
        // again later (no resume would restart it), and a read in flight when the command began
        // was stored first.
        PlaceCard(card(listed, QStringLiteral("again.ini")));
        w->Timer_ReadCardTimer();
        {
            // A transaction on con1 stands for a records-window command holding the database until
            // the block ends.
            DbConnection::Transaction command(dm->con1);
            // Two reads more by now: the unwaited one was stored before the transaction could
            // begin.
            storedBeforeCommand = reads();
            // This tick runs under the transaction; it must read nothing and leave the timer
            // running so it tries again.
            w->Timer_ReadCardTimer();
            retried = w->Timer_ReadCard->isActive();
        }
        // Stopped by hand so no real timer fires during the rest of the test.
        w->Timer_ReadCard->stop();
        modal->close();
    });
    w->Act_QueryExecute();
    ASSERT_TRUE(readWhileOpen.done());
    EXPECT_EQ(status, u(" 查询窗口已打开，继续读卡"));
    EXPECT_EQ(reads(), readsBefore + 2) << "both reads were stored";
    EXPECT_EQ(storedBeforeCommand, readsBefore + 2) << "the read in flight was stored before the command began";
    EXPECT_TRUE(retried) << "the tick looks again after a records command";
    EXPECT_TRUE(mainShown) << "the alarm brought the hidden main window up";
    EXPECT_TRUE(logOpen) << "the read-log window stayed as it was";
    EXPECT_TRUE(w->menuBar()->isEnabled());
    EXPECT_EQ(w->ShapeLight->color(), QColor(Qt::red));
    EXPECT_EQ(w->l_name->text(), listed.name) << "the card stays on screen after the window closed";

    // The settings window uses the reader: it pauses reading whatever the setting says.
    bool timerWhileOpen = true;
    QString statusWhileOpen;
    OnModal closeSettings([&](QWidget* modal) {
        timerWhileOpen = w->Timer_ReadCard->isActive();
        statusWhileOpen = w->PanelText(0);
        static_cast<Tsysparafrm*>(modal)->Button3->click();
    });
    // Started first so that a pause by the settings window shows as an inactive timer.
    w->Timer_ReadCard->start();
    w->Act_SysConfigExecute();
    EXPECT_TRUE(closeSettings.done());
    EXPECT_FALSE(timerWhileOpen);
    EXPECT_EQ(statusWhileOpen, u(" 读卡已暂停（系统运行参数设置窗口打开）"));
}

// Everything of a read but the painting runs on the session's thread.
TEST_F(MainWindow, TheReadRunsOnTheSessionsThreadAndTheWindowPaints) {
    QThread* pollThread = nullptr;
    QThread* paintThread = nullptr;
    // DirectConnection makes the lambda run on the thread that emits polled, i.e. the session's
    // thread.
    QObject::connect(
        w->Session(), &DeskSession::polled, w->Session(), [&] { pollThread = QThread::currentThread(); },
        Qt::DirectConnection);
    // No connection type is given and the receiver is the window, so the lambda runs on the
    // window's thread, which is the test's.
    QObject::connect(w->Session(), &DeskSession::decided, w.get(), [&] { paintThread = QThread::currentThread(); });
    readCard(CardFields{});
    w->Session()->Sync(); // the poll's end reached the window before this test's own slot ran
    EXPECT_EQ(pollThread, w->Session()->thread_());
    EXPECT_NE(pollThread, QThread::currentThread());
    EXPECT_EQ(paintThread, QThread::currentThread());
    EXPECT_EQ(reads(), 1);
}

TEST_F(MainWindow, ClosingWhileAChildWindowAsksAQuestionEndsItFirstThenCloses) {
    // As SIGTERM does while the blacklist window shows its import question: the window closes
    // the child window and its box, answers nothing more, and closes once that work returned.
    w->show();
    bool askedDuringClose = false;
    // The callback closes the main window while the blacklist window is open, then reads
    // Prompts::closing() at once.
    OnModal act([&](QWidget*) {
        w->close();
        askedDuringClose = Prompts::closing();
    });
    w->Act_QueryBlackExecute();
    EXPECT_TRUE(act.done());
    EXPECT_TRUE(askedDuringClose) << "further questions are answered as cancelled";
    EXPECT_NE(CardUse, nullptr) << "the card-use object outlives the child window's work";
    // Runs events for up to 200 rounds of 10 ms, about two seconds, until CardUse becomes null,
    // which the test takes as the window having closed.
    for (int i = 0; i < 200 && CardUse; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(CardUse, nullptr) << "the window closed once the child window's work returned";
    EXPECT_FALSE(w->isVisible());
    // Once the window has closed the closing flag is off again, so later prompts behave normally.
    EXPECT_FALSE(Prompts::closing());
}

// While a child window pauses polling, the status bar says so and why; the reader's connection
// stays as its last poll found it (no false disconnection).
TEST_F(MainWindow, ChildWindowsPausePollingAndSaySo) {
    readCard(CardFields{});
    QString statusWhileOpen;
    bool timerWhileOpen = true;
    OnModal closeAbout([&](QWidget* modal) {
        statusWhileOpen = w->PanelText(0);
        timerWhileOpen = w->Timer_ReadCard->isActive();
        // ASSERT inside a void lambda only returns from the lambda; the done() check after the
        // command catches a callback that stopped early.
        ASSERT_NE(qobject_cast<TFrm_about*>(modal), nullptr);
        static_cast<TFrm_about*>(modal)->Button1->click();
    });
    w->Act_AboutExecute();
    EXPECT_TRUE(closeAbout.done());
    EXPECT_EQ(statusWhileOpen, u(" 读卡已暂停（关于窗口打开）"));
    EXPECT_FALSE(timerWhileOpen);
    EXPECT_EQ(w->PanelText(0), u(" 读卡成功"));
    EXPECT_EQ(w->PanelText(1), u(" 连接USB1001读卡器成功"));
    // The about window cleared the display, so the name is empty and the age is -1, but the reader
    // panels keep their last values.
    EXPECT_TRUE(w->l_name->text().isEmpty());
    EXPECT_TRUE(w->Timer_ReadCard->isActive());
    EXPECT_EQ(w->Session()->DisplayAge(), -1);

    // The settings window is closed with Button3, and the reader status must again be the last
    // poll's result afterwards.
    OnModal closeSettings([](QWidget* modal) {
        ASSERT_NE(qobject_cast<Tsysparafrm*>(modal), nullptr);
        static_cast<Tsysparafrm*>(modal)->Button3->click();
    });
    w->Act_SysConfigExecute();
    EXPECT_TRUE(closeSettings.done());
    EXPECT_EQ(w->PanelText(0), u(" 读卡成功"));
}

TEST_F(MainWindow, HelpOpensOnceAndClosesWithTheProgram) {
    // The help file is written into the program folder for Act_unitExecute to find.
    WriteFile(AppDir() + QStringLiteral("dodarar.edi"), u("<html><body>帮助</body></html>").toUtf8());
    w->Act_unitExecute();
    // QPointer turns null when the help window is deleted, which is how the test sees it close
    // with the program.
    QPointer<QWidget> help = Tvek_mainfrm::FindHelpWindow();
    ASSERT_TRUE(help);
    EXPECT_EQ(help->windowTitle(), u("澄岳二代身份证读卡验证软件使用说明"));
    // A second call must not open a second window; top-level widgets with the same title are
    // counted to prove it.
    w->Act_unitExecute();
    int count = 0;
    for (QWidget* t : QApplication::topLevelWidgets())
        count += t->windowTitle() == help->windowTitle();
    EXPECT_EQ(count, 1);
    w->close();
    // Deferred deletions are run at once so a help window deleted with deleteLater is already
    // gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(help);
}

TEST_F(MainWindow, NotificationAreaHidesTheWindowWhileReadsGoOn) {
    w->show();
    // Minimising to the tray hides the window and creates the tray icon.
    w->MinimiseToTray();
    EXPECT_FALSE(w->isVisible());
    ASSERT_NE(w->TrayIcon, nullptr);
    EXPECT_EQ(w->TrayIcon->toolTip(), u("澄岳电子读卡软件"));
    readCard(CardFields{});
    EXPECT_EQ(reads(), 1) << "polling goes on while hidden";
    // Emitting activated by hand stands in for clicks: Context (right click) does nothing, Trigger
    // (left click) brings the window back and hides the icon.
    emit w->TrayIcon->activated(QSystemTrayIcon::Context);
    EXPECT_FALSE(w->isVisible()) << "only a left click restores";
    emit w->TrayIcon->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->TrayIcon->isVisible());
}

// ---- desk alerts ----

QString cardDate(const QDate& d) {
    // Card dates are written as yyyyMMdd, e.g. 2 January 1980 as "19800102".
    return d.toString(QStringLiteral("yyyyMMdd"));
}

// A valid number of the holder born on `born`.
QString numberBornOn(const QDate& born) {
    // Worked example: "110108" + "19800102" + "003" makes the 17 characters, and IdCheckCharacter
    // adds the 18th.
    const QString first17 = QStringLiteral("110108") + cardDate(born) + QStringLiteral("003");
    return first17 + IdCheckCharacter(first17);
}

// The test card with a valid number (the usual one's check character is wrong).
CardFields validCard() {
    CardFields c;
    // Ending in 0, this number's check character is right; the fixture's default card ends in 4.
    c.idNumber = QStringLiteral("110108198001020010");
    return c;
}

// Turns on the number, validity and minor checks with minors under 18; the tests start from it and
// change single fields.
TAlertPara everyCheck() {
    TAlertPara p;
    p.checkNumber = p.checkValidity = p.checkMinor = true;
    p.minorAge = 18;
    return p;
}

TEST_F(MainWindow, EachAlertShowsItsTextAndColourAndIsStoredWithTheRead) {
    const QDate today = QDate::currentDate();
    const struct {
        const char* what;
        std::function<void(CardFields&)> change;
        AlertKind kind;
        QString line;
    } cases[] = {
        {"wrong check character", [](CardFields& c) { c.idNumber = QStringLiteral("110108198001020014"); },
         AlertKind::NumberCheck, u("身份证号码校验错误（校验位应为0）")},
        {"birth date unlike the number's", [](CardFields& c) { c.born = QStringLiteral("19800103"); },
         AlertKind::NumberCheck, u("身份证号码校验错误（号码内出生日期与证件不符）")},
        {"expired yesterday", [&](CardFields& c) { c.lifeEnd = cardDate(today.addDays(-1)); }, AlertKind::Validity,
         u("证件已过期（有效期至") + today.addDays(-1).toString(QStringLiteral("yyyy.MM.dd")) + u("）")},
        {"valid from tomorrow", [&](CardFields& c) { c.lifeBegin = cardDate(today.addDays(1)); },
         AlertKind::Validity,
         u("证件尚未生效（有效期自") + today.addDays(1).toString(QStringLiteral("yyyy.MM.dd")) + u("起）")},
        {"seventeen", [&](CardFields& c) {
             // Date and number both move to seventeen years ago, so only the minor check fires.
             c.born = cardDate(today.addYears(-17));
             c.idNumber = numberBornOn(today.addYears(-17));
         },
         AlertKind::Minor, u("未成年人（17岁）")},
        {"listed with a reason", [](CardFields& c) {
             Exec(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name,reason) values(:p1,'x',:p2)"),
                  {c.idNumber, u("冒用他人证件")});
         },
         AlertKind::Blacklist, u("黑名单（原因：冒用他人证件）")},
    };
    // Set once; each case starts from a valid card and changes one thing, so exactly one alert
    // fires.
    AlertPara = everyCheck();
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        CardFields c = validCard();
        t.change(c);
        readCard(c);
        EXPECT_TRUE(w->lblAlerts->isVisibleTo(w.get()));
        // The tooltip holds the whole alert line; the visible list may be shorter.
        EXPECT_EQ(w->lblAlerts->toolTip(), t.line) << "the one alert, whole";
        EXPECT_EQ(w->ShapeLight->color(), AlertColour(t.kind));
        if (t.kind == AlertKind::Blacklist) {
            EXPECT_FALSE(w->lblAlert->isVisibleTo(w.get())) << "the blacklist keeps its own warning";
        } else {
            EXPECT_TRUE(w->lblAlert->isVisibleTo(w.get()));
            // The headline is the alert line up to its full-width opening parenthesis, without the
            // detail.
            EXPECT_EQ(w->lblAlert->text(), t.line.left(t.line.indexOf(u("（"))));
        }
        EXPECT_FALSE(w->btnAcknowledge->isVisibleTo(w.get())) << "no acknowledgement asked for";
        // Joins the alert rows to stored reads, newest first, so row 0 belongs to this case's
        // read.
        const auto stored = Rows(QStringLiteral("select r.alerts,r.detail,r.acknowledged from read_alerts r join "
                                                "idcardwater a on a.serialno=r.serialno order by r.serialno desc"));
        ASSERT_FALSE(stored.empty());
        EXPECT_EQ(stored[0][0].toInt(), int(t.kind));
        EXPECT_EQ(stored[0][1].toString(), t.line);
        // Stored without an acknowledgement time, since none was required.
        EXPECT_TRUE(stored[0][2].isNull());
        // At four seconds the headline goes with the light, the list stays with the card.
        for (int i = 0; i < 4; ++i)
            w->tm_systemtimeTimer();
        EXPECT_FALSE(w->lblAlert->isVisibleTo(w.get()));
        EXPECT_EQ(w->ShapeLight->color(), QColor(Qt::white));
        EXPECT_TRUE(w->lblAlerts->isVisibleTo(w.get()));
        // Emptied after every case so the listed case does not reach the next reads.
        Exec(QStringLiteral("delete from blackIdcardInfo"));
    }
}

TEST_F(MainWindow, AllAlertsAreListedAndTheMostSeriousDecidesTheLight) {
    AlertPara = everyCheck();
    CardFields c;
    const QDate born = QDate::currentDate().addYears(-15);
    c.born = cardDate(born);
    c.idNumber = numberBornOn(born);
    // Changing the check character (1 to 2, anything else to 1) always makes it differ from the
    // computed one, so the number check fails.
    c.idNumber[17] = c.idNumber[17] == QLatin1Char('1') ? QLatin1Char('2') : QLatin1Char('1');
    c.lifeEnd = QStringLiteral("20200101");
    readCard(c);
    EXPECT_EQ(w->ShapeLight->color(), AlertColour(AlertKind::NumberCheck));
    EXPECT_EQ(w->lblAlert->text(), u("身份证号码校验错误"));
    const QStringList lines = w->lblAlerts->toolTip().split(u("；"));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(u("身份证号码校验错误")));
    EXPECT_EQ(lines[1], u("证件已过期（有效期至2020.01.01）"));
    EXPECT_EQ(lines[2], u("未成年人（15岁）"));
    // Three kinds in one read: 2 | 4 | 8 = 14, each kind one bit in the alerts column.
    EXPECT_EQ(Rows(QStringLiteral("select alerts from read_alerts"))[0][0].toInt(), 2 | 4 | 8);

    // A failed blacklist lookup outranks them: it may hide a listed holder.
    Exec(QStringLiteral("alter table blackIdcardInfo rename to gone"));
    readCard(c);
    EXPECT_EQ(w->ShapeLight->color(), QColor(255, 200, 0));
    EXPECT_TRUE(w->lblCheckFailed->isVisibleTo(w.get()));
    EXPECT_FALSE(w->lblAlert->isVisibleTo(w.get()));
    EXPECT_TRUE(w->lblAlerts->isVisibleTo(w.get()));
    Exec(QStringLiteral("alter table gone rename to blackIdcardInfo"));
}

// Every alert at its longest (a listed holder with a reason of 100 characters, a forged number,
// a card not yet valid, a minor) shows whole in the box, which grows and keeps clear of the big
// warning and the acknowledge button. TESSARO_SHOTS names a folder for a picture of it.
TEST_F(MainWindow, EveryAlertTextShowsWholeAtItsLongest) {
    AlertPara = everyCheck();
    AlertPara.needAck = true;
    CardFields c;
    const QDate born = QDate::currentDate().addYears(-15);
    // Born one day after the date in the number, so the number check fails on the birth date.
    c.born = cardDate(born.addDays(1)); // not the number's birth date
    c.idNumber = numberBornOn(born);
    // Valid from thirty days ahead, until five years from now: not yet valid, but not expired
    // either.
    c.lifeBegin = cardDate(QDate::currentDate().addDays(30));
    c.lifeEnd = cardDate(QDate::currentDate().addYears(5));
    // The reason is cut to 100 characters, the longest this test checks.
    const QString reason = u("涉嫌多起电信网络诈骗案件，已被列为重点关注对象，请立即联系辖区派出所值班民警并留存证件复印件，同时登记同行人员信息以备核查，不得放行。").left(100);
    Exec(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name,reason) values(:p1,'x',:p2)"), {c.idNumber, reason});
    w->show();
    readCard(c);
    const QStringList lines = w->lblAlerts->toolTip().split(u("；"));
    ASSERT_EQ(lines.size(), 4) << w->lblAlerts->toolTip().toStdString();
    EXPECT_TRUE(lines[2].startsWith(u("证件尚未生效（有效期自")));
    QTextDocument shown;
    // The list is HTML; converting it to plain text lets every tooltip line be searched in what is
    // actually shown.
    shown.setHtml(w->lblAlerts->text());
    for (const QString& line : lines)
        EXPECT_TRUE(shown.toPlainText().contains(line)) << line.toStdString() << " is cut";
    const QRect box = w->lblAlerts->geometry();
    // heightForWidth gives the height the text needs at the box's width; the box must be at least
    // that high.
    EXPECT_GE(box.height(), w->lblAlerts->heightForWidth(box.width())) << "the box holds all its lines";
    EXPECT_LE(box.bottom(), w->centralWidget()->height()) << "inside the window";
    for (QWidget* other : {static_cast<QWidget*>(w->btnAcknowledge), static_cast<QWidget*>(w->lblMessage)})
        EXPECT_FALSE(box.intersects(other->geometry())) << other->objectName().toStdString();
    if (const QByteArray shots = qgetenv("TESSARO_SHOTS"); !shots.isEmpty())
        w->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/alerts_longest.png"));

    // A short list keeps the box's own place and size.
    Exec(QStringLiteral("delete from blackIdcardInfo"));
    readCard(validCard(), QStringLiteral("valid.ini"));
    CardFields minor = validCard();
    minor.born = cardDate(born);
    minor.idNumber = numberBornOn(born);
    readCard(minor, QStringLiteral("minor.ini"));
    EXPECT_EQ(w->lblAlerts->geometry(), QRect(440, 294, 302, 76));
    EXPECT_EQ(w->btnAcknowledge->geometry(), QRect(616, 372, 126, 30));
}

TEST_F(MainWindow, WithTheDefaultOptionsOnlyTheBlacklistAlarms) {
    // The default card has a wrong check character, an end date in 2020 and a holder aged ten, yet
    // with default options none of these alarms.
    CardFields forged; // its check character is wrong
    forged.lifeEnd = QStringLiteral("20200101");
    forged.born = cardDate(QDate::currentDate().addYears(-10));
    readCard(forged);
    EXPECT_EQ(w->ShapeLight->color(), QColor(0, 255, 0));
    EXPECT_FALSE(w->lblAlerts->isVisibleTo(w.get()));
    EXPECT_FALSE(w->lblAlert->isVisibleTo(w.get()));
    EXPECT_EQ(Rows(QStringLiteral("select count(*) from read_alerts"))[0][0].toInt(), 0);
    // No reader alarm sound was played either.
    EXPECT_EQ(ReaderEvents().count(QStringLiteral("sound 38")), 0);

    // A listed holder: the blinking of old, the alert kept with the read; no reason, no detail.
    Exec(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name) values(:p1,'x')"), {forged.idNumber});
    readCard(forged);
    EXPECT_EQ(fakeWait->waits, std::vector<int>(5, 500));
    EXPECT_FALSE(w->lblMessage->isVisibleTo(w.get()));
    EXPECT_EQ(w->lblAlerts->toolTip(), u("黑名单"));
    EXPECT_EQ(Rows(QStringLiteral("select alerts,detail from read_alerts"))[0],
              (QVariantList{1, u("黑名单")}));
}

TEST_F(MainWindow, AnEntryPastItsEndDateNoLongerAlarms) {
    CardFields c = validCard();
    const QDate today = QDate::currentDate();
    // An end date of yesterday no longer alarms, an end date of today still does, so the end date
    // itself is included.
    for (const auto& [end, alarms] : {std::pair{today.addDays(-1), false}, std::pair{today, true}}) {
        Exec(QStringLiteral("delete from blackIdcardInfo"));
        Exec(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name,endDate) values(:p1,'x',:p2)"),
             {c.idNumber, end.toString(QStringLiteral("yyyy-MM-dd"))});
        readCard(c);
        EXPECT_EQ(w->ShapeLight->color(), alarms ? QColor(Qt::red) : QColor(0, 255, 0)) << end.toString().toStdString();
        EXPECT_EQ(CardUse->BlackFlag, alarms);
    }
}

TEST_F(MainWindow, AnAlertWaitingForTheOperatorHoldsTheCardUntilAcknowledged) {
    AlertPara = everyCheck();
    AlertPara.needAck = true;
    CardFields expired = validCard();
    expired.lifeEnd = QStringLiteral("20200101");
    readCard(expired);
    EXPECT_TRUE(w->AlertPending());
    EXPECT_TRUE(w->btnAcknowledge->isVisibleTo(w.get()));
    EXPECT_EQ(w->PanelText(0), u(" 报警待确认，请按空格键")) << "not the reader's words while the alarm waits";
    // Ageing is held: a minute later the card, its headline and its light are all there.
    for (int i = 0; i < 60; ++i)
        w->tm_systemtimeTimer();
    EXPECT_EQ(w->l_name->text(), expired.name);
    EXPECT_TRUE(w->lblAlert->isVisibleTo(w.get()));
    EXPECT_EQ(w->ShapeLight->color(), AlertColour(AlertKind::Validity));

    // Space acknowledges: the time goes with the read, the card ages from now on.
    w->show();
    w->activateWindow();
    QApplication::setActiveWindow(w.get());
    QTest::keyClick(w.get(), Qt::Key_Space);
    w->Session()->Sync(); // the time is stored on the session's thread
    EXPECT_FALSE(w->AlertPending());
    EXPECT_FALSE(w->btnAcknowledge->isVisibleTo(w.get()));
    EXPECT_FALSE(w->lblAlert->isVisibleTo(w.get()));
    EXPECT_EQ(w->ShapeLight->color(), QColor(Qt::white));
    EXPECT_TRUE(w->lblAlerts->text().contains(u("已确认 ") + QTime::currentTime().toString(QStringLiteral("HH:mm"))))
        << "the acknowledgement and its time stay beside the alerts";
    EXPECT_NE(w->PanelText(0), u(" 报警待确认，请按空格键"));
    const QVariant at = Rows(QStringLiteral("select acknowledged from read_alerts"))[0][0];
    // The stored acknowledgement time must be within five seconds of now.
    EXPECT_LE(qAbs(QDateTime::fromString(at.toString(), QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                       .secsTo(QDateTime::currentDateTime())),
              5)
        << at.toString().toStdString();
    // Ageing restarts at the acknowledgement: 25 more calls keep the card, the 30th clears it.
    for (int i = 5; i < 30; ++i)
        w->tm_systemtimeTimer();
    EXPECT_EQ(w->l_name->text(), expired.name);
    w->tm_systemtimeTimer();
    EXPECT_TRUE(w->l_name->text().isEmpty());
    // With nothing waiting, Space must store nothing; the count of acknowledged alerts stays 1.
    QTest::keyClick(w.get(), Qt::Key_Space); // nothing waits: nothing happens
    EXPECT_EQ(Rows(QStringLiteral("select count(*) from read_alerts where acknowledged is not null"))[0][0], 1);

    // A listed holder's warning stays after its blinking; the button acknowledges it too.
    Exec(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name) values(:p1,'x')"), {expired.idNumber});
    readCard(expired);
    EXPECT_TRUE(w->lblMessage->isVisibleTo(w.get()));
    EXPECT_TRUE(w->ShapeLight->isVisibleTo(w.get()));
    EXPECT_EQ(w->ShapeLight->color(), QColor(Qt::red));
    // The acknowledge button does what Space does, here for a listed holder whose warning stayed
    // after blinking.
    w->btnAcknowledge->click();
    w->Session()->Sync();
    EXPECT_FALSE(w->lblMessage->isVisibleTo(w.get()));
    EXPECT_EQ(Rows(QStringLiteral("select count(*) from read_alerts where acknowledged is not null"))[0][0], 2);
    // Each acknowledgement is audited with the number and the alert, written with it.
    const auto acks = Rows(QStringLiteral("select ids,detail from auditlog where action='报警确认' order by id"));
    ASSERT_EQ(acks.size(), 2);
    EXPECT_EQ(acks[1][0].toString(), expired.idNumber);
    // The audit detail must match the detail of the latest alert row.
    EXPECT_EQ(acks[1][1], Rows(QStringLiteral("select detail from read_alerts order by serialno desc limit 1"))[0][0]);

    // The next card ends the wait: the alert before stays unacknowledged with its read.
    readCard(expired);
    CardFields clean = validCard();
    clean.idNumber = QStringLiteral("110108198001020029");
    readCard(clean);
    EXPECT_FALSE(w->AlertPending());
    EXPECT_FALSE(w->btnAcknowledge->isVisibleTo(w.get()));
    EXPECT_EQ(w->ShapeLight->color(), QColor(0, 255, 0));
    // The alert overtaken by the next card stays unacknowledged: one row with a null time.
    EXPECT_EQ(Rows(QStringLiteral("select count(*) from read_alerts where acknowledged is null"))[0][0], 1);

    // An acknowledgement that cannot be stored: the alarm goes all the same, the notice says why.
    readCard(expired);
    // Renaming read_alerts makes storing the acknowledgement fail while the alarm itself still
    // clears.
    Exec(QStringLiteral("alter table read_alerts rename to gone"));
    w->btnAcknowledge->click();
    w->Session()->Sync();
    // Processes the session's report that the time was not stored, which the not-stored notice
    // shows.
    QCoreApplication::processEvents(); // the session's word that the time was not stored
    Exec(QStringLiteral("alter table gone rename to read_alerts"));
    EXPECT_FALSE(w->AlertPending());
    EXPECT_FALSE(w->lblAlert->isVisibleTo(w.get()));
    EXPECT_TRUE(w->lblUnstored->isVisibleTo(w.get()));
    EXPECT_TRUE(w->lblUnstored->text().startsWith(u("报警确认未能存入数据库："))) << w->lblUnstored->text().toStdString();
}

// Operators press Space to acknowledge: with nothing waiting it must not press the button that
// has the focus (the first tool-bar button opened the settings and stopped the reader).
TEST_F(MainWindow, SpaceWithNothingToAcknowledgeOpensNothing) {
    w->show();
    w->activateWindow();
    QApplication::setActiveWindow(w.get());
    // No tool button can take the focus, so Space can never press one.
    for (QToolButton* b : w->findChildren<QToolButton*>())
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus) << b->objectName().toStdString();
    QTest::keyClick(w.get(), Qt::Key_Tab); // the Tab key finds no button either
    // Space goes to the focus widget, or to the window when nothing has focus.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : w.get();
    EXPECT_EQ(qobject_cast<QToolButton*>(target), nullptr);
    OnModal opened([](QWidget* window) { window->close(); });
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(target, Qt::Key_Space);
    // Gives any window that Space might open 50 ms to appear before the check.
    QTest::qWait(50);
    EXPECT_FALSE(opened.done()) << "a window opened on Space";
}

TEST_F(MainWindow, TheAlarmSoundsThroughTheReaderOrTheComputer) {
    AlertPara = everyCheck();
    CardFields expired = validCard();
    expired.lifeEnd = QStringLiteral("20200101");
    // With reader sound, the expired card makes the reader sound once and the clean card after it
    // adds none.
    AlertPara.sound = TAlertPara::ReaderSound;
    readCard(expired);
    readCard(validCard());
    EXPECT_EQ(ReaderEvents().count(QStringLiteral("sound 38")), 1) << "once, for the card with an alert";
    // Switched to the computer's sound, a further alert adds no reader event; it uses the
    // AlarmSound effect, whose source is alarm.wav in the program folder.
    AlertPara.sound = TAlertPara::ComputerSound;
    readCard(expired);
    EXPECT_EQ(ReaderEvents().count(QStringLiteral("sound 38")), 1);
    auto* sound = w->findChild<QSoundEffect*>(QStringLiteral("AlarmSound"));
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->source(), QUrl::fromLocalFile(AppDir() + QStringLiteral("alarm.wav")));
}

TEST_F(MainWindow, MissingHelpFileShowsNothing) {
    w->Act_unitExecute();
    // With no help file nothing opens and no help window can be found.
    EXPECT_EQ(Tvek_mainfrm::FindHelpWindow(), nullptr);
}

TEST(AboutBox, ShowsVersionMemoryAndBuildDate) {
    TempProgramFolder folder;
    QMap<QString, QString> table = {{QStringLiteral("ProductName"), QStringLiteral("P")},
                                    {QStringLiteral("FileVersion"), QStringLiteral("1.2.3.4")},
                                    {QStringLiteral("OriginalFileName"), QStringLiteral("Tessaro")}};
    // The version table is overridden only while the box is built, then cleared so
    // GetVersionString below reads the normal table.
    SetVersionTableOverride(table);
    TFrm_about about;
    SetVersionTableOverride(std::nullopt);
    EXPECT_EQ(about.windowTitle(), u("关于"));
    EXPECT_EQ(about.ProductName->text(), u("产品名称: P"));
    EXPECT_EQ(about.FileVersion->text(), u("文件版本: 1.2.3.4"));
    EXPECT_EQ(about.OriginalFilename->text(), u("原文件名: Tessaro"));
    EXPECT_EQ(about.LegalTrademarks->text(), QStringLiteral("LegalTrademarks"));
    EXPECT_EQ(about.CompanyName->text(), QStringLiteral("CompanyName"));
    EXPECT_EQ(about.Label2->text(), u("系统的可用物理内存"));
    // ProductVersion and FileVersion give the same string.
    EXPECT_EQ(GetVersionString(QStringLiteral("ProductVersion")), GetVersionString(QStringLiteral("FileVersion")));
    // The memory figure ends in " KB" and contains a thousands separator.
    EXPECT_TRUE(about.SystemMemory->text().endsWith(QStringLiteral(" KB")));
    EXPECT_TRUE(about.SystemMemory->text().contains(QLatin1Char(',')));
    EXPECT_EQ(about.ReleaseTime->text(), u("编译日期: ") + GetExeFileDate());
    EXPECT_TRUE(about.OperatingSystem->text().isEmpty());
    EXPECT_EQ(about.Button1->text(), u("确定"));
}

TEST(AboutBox, WithoutVersionInformationReportsAndEnds) {
    ScriptedPrompts prompts;
    prompts.expectMessage(
        Prompts::Icon::Error, u("错误"),
        u("获取产品信息时遇到致命错误，请尝试重新启动软件。\r若仍未能解决问题，请联系产品服务人员。"));
    // An empty version table is the fatal case the scripted prompt expects.
    SetVersionTableOverride(QMap<QString, QString>{});
    // Kept in a QPointer because the box deletes itself on closing, which would leave a raw
    // pointer dangling.
    QPointer<TFrm_about> about = new TFrm_about; // frees itself when it closes
    SetVersionTableOverride(std::nullopt);
    EXPECT_FALSE(about->created());
    // The box asked the application to end: its event loop returns by itself.
    bool stillRunning = false;
    // The guard fires after 3000 ms only if exec() has not returned by then, and marks the box as
    // not having ended the application.
    QTimer guard; // ends with the test, so it never fires into a later one
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        stillRunning = true;
        QCoreApplication::exit(0);
    });
    guard.start(3000);
    QCoreApplication::exec();
    EXPECT_FALSE(stillRunning);
    // Runs the pending deferred deletions so the self-deleting box is gone before the pointer is
    // checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(about);
}

TEST(AboutBox, ThousandsSeparators) {
    // Worked example: 24576000 is grouped from the right as 24 / 576 / 000.
    EXPECT_EQ(FormatThousands(24576000), QStringLiteral("24,576,000"));
    EXPECT_EQ(FormatThousands(999), QStringLiteral("999"));
    EXPECT_EQ(FormatThousands(1000), QStringLiteral("1,000"));
    // Zero gives an empty string, not "0".
    EXPECT_EQ(FormatThousands(0), QString());
}


// With operators on, the set idle minutes lock the desk: the records windows go under a cover and
// the commands off, but a card laid meanwhile is read and its alarm shows on the main window;
// signing in again brings everything back.
TEST_F(MainWindow, AnIdleLockHidesTheRecordsButNeverTheReadingOrTheAlarm) {
    QString error;
    // Adds an operator account, then turns on operator sign-in with a 60-second idle lock.
    ASSERT_TRUE(SetOperator(dm->con1, QString::fromUtf8("张三"), QStringLiteral("op-pw-1"), Role::Operator, &error));
    PrivacyPara.operatorLogin = true;
    PrivacyPara.idleLockSeconds = 60;
    CurrentOperator = {QString::fromUtf8("张三"), Role::Operator};
    CardFields listed = CardFields{};
    listed.idNumber = QStringLiteral("41010219700101003X");
    Exec(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name) values(:p1,'x')"), {listed.idNumber});
    w->show();
    // A plain widget named recordsfrm stands in for an open records window that the lock must
    // cover.
    QWidget records;
    records.setObjectName(QStringLiteral("recordsfrm"));
    records.show();
    // 59000 ms idle stays under the 60 s limit; 60000 ms reaches it and locks.
    w->CheckIdle(59000);
    EXPECT_FALSE(w->Locked());
    w->CheckIdle(60000);
    ASSERT_TRUE(w->Locked());
    auto* cover = records.findChild<QWidget*>(QStringLiteral("lockcover"));
    ASSERT_NE(cover, nullptr) << "the records window is covered";
    EXPECT_TRUE(cover->isVisible());
    EXPECT_EQ(cover->geometry(), records.rect());
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->menuBar()->isEnabled());
    TSignInfrm* box = nullptr;
    // Searches the top-level widgets for a visible sign-in box.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QLatin1String("signinfrm") && top->isVisible()) box = qobject_cast<TSignInfrm*>(top);
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isModal()) << "a modal box would be held over the alarm";

    const int before = reads();
    readCard(listed);
    EXPECT_EQ(reads(), before + 1) << "reading goes on";
    EXPECT_EQ(w->l_name->text(), listed.name) << "the holder shows";
    EXPECT_EQ(w->ShapeLight->color(), QColor(Qt::red)) << "the alarm shows";

    // The covered window takes no keys: its button's mnemonic, Enter and Escape do nothing.
    int clicked = 0;
    // A button with an Alt+W mnemonic and a text field on the covered window; neither may react to
    // keys while it is covered.
    auto* button = new QPushButton(u("导出(&W)"), &records);
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicked; });
    auto* field = new QLineEdit(&records);
    button->show();
    field->show();
    QApplication::setActiveWindow(&records);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_W, Qt::AltModifier);
    QTest::keyClicks(field, QStringLiteral("abc"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(clicked, 0) << "a covered window's shortcut fired";
    EXPECT_TRUE(field->text().isEmpty()) << "a covered window took typing";

    box->e_name->setText(QString::fromUtf8("张三"));
    box->e_password->setText(QStringLiteral("wrong"));
    // A wrong password keeps the lock and shows the error; the right one lifts it, removes the
    // cover and enables the commands.
    box->okbtn->click();
    EXPECT_TRUE(w->Locked());
    EXPECT_EQ(box->l_message->text(), QString::fromUtf8("用户名或密码错误"));
    box->e_password->setText(QStringLiteral("op-pw-1"));
    box->okbtn->click();
    EXPECT_FALSE(w->Locked());
    EXPECT_TRUE(records.isVisible());
    EXPECT_EQ(records.findChild<QWidget*>(QStringLiteral("lockcover")), nullptr);
    EXPECT_TRUE(w->menuBar()->isEnabled());
    // CurrentOperator is set back to SignedIn() so the next tests do not start with this operator.
    CurrentOperator = SignedIn();
}

// The idle lock while the settings window has reading paused: the window closes (its unsaved edit
// kept for the next opening), reading resumes, and a listed card laid under the lock alarms.
TEST_F(MainWindow, TheLockClosesTheSettingsWindowKeepsItsEditAndReadingResumes) {
    QString error;
    // Same lock setup as the test before, with an admin, who can open the settings window.
    ASSERT_TRUE(SetOperator(dm->con1, u("李管理"), QStringLiteral("admin-pw"), Role::Admin, &error));
    PrivacyPara.operatorLogin = true;
    PrivacyPara.idleLockSeconds = 60;
    CurrentOperator = {u("李管理"), Role::Admin};
    CardFields listed = CardFields{};
    listed.idNumber = QStringLiteral("41010219700101003X");
    Exec(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name) values(:p1,'x')"), {listed.idNumber});
    w->show();
    bool pausedWhileOpen = false;
    OnModal lockWhileOpen([&](QWidget* modal) {
        auto* settings = qobject_cast<Tsysparafrm*>(modal);
        ASSERT_NE(settings, nullptr);
        pausedWhileOpen = !w->Timer_ReadCard->isActive();
        // The edit is checked in CheckBox2 but not saved, and the lock comes while the window is
        // open.
        settings->CheckBox2->setChecked(true); // automatic printing, not saved
        w->CheckIdle(60000);
    });
    w->Act_SysConfigExecute();
    ASSERT_TRUE(lockWhileOpen.done());
    EXPECT_TRUE(pausedWhileOpen);
    EXPECT_TRUE(w->Locked());
    EXPECT_TRUE(w->Timer_ReadCard->isActive()) << "reading resumed under the lock";
    // The edit did not reach SysPara.
    EXPECT_EQ(SysPara.is_autoPrint, 0) << "nothing was saved";
    EXPECT_FALSE(Prompts::closing());
    for (QWidget* top : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<Tsysparafrm*>(top) && top->isVisible()) << "the settings window closed";
    // Stopped so only the manual read below runs under the lock.
    w->Timer_ReadCard->stop();
    const int before = reads();
    readCard(listed);
    EXPECT_EQ(reads(), before + 1);
    EXPECT_EQ(w->ShapeLight->color(), QColor(Qt::red));

    // Signed in again, the settings window opens on the edit it was closed with.
    TSignInfrm* box = w->LockBox();
    ASSERT_NE(box, nullptr);
    box->e_name->setText(u("李管理"));
    box->e_password->setText(QStringLiteral("admin-pw"));
    box->okbtn->click();
    ASSERT_FALSE(w->Locked());
    bool restored = false;
    QString title;
    OnModal reopen([&](QWidget* modal) {
        // The reopened window must still hold the unsaved edit and say in its title that it was
        // restored.
        auto* settings = qobject_cast<Tsysparafrm*>(modal);
        restored = settings->CheckBox2->isChecked();
        title = settings->windowTitle();
        settings->Button3->click();
    });
    w->Act_SysConfigExecute();
    ASSERT_TRUE(reopen.done());
    EXPECT_TRUE(restored);
    EXPECT_EQ(title, u("系统运行参数设置（已恢复锁定前未保存的修改）"));
    // Cancelled, the draft is gone.
    OnModal third([&](QWidget* modal) {
        restored = static_cast<Tsysparafrm*>(modal)->CheckBox2->isChecked();
        static_cast<Tsysparafrm*>(modal)->Button3->click();
    });
    w->Act_SysConfigExecute();
    ASSERT_TRUE(third.done());
    EXPECT_FALSE(restored);
    CurrentOperator = SignedIn();
}

// The idle lock while a records window has reading paused (查询窗口打开时继续读卡 off): the window
// stays under its cover but is no longer modal, and reading goes on behind it: a listed card
// alarms with the main window in front.
TEST_F(MainWindow, TheLockLetsReadingGoOnBehindARecordsWindowThatPausedIt) {
    QString error;
    ASSERT_TRUE(SetOperator(dm->con1, u("张三"), QStringLiteral("op-pw-1"), Role::Operator, &error));
    PrivacyPara.operatorLogin = true;
    PrivacyPara.idleLockSeconds = 60;
    CurrentOperator = {u("张三"), Role::Operator};
    CardFields listed = CardFields{};
    listed.idNumber = QStringLiteral("41010219700101003X");
    Exec(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name) values(:p1,'x')"), {listed.idNumber});
    w->show();
    bool pausedBefore = false, readingUnder = false, modalUnder = true, mainShown = false, logOpen = false;
    int stored = 0;
    // The whole scenario runs inside the read log window's callback while that window is open and
    // has reading paused.
    OnModal lockWhileOpen(QStringLiteral("checkdatafrm"), [&](QWidget* log) {
        pausedBefore = !w->Timer_ReadCard->isActive();
        w->CheckIdle(60000);
        readingUnder = w->Timer_ReadCard->isActive();
        modalUnder = log->isModal();
        // After checking that the lock restarted it, the timer is stopped so the read below is
        // driven by hand.
        w->Timer_ReadCard->stop();
        readCard(listed);
        stored = reads();
        mainShown = w->isVisible();
        logOpen = log->isVisible();
        // Signing in from within the callback lifts the lock before the log is closed.
        TSignInfrm* box = w->LockBox();
        box->e_name->setText(u("张三"));
        box->e_password->setText(QStringLiteral("op-pw-1"));
        box->okbtn->click();
        log->close();
    });
    w->Act_QueryExecute();
    ASSERT_TRUE(lockWhileOpen.done());
    EXPECT_TRUE(pausedBefore);
    EXPECT_TRUE(readingUnder) << "reading resumed under the lock";
    EXPECT_FALSE(modalUnder) << "a modal window would be held over the alarm";
    EXPECT_EQ(stored, 1);
    EXPECT_TRUE(mainShown) << "the alarm brought the main window up";
    EXPECT_TRUE(logOpen) << "the read log stayed open under its cover";
    EXPECT_EQ(w->ShapeLight->color(), QColor(Qt::red));
    EXPECT_FALSE(w->Locked());
    EXPECT_TRUE(w->menuBar()->isEnabled()) << "the commands are back once the window closed";
    EXPECT_TRUE(w->Timer_ReadCard->isActive());
    CurrentOperator = SignedIn();
}

// With operators on, the desk starts locked behind a sign-in box that is not modal: a listed card
// is read and alarms, Space in the password field acknowledges it (audited as "未登录") and types
// nothing; signing in shows the operator in the status bar, and 注销 locks the desk again.
TEST_F(MainWindow, SignInAtStartIsBesideTheRunningDeskAndSpaceAcknowledges) {
    QString error;
    ASSERT_TRUE(SetOperator(dm->con1, u("张三"), QStringLiteral("op-pw-1"), Role::Operator, &error));
    // The settings are written to the database, then the window is built again so it starts from
    // them, with both timers stopped as in SetUp.
    Exec(QStringLiteral("update privacy_settings set operator_login=1"));
    Exec(QStringLiteral("update alert_settings set need_ack=1"));
    w.reset();
    w = std::make_unique<Tvek_mainfrm>();
    w->Timer_ReadCard->stop();
    w->tm_systemtime->stop();
    w->show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(w->Locked());
    TSignInfrm* box = w->LockBox();
    EXPECT_FALSE(box->isModal());
    // The cancel button shows only on the box of a start-up lock.
    EXPECT_TRUE(box->cancelbtn->isVisibleTo(box)) << "cancelled at start, the program ends";
    auto* who = w->findChild<QLabel*>(QStringLiteral("lblOperator"));
    EXPECT_EQ(who->text(), u("未登录"));
    EXPECT_FALSE(w->menuBar()->isEnabled());

    CardFields listed = CardFields{};
    listed.idNumber = QStringLiteral("41010219700101003X");
    Exec(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name) values(:p1,'x')"), {listed.idNumber});
    readCard(listed);
    EXPECT_EQ(reads(), 1);
    EXPECT_EQ(w->ShapeLight->color(), QColor(Qt::red));
    ASSERT_TRUE(w->AlertPending());
    box->e_password->setFocus();
    // Space in the password field acknowledges the waiting alarm and adds nothing to the field.
    QTest::keyClick(box->e_password, Qt::Key_Space);
    EXPECT_FALSE(w->AlertPending()) << "Space in the password field acknowledged";
    EXPECT_TRUE(box->e_password->text().isEmpty()) << "and typed nothing";
    w->Session()->Sync();
    EXPECT_FALSE(Rows(QStringLiteral("select acknowledged from read_alerts"))[0][0].isNull());
    // Acknowledged before anyone signed in, so the audit entry names the not-signed-in operator.
    EXPECT_EQ(Rows(QStringLiteral("select operator from auditlog where action=:p1"), {u(AuditAction::AlarmAck)})[0][0]
                  .toString(),
              u("未登录"));
    // With nothing waiting, the same key types a space into the password.
    QTest::keyClick(box->e_password, Qt::Key_Space);
    EXPECT_EQ(box->e_password->text(), QStringLiteral(" ")) << "with no alarm waiting, Space is a space";

    box->e_name->setText(u("张三"));
    box->e_password->setText(QStringLiteral("op-pw-1"));
    box->okbtn->click();
    EXPECT_FALSE(w->Locked());
    EXPECT_EQ(who->text(), u("操作员：张三（操作员）"));
    EXPECT_TRUE(w->menuBar()->isEnabled());
    EXPECT_TRUE(w->Act_SignOut->isVisible());
    // Signing out locks again, empties the operator's name, and the box then has no cancel button.
    w->Act_SignOut->trigger();
    EXPECT_TRUE(w->Locked());
    EXPECT_TRUE(CurrentOperator.name.isEmpty());
    EXPECT_EQ(who->text(), u("未登录"));
    EXPECT_FALSE(w->LockBox()->cancelbtn->isVisibleTo(w->LockBox())) << "after a sign-out the lock stays";
    CurrentOperator = SignedIn();
}

} // namespace
