#include "SimFinger.h"
#include "SimState.h"
#include "TestSupport.h"
#include "U_CardUse.h"
#include "U_Global.h"
#include "u_fingerCheck.h"
#include "u_fingerCollect.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace testsupport;

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

const QString kHolder = QStringLiteral("310104198805240044");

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
        readCard(QStringLiteral("11,17"));
        FingerDir = AppDir() + QStringLiteral("finger/");
        QDir().mkpath(FingerDir);
    }
    void TearDown() override {
        CardUse = nullptr;
        FingerDir.clear();
    }
    void readCard(const QString& fingers) {
        CardFields c;
        c.name = u("陈静");
        c.idNumber = kHolder;
        c.fingers = fingers;
        PlaceCard(WriteCard(folder.path(), QStringLiteral("card.ini"), c));
        if (!service) service = std::make_unique<CCardUse>();
        CardUse = service.get();
        ASSERT_EQ(service->ReadCard(), 0);
        ASSERT_EQ(service->SaveRead(), 0);
    }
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
        for (int i = 0; i < 3; ++i)
            w->Timer1Timer();
    }
    QString file(const char* finger, const char* ending, const char* prefix = "") {
        return FingerDir + QLatin1String(prefix) + kHolder + QLatin1Char('(') + u(finger) + QLatin1String(ending);
    }
    void warn(const char* text) { prompts.expectMessage(Prompts::Icon::Warning, u("警告信息"), u(text)); }
};

TEST_F(FingerWindows, EnrolsTheRightThumbAndComparesItWithTheCard) {
    layFinger(11);
    auto* w = open<TfingerCollectfrm>();
    EXPECT_EQ(w->windowTitle(), u("指纹信息采集"));
    EXPECT_EQ(w->size(), QSize(1024, 555));
    EXPECT_EQ(w->Timer1->interval(), 500);
    EXPECT_EQ(w->l_Name->text(), u("陈静"));
    EXPECT_EQ(w->l_cardFp->text(), u("右手拇指、左手食指 指纹"));
    EXPECT_EQ(w->l_savefp->text(), u("无指纹信息"));
    EXPECT_TRUE(w->Memo1->toPlainText().startsWith(u("指纹仪初始化成功! ")));
    EXPECT_EQ(w->SecondPanel(), u(" 提示：指纹仪初始化成功，可按操作说明进行指纹采集"));
    EXPECT_EQ(CountEvents(QStringLiteral("led 1")), 1);

    registerFinger(w, w->Button4, w->Button2);
    EXPECT_EQ(CountEvents(QStringLiteral("sound 11")), 1) << "detection announces the finger";
    EXPECT_EQ(w->l_result->text(), u("本次采集满足相关规程要求，指纹注册成功！"));
    EXPECT_EQ(CountEvents(QStringLiteral("sound 32")), 1);
    EXPECT_GE(w->Edit4->text().trimmed().toDouble(), 0.97);
    EXPECT_EQ(w->Button4->text(), u("启动指纹检测(&Q)")) << "detection stopped after the third capture";
    EXPECT_TRUE(QFile::exists(file("右手拇指", ")Raw.dat")));
    EXPECT_TRUE(QFile::exists(file("右手拇指", ")Image.dat")));
    EXPECT_FALSE(QFile::exists(file("右手拇指", ")Raw.tmp")));
    EXPECT_EQ(Rows(QStringLiteral("select finger1, finger2 from idcardinfo"))[0],
              (QVariantList{file("右手拇指", ")Raw.dat"), QVariant()}));
    EXPECT_EQ(w->l_savefp->text(), u("右手拇指 指纹"));
    EXPECT_EQ(service->StoredFinger1, 11);
    EXPECT_TRUE(w->Memo1->toPlainText().contains(u("指纹数据已保存到数据库")));

    QTest::mouseClick(w->Button5, Qt::LeftButton);
    EXPECT_TRUE(w->Memo1->toPlainText().contains(u("指纹比对结果：相似度 ")));
    EXPECT_EQ(CountEvents(QStringLiteral("sound 34")), 1);
    EXPECT_TRUE(w->Timer1->isActive());
    w->close();
    EXPECT_EQ(CountEvents(QStringLiteral("led 255")), 1);
}

TEST_F(FingerWindows, AnotherPersonsFingerDoesNotMatchTheCard) {
    layFinger(17, 80, true);
    auto* w = open<TfingerCollectfrm>();
    w->hand_cmb->setCurrentIndex(17 - 11);
    registerFinger(w, w->Button4, w->Button2);
    ASSERT_TRUE(w->registered);
    QTest::mouseClick(w->Button5, Qt::LeftButton);
    EXPECT_EQ(CountEvents(QStringLiteral("sound 35")), 1);
    EXPECT_EQ(CountEvents(QStringLiteral("sound 34")), 0);
    w->close();
}

TEST_F(FingerWindows, LowQualityFailsAndWritesTheEmptyFeatureOnly) {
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
    warn("必须启动指纹检测后，才能进行指纹采集存储");
    QTest::mouseClick(w->Button2, Qt::LeftButton);
    warn("当前指纹采集尚未成功，比对无效，请点击 \"启动指纹检测\" 按钮采集指纹！");
    QTest::mouseClick(w->Button5, Qt::LeftButton);
    registerFinger(w, w->Button4, w->Button2);
    ASSERT_TRUE(w->registered);
    warn("卡内没有存储指纹，比对无效，请正确选择！");
    QTest::mouseClick(w->Button5, Qt::LeftButton);
    EXPECT_EQ(CountEvents(QStringLiteral("sound 35")), 0) << "no sound for a card without fingerprints";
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
    Exec(QStringLiteral("drop table idcardinfo"));
    prompts.expectMessage(Prompts::Icon::Error, u("错误信息"), QStringLiteral("no such table: IdCardInfo"));
    registerFinger(w, w->Button4, w->Button2);
    EXPECT_TRUE(w->Timer1->isActive());
    EXPECT_FALSE(w->timerBusy);
    EXPECT_TRUE(QFile::exists(file("右手拇指", ")Raw.dat")));
    w->close();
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
    EXPECT_EQ(w->Timer1->interval(), 1000);
    EXPECT_EQ(w->hand_cmb->currentText(), u("右手拇指"));
    registerFinger(w, w->Button5, w->Button4);
    EXPECT_TRUE(w->Memo1->toPlainText().contains(u("标准指纹显示成功 耗时 ")));
    EXPECT_EQ(w->Label7->text(), u("右手拇指"));
    EXPECT_FALSE(w->Image6->pixmap().isNull());
    ASSERT_TRUE(w->registered);
    const int matchesBefore = CountEvents(QStringLiteral("sound 34"));
    QTest::mouseClick(w->Button2, Qt::LeftButton);
    EXPECT_EQ(CountEvents(QStringLiteral("sound 34")), matchesBefore + 1);
    EXPECT_TRUE(QFile::exists(file("右手拇指", ")Raw.tmp", "ls")));
    EXPECT_EQ(ReadFile(file("右手拇指", ")Raw.dat")), enrolled) << "the enrolled files stay as they were";

    layFinger(11, 80, true); // somebody else's thumb
    registerFinger(w, w->Button5, w->Button4);
    ASSERT_TRUE(w->registered);
    QTest::mouseClick(w->Button2, Qt::LeftButton);
    EXPECT_EQ(CountEvents(QStringLiteral("sound 35")), 1);

    w->hand_cmb->setCurrentIndex(1);
    layFinger(12);
    const QString logBefore = w->Memo1->toPlainText();
    registerFinger(w, w->Button5, w->Button4);
    EXPECT_FALSE(w->Memo1->toPlainText().mid(logBefore.size()).contains(u("标准指纹"))) << "no standard for 12";
    warn("当前采集的指纹指位与库内存储的指纹指位不符，比对无效，请正确选择！");
    QTest::mouseClick(w->Button2, Qt::LeftButton);
    w->close();
}

} // namespace
