// Pictures of windows for a person to look at; run on demand:
//   build/tests/gui_tests --gtest_also_run_disabled_tests --gtest_filter='Screenshots.*'
// They are written to $SHOTS_DIR (default /tmp/tessaro-shots).
#include "Db.h"
#include "SysParaStore.h"
#include "TestSupport.h"
#include "SimState.h"
#include "U_CardUse.h"
#include "Reports.h"
#include "StatsWindow.h"
#include "checkdata.h"
#include "u_fingerCollect.h"
#include "U_DM.h"
#include "U_about.h"
#include "PagedGrid.h"
#include "U_splash.h"
#include "u_syspara.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QApplication>
#include <QDateEdit>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>

#include <cstring>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Builds the path for one picture. It uses SHOTS_DIR when that is set and non-empty, and the fixed
// default folder otherwise. Each call runs mkpath, so the save that follows always has a folder to
// write into. The name is joined as given, so it must carry its own extension, which QImage::save
// then uses to choose the format.
QString shotPath(const char* name) {
    const QString dir = qEnvironmentVariableIsEmpty("SHOTS_DIR") ? QStringLiteral("/tmp/tessaro-shots")
                                                                 : qEnvironmentVariable("SHOTS_DIR");
    QDir().mkpath(dir);
    return QDir(dir).filePath(QLatin1String(name));
}

// The data module is created and published through DM_Main, and the settings row is loaded, before
// any window is built. DM_Main is cleared at the end, because dm is a local and the global would
// otherwise point at a destroyed object once the test returns.
TEST(Screenshots, DISABLED_SplashAndSettings) {
    TempProgramFolder folder;
    ScriptedPrompts prompts;
    CreateDatabase();
    TDM_Main dm;
    ASSERT_TRUE(dm.DataModuleCreate(nullptr));
    DM_Main = &dm;
    LoadSysParaRow(dm.ADOQuery1, SysPara, nullptr);
    TFrm_Splash splash;
    // The splash is grabbed without being shown, because grab() renders the widget into a pixmap
    // by itself; the settings and about windows are shown first and then grabbed.
    EXPECT_TRUE(splash.grab().save(shotPath("splash.png")));
    auto* form = new Tsysparafrm;
    form->show();
    EXPECT_TRUE(form->grab().save(shotPath("settings.png")));
    delete form;
    TFrm_about about;
    about.show();
    EXPECT_TRUE(about.grab().save(shotPath("about.png")));
    DM_Main = nullptr;
}

// Reads a simulated card, widens its address to the longest text, prints layout 6, and crops the
// resulting bitmap. The library file is copied into the program folder before the service object
// is constructed.
TEST(Screenshots, DISABLED_CardPage) {
    TempProgramFolder folder;
    ScriptedPrompts prompts;
    SetReader(true, 1001);
    CreateDatabase();
    QFile::copy(QStringLiteral(LUMENO_PATH), AppDir() + QStringLiteral("libLumeno.so"));
    CCardUse service;
    PlaceCard(QStringLiteral(SIMCARDS_DIR "/longterm.ini"));
    ASSERT_EQ(service.ReadCard(), 0);
    // Exactly 62 bytes are copied over the address field. The text is 31 characters, and GBK uses
    // two bytes for each of these characters, so 31 × 2 = 62 covers the whole text with no
    // terminator written by this copy.
    std::memcpy(service.CardData.Address,
                ToGbk(QString::fromUtf8("广西壮族自治区南宁市青秀区民族大道一百三十六号东盟商务区三号楼")).constData(),
                62);
    // PrintCard is expected to show one information box, so that box is scripted before the call.
    prompts.expectMessage(Prompts::Icon::None, QString::fromUtf8("操作提示"), QString::fromUtf8("报表输出已做好准备"));
    service.PrintCard(6);
    // The bitmap is read back from its drive-letter path through MapFixedPath. Its top-left
    // 2100×1500 pixels are cropped and scaled to 1400 wide, two thirds, which gives a 1400×1000
    // picture.
    const QImage page(MapFixedPath(QStringLiteral("c:\\testPage.bmp")));
    EXPECT_TRUE(page.copy(0, 0, 2100, 1500).scaledToWidth(1400, Qt::SmoothTransformation).save(shotPath("page.png")));
}

TEST(Screenshots, DISABLED_Enrolment) {
    TempProgramFolder folder;
    ScriptedPrompts prompts;
    SetReader(true, 1001);
    CreateDatabase();
    CCardUse service;
    // CardUse is set to the local service for the length of the test and cleared at the end, since
    // the service dies when the test returns.
    CardUse = &service;
    PlaceCard(QStringLiteral(SIMCARDS_DIR "/twofingers.ini"));
    ASSERT_EQ(service.ReadCard(), 0);
    service.SaveRead();
    FingerDir = AppDir() + QStringLiteral("finger/");
    QDir().mkpath(FingerDir);
    sim::ScannerState s;
    s.finger = 11;
    // The simulated scanner's state is stored before the enrolment window exists.
    sim::saveScanner(s);
    auto* w = new TfingerCollectfrm;
    w->show();
    // The timer slot is called directly rather than by waiting for the timer, so the capture does
    // not depend on the timer's real interval or on the event loop.
    w->Timer1Timer();
    w->Button4->click();
    w->Button2->click();
    for (int i = 0; i < 3; ++i)
        w->Timer1Timer();
    EXPECT_TRUE(w->grab().save(shotPath("enrolment.png")));
    w->close();
    CardUse = nullptr;
}

TEST(Screenshots, DISABLED_ReadLog) {
    TempProgramFolder folder;
    ScriptedPrompts prompts;
    SetReader(true, 1001);
    CreateDatabase();
    TDM_Main dm;
    ASSERT_TRUE(dm.DataModuleCreate(nullptr));
    DM_Main = &dm;
    CCardUse service;
    // Six cards are read and saved, so the log holds six reads before the alert row is added.
    for (const char* card : {"zhangwei", "lixiulan", "blacklisted", "twofingers", "longaddress", "longterm"}) {
        PlaceCard(QStringLiteral(SIMCARDS_DIR "/%1.ini").arg(QLatin1String(card)));
        ASSERT_EQ(service.ReadCard(), 0);
        service.SaveRead();
    }
    // Two alerts on one read, acknowledged: the column and the detail line at their longest.
    Exec(QStringLiteral("insert into read_alerts(serialno,alerts,detail,acknowledged) values(3,3,:p1,'2026-12-01 10:00:05')"),
         {QString::fromUtf8("黑名单（原因：涉嫌诈骗，请联系辖区派出所）；身份证号码校验错误（号码内出生日期与证件不符）")});
    auto* w = new Tcheckdatafrm;
    w->show();
    w->DBGrid1->setCurrentRow(2);
    EXPECT_TRUE(w->grab().save(shotPath("readlog.png")));
    delete w;
    DM_Main = nullptr;
}

TEST(Screenshots, DISABLED_BlacklistReport) {
    std::vector<BlackEntry> entries;
    // Sixty rows are made, more than a single page is likely to hold; only row 3 carries the long
    // note.
    for (int i = 0; i < 60; ++i)
        entries.push_back(
            {QStringLiteral("4101021970010100%1").arg(i, 2, 10, QLatin1Char('0')), QString::fromUtf8("王建国"),
             QStringLiteral("2024-03-05 14:07:09"),
             i == 3 ? QString::fromUtf8(
                          "这是一条很长的备注，用来看它在格子里是否换行，并且不会被截断或者盖住下一行的内容。")
                    : QString::fromUtf8("示例")});
    QString error;
    // The row callback captures entries by reference. That works because the report is built,
    // written and discarded within this one full expression while entries is still alive.
    EXPECT_TRUE(BlackListReport(
                    int(entries.size()), [&](int r) { return entries[size_t(r)]; }, QDateTime::currentDateTime())
                    .WritePdf(shotPath("blacklist.pdf"), &error));
}

TEST(Screenshots, DISABLED_Statistics) {
    TempProgramFolder folder;
    ScriptedPrompts prompts;
    CreateDatabase();
    // Two months of a desk: busier mornings, holders of several provinces, ages and nations, a
    // few alerts.
    const char* const provinces[] = {"11", "31", "44", "32", "51", "33", "37", "41", "42", "43", "65", "54",
                                     "13", "21", "35", "36", "61", "99"};
    const QDate today = QDate::currentDate();
    TDM_Main dm;
    ASSERT_TRUE(dm.DataModuleCreate(nullptr));
    DM_Main = &dm;
    // All inserts run in one transaction, which is committed before the window opens so that the
    // window's queries see the data.
    DbConnection::Transaction t(dm.con1);
    const auto exec = [&](const QString& sql, const QVariantList& params) {
        DbQuery q(dm.con1);
        q.setSql(sql);
        q.setParams(params);
        EXPECT_TRUE(q.exec()) << q.lastError().toStdString();
    };
    quint32 seed = 7;
    // A linear congruential step with wraparound modulo 2^32 in quint32. The low 8 bits are
    // dropped, then the value is reduced modulo n, giving 0..n-1. From seed 7 the first step gives
    // seed 3429651764, which shifts to 13397077, so a first next(18) returns 1. The fixed seed
    // makes every run draw the same data.
    const auto next = [&seed](int n) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % quint32(n));
    };
    for (int h = 0; h < 400; ++h) {
        // The number is province code (2) + "010119" (6) + a two-digit value from 40+next(70) +
        // "0101" + h padded to four digits. The padding keeps every holder's number distinct.
        const QString id = QLatin1String(provinces[next(18)]) + QStringLiteral("010119") +
                           QString::number(40 + next(70)) + QStringLiteral("0101") +
                           QStringLiteral("%1").arg(h, 4, 10, QLatin1Char('0'));
        exec(QStringLiteral("insert into idcardinfo(idcardno,name,sex,nation_no,born) values(:p1,'某',:p2,:p3,:p4)"),
             {id, QString::fromUtf8(next(2) ? "男" : "女"), next(4) ? 1 : 1 + next(20),
              QStringLiteral("19%1-01-01").arg(id.mid(8, 2))});
        // r starts at 0..11 and counts down to 0, so each holder gets 1 to 12 reads.
        for (int r = next(12); r >= 0; --r) {
            // About two reads in three fall at hours 8..11 and the rest at 7..20. Days go back
            // 0..59, which is the two months.
            const int hour = next(3) ? 8 + next(4) : 7 + next(14);
            exec(QStringLiteral("insert into idcardwater(idcardno,readtime) values(:p1,:p2)"),
                 {id, today.addDays(-next(60)).toString(Qt::ISODate) +
                          QStringLiteral(" %1:%2:00").arg(hour, 2, 10, QLatin1Char('0')).arg(next(60), 2, 10,
                                                                                            QLatin1Char('0'))});
            // About one read in 25 gets an alert of a single kind bit, 1, 2, 4 or 8. The alert is
            // tied to max(serialno), which is the read just inserted.
            if (next(25) == 0)
                exec(QStringLiteral("insert into read_alerts(serialno,alerts) select max(serialno),:p1 from idcardwater"),
                     {1 << next(4)});
        }
    }
    ASSERT_TRUE(t.commit());
    auto* w = new TStatsfrm;
    w->show();
    for (int i = 0; i < w->pages->count(); ++i) {
        w->pages->setCurrentIndex(i);
        // Pending events are processed so the newly shown tab is laid out and updated before the
        // grab.
        QApplication::processEvents();
        EXPECT_TRUE(w->grab().save(shotPath(qPrintable(QStringLiteral("stats%1.png").arg(i)))));
    }
    EXPECT_TRUE(StatsChartImage(w->views()[2], QSize(1200, 756), w->ExportCaption()).save(shotPath("stats-chart.png")));
    // 1240×1754 is A4 at 150 dots per inch.
    QImage page(1240, 1754, QImage::Format_ARGB32);
    page.fill(Qt::white);
    {
        QPainter p(&page);
        PaintStatsSummary(p, QRectF(0, 0, 1240, 1754), w->stats(), w->views(), w->Heading());
    }
    // The painter's scope has closed before this save, so its painting has ended on the image.
    EXPECT_TRUE(page.save(shotPath("stats-summary.png")));
    // A range years before any generated read, used to capture the empty state.
    w->begin_pick->setDate(QDate(2020, 1, 1));
    w->end_pick->setDate(QDate(2020, 1, 31));
    w->querybtnClick();
    w->pages->setCurrentIndex(0);
    QApplication::processEvents();
    EXPECT_TRUE(w->grab().save(shotPath("stats-empty.png")));
    delete w;
    DM_Main = nullptr;
}

} // namespace
