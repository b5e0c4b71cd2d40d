/*
 * Exercises the read log window, Tcheckdatafrm, through its controls against a fresh database,
 * covering querying, alert filters, blacklisting, deletion, export, the PDF report and printing.
 * The fixture inserts holders whose reads are a minute apart and opens the window. Criteria typed
 * into the window are applied only when the test calls Timer1Timer, which stands in for the
 * timer's tick. Dialogs are answered by prompts queued in advance. Some of those answers run code
 * while their dialog is open, to show that a command acts on the rows chosen when it started. The
 * last test checks the ID box filter alone on a plain dialog.
 */
#include "GbkText.h"
#include "RecordsGrid.h"
#include "TestSupport.h"
#include "Reports.h"
#include "U_DM.h"
#include "U_Global.h"
#include "PagedGrid.h"
#include "checkdata.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDialog>
#include <QRadioButton>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPrinterInfo>
#include <QProgressDialog>
#include <QTimer>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QRegularExpression>
#include <QProcess>

#include <gtest/gtest.h>

#include "WidgetPrompts.h"

#include <memory>

using namespace testsupport;

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

// w is a QPointer, so it becomes null when a test has already deleted the window, and TearDown's
// delete then does nothing.
class ReadLogWindow : public ::testing::Test {
protected:
    TempProgramFolder folder;
    ScriptedPrompts prompts;
    std::unique_ptr<DataModule> dm;
    QPointer<Tcheckdatafrm> w;

    void SetUp() override {
        CreateDatabase();
        dm = std::make_unique<DataModule>();
    }
    void TearDown() override { delete w; }
    // Inserts one holder with fixed card details and the given number of reads, the i-th one i+1
    // minutes old. All of them fall within the default seven days.
    void holder(const QString& id, const QString& name, const QString& flag, int reads) {
        Exec(QStringLiteral("insert into idcardinfo(idcardno,name,sex,nation_no,born,address,grantdept,usefulLifeBegin,"
                            "usefulLifeEnd,blackflag) values(:p1,:p2,'男',1,'1980-01-02','北京','北京市公安局',"
                            "'20100101','20300101',:p3)"),
             {id, name, flag});
        for (int i = 0; i < reads; ++i)
            Exec(QStringLiteral("insert into idcardwater(idcardno,readtime) values(:p1,:p2)"),
                 {id, QDateTime::currentDateTime().addSecs(-60 * (i + 1))});
    }
    void open() {
        w = new Tcheckdatafrm;
        CheckModel(w->model);
        w->show();
    }
    // Runs a query with a single value and returns it as an int.
    int count(const char* sql) { return Rows(QString::fromUtf8(sql))[0][0].toInt(); }
    // Flattens the grid's chosen row spans into plain row numbers for comparison.
    std::vector<int> selected() {
        std::vector<int> rows;
        const RowSpans& chosen = w->DBGrid1->chosenRows();
        for (int k = 0; k < chosen.count(); ++k)
            rows.push_back(chosen.at(k));
        return rows;
    }
};

// Five recent reads of two holders, plus one nine days old. Only the five within the seven-day
// default appear.
TEST_F(ReadLogWindow, OpensOnTheLastSevenDaysWithTheFirstRowSelected) {
    holder(QStringLiteral("410101198001020011"), u("张三"), u("否"), 3);
    holder(QStringLiteral("110101198001020022"), u("李四"), u("否"), 2);
    Exec(QStringLiteral("insert into idcardwater(idcardno,readtime) values('410101198001020011', :p1)"),
         {QDateTime::currentDateTime().addDays(-9)});
    open();
    EXPECT_EQ(w->windowTitle(), u("二代证刷卡流水数据查询分析"));
    EXPECT_EQ(w->size(), QSize(844, 584));
    EXPECT_EQ(w->model->rowCount(), 5);
    EXPECT_EQ(w->StatusText(), u(" 提示：当前条件下，查询记录合计：5 笔"));
    // The first row is chosen when the window opens.
    EXPECT_EQ(selected(), std::vector<int>{0});
    EXPECT_EQ(w->begin_pick->date(), QDate::currentDate().addDays(-7));
    // There are 57 entries, and 汉 sits at index 1, not 0.
    EXPECT_EQ(w->nation_cmb->count(), 57);
    EXPECT_EQ(w->nation_cmb->itemText(1), u("汉"));
    EXPECT_EQ(w->sex_cmb->itemText(3), QString());
    EXPECT_EQ(w->model->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), u("刷卡时间"));

    // Typing keeps digits only, so '41a0X1' leaves '4101'. The change only sets criteriaChanged
    // and queries nothing yet.
    QTest::keyClicks(w->g_IDcardno, QStringLiteral("41a0X1"));
    EXPECT_EQ(w->g_IDcardno->text(), QStringLiteral("4101"));
    EXPECT_TRUE(w->criteriaChanged);
    // Applies the pending criteria, which leaves the three reads of the holder starting with 4101.
    w->Timer1Timer();
    EXPECT_EQ(w->model->rowCount(), 3);
    EXPECT_FALSE(w->criteriaChanged);

    // cb_all chooses all three reads, and a second click clears the choice, so the status then
    // shows 0 chosen.
    w->cb_all->click();
    EXPECT_EQ(w->StatusText(), u(" 提示：合计记录：3 笔，选定记录 3 笔"));
    EXPECT_EQ(w->ChosenRows().count(), 3);
    w->cb_all->click();
    EXPECT_EQ(w->StatusText(), u(" 提示：合计记录：3 笔，选定记录 0 笔"));
    // With nothing chosen, the export warns and writes nothing.
    prompts.expectMessage(Prompts::Icon::Warning, u("警告信息"), u("请首先选择要导出的记录！"));
    w->waterbtn->click();
}

// Whether a holder is on the blacklist is judged by blackIdcardInfo, not by the holder's
// blackflag.
TEST_F(ReadLogWindow, BlacklistingTellsListedHoldersAndSelectsTheirRowsAgain) {
    holder(QStringLiteral("1"), u("甲"), u("是"), 2);
    holder(QStringLiteral("2"), u("乙"), u("是"), 2); // flagged, yet not on the list: the list decides
    Exec(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name) values('1','甲')"));
    open();
    // All four reads of two holders are chosen. Holder 1 is already listed and is counted in the
    // message, and holder 2 is added.
    w->cb_all->click();
    prompts.expectConfirm(u("选定记录将被设置为黑名单，请再次确认！"), true);
    prompts.expectMessage(Prompts::Icon::Information, u("提示"), u("选定人员中 1 人已在黑名单中，未重复设置"));
    w->blackbtn->click();
    EXPECT_EQ(count("select count(*) from blackIdcardInfo"), 2) << "the listed one not again, the other added";
    // reselectIds holds one id per holder, and the first row of each is chosen again after the
    // refresh.
    EXPECT_EQ(w->reselectIds.size(), 2);
    EXPECT_EQ(selected().size(), 2u) << "the first row of each holder is selected again";

    holder(QStringLiteral("3"), u("丙"), u("否"), 1);
    holder(QStringLiteral("4"), u("丁"), u("否"), 1);
    Exec(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name) values('4','丁')")); // listed, flag not yet
    // RunQuery refreshes with cb_all still ticked, so all six reads are chosen. Holders 1, 2 and 4
    // are already listed, which gives 3 in the message, and holder 3 is added.
    w->RunQuery();
    prompts.expectConfirm(u("选定记录将被设置为黑名单，请再次确认！"), true);
    prompts.expectMessage(Prompts::Icon::Information, u("提示"), u("选定人员中 3 人已在黑名单中，未重复设置"));
    w->blackbtn->click();
    EXPECT_EQ(count("select count(*) from blackIdcardInfo"), 4);
    // All four flags are 是, including holder 4's, which was listed but unflagged.
    EXPECT_EQ(count("select count(*) from idcardinfo where blackflag='是'"), 4);

    // An entry past its end date: blacklisting the holder again asks, then puts it back.
    Exec(QStringLiteral("update blackIdcardInfo set endDate='2020-01-01' where IdCardNo='3'"));
    // With cb_all unticked and a refresh, every row is chosen by span, the same six reads as
    // before.
    w->cb_all->setChecked(false);
    w->RunQuery();
    w->DBGrid1->chooseRows(0, w->model->rowCount() - 1);
    prompts.expectConfirm(u("选定记录将被设置为黑名单，请再次确认！"), true);
    // Holder 3's entry is past its end date, so an extra question asks about putting it back.
    // Holders 1, 2 and 4 are current and are counted as already listed.
    prompts.expectConfirm(u("此身份证号已在黑名单中，已过截止日期，重新列入黑名单吗？"), true);
    prompts.expectMessage(Prompts::Icon::Information, u("提示"), u("选定人员中 3 人已在黑名单中，未重复设置"));
    w->blackbtn->click();
    // Putting the entry back clears its end date, so none of the four entries has one. It is
    // audited as 黑名单续期 with holder 3's id.
    EXPECT_EQ(count("select count(*) from blackIdcardInfo where endDate is null"), 4);
    EXPECT_EQ(count("select count(*) from auditlog where action='黑名单续期' and ids='3'"), 1);
}

TEST_F(ReadLogWindow, FiltersByAlertKindAndShowsTheCurrentReadsAlerts) {
    // Five reads: none, a blacklist alert (acknowledged), a forged number with an expired card,
    // an expired card, a minor.
    holder(QStringLiteral("410101198001020011"), u("甲"), u("否"), 5);
    // The loop gives alert i to serial 5-i, so serials 5, 4, 3 and 2 have alert rows. Serial 1,
    // the newest read, has none, and serial 5, the oldest, is row 0.
    const struct {
        int alerts;
        const char* detail;
        const char* acknowledged;
    } alerts[] = {{1, "黑名单（原因：冒用）", "2026-12-01 10:00:05"},
                  {2 | 4, "身份证号码校验错误（校验位应为3）；证件已过期（有效期至2020.01.01）", nullptr},
                  {4, "证件已过期（有效期至2020.01.01）", nullptr},
                  {8, "未成年人（16岁）", nullptr}};
    // The reads' order is the reading time: the oldest (serial 5) first.
    for (int i = 0; i < 4; ++i)
        Exec(QStringLiteral("insert into read_alerts(serialno,alerts,detail,acknowledged) values(:p1,:p2,:p3,:p4)"),
             {5 - i, alerts[i].alerts, u(alerts[i].detail),
              alerts[i].acknowledged ? QVariant(QLatin1String(alerts[i].acknowledged)) : QVariant()});
    open();
    // Six choices: everything, any alert, and one choice for each alert kind.
    EXPECT_EQ(w->alert_cmb->count(), 6);
    EXPECT_EQ(w->alert_cmb->itemText(1), u("有报警"));
    // Row 0, serial 5, is chosen when the window opens, so its alert shows with the
    // acknowledgement time appended.
    EXPECT_EQ(w->d_alerts->text(), u("黑名单（原因：冒用）（已确认于2026-12-01 10:00:05）"));
    // Traced from the alerts values: index 2 keeps serial 5 (1); index 3 keeps serial 4 (2|4);
    // index 4 keeps serials 4 and 3, which both carry 4; index 5 keeps serial 2 (8). Index 1 drops
    // only serial 1, which has no alert row.
    const struct {
        int index;
        std::vector<qint64> serials;
    } filters[] = {{0, {5, 4, 3, 2, 1}}, {1, {5, 4, 3, 2}}, {2, {5}}, {3, {4}}, {4, {4, 3}}, {5, {2}}};
    for (const auto& f : filters) {
        w->alert_cmb->setCurrentIndex(f.index);
        w->Timer1Timer();
        std::vector<qint64> serials;
        for (int r = 0; r < w->man_q1.size(); ++r)
            serials.push_back(w->man_q1.row(r).serialno);
        EXPECT_EQ(serials, f.serials) << w->alert_cmb->currentText().toStdString();
    }
    // Under index 3 only serial 4 remains. Its detail shows without an acknowledgement because it
    // has none.
    w->alert_cmb->setCurrentIndex(3);
    w->Timer1Timer();
    EXPECT_EQ(w->d_alerts->text(), u(alerts[1].detail));
    w->alert_cmb->setCurrentIndex(0);
    w->Timer1Timer();
    // Row 4 is serial 1, the newest read.
    w->DBGrid1->chooseOnly(4);
    EXPECT_EQ(w->d_alerts->text(), QString()) << "a read without alerts";

    // Reads deleted take their alerts with them.
    w->DBGrid1->chooseOnly(0);
    // Row 0 is serial 5 again, so deleting it also removes its alert row and leaves three.
    prompts.expectConfirm(u("选定记录将被删除，请再次确认！"), true);
    w->delbtn->click();
    EXPECT_EQ(count("select count(*) from read_alerts where serialno=5"), 0);
    EXPECT_EQ(count("select count(*) from read_alerts"), 3);
}

// A log that holds alerts shows them, with their acknowledgement, in a column of the grid, of the
// read export and of the printed list; the detail line wraps instead of cutting them. A log
// without alerts keeps its columns.
TEST_F(ReadLogWindow, TheAlertsHaveAColumnWhenTheLogHoldsAny) {
    // Two reads of one holder and no alerts give 5 columns, and the export header has four fields
    // without 报警信息.
    holder(QStringLiteral("410101198001020011"), u("甲"), u("否"), 2);
    open();
    EXPECT_EQ(w->model->columnCount(), 5);
    w->RadioButton1->setChecked(true);
    const QString plain = folder.file(QStringLiteral("plain.txt"));
    prompts.expectDialog(QStringLiteral("save"), plain);
    prompts.expectMessage(Prompts::Icon::Information, u("提示"), u("本次累计成功导出记录 1 笔"));
    w->waterbtn->click();
    EXPECT_TRUE(ReadFile(plain).startsWith(ToGbk(u("身份证号,姓名,刷卡时间,黑名单\r\n"))));
    delete w;

    const QString alerts = u("黑名单（原因：冒用他人证件,多次出现）；身份证号码校验错误（校验位应为3）；证件已过期（有效期至2020.01.01）");
    // Alerts value 7 on serial 2. Its detail holds an ASCII comma inside the reason.
    Exec(QStringLiteral("insert into read_alerts(serialno,alerts,detail,acknowledged) values(2,7,:p1,'2026-12-01 10:00:05')"),
         {alerts});
    open();
    // A single alert row anywhere in the log adds the sixth column.
    ASSERT_EQ(w->model->columnCount(), 6);
    EXPECT_EQ(w->model->headerData(5, Qt::Horizontal, Qt::DisplayRole).toString(), u("报警信息"));
    const QString line = alerts + u("（已确认于2026-12-01 10:00:05）");
    w->DBGrid1->chooseOnly(0); // the older read, serial 2, comes first
    w->DBGrid1->setCurrentRow(0);
    EXPECT_EQ(w->model->index(0, 5).data().toString(), line);
    EXPECT_EQ(w->d_alerts->text(), line);
    // d_alerts is at least as tall as its word-wrapped text needs at its current width.
    EXPECT_GE(w->d_alerts->height(), w->d_alerts->heightForWidth(w->d_alerts->width())) << "the detail line is whole";
    QCoreApplication::processEvents();
    ExpectEveryColumnVisible(w->DBGrid1, 2);

    const QString text = folder.file(QStringLiteral("alerts.txt"));
    w->RadioButton1->setChecked(true);
    // cb_all chooses both reads, so the export writes 2 records.
    w->cb_all->click();
    prompts.expectDialog(QStringLiteral("save"), text);
    prompts.expectMessage(Prompts::Icon::Information, u("提示"), u("本次累计成功导出记录 2 笔"));
    w->waterbtn->click();
    const QStringList lines = FromGbk(ReadFile(text)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], u("身份证号,姓名,刷卡时间,黑名单,报警信息"));
    // Every line has exactly four commas, so five fields. The reason's ASCII comma is written as a
    // full-width '，', as the first record's ending shows.
    for (const QString& l : lines) EXPECT_EQ(l.count(QLatin1Char(',')), 4) << l.toStdString() << ": one field each";
    EXPECT_TRUE(lines[1].endsWith(u("冒用他人证件，多次出现）；身份证号码校验错误（校验位应为3）；证件已过期（有效期至2020.01.01）（已确认于2026-12-01 10:00:05）")))
        << lines[1].toStdString();

    const QString pdf = folder.file(QStringLiteral("log.pdf"));
    QString why;
    // ReadLogReport renders the window's rows and date range straight to a PDF, without a printer,
    // and why receives the reason when it fails.
    ASSERT_TRUE(ReadLogReport(w->man_q1, w->begin_pick->date(), w->end_pick->date(), QDateTime::currentDateTime())
                    .WritePdf(pdf, &why));
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    p.waitForFinished(30000);
    // All whitespace is removed from pdftotext's output because the wrapped detail may break
    // anywhere. That is why the date and the time appear joined.
    const QString printed = QString::fromUtf8(p.readAllStandardOutput()).remove(QRegularExpression(QStringLiteral("\\s")));
    EXPECT_TRUE(printed.contains(u("报警信息")));
    EXPECT_TRUE(printed.contains(u("已确认于2026-12-0110:00:05"))) << printed.toStdString();
}

// Dates the wrong way round: said above the list, which is empty.
// The 黑名单 column says "已过期" for a holder whose entry has passed its end date (the card no
// longer alarms); reads stored while the window is open show at its next tick.
TEST_F(ReadLogWindow, ExpiredEntriesAreSaidAndNewReadsShow) {
    // Both holders are flagged and listed; one entry ended yesterday and the other ends today.
    holder(QStringLiteral("410101198001020011"), u("张三"), u("是"), 1);
    holder(QStringLiteral("110101198001020022"), u("李四"), u("是"), 1);
    Exec(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name,endDate) values('410101198001020011','张三',:p1),"
                        "('110101198001020022','李四',:p2)"),
         {QDate::currentDate().addDays(-1).toString(QStringLiteral("yyyy-MM-dd")),
          QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))});
    open();
    int column = -1;
    // The 黑名单 column is located by its header text.
    for (int c = 0; c < w->model->columnCount(); ++c)
        if (w->model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString() == u("黑名单")) column = c;
    ASSERT_GE(column, 0);
    QMap<QString, QString> flags;
    for (int r = 0; r < w->model->rowCount(); ++r)
        flags[w->model->index(r, 0).data().toString()] = w->model->index(r, column).data().toString();
    EXPECT_EQ(flags, (QMap<QString, QString>{{u("张三"), u("已过期")}, {u("李四"), u("是")}}))
        << "an entry ending today still alarms today";

    Exec(QStringLiteral("insert into idcardwater(idcardno,readtime) values('110101198001020022',:p1)"),
         {QDateTime::currentDateTime()});
    // A tick alone does not pick up the new read: it stays hidden until NewReadsStored marks the
    // window.
    w->Timer1Timer();
    EXPECT_EQ(w->model->rowCount(), 2) << "nothing new was said";
    w->NewReadsStored();
    w->Timer1Timer();
    EXPECT_EQ(w->model->rowCount(), 3);
}

// A start date after the end date shows the hint and leaves the result empty.
TEST_F(ReadLogWindow, AStartAfterTheEndIsSaid) {
    holder(QStringLiteral("1"), u("甲"), u("否"), 1);
    open();
    EXPECT_FALSE(w->lbl_dateHint->isVisible());
    w->begin_pick->setDate(w->end_pick->date().addDays(1));
    w->Timer1Timer();
    EXPECT_TRUE(w->lbl_dateHint->isVisible());
    EXPECT_EQ(w->lbl_dateHint->text(), u("起始日期晚于截止日期，没有符合条件的记录"));
    EXPECT_EQ(w->man_q1.size(), 0);
    // Making the dates valid again hides the hint at once, before any tick.
    w->begin_pick->setDate(w->end_pick->date());
    EXPECT_FALSE(w->lbl_dateHint->isVisible());
}

// Deleting first acts on row 0 alone and is declined. After cb_all it acts on all three reads.
TEST_F(ReadLogWindow, DeletingEverythingLeavesAnEmptyResult) {
    holder(QStringLiteral("1"), u("甲"), u("否"), 3);
    open();
    prompts.expectConfirm(u("选定记录将被删除，请再次确认！"), false);
    w->delbtn->click();
    EXPECT_EQ(count("select count(*) from idcardwater"), 3);
    w->cb_all->click();
    prompts.expectConfirm(u("选定记录将被删除，请再次确认！"), true);
    w->delbtn->click();
    EXPECT_EQ(count("select count(*) from idcardwater"), 0);
    // Deleting reads leaves the holder's record in place.
    EXPECT_EQ(count("select count(*) from idcardinfo"), 1) << "holders stay";
    // An empty result disables every command that needs chosen rows.
    EXPECT_EQ(w->StatusText(), u(" 提示：当前条件下，查询记录为空"));
    for (QPushButton* b : {w->waterbtn, w->cardbtn, w->blackbtn, w->delbtn})
        EXPECT_FALSE(b->isEnabled());
}

// The path 'list.TXT' is written as 'list.txt', so the existing lower-case file is the one the
// overwrite question concerns.
TEST_F(ReadLogWindow, ExportAsksBeforeOverwritingAndCounts) {
    holder(QStringLiteral("1"), u("甲"), u("否"), 2);
    open();
    w->RadioButton1->setChecked(true);
    const QString target = folder.file(QStringLiteral("list.TXT"));
    const QString forced = folder.file(QStringLiteral("list.txt"));
    WriteFile(forced, "keep me");
    prompts.expectDialog(QStringLiteral("save"), target);
    prompts.expectConfirm(u("此文件已存在将被覆盖，是否继续？"), false);
    w->waterbtn->click();
    // Declining the overwrite leaves the old contents.
    EXPECT_EQ(ReadFile(forced), QByteArray("keep me"));

    prompts.expectDialog(QStringLiteral("save"), target);
    prompts.expectConfirm(u("此文件已存在将被覆盖，是否继续？"), true);
    prompts.expectMessage(Prompts::Icon::Information, u("提示"), u("本次累计成功导出记录 1 笔"));
    w->waterbtn->click();
    EXPECT_TRUE(ReadFile(forced).startsWith(ToGbk(u("身份证号,姓名,刷卡时间,黑名单\r\n"))));

    // Excel format: the chosen name report.xls is written as report.xlsx. cb_all chooses both
    // reads, yet the card export counts one holder.
    w->RadioButton2->setChecked(true);
    w->cb_all->click();
    prompts.expectDialog(QStringLiteral("save"), folder.file(QStringLiteral("report.xls")));
    prompts.expectMessage(Prompts::Icon::Information, u("提示"), u("本次累计成功导出记录 1 笔"));
    w->cardbtn->click();
    EXPECT_TRUE(QFile::exists(folder.file(QStringLiteral("report.xlsx"))));
}

// Two holders and three reads. A command must use the rows chosen when it started, even if the
// filter changes while its dialog is open.
TEST_F(ReadLogWindow, CommandsActOnTheRowsChosenWhenTheOperatorConfirmed) {
    const QString a = QStringLiteral("410101198001020011"), b = QStringLiteral("110101198001020022");
    holder(a, u("甲"), u("否"), 2);
    holder(b, u("乙"), u("否"), 1);
    open();
    ASSERT_EQ(w->model->rowCount(), 3);
    ASSERT_EQ(w->man_q1.holder(0).idcardno, a);
    // While the operator looks at the command's dialog or question, the ID filter changes and
    // the timer's tick comes.
    const auto filterAndTick = [this] {
        w->g_IDcardno->setText(QStringLiteral("1101"));
        w->Timer1Timer();
    };
    // Clears the filter and checks the window is back to three rows with row 0, a read of a,
    // chosen.
    const auto showAll = [this, a] {
        w->g_IDcardno->clear();
        w->Timer1Timer();
        ASSERT_EQ(w->model->rowCount(), 3);
        ASSERT_EQ(selected(), std::vector<int>{0});
        ASSERT_EQ(w->man_q1.holder(0).idcardno, a);
    };

    w->RadioButton1->setChecked(true);
    const QString target = folder.file(QStringLiteral("reads.txt"));
    prompts.expectDialog(QStringLiteral("save"), target).whenShown(filterAndTick);
    prompts.expectMessage(Prompts::Icon::Information, u("提示"), u("本次累计成功导出记录 1 笔"));
    w->waterbtn->click();
    // The header, one record and the empty piece after the final newline make three parts.
    const QList<QByteArray> lines = ReadFile(target).split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[1].startsWith(a.toLatin1())) << lines[1].toStdString();
    EXPECT_TRUE(w->criteriaChanged) << "the change waits for the command";
    w->Timer1Timer();
    EXPECT_EQ(w->model->rowCount(), 1) << "and is applied by the next tick";

    showAll();
    prompts.expectConfirm(u("选定记录将被设置为黑名单，请再次确认！"), true).whenShown(filterAndTick);
    w->blackbtn->click();
    // Only a, the holder chosen before the question, was listed, although only b was shown while
    // it was open.
    EXPECT_EQ(Rows(QStringLiteral("select IdCardNo from blackIdcardInfo")), QList<QVariantList>{{a}});
    EXPECT_EQ(Rows(QStringLiteral("select blackflag from idcardinfo where idcardno=:p1"), {b})[0][0].toString(),
              u("否"));

    showAll();
    // The serial of row 0, the chosen read, is taken before the filter moves.
    const int first = w->man_q1.row(0).serialno;
    prompts.expectConfirm(u("选定记录将被删除，请再次确认！"), true).whenShown(filterAndTick);
    w->delbtn->click();
    EXPECT_EQ(count("select count(*) from idcardwater"), 2);
    EXPECT_EQ(Rows(QStringLiteral("select count(*) from idcardwater where serialno=:p1"), {first})[0][0].toInt(), 0)
        << "the chosen read is gone";
    EXPECT_EQ(Rows(QStringLiteral("select count(*) from idcardwater where idcardno=:p1"), {b})[0][0].toInt(), 1);

    // The print's warning (no default printer here) is one of its dialogs as well.
    if (!QPrinterInfo::defaultPrinter().isNull()) return;
    w->g_IDcardno->clear();
    w->Timer1Timer();
    ASSERT_EQ(w->model->rowCount(), 2);
    int rowsInside = -1;
    prompts
        .expectMessage(Prompts::Icon::Warning, u("警告信息"),
                       u("打印操作失败，请检查系统是否设置了默认打印机或默认打印机是否正常工作！\n没有默认打印机"))
        .whenShown([&] {
            filterAndTick();
            rowsInside = w->model->rowCount();
        });
    w->prtbtn->click();
    // The tick inside the warning applied nothing, so the grid kept 2 rows until the print command
    // ended. The next tick then narrows it to 1.
    EXPECT_EQ(rowsInside, 2);
    EXPECT_EQ(Rows(QStringLiteral("select count(*) from auditlog where action='打印'"))[0][0].toInt(), 0)
        << "a print that failed is not audited";
    w->Timer1Timer();
    EXPECT_EQ(w->model->rowCount(), 1);
}

TEST_F(ReadLogWindow, AResultLargerThanTheRowCacheScrollsSelectsExportsBlacklistsAndDeletes) {
    // 5,000 reads of 50 holders within the last seven days: more rows than the grid's model keeps.
    Exec(QStringLiteral("insert into idcardinfo(idcardno,name,sex,nation_no,blackflag) with recursive n(i) as (select "
                        "0 union all select i+1 from n where i<49) select printf('4101011980%08d',i),"
                        "printf('持证人%d',i),'男',1,'否' from n"));
    // Read i goes to holder i%50 and is (5000-i) minutes old. The last read, i=4999, is one minute
    // old and belongs to holder 49. 5000 minutes is under four days, within the seven-day default.
    Exec(QStringLiteral("insert into idcardwater(idcardno,readtime) with recursive n(i) as (select 0 union all select "
                        "i+1 from n where i<4999) select printf('4101011980%08d',i%50),strftime('%Y-%m-%d "
                        "%H:%M:%S','now','localtime',printf('-%d seconds',(5000-i)*60)) from n"));
    open();
    const int total = 5000;
    // The result must exceed what the page cache holds, otherwise the paging paths would not be
    // reached.
    ASSERT_GT(total, PageCache<ReadLogRow>::kPageRows * PageCache<ReadLogRow>::kPages);
    EXPECT_EQ(w->StatusText(), u(" 提示：当前条件下，查询记录合计：5000 笔"));
    // Opening fetches at most the count and the first screen.
    EXPECT_LE(w->man_q1.fetches(), 2) << "the count and the first screen, not the result";

    // Scrolled to the end: the last read is the newest, of holder 49.
    w->DBGrid1->scrollToBottom();
    QApplication::processEvents();
    EXPECT_EQ(w->model->data(w->model->index(total - 1, 1), Qt::DisplayRole).toString(),
              QStringLiteral("410101198000000049"));
    // Scrolling to the end costs at most two more fetches.
    EXPECT_LE(w->man_q1.fetches(), 4);

    // Every row chosen: the export streams them all, in order.
    w->cb_all->click();
    EXPECT_EQ(w->StatusText(), u(" 提示：合计记录：5000 笔，选定记录 5000 笔"));
    w->RadioButton1->setChecked(true);
    // Lowers the row count from which progress is shown, so the 5000-row export shows its progress
    // dialog, which CancelTheProgress then cancels.
    w->progressFrom = 1000;
    const QString target = folder.file(QStringLiteral("all.txt"));
    bool shown = false;
    CancelTheProgress(w, &shown);
    prompts.expectDialog(QStringLiteral("save"), target);
    w->waterbtn->click();
    EXPECT_TRUE(shown);
    EXPECT_FALSE(QFile::exists(target)) << "a cancelled export leaves no file";
    prompts.expectDialog(QStringLiteral("save"), target);
    prompts.expectMessage(Prompts::Icon::Information, u("提示"), u("本次累计成功导出记录 5000 笔"));
    w->waterbtn->click();
    const QList<QByteArray> lines = ReadFile(target).split('\n');
    // The header, 5000 records and an empty piece after the last newline.
    ASSERT_EQ(lines.size(), total + 2);
    EXPECT_TRUE(lines[1].startsWith("410101198000000000,")) << lines[1].toStdString();
    // Records follow the grid's order: oldest first (holder 0) and newest last (holder 49).
    EXPECT_TRUE(lines[total].startsWith("410101198000000049,")) << lines[total].toStdString();

    // A cancelled deletion deletes nothing.
    prompts.expectConfirm(u("选定记录将被删除，请再次确认！"), true);
    CancelTheProgress(w, &shown);
    w->delbtn->click();
    EXPECT_TRUE(shown);
    EXPECT_EQ(count("select count(*) from idcardwater"), total);
    // read_days still sums to 5000, so its per-day totals were left untouched as well.
    EXPECT_EQ(count("select sum(reads) from read_days"), total);

    // Blacklisting every row flags each holder once and selects each one's first row again.
    prompts.expectConfirm(u("选定记录将被设置为黑名单，请再次确认！"), true);
    // Reads 0 to 49 are each holder's first read and sit in rows 0 to 49, so the 50 rows chosen
    // again end at row 49.
    w->blackbtn->click();
    EXPECT_EQ(count("select count(*) from blackIdcardInfo"), 50);
    EXPECT_EQ(count("select count(*) from idcardinfo where blackflag='是'"), 50);
    EXPECT_EQ(selected().size(), 50u);
    EXPECT_EQ(selected().back(), 49);

    // A span of rows across several pages, deleted.
    w->cb_all->click();
    // Rows 100 to 4099 inclusive: 4000 rows across several cache pages, leaving 1000.
    w->DBGrid1->chooseRows(100, 4099);
    EXPECT_EQ(w->ChosenRows().count(), 4000);
    const qint64 keptBefore = w->man_q1.row(99).serialno, keptAfter = w->man_q1.row(4100).serialno;
    prompts.expectConfirm(u("选定记录将被删除，请再次确认！"), true);
    w->delbtn->click();
    EXPECT_EQ(count("select count(*) from idcardwater"), 1000);
    EXPECT_EQ(w->man_q1.size(), 1000);
    // Rows before the span keep their place, and the row that was 4100 now follows row 99 at 100.
    EXPECT_EQ(w->man_q1.row(99).serialno, keptBefore);
    EXPECT_EQ(w->man_q1.row(100).serialno, keptAfter);
}

// The ID box keeps only digits however they arrive, and Enter starts no command because no button
// is a default.
TEST_F(ReadLogWindow, IdBoxFiltersTypedCharactersOnlyAndEnterStartsNothing) {
    holder(QStringLiteral("410101198001020011"), u("张三"), u("否"), 1);
    open();
    for (QPushButton* b : w->findChildren<QPushButton*>()) {
        EXPECT_FALSE(b->autoDefault()) << b->objectName().toStdString();
        EXPECT_FALSE(b->isDefault()) << b->objectName().toStdString();
    }
    QLineEdit* box = w->g_IDcardno;
    box->setFocus();
    QTest::keyClicks(box, QStringLiteral("41a0X1 "));
    EXPECT_EQ(box->text(), QStringLiteral("4101"));
    // Home then Delete removes the first digit, so '4101' becomes '101'.
    QTest::keyClick(box, Qt::Key_Home);
    QTest::keyClick(box, Qt::Key_Delete);
    EXPECT_EQ(box->text(), QStringLiteral("101"));
    QTest::keyClick(box, Qt::Key_End);
    // End, Left, Backspace removes the middle digit, so '101' becomes '11'.
    QTest::keyClick(box, Qt::Key_Left);
    QTest::keyClick(box, Qt::Key_Backspace);
    EXPECT_EQ(box->text(), QStringLiteral("11"));
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(box->selectedText(), QStringLiteral("11"));
    QGuiApplication::clipboard()->setText(u("41a0-1 X，9"));
    // The paste replaces the selected '11' with the digits of '41a0-1 X，9', which are 41019.
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(box->text(), QStringLiteral("41019")) << "pasted, with only the digits kept";
    box->selectAll();
    // Selecting everything and pasting the same clipboard again gives the same text.
    box->paste(); // as the context menu does it
    EXPECT_EQ(box->text(), QStringLiteral("41019"));

    // Enter neither exports nor does anything else (an unexpected prompt fails the test).
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClick(box, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(box->text(), QStringLiteral("41019"));

    // Tab leaves the box for g_address, the next field.
    QTest::keyClick(box, Qt::Key_Tab);
    EXPECT_EQ(w->focusWidget(), w->g_address) << "Tab moves on";
    EXPECT_TRUE(w->isVisible());
    // The box does not swallow Escape, so the window closes.
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_TRUE(w->isHidden()) << "Esc reaches the window as from any other box";
}

// For 1 read and then 41 reads (the second holder adds 40), the columns fit the grid. The ID, time
// and 黑名单 columns are wide enough for their longest text, and the vertical scroll bar appears only
// for the longer list.
TEST_F(ReadLogWindow, EveryColumnFitsIntoTheGrid) {
    for (int rows : {1, 40}) {
        // Each round adds a holder whose number ends in that round's read count, padded to two
        // digits.
        holder(QStringLiteral("4101011980010200%1").arg(rows, 2, 10, QLatin1Char('0')), u("欧阳娜娜"), u("否"), rows);
        open();
        QCoreApplication::processEvents();
        QTableView* grid = w->DBGrid1;
        ASSERT_EQ(grid->verticalScrollBar()->isVisible(), rows > 20) << rows;
        ExpectEveryColumnVisible(grid, rows);
        const QFontMetrics fm = grid->fontMetrics();
        EXPECT_GE(grid->columnWidth(1), fm.horizontalAdvance(QStringLiteral("41010119800102001X")));
        EXPECT_GE(grid->columnWidth(2), fm.horizontalAdvance(QStringLiteral("2024-03-05 14:07:09")));
        EXPECT_GE(grid->columnWidth(4), fm.horizontalAdvance(u("黑名单")));
        // Deleting the window nulls w, so the next open and TearDown start clean.
        delete w;
    }
}

// The save dialog starts in output/ under the program folder, which is created if missing. Each
// export has its own default file name: dealwater.txt for reads and carddata.xlsx for cards.
TEST_F(ReadLogWindow, ExportsStartInTheOutputFolder) {
    holder(QStringLiteral("1"), u("甲"), u("否"), 1);
    open();
    const QString output = AppDir() + QStringLiteral("output/");
    ASSERT_FALSE(QFileInfo::exists(output));
    w->RadioButton1->setChecked(true);
    // Only the path the dialog was offered, recorded in shown(), is checked here.
    prompts.expectDialog(QStringLiteral("save"), QString());
    w->waterbtn->click();
    ASSERT_FALSE(prompts.shown().empty());
    EXPECT_EQ(prompts.shown().back().dir, output + QStringLiteral("dealwater.txt"));
    EXPECT_TRUE(QFileInfo(output).isDir()) << "made when missing";
    w->RadioButton2->setChecked(true);
    prompts.expectDialog(QStringLiteral("save"), QString());
    w->cardbtn->click();
    EXPECT_EQ(prompts.shown().back().dir, output + QStringLiteral("carddata.xlsx"));
}

// The real prompts are installed so that an actual QFileDialog opens. OnModal reads its folder and
// filters, then closes it.
TEST_F(ReadLogWindow, TheSaveDialogShowsItsFilterOnceAndOpensInTheOutputFolder) {
    holder(QStringLiteral("1"), u("甲"), u("否"), 1);
    open();
    const QString output = AppDir() + QStringLiteral("output");
    QDir().mkpath(output);
    // A .txt file beside the .xlsx lets the pattern check show that only .xlsx files are listed.
    WriteFile(output + QStringLiteral("/old.xlsx"), "x");
    WriteFile(output + QStringLiteral("/old.txt"), "x");
    WidgetPrompts real;
    Prompts* scripted = Prompts::install(&real);
    QString directory, shownFilter;
    QStringList nameFilters, patterns;
    OnModal look([&](QWidget* modal) {
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            directory = dialog->directory().absolutePath();
            if (auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
                shownFilter = types->currentText();
            nameFilters = dialog->nameFilters();
            if (auto* files = dialog->findChild<QFileSystemModel*>()) patterns = files->nameFilters();
        }
        modal->close();
    });
    w->cardbtn->click();
    // The scripted prompts are put back at once, so later expectations and TearDown use them.
    Prompts::install(scripted);
    EXPECT_TRUE(look.done());
    EXPECT_EQ(directory, output);
    // The type box shows the filter's label without the '(*.xlsx)' part, so the extension appears
    // once, while the name filter itself still carries the pattern.
    EXPECT_EQ(shownFilter, u("Excel表格（.xlsx）"));
    EXPECT_EQ(nameFilters, QStringList{u("Excel表格（.xlsx） (*.xlsx)")});
    EXPECT_EQ(patterns, QStringList{QStringLiteral("*.xlsx")});
}

// An export that fails after the overwrite question keeps the old file and leaves no temporary
// file behind, while a successful export replaces the file.
TEST_F(ReadLogWindow, AFailedExportLeavesTheOldFileAndASuccessfulOneReplacesIt) {
    holder(QStringLiteral("1"), u("甲"), u("否"), 2);
    open();
    w->cb_all->click();
    const QString dir = folder.file(QStringLiteral("out"));
    QDir().mkpath(dir);
    const QString text = dir + QStringLiteral("/reads.txt"), sheet = dir + QStringLiteral("/cards.xlsx");
    WriteFile(text, "old reads");
    WriteFile(sheet, "old cards");
    const QString overwrite = u("此文件已存在将被覆盖，是否继续？");

    // The folder becomes read-only after the question.
    {
        std::unique_ptr<ReadOnlyFolder> readOnly;
        w->RadioButton1->setChecked(true);
        prompts.expectDialog(QStringLiteral("save"), text);
        prompts.expectConfirm(overwrite, true).whenShown([&] {
            // The folder turns read-only only while the question is shown, so the failure comes
            // when the file is written.
            readOnly = std::make_unique<ReadOnlyFolder>(dir);
            ASSERT_TRUE(readOnly->ok());
        });
        prompts.expectMessageStartingWith(Prompts::Icon::Error, u("错误信息"), QString::fromUtf8("无法写入文件"));
        w->waterbtn->click();
    }
    EXPECT_EQ(ReadFile(text), QByteArray("old reads"));

    // The writer fails (the disk is full) after the question.
    {
        std::unique_ptr<FileSizeLimit> full;
        w->RadioButton2->setChecked(true);
        prompts.expectDialog(QStringLiteral("save"), sheet);
        // The file size is capped at 1024 only once the question is shown, so the spreadsheet
        // writer fails while writing.
        prompts.expectConfirm(overwrite, true).whenShown([&] { full = std::make_unique<FileSizeLimit>(1024); });
        prompts.expectMessage(Prompts::Icon::Information, u("提示"), u("保存Excle表格失败！"));
        // A failed sheet counts no records.
        prompts.expectMessage(Prompts::Icon::Information, u("提示"), u("本次累计成功导出记录 0 笔"));
        w->cardbtn->click();
    }
    EXPECT_EQ(ReadFile(sheet), QByteArray("old cards"));
    // Hidden files are listed too, so a leftover temporary file of either export would show here.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("cards.xlsx"), QStringLiteral("reads.txt")}))
        << "no temporary file is left";

    // Both succeed and replace the old files.
    w->RadioButton1->setChecked(true);
    prompts.expectDialog(QStringLiteral("save"), text);
    prompts.expectConfirm(overwrite, true);
    prompts.expectMessage(Prompts::Icon::Information, u("提示"), u("本次累计成功导出记录 2 笔"));
    w->waterbtn->click();
    EXPECT_TRUE(ReadFile(text).startsWith(ToGbk(u("身份证号,姓名,刷卡时间,黑名单\r\n"))));
    // A header plus two reads give three line endings.
    EXPECT_EQ(ReadFile(text).count('\n'), 3);
    w->RadioButton2->setChecked(true);
    prompts.expectDialog(QStringLiteral("save"), sheet);
    prompts.expectConfirm(overwrite, true);
    prompts.expectMessage(Prompts::Icon::Information, u("提示"), u("本次累计成功导出记录 1 笔"));
    w->cardbtn->click();
    // An .xlsx file is a ZIP archive, which begins with 'PK'.
    EXPECT_TRUE(ReadFile(sheet).startsWith("PK"));
}

// A records window deleted right after it closed still has the focus in its ID box (the system
// tells of the closing later): the box's filter is told of the focus leaving while the box is
// being destroyed and must not use it then (the sanitizer pass reports such a call).
TEST(IdBox, ABoxDestroyedWhileItHoldsTheFocusIsLeftAlone) {
    // A group box inside a dialog holds the filtered box, as a records window does.
    auto window = std::make_unique<QDialog>();
    auto* group = new QGroupBox(window.get());
    auto* box = new QLineEdit(group);
    FilterIdBox(box, QString());
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    box->setFocus();
    ASSERT_TRUE(box->hasFocus());
    // Deleting the group destroys the focused box, and afterwards no widget holds the focus.
    delete group;
    EXPECT_EQ(QApplication::focusWidget(), nullptr);
}

} // namespace
