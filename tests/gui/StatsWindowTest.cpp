/*
 * Tests the statistics window against four reads of two holders: two today, one three days ago and
 * one just before the default range. They check the opening range, the six views with a table and
 * a chart each, empty and backwards ranges, and the delayed recount after a date change. They then
 * export PNG, PDF and a workbook, checked through pdftotext and Python, plus the export audit
 * rows, the one-page summary, and failure in a read-only folder.
 */
#include "AlertKind.h"
#include "StatsWindow.h"
#include "Privacy.h"
#include "TestSupport.h"
#include "U_DM.h"
#include "U_Global.h"

#include <QDateEdit>
#include <QFile>
#include <QGraphicsSimpleTextItem>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>

#include <QTest>
#include <QTimer>
#include <QAbstractBarSeries>
#include <QBarSet>

#include <gtest/gtest.h>

#include <memory>

using namespace testsupport;

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

/// Runs a few lines of Python on a file; its output, trimmed.
QString python(const QString& code, const QString& file) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), code, file});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
}

// Reads of this month's desk: today and three days ago, with an alert; one 30 days ago, the day
// before the default range.
class StatsWindow : public ::testing::Test {
protected:
    TempProgramFolder folder;
    ScriptedPrompts prompts;
    std::unique_ptr<DataModule> dm;
    QDate today = QDate::currentDate();

    void SetUp() override {
        CreateDatabase();
        Exec(QStringLiteral("insert into idcardinfo(idcardno,name,sex,nation_no,born) values "
                            "('11010119900307001X','甲','男',1,'1990-03-07'),('440301201001011234','乙','女',3,'2010-01-01')"));
        const struct {
            const char* id;
            int daysAgo;
            const char* time;
            int alerts;
        } reads[] = {{"11010119900307001X", 0, "08:00:00", 0},
                     {"440301201001011234", 0, "08:30:00", 8},
                     {"11010119900307001x", 3, "23:59:59", 1},
                     {"440301201001011234", 30, "12:00:00", 0}};
        for (const auto& r : reads) {
            Exec(QStringLiteral("insert into idcardwater(idcardno,readtime) values(:p1,:p2)"),
                 {u(r.id), today.addDays(-r.daysAgo).toString(Qt::ISODate) + QLatin1Char(' ') + QLatin1String(r.time)});
            if (r.alerts)
                Exec(QStringLiteral("insert into read_alerts(serialno,alerts) select max(serialno),:p1 from idcardwater"),
                     {r.alerts});
        }
        // The data module is created only after every row is inserted.
        dm = std::make_unique<DataModule>();
    }
    void done(const QString& text) { prompts.expectMessage(Prompts::Icon::Information, u("提示"), text); }
    static QTableWidget* table(TStatsfrm* w, int i) {
        return w->findChild<QTableWidget*>(QStringLiteral("table_%1").arg(i));
    }
    static QChart* chart(TStatsfrm* w, int i) {
        return w->findChild<QChartView*>(QStringLiteral("chart_%1").arg(i))->chart();
    }
    // Looks only at the chart's direct child items for a plain text item carrying the no-data
    // text.
    static bool saysNoData(QChart* c) {
        for (QGraphicsItem* item : c->childItems())
            if (auto* text = dynamic_cast<QGraphicsSimpleTextItem*>(item); text && text->text() == u("无数据")) return true;
        return false;
    }
};

TEST_F(StatsWindow, OpensOnTheLast30DaysWithEveryViewAChartAndItsTable) {
    auto* w = new TStatsfrm;
    w->show();
    EXPECT_EQ(w->windowTitle(), u("刷卡统计分析"));
    // today-29 through today is 30 days inclusive, so the read 30 days ago falls outside.
    EXPECT_EQ(w->begin_pick->date(), today.addDays(-29));
    EXPECT_EQ(w->end_pick->date(), today);
    ASSERT_EQ(w->pages->count(), 6);
    QStringList tabs;
    for (int i = 0; i < 6; ++i) tabs << w->pages->tabText(i);
    EXPECT_EQ(tabs, (QStringList{u("刷卡人次"), u("时段分布"), u("报警统计"), u("发证省份"), u("年龄性别"), u("民族")}));
    // Reads by day: 30 days and the total; today's row has 2 reads of 2 holders.
    QTableWidget* days = table(w, 0);
    // 30 day rows plus the total. Row 0 is today-29, so today is row 29 and three days ago is row
    // 26.
    ASSERT_EQ(days->rowCount(), 31);
    EXPECT_EQ(days->item(29, 0)->text(), today.toString(QStringLiteral("MM-dd")));
    EXPECT_EQ(days->item(29, 1)->text(), QStringLiteral("2"));
    EXPECT_EQ(days->item(29, 2)->text(), QStringLiteral("2"));
    EXPECT_EQ(days->item(26, 1)->text(), QStringLiteral("1")) << "23:59:59 three days ago";
    EXPECT_EQ(days->item(30, 0)->text(), u("合计"));
    EXPECT_EQ(days->item(30, 1)->text(), QStringLiteral("3"));
    EXPECT_EQ(days->item(30, 2)->text(), QStringLiteral("2")) << "a holder of several days is one holder";
    EXPECT_EQ(chart(w, 0)->series().size(), 2) << "reads as bars, holders as a line";
    // Hours averaged over the 30 days.
    EXPECT_EQ(table(w, 1)->item(8, 1)->text(), QStringLiteral("0.1"));
    // Alerts: the blacklist hit three days ago, the minor today.
    QTableWidget* alerts = table(w, 2);
    EXPECT_EQ(alerts->item(30, 1)->text(), QStringLiteral("1"));
    EXPECT_EQ(alerts->item(30, 4)->text(), QStringLiteral("1"));
    EXPECT_EQ(alerts->item(29, 4)->text(), QStringLiteral("1"));
    EXPECT_EQ(table(w, 3)->item(0, 0)->text(), u("北京市"));
    // The second holder, a woman born in 2010, falls in the under-18 column.
    EXPECT_EQ(table(w, 4)->item(0, 2)->text(), QStringLiteral("1")) << "a girl under 18";
    EXPECT_EQ(table(w, 5)->rowCount(), 3) << "two nations and the total";
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(saysNoData(chart(w, i))) << i;
    EXPECT_EQ(w->StatusText(), u(" 提示：") + w->Heading() + u("，刷卡 3 人次，2 人"));
    EXPECT_TRUE(w->Heading().endsWith(u("，本机（") + DeskName() + u("）")));

    // A range with no reads: every chart says so, the tables hold zeros.
    w->begin_pick->setDate(QDate(2020, 1, 1));
    w->end_pick->setDate(QDate(2020, 1, 31));
    ASSERT_TRUE(w->querybtnClick());
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(saysNoData(chart(w, i))) << i;
    // The chosen month has 31 days, so row 31 is the total and the table has 32 rows.
    EXPECT_EQ(table(w, 0)->item(31, 1)->text(), QStringLiteral("0"));
    EXPECT_EQ(table(w, 3)->rowCount(), 1) << "only the total";
    EXPECT_FALSE(StatsChartImage(w->views()[3], QSize(400, 300)).isNull());

    // A range backwards is refused and changes nothing.
    w->begin_pick->setDate(today);
    w->end_pick->setDate(today.addDays(-1));
    prompts.expectMessage(Prompts::Icon::Warning, u("警告信息"), u("起始日期不能晚于截止日期！"));
    EXPECT_FALSE(w->querybtnClick());
    // Still 32 rows: the refused query keeps the previous result.
    EXPECT_EQ(table(w, 0)->rowCount(), 32);
    w->close();
}

// A change of the dates counts again by itself, a moment after the last one, without 统计; dates
// the wrong way round wait for the operator without a box.
TEST_F(StatsWindow, TheChartsFollowTheChosenDatesByThemselves) {
    auto* w = new TStatsfrm;
    w->show();
    // The alerts in the desk's colours of their kinds: the blacklist red.
    const auto* bars = qobject_cast<QAbstractBarSeries*>(chart(w, 2)->series().value(0));
    ASSERT_NE(bars, nullptr);
    ASSERT_EQ(bars->barSets().size(), kAlertKinds);
    // Each bar set's colour, with alpha masked off, must match AlertRgb for bit k.
    for (int k = 0; k < kAlertKinds; ++k)
        EXPECT_EQ(bars->barSets()[k]->color().rgb() & 0xffffff, AlertRgb(AlertKind(1 << k))) << k;
    const QString before = w->Heading();
    w->end_pick->setDate(today.addDays(-1));
    w->begin_pick->setDate(today.addDays(-6));
    // A date change only starts the recount timer; the heading changes only after the timer fires.
    EXPECT_TRUE(w->recount->isActive());
    EXPECT_EQ(w->Heading(), before) << "not while the operator is still choosing";
    // This waits at most 100 × 50 ms = 5 s for the recount.
    for (int i = 0; i < 100 && w->recount->isActive(); ++i) QTest::qWait(50);
    EXPECT_FALSE(w->recount->isActive());
    EXPECT_TRUE(w->Heading().startsWith(today.addDays(-6).toString(QStringLiteral("yyyy-MM-dd")) + u(" 至 ") +
                                        today.addDays(-1).toString(QStringLiteral("yyyy-MM-dd"))))
        << w->Heading().toStdString();
    // today-6 through today-1 is 6 days plus the total.
    EXPECT_EQ(table(w, 0)->rowCount(), 7);

    const QString counted = w->Heading();
    w->begin_pick->setDate(today); // after the end: no box, nothing counted
    // No box is scripted, so a refusal box here would not match the script, and the heading must
    // stay as it was.
    QTest::qWait(1000);
    EXPECT_EQ(w->Heading(), counted);
    w->close();
}

TEST_F(StatsWindow, ExportsChartsAsPngOrPdfTheTablesAsAWorkbookWithChartsAndASummary) {
    auto* w = new TStatsfrm;
    w->show();
    const QString png = folder.file(QStringLiteral("out/reads.png"));
    const QString pdf = folder.file(QStringLiteral("out/reads.pdf"));
    const QString book = folder.file(QStringLiteral("out/stats.xlsx"));
    QDir().mkpath(folder.file(QStringLiteral("out")));

    // The chart of the page shown; a name without extension becomes a PNG.
    prompts.expectDialog(QStringLiteral("save"), folder.file(QStringLiteral("out/reads")));
    done(u("图表已导出：") + png);
    w->chartbtnClick();
    const QImage image(png);
    EXPECT_EQ(image.size(), QSize(1200, 756));
    // The caption line under the chart (what, where, when made) is drawn.
    bool captioned = false;
    // Scans the bottom 30 pixel rows for any non-white pixel and stops at the first one.
    for (int x = 0; x < image.width() && !captioned; ++x)
        for (int y = image.height() - 30; y < image.height() && !captioned; ++y) captioned = image.pixel(x, y) != qRgb(255, 255, 255);
    EXPECT_TRUE(captioned);
    // Page 5 is the nation view; its PDF is checked by the file header and by text pulled out with
    // pdftotext.
    w->pages->setCurrentIndex(5);
    prompts.expectDialog(QStringLiteral("save"), pdf);
    done(u("图表已导出：") + pdf);
    w->chartbtnClick();
    QFile written(pdf);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.read(5).startsWith("%PDF"));
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    text.waitForFinished(30000);
    const QString chartText = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(chartText.contains(u("持证人按民族"))) << "the nation chart";
    // It says what was counted, on which desk, and when it was made.
    EXPECT_TRUE(chartText.contains(w->Heading() + u("，制作时间：") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))))
        << chartText.toStdString();

    // The workbook: a sheet a view, its numbers as numbers, a chart of the workbook beside each
    // table with values (the alerts view's chart too: there was one of each of two kinds).
    prompts.expectDialog(QStringLiteral("save"), book);
    done(u("统计表已导出：") + book);
    w->exceloutbtnClick();
    // Row 34 is the total: the title is in A1, the headers are in row 3, and the 30 days fill rows
    // 4 to 33.
    EXPECT_EQ(python(QStringLiteral("import sys,openpyxl\n"
                                    "b=openpyxl.load_workbook(sys.argv[1])\n"
                                    "s=b['刷卡人次']\n"
                                    "print(','.join(b.sheetnames), s['A3'].value, s['B3'].value, s['B34'].value, "
                                    "s['C34'].value, s['A34'].value)"),
                     book),
              u("刷卡人次,时段分布,报警统计,发证省份,年龄性别,民族 日期 刷卡人次 3 2 合计"));
    EXPECT_TRUE(python(QStringLiteral("import sys,openpyxl\n"
                                      "print(openpyxl.load_workbook(sys.argv[1])['报警统计']['A1'].value)"),
                       book)
                    .contains(w->Heading() + u("，制作时间：")));
    // There must be six chart parts, including a pie, a horizontal bar and a stacked grouping.
    EXPECT_EQ(python(QStringLiteral("import sys,zipfile\n"
                                    "z=zipfile.ZipFile(sys.argv[1])\n"
                                    "c=[n for n in z.namelist() if n.startswith('xl/charts/chart')]\n"
                                    "x=' '.join(z.read(n).decode() for n in c)\n"
                                    "print(len(c), 'c:pieChart' in x, 'c:barDir val=\"bar\"' in x, "
                                    "'<c:grouping val=\"stacked\"/>' in x)"),
                     book),
              QStringLiteral("6 True True True"));
    // Each export is audited with its file.
    const auto exports = Rows(QStringLiteral("select detail from auditlog where action='导出' order by id"));
    // Three export audit rows, in the order of the exports.
    ASSERT_EQ(exports.size(), 3);
    EXPECT_TRUE(exports[0][0].toString().endsWith(u("，PNG图片，") + png)) << exports[0][0].toString().toStdString();
    EXPECT_TRUE(exports[1][0].toString().endsWith(u("，PDF，") + pdf));
    EXPECT_TRUE(exports[2][0].toString().startsWith(u("统计表："))) << exports[2][0].toString().toStdString();

    // The one-page summary, drawn as it is printed.
    const QString summary = folder.file(QStringLiteral("out/summary.pdf"));
    {
        // A4 at 300 dots per inch. The painter is closed by the end of this scope, so the PDF is
        // complete before pdftotext reads it.
        QPdfWriter writer(summary);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setResolution(300);
        QPainter p(&writer);
        PaintStatsSummary(p, QRectF(QPointF(), QSizeF(writer.width(), writer.height())), w->stats(), w->views(),
                          w->Heading());
    }
    text.start(QStringLiteral("pdftotext"), {summary, QStringLiteral("-")});
    text.waitForFinished(30000);
    const QString page = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(page.contains(u("刷卡统计分析")));
    EXPECT_TRUE(page.contains(w->Heading()));
    EXPECT_TRUE(page.contains(u("刷卡 3 人次，2 人；报警：黑名单 1 次，校验错误 0 次，过期 0 次，未成年 1 次")));
    for (const StatsView& v : w->views()) EXPECT_TRUE(page.contains(v.title)) << v.title.toStdString();
    // pdftotext ends each page with a form feed, so exactly one form feed means one page.
    EXPECT_EQ(page.count(QLatin1Char('\f')), 1) << "one page";

    // A folder nothing can be written to: the box tells why, and nothing is left there.
    const QString locked = folder.file(QStringLiteral("locked"));
    QDir().mkpath(locked);
    {
        ReadOnlyFolder lock(locked);
        ASSERT_TRUE(lock.ok());
        prompts.expectDialog(QStringLiteral("save"), locked + QStringLiteral("/a.png"));
        prompts.expectMessageStartingWith(Prompts::Icon::Error, u("错误信息"), u("无法写入文件") + locked);
        w->chartbtnClick();
        prompts.expectDialog(QStringLiteral("save"), locked + QStringLiteral("/a.xlsx"));
        prompts.expectMessageStartingWith(Prompts::Icon::Error, u("错误信息"), u("无法写入文件") + locked);
        w->exceloutbtnClick();
    }
    // Hidden entries are counted too, so no partial or temporary file may be left behind.
    EXPECT_TRUE(QDir(locked).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
    w->close();
}

} // namespace
