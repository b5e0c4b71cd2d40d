/*
 * Exercises the fingerprint enrolment window (TfingerCollectfrm) and the verification window
 * (TfingerCheckfrm) against a simulated scanner, a placed card and a database created in SetUp.
 * layFinger writes what the scanner will report next, and readCard places a card and reads it
 * through one CCardUse published in the global CardUse. Each test opens a window, whose first
 * Timer1Timer tick initialises the device. registerFinger then clicks detection and the capture
 * request and runs three ticks for the three captures. Results are checked through the files in
 * FingerDir, the idcardinfo row, device events counted by CountEvents, the window's memo and
 * labels, and scripted prompts.
 */
#include "FixedPaths.h"
#include "ID_FPrCap.h"
#include "SimFinger.h"
#include "SimState.h"
#include "TestSupport.h"
#include "U_CardUse.h"
#include "U_Global.h"
#include "u_fingerCheck.h"
#include "u_fingerCollect.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <QRegularExpression>
#include <QScrollBar>
#include <gtest/gtest.h>

#include <memory>

using namespace testsupport;

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

// The number on every card unless a test passes another; file names and the holder row are keyed
// on it.
const QString kHolder = QStringLiteral("310104198805240029");

// Loads the simulator's saved state and changes only finger, quality and the other-person flag,
// clearing holder, then saves it back. Code 0 means nothing is on the scanner.
void layFinger(int code, int quality = 80, bool other = false) {
    sim::ScannerState s = sim::loadScanner();
    s.finger = code;
    s.holder.clear();
    s.quality = quality;
    s.other = other;
    sim::saveScanner(s);
}

class FingerWindows : public ::testing::Test {
protected:
    TempProgramFolder folder;
    ScriptedPrompts prompts;
    std::unique_ptr<CCardUse> service;

    void SetUp() override {
        SetReader(true, 1001);
        CreateDatabase();
        // The default card carries fingers 11 and 17, which the window names 右手拇指 and 左手食指.
        readCard(QStringLiteral("11,17"));
        // FingerDir is a global the windows write into; it is set for each test and cleared in
        // TearDown.
        FingerDir = AppDir() + QStringLiteral("finger/");
        QDir().mkpath(FingerDir);
    }
    void TearDown() override {
        // CardUse points into this fixture's service, so it is reset before the fixture and its
        // service are destroyed.
        CardUse = nullptr;
        FingerDir.clear();
    }
    // Writes card.ini with the given fingers and number, places it and reads it. One CCardUse is
    // kept for the whole test, so a later call rereads into the same object.
    void readCard(const QString& fingers, const QString& idNumber = kHolder) {
        CardFields c;
        c.name = u("陈静");
        c.idNumber = idNumber;
        c.fingers = fingers;
        PlaceCard(WriteCard(folder.path(), QStringLiteral("card.ini"), c));
        if (!service) service = std::make_unique<CCardUse>();
        CardUse = service.get();
        ASSERT_EQ(service->ReadCard(), 0);
        ASSERT_EQ(service->SaveRead(), 0);
    }
    // Windows are made with new and never deleted here; EscClosesEachWindow… checks that a closed
    // window frees itself.
    template <typename W> W* open() {
        auto* w = new W;
        w->show();
        w->Timer1Timer(); // the first tick initialises the device
        return w;
    }
    /// Detection, a capture request and the three captures of a registration.
    static void registerFinger(TFingerWindow* w, QPushButton* start, QPushButton* request) {
        QTest::mouseClick(start, Qt::LeftButton);
        QTest::mouseClick(request, Qt::LeftButton);
        // One tick per capture; the enrolment test checks that detection has stopped after the
        // third.
        for (int i = 0; i < 3; ++i)
            w->Timer1Timer();
    }
    // Builds <FingerDir><prefix><id>(<finger><ending>, e.g.
    // …/finger/310104198805240029(右手拇指)Raw.dat; the ending supplies the closing parenthesis.
    QString file(const char* finger, const char* ending, const char* prefix = "", const QString& id = kHolder) {
        return FingerDir + QLatin1String(prefix) + id + QLatin1Char('(') + u(finger) + QLatin1String(ending);
    }
    /// Files of the finger folder, by name.
    static QStringList fingerFiles() { return QDir(FingerDir).entryList(QDir::Files, QDir::Name); }
    // Used to prove that a memo line appears exactly once, or a set number of times.
    static int count(const QString& text, const QString& part) { return int(text.count(part)); }
    void warn(const char* text) { prompts.expectMessage(Prompts::Icon::Warning, u("警告信息"), u(text)); }
};

TEST_F(FingerWindows, EnrolsTheRightThumbAndComparesItWithTheCard) {
    layFinger(11);
    auto* w = open<TfingerCollectfrm>();
    EXPECT_EQ(w->windowTitle(), u("指纹信息采集"));
    EXPECT_EQ(w->size(), QSize(1024, 555));
    EXPECT_EQ(w->Timer1->interval(), 500);
    EXPECT_EQ(w->l_Name->text(), u("陈静"));
    // Codes 11 and 17 from the card are shown as the right thumb and the left index finger.
    EXPECT_EQ(w->l_cardFp->text(), u("右手拇指、左手食指 指纹"));
    EXPECT_EQ(w->l_savefp->text(), u("无指纹信息"));
    EXPECT_TRUE(w->Memo1->toPlainText().startsWith(u("指纹仪初始化成功! ")));
    EXPECT_EQ(w->SecondPanel(), u(" 提示：指纹仪初始化成功，可按操作说明进行指纹采集"));
    // LED 1 lights once at initialisation; LED 255 is counted at close, at the end of the test.
    EXPECT_EQ(CountEvents(QStringLiteral("led 1")), 1);

    // Detection announces the finger with sound 11; a successful registration adds sound 32.
    registerFinger(w, w->Button4, w->Button2);
    EXPECT_EQ(CountEvents(QStringLiteral("sound 11")), 1) << "detection announces the finger";
    EXPECT_EQ(w->l_result->text(), u("本次采集满足相关规程要求，指纹注册成功！"));
    EXPECT_EQ(CountEvents(QStringLiteral("sound 32")), 1);
    // The registration's similarity score, read from Edit4, must reach 0.97.
    EXPECT_GE(w->Edit4->text().trimmed().toDouble(), 0.97);
    EXPECT_EQ(w->Button4->text(), u("启动指纹检测(&Q)")) << "detection stopped after the third capture";
    // Success turns the capture into the Raw.dat and Image.dat pair, and no Raw.tmp is left
    // behind.
    EXPECT_TRUE(QFile::exists(file("右手拇指", ")Raw.dat")));
    EXPECT_TRUE(QFile::exists(file("右手拇指", ")Image.dat")));
    EXPECT_FALSE(QFile::exists(file("右手拇指", ")Raw.tmp")));
    // finger1 holds the Raw.dat path, and finger2 stays NULL.
    EXPECT_EQ(Rows(QStringLiteral("select finger1, finger2 from idcardinfo"))[0],
              (QVariantList{file("右手拇指", ")Raw.dat"), QVariant()}));
    EXPECT_EQ(w->l_savefp->text(), u("右手拇指 指纹"));
    EXPECT_EQ(service->StoredFinger1, 11);
    EXPECT_TRUE(w->Memo1->toPlainText().contains(u("指纹数据已保存到数据库")));
    // The enrolment is in the audit trail with the holder's number and the finger.
    EXPECT_EQ(Rows(QStringLiteral("select action,rows,ids,detail from auditlog"))[0],
              (QVariantList{u("指纹采集"), 1, kHolder, u("第1枚：右手拇指")}));

    // Button5 compares the capture with the card: a match is sound 34, and the timer keeps running
    // afterwards.
    QTest::mouseClick(w->Button5, Qt::LeftButton);
    EXPECT_TRUE(w->Memo1->toPlainText().contains(u("指纹比对结果：相似度 ")));
    EXPECT_EQ(CountEvents(QStringLiteral("sound 34")), 1);
    EXPECT_TRUE(w->Timer1->isActive());
    w->close();
    EXPECT_EQ(CountEvents(QStringLiteral("led 255")), 1);
}

TEST_F(FingerWindows, AnotherPersonsFingerDoesNotMatchTheCard) {
    // Finger 17, laid by another person.
    layFinger(17, 80, true);
    auto* w = open<TfingerCollectfrm>();
    // The combo index is the code minus 11, so 6 selects 左手食指 (code 17).
    w->hand_cmb->setCurrentIndex(17 - 11);
    registerFinger(w, w->Button4, w->Button2);
    // Registration itself succeeds; only the comparison with the card fails (sound 35, no sound
    // 34).
    ASSERT_TRUE(w->registered);
    QTest::mouseClick(w->Button5, Qt::LeftButton);
    EXPECT_EQ(CountEvents(QStringLiteral("sound 35")), 1);
    EXPECT_EQ(CountEvents(QStringLiteral("sound 34")), 0);
    w->close();
}

TEST_F(FingerWindows, LowQualityFailsAndWritesTheEmptyFeatureOnly) {
    // Quality 30 fails: Raw.tmp holds the simulator's empty feature for finger 11 and Image.tmp is
    // 20534 bytes. Nothing reaches a .dat file or the database.
    layFinger(11, 30);
    auto* w = open<TfingerCollectfrm>();
    registerFinger(w, w->Button4, w->Button2);
    EXPECT_EQ(w->l_result->text(), u("本次采集未满足相关规程要求，指纹注册失败！"));
    EXPECT_EQ(w->Edit4->text(), QStringLiteral(" 0.00"));
    EXPECT_EQ(CountEvents(QStringLiteral("sound 33")), 1);
    EXPECT_FALSE(w->registered);
    EXPECT_EQ(ReadFile(file("右手拇指", ")Raw.tmp")), sim::EmptyFeature(11));
    EXPECT_EQ(QFile(file("右手拇指", ")Image.tmp")).size(), 20534);
    EXPECT_FALSE(QFile::exists(file("右手拇指", ")Raw.dat")));
    EXPECT_TRUE(Rows(QStringLiteral("select finger1 from idcardinfo"))[0][0].isNull());
    w->close();
}

TEST_F(FingerWindows, OutOfOrderActionsAreRefused) {
    layFinger(11);
    readCard(QString()); // a card without fingerprints
    auto* w = open<TfingerCollectfrm>();
    // Button2 (store) before detection has been started.
    warn("必须启动指纹检测后，才能进行指纹采集存储");
    QTest::mouseClick(w->Button2, Qt::LeftButton);
    // Button5 (compare) before any successful registration.
    warn("当前指纹采集尚未成功，比对无效，请点击 \"启动指纹检测\" 按钮采集指纹！");
    QTest::mouseClick(w->Button5, Qt::LeftButton);
    registerFinger(w, w->Button4, w->Button2);
    ASSERT_TRUE(w->registered);
    // Comparing against a card without fingerprints is refused silently, with no failure sound.
    warn("卡内没有存储指纹，比对无效，请正确选择！");
    QTest::mouseClick(w->Button5, Qt::LeftButton);
    EXPECT_EQ(CountEvents(QStringLiteral("sound 35")), 0) << "no sound for a card without fingerprints";
    // Index 1 is code 12, never captured, so both compare and store refuse it.
    w->hand_cmb->setCurrentIndex(1);
    warn("当前选定的指位尚未采集，请点击 \"启动指纹检测\" 按钮采集指纹！");
    QTest::mouseClick(w->Button5, Qt::LeftButton);
    warn("当前选定的指位尚未采集，请点击 \"启动指纹检测\" 按钮采集指纹！");
    QTest::mouseClick(w->Button2, Qt::LeftButton);
    EXPECT_TRUE(w->Timer1->isActive());
    w->close();
}

TEST_F(FingerWindows, DatabaseErrorWhileStoringIsShownAndTheWindowGoesOn) {
    layFinger(11);
    auto* w = open<TfingerCollectfrm>();
    // The table is dropped after the window opened, so the error hits the store that follows a
    // successful capture.
    Exec(QStringLiteral("drop table idcardinfo"));
    prompts.expectMessage(Prompts::Icon::Error, u("错误信息"), QStringLiteral("no such table: IdCardInfo"));
    registerFinger(w, w->Button4, w->Button2);
    EXPECT_TRUE(w->Timer1->isActive());
    // The failure leaves the timer running and timerBusy cleared.
    EXPECT_FALSE(w->timerBusy);
    // Nothing of the failed store stays: the capture keeps its ".tmp" files, no ".dat" pair.
    EXPECT_FALSE(QFile::exists(file("右手拇指", ")Raw.dat")));
    EXPECT_FALSE(QFile::exists(file("右手拇指", ")Image.dat")));
    EXPECT_TRUE(QFile::exists(file("右手拇指", ")Raw.tmp")));
    EXPECT_EQ(service->StoredFinger1, 0);
    EXPECT_EQ(w->storedCodes[0], 0);
    EXPECT_FALSE(w->Memo1->toPlainText().contains(u("指纹数据已保存到数据库")));
    w->close();
}

TEST_F(FingerWindows, AStoreThatMatchesNoHolderRowIsAFailure) {
    layFinger(11);
    auto* w = open<TfingerCollectfrm>();
    Exec(QStringLiteral("delete from idcardinfo")); // the holder's row is gone
    // An update that matches no holder row counts as a failure, and its clean-up is the same as
    // for a database error.
    prompts.expectMessage(Prompts::Icon::Error, u("错误信息"),
                          u("库内没有身份证号为") + kHolder + u("的人员信息，指纹数据未保存"));
    registerFinger(w, w->Button4, w->Button2);
    ASSERT_TRUE(w->registered);
    EXPECT_FALSE(w->Memo1->toPlainText().contains(u("指纹数据已保存到数据库")));
    EXPECT_FALSE(QFile::exists(file("右手拇指", ")Raw.dat")));
    EXPECT_FALSE(QFile::exists(file("右手拇指", ")Image.dat")));
    EXPECT_EQ(service->StoredFinger1, 0);
    EXPECT_EQ(w->storedCodes[0], 0);
    EXPECT_EQ(w->l_savefp->text(), u("无指纹信息"));
    EXPECT_TRUE(w->Timer1->isActive());
    w->close();
}

TEST_F(FingerWindows, AStoreThatFailsPartWayLeavesFilesDatabaseAndMemoryAsTheyWere) {
    layFinger(11);
    auto* w = open<TfingerCollectfrm>();
    registerFinger(w, w->Button4, w->Button2);
    ASSERT_EQ(service->StoredFinger1, 11);
    const QByteArray thumbRaw = ReadFile(file("右手拇指", ")Raw.dat"));
    const QByteArray thumbImage = ReadFile(file("右手拇指", ")Image.dat"));
    // 512 bytes, the stored thumb feature that must stay unchanged below.
    ASSERT_EQ(thumbRaw.size(), 512);
    const QVariantList firstStored{file("右手拇指", ")Raw.dat"), QVariant()};
    ASSERT_EQ(Rows(QStringLiteral("select finger1, finger2 from idcardinfo"))[0], firstStored);

    // The second finger's update fails.
    Exec(QStringLiteral("create trigger refuse_finger2 before update of finger2 on idcardinfo "
                        "begin select raise(abort, 'finger2 refused'); end"));
    // Index 6 selects code 17, the finger whose update the trigger refuses.
    w->hand_cmb->setCurrentIndex(17 - 11);
    layFinger(17);
    prompts.expectMessage(Prompts::Icon::Error, u("错误信息"), QStringLiteral("finger2 refused"));
    registerFinger(w, w->Button4, w->Button2);
    // The capture itself succeeds; only the store of finger2 fails.
    ASSERT_TRUE(w->registered) << w->Memo1->toPlainText().toStdString();
    EXPECT_EQ(Rows(QStringLiteral("select finger1, finger2 from idcardinfo"))[0], firstStored);
    EXPECT_EQ(ReadFile(file("右手拇指", ")Raw.dat")), thumbRaw) << "the first finger stays whole";
    EXPECT_EQ(ReadFile(file("右手拇指", ")Image.dat")), thumbImage);
    EXPECT_FALSE(QFile::exists(file("左手食指", ")Raw.dat"))) << "nothing of the second finger is stored";
    EXPECT_FALSE(QFile::exists(file("左手食指", ")Image.dat")));
    EXPECT_EQ(w->storedCodes[0], 11);
    EXPECT_EQ(w->storedCodes[1], 0);
    EXPECT_EQ(service->StoredFinger1, 11);
    EXPECT_EQ(service->StoredFinger2, 0);
    EXPECT_EQ(w->l_savefp->text(), u("右手拇指 指纹"));
    // Exactly one success line, the first finger's.
    EXPECT_EQ(count(w->Memo1->toPlainText(), u("指纹数据已保存到数据库")), 1);

    // A new capture of the first finger whose update fails: the enrolled pair is kept as it was.
    Exec(QStringLiteral("create trigger refuse_finger1 before update of finger1 on idcardinfo "
                        "begin select raise(abort, 'finger1 refused'); end"));
    // Back to the thumb (index 0), whose finger1 update is now refused as well.
    w->hand_cmb->setCurrentIndex(0);
    layFinger(11);
    prompts.expectMessage(Prompts::Icon::Error, u("错误信息"), QStringLiteral("finger1 refused"));
    registerFinger(w, w->Button4, w->Button2);
    ASSERT_TRUE(w->registered);
    // The enrolled pair is not replaced by the new capture whose store failed.
    EXPECT_EQ(ReadFile(file("右手拇指", ")Raw.dat")), thumbRaw) << "the enrolled fingerprint was not replaced";
    EXPECT_EQ(ReadFile(file("右手拇指", ")Image.dat")), thumbImage);
    EXPECT_EQ(Rows(QStringLiteral("select finger1, finger2 from idcardinfo"))[0], firstStored);
    EXPECT_EQ(service->StoredFinger1, 11);
    EXPECT_EQ(count(w->Memo1->toPlainText(), u("指纹数据已保存到数据库")), 1);
    // No file of the finger folder ends in .old, so nothing is left over from the failed
    // replacement.
    for (const QString& name : fingerFiles())
        EXPECT_FALSE(name.endsWith(QStringLiteral(".old"))) << name.toStdString();
    EXPECT_TRUE(w->Timer1->isActive());
    EXPECT_FALSE(w->timerBusy);
    w->close();
}

TEST_F(FingerWindows, AnIdFieldHoldingPathsStaysInsideTheFingerFolder) {
    // All six characters before x are replaced, giving ______x.
    const QString id = QStringLiteral("../../x");
    const QString safe = QStringLiteral("______x"); // the photo files' rule: "/" and ".." replaced
    readCard(QStringLiteral("11,17"), id);
    // Where the names would point if the ID were used as it stands.
    QStringList escaped;
    // Every name the two windows could build from the raw number, for the enrolment files and the
    // ls-prefixed scratch files, cleaned to the place it would reach. That place is two levels
    // above FingerDir.
    for (const char* ending : {")Raw.tmp", ")Image.tmp", ")Raw.dat", ")Image.dat"})
        for (const char* prefix : {"", "ls"})
            escaped << QDir::cleanPath(file("右手拇指", ending, prefix, id));
    layFinger(11);
    auto* enrol = open<TfingerCollectfrm>();
    EXPECT_EQ(enrol->l_IDCard->text(), id) << "the window shows the ID as it is";
    registerFinger(enrol, enrol->Button4, enrol->Button2);
    EXPECT_TRUE(enrol->Memo1->toPlainText().contains(u("指纹数据已保存到数据库")));
    enrol->close();
    // The files use the replaced name, and the stored path lies directly in FingerDir.
    EXPECT_TRUE(QFile::exists(file("右手拇指", ")Raw.dat", "", safe)));
    EXPECT_TRUE(QFile::exists(file("右手拇指", ")Image.dat", "", safe)));
    const QString stored =
        Rows(QStringLiteral("select finger1 from idcardinfo where idcardno=:p1"), {id})[0][0].toString();
    EXPECT_EQ(stored, file("右手拇指", ")Raw.dat", "", safe));
    EXPECT_EQ(QFileInfo(stored).absolutePath(), QDir(FingerDir).absolutePath());

    readCard(QStringLiteral("11,17"), id);
    ASSERT_EQ(service->StoredFinger1, 11);
    auto* check = open<TfingerCheckfrm>();
    // In the verification window, Button5 starts detection and Button4 requests the capture.
    registerFinger(check, check->Button5, check->Button4);
    EXPECT_TRUE(check->Memo1->toPlainText().contains(u("标准指纹显示成功 耗时 ")))
        << "the standard is found by the same name";
    const QString scratch = check->para.RawFile;
    // The scratch name is ls, the replaced name, then (右手拇指)Raw.tmp.
    EXPECT_EQ(QFileInfo(scratch).fileName(), QStringLiteral("ls") + safe + u("(右手拇指)Raw.tmp"));
    check->close();
    for (const QString& path : escaped) {
        EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
        QFile::remove(path); // do not leave a file outside the test's folder
    }
}

TEST_F(FingerWindows, EscClosesEachWindowThroughTheSameTearDownAsTheCloseButton) {
    layFinger(11);
    // For each window in turn: the scanner is open before Escape is pressed on the focused widget.
    // Afterwards the window is hidden, LED 255 is counted once more, the scanner is closed, the
    // timer has stopped and the window is deleted once deferred deletions run.
    auto escape = [this](TFingerWindow* w, const char* which) {
        // BeginCapture returning 1 is used as the probe that the scanner is still open.
        EXPECT_EQ(LIVESCAN_BeginCapture(0), 1) << which << ": the scanner is open while the window is";
        const int ledsOff = CountEvents(QStringLiteral("led 255"));
        QPointer<TFingerWindow> window(w);
        QWidget* target = w->focusWidget() ? w->focusWidget() : w;
        QTest::keyClick(target, Qt::Key_Escape);
        EXPECT_FALSE(w->isVisible()) << which;
        EXPECT_EQ(CountEvents(QStringLiteral("led 255")), ledsOff + 1) << which << ": LED 255 at the close";
        EXPECT_NE(LIVESCAN_BeginCapture(0), 1) << which << ": the scanner is closed";
        EXPECT_FALSE(w->Timer1->isActive()) << which;
        // Delivers the pending deferred deletions so the QPointer can show whether the window
        // freed itself.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(window.isNull()) << which << ": the window frees itself";
    };
    auto* enrol = open<TfingerCollectfrm>();
    QTest::mouseClick(enrol->Button4, Qt::LeftButton); // detection running
    escape(enrol, "enrolment window");
    auto* check = open<TfingerCheckfrm>();
    escape(check, "verification window");

    // The close button still tears down once.
    auto* again = open<TfingerCollectfrm>();
    // Button3 is the close button; it too adds exactly one LED 255 and closes the scanner.
    const int ledsOff = CountEvents(QStringLiteral("led 255"));
    QTest::mouseClick(again->Button3, Qt::LeftButton);
    EXPECT_EQ(CountEvents(QStringLiteral("led 255")), ledsOff + 1);
    EXPECT_NE(LIVESCAN_BeginCapture(0), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(FingerWindows, VerificationComparesWithTheEnrolledStandard) {
    layFinger(11);
    auto* enrol = open<TfingerCollectfrm>();
    registerFinger(enrol, enrol->Button4, enrol->Button2);
    enrol->close();
    const QByteArray enrolled = ReadFile(file("右手拇指", ")Raw.dat"));
    readCard(QStringLiteral("11,17")); // the holder's stored finger comes back with the read
    ASSERT_EQ(service->StoredFinger1, 11);

    auto* w = open<TfingerCheckfrm>();
    EXPECT_EQ(w->windowTitle(), u("库内指纹信息比对"));
    EXPECT_EQ(w->size(), QSize(1063, 555));
    // The verification window ticks every 1000 ms, against 500 ms in the enrolment window.
    EXPECT_EQ(w->Timer1->interval(), 1000);
    EXPECT_EQ(w->hand_cmb->currentText(), u("右手拇指"));
    // The capture here is compared with the standard enrolled above, shown in Label7 and Image6.
    registerFinger(w, w->Button5, w->Button4);
    EXPECT_TRUE(w->Memo1->toPlainText().contains(u("标准指纹显示成功 耗时 ")));
    EXPECT_EQ(w->Label7->text(), u("右手拇指"));
    EXPECT_FALSE(w->Image6->pixmap().isNull());
    ASSERT_TRUE(w->registered);
    const int matchesBefore = CountEvents(QStringLiteral("sound 34"));
    // Button2 compares; a match adds exactly one sound 34.
    QTest::mouseClick(w->Button2, Qt::LeftButton);
    EXPECT_EQ(CountEvents(QStringLiteral("sound 34")), matchesBefore + 1);
    // The verification's own capture (biometric data) goes to the private temp folder, not beside
    // the enrolled files, for its owner only, and goes when the window does.
    const QStringList scratch = {w->para.RawFile, w->para.ImageFile};
    EXPECT_EQ(QFileInfo(scratch[0]).absolutePath(), PrivateTempDir());
    EXPECT_TRUE(QFile::exists(scratch[0]));
    EXPECT_FALSE(QFile::exists(file("右手拇指", ")Raw.tmp", "ls")));
    EXPECT_EQ(ReadFile(file("右手拇指", ")Raw.dat")), enrolled) << "the enrolled files stay as they were";

    layFinger(11, 80, true); // somebody else's thumb
    registerFinger(w, w->Button5, w->Button4);
    ASSERT_TRUE(w->registered);
    QTest::mouseClick(w->Button2, Qt::LeftButton);
    EXPECT_EQ(CountEvents(QStringLiteral("sound 35")), 1);

    // Code 12 has no enrolled standard, since only 11 was stored. Nothing about a standard is
    // logged, and the comparison is refused for the finger mismatch.
    w->hand_cmb->setCurrentIndex(1);
    layFinger(12);
    const QString logBefore = w->Memo1->toPlainText();
    registerFinger(w, w->Button5, w->Button4);
    EXPECT_FALSE(w->Memo1->toPlainText().mid(logBefore.size()).contains(u("标准指纹"))) << "no standard for 12";
    warn("当前采集的指纹指位与库内存储的指纹指位不符，比对无效，请正确选择！");
    QTest::mouseClick(w->Button2, Qt::LeftButton);
    // The scratch names of this last capture, kept so the test can check that they also go at
    // close.
    const QStringList last = {w->para.RawFile, w->para.ImageFile};
    w->close();
    // The scratch files of both the first and the last capture are gone once the window closes.
    for (const QString& f : scratch + last) EXPECT_FALSE(QFile::exists(f)) << f.toStdString();
}

// What the windows find is said in words: an empty scanner is one prompt, not an error a tick;
// a comparison says whether it passed; 采集结论 is green or red; a failed registration says which
// captures fell short.
TEST_F(FingerWindows, TheWindowsSayWhatTheyFoundInWords) {
    layFinger(0); // nothing on the scanner
    auto* w = open<TfingerCollectfrm>();
    QTest::mouseClick(w->Button4, Qt::LeftButton);
    // Five ticks with nothing on the scanner: the prompt is logged once, not once per tick, and no
    // image error is logged.
    for (int i = 0; i < 5; ++i)
        w->Timer1Timer();
    EXPECT_EQ(count(w->Memo1->toPlainText(), u("请将手指放在采集器上")), 1);
    EXPECT_EQ(count(w->Memo1->toPlainText(), u("指纹图像采集显示出错")), 0);
    QTest::mouseClick(w->Button4, Qt::LeftButton); // detection off

    // Quality 30 against the required 55, so each of the three captures is named with its quality.
    layFinger(11, 30);
    registerFinger(w, w->Button4, w->Button2);
    EXPECT_TRUE(w->Memo1->toPlainText().contains(
        QRegularExpression(u("指纹注册失败：第1次采集质量 \\d+、第2次采集质量 \\d+、第3次采集质量 \\d+，低于要求的 55"))))
        << w->Memo1->toPlainText().toStdString();
    EXPECT_TRUE(w->l_result->styleSheet().contains(QStringLiteral("red")));

    layFinger(11);
    registerFinger(w, w->Button4, w->Button2);
    EXPECT_TRUE(w->l_result->styleSheet().contains(QStringLiteral("green")));
    QTest::mouseClick(w->Button5, Qt::LeftButton);
    // A matching thumb passes; the similarity is printed with two decimals.
    EXPECT_TRUE(w->Memo1->toPlainText().contains(QRegularExpression(u("指纹比对结果：相似度 [01]\\.\\d\\d，比对通过"))));
    // The memo is scrolled to its end after each new line.
    const QScrollBar* bar = w->Memo1->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum()) << "the newest line in view";

    layFinger(11, 80, true); // somebody else's thumb against the card
    registerFinger(w, w->Button4, w->Button2);
    QTest::mouseClick(w->Button5, Qt::LeftButton);
    EXPECT_TRUE(w->Memo1->toPlainText().endsWith(u("，比对未通过")));
    w->close();
}

// The enrolled file gone: verification says so and compares with nothing, instead of rejecting the
// owner as a stranger.
TEST_F(FingerWindows, AMissingEnrolledFileIsSaidAndNothingIsCompared) {
    layFinger(11);
    auto* enrol = open<TfingerCollectfrm>();
    registerFinger(enrol, enrol->Button4, enrol->Button2);
    enrol->close();
    ASSERT_TRUE(QFile::remove(file("右手拇指", ")Raw.dat")));
    readCard(QStringLiteral("11,17"));
    auto* w = open<TfingerCheckfrm>();
    registerFinger(w, w->Button5, w->Button4);
    // The path in the message uses native separators.
    const QString missing = u("库内指纹文件缺失：") + QDir::toNativeSeparators(file("右手拇指", ")Raw.dat"));
    EXPECT_TRUE(w->Memo1->toPlainText().contains(missing));
    ASSERT_TRUE(w->registered);
    prompts.expectMessage(Prompts::Icon::Warning, u("警告信息"), missing + u("，无法比对！"));
    QTest::mouseClick(w->Button2, Qt::LeftButton);
    // With no standard file, no similarity is computed and no failure sound is played.
    EXPECT_FALSE(w->Memo1->toPlainText().contains(u("相似度"))) << "no similarity against nothing";
    EXPECT_EQ(CountEvents(QStringLiteral("sound 35")), 0) << "no failure sound";
    w->close();
}

// With "采集时与证内指纹比对" on, a card finger that is not the card's is refused and nothing is
// kept; the holder's own is kept as before.
TEST_F(FingerWindows, WithTheCardCheckOnlyTheCardsOwnFingerIsKept) {
    // A global setting; it is restored at the end so later tests run with the default.
    AlertPara.enrolCardCheck = true;
    layFinger(11, 80, true);
    auto* w = open<TfingerCollectfrm>();
    warn("采集的右手拇指指纹与证内指纹比对未通过，指纹未保存！");
    registerFinger(w, w->Button4, w->Button2);
    EXPECT_EQ(w->l_result->text(), u("与证内指纹比对未通过，指纹未保存！"));
    EXPECT_TRUE(w->l_result->styleSheet().contains(QStringLiteral("red")));
    EXPECT_FALSE(QFile::exists(file("右手拇指", ")Raw.dat")));
    EXPECT_TRUE(Rows(QStringLiteral("select finger1 from idcardinfo"))[0][0].isNull());
    EXPECT_EQ(service->StoredFinger1, 0);

    layFinger(11);
    registerFinger(w, w->Button4, w->Button2);
    EXPECT_TRUE(QFile::exists(file("右手拇指", ")Raw.dat")));
    EXPECT_EQ(service->StoredFinger1, 11);
    w->close();
    // Resets every alert parameter, not only enrolCardCheck, to a default-constructed TAlertPara.
    AlertPara = TAlertPara();
}

} // namespace
