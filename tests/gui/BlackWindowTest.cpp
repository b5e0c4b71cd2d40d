/*
 * Drives the blacklist window (Tfrm_black) through its buttons against a database that SetUp
 * creates in a temporary program folder. Every message box, confirmation and file dialog is
 * scripted in advance through ScriptedPrompts. Each test seeds rows with entry() or Exec(), calls
 * open() to build and show the window, then clicks buttons. After each click it checks three
 * things together: the window's own state (check_q1, the grid's current row, the status text), the
 * rows read back with Rows(), and the files written or read. Every prompt a click will raise is
 * queued before that click, in the order the prompts appear.
 */
#include "TestSupport.h"
#include "GbkText.h"
#include "U_DM.h"
#include "U_Global.h"
#include "PagedGrid.h"
#include "u_black.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QProgressDialog>
#include <QTableView>
#include <QTimer>
#include <QDateTime>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace testsupport;

namespace {

// Builds a QString from a UTF-8 literal. Every Chinese expected text in this file goes through it,
// so its bytes are read as UTF-8.
QString u(const char* s) {
    return QString::fromUtf8(s);
}

// Fixture for every test here. SetUp creates the database before the DataModule is made, and the
// window is held through a QPointer so TearDown can delete it whether or not the test already did.
class BlackWindow : public ::testing::Test {
protected:
    TempProgramFolder folder;
    ScriptedPrompts prompts;
    std::unique_ptr<DataModule> dm;
    // Guarded pointer: it turns null when the window is destroyed. TearDown's delete is then a
    // no-op after a test has freed the window itself, as EveryColumnFitsIntoTheGrid does on each
    // pass.
    QPointer<Tfrm_black> w;

    void SetUp() override {
        // CreateDatabase runs first so the DataModule is made with the database already in place.
        CreateDatabase();
        dm = std::make_unique<DataModule>();
    }
    void TearDown() override { delete w; }
    void open() {
        w = new Tfrm_black;
        CheckModel(w->model);
        w->show();
    }
    void entry(const char* id, const char* name) {
        Exec(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name) values(:p1,:p2)"), {u(id), u(name)});
    }
    // Goes through the add command as a user would: open the input, fill in number and name,
    // confirm. Any prompt that confirmation raises must be queued by the caller beforehand.
    void add(const QString& id, const QString& name) {
        w->addbtn->click();
        w->g_IDcardno->setText(id);
        w->g_name->setText(name);
        w->okbtn->click();
    }
    // Queues the warning box, titled 警告信息, that the next click is expected to raise.
    void warn(const char* text) { prompts.expectMessage(Prompts::Icon::Warning, u("警告信息"), u(text)); }
    // Counts the blacklist table directly, so the result does not depend on what the window's
    // model has loaded.
    int listed() { return Rows(QStringLiteral("select count(*) from blackIdcardInfo"))[0][0].toInt(); }
    void expectDone(const char* text) { prompts.expectMessage(Prompts::Icon::Information, u("提示"), u(text)); }
    /// The refusal of a spreadsheet, or of a text file with what a text file must be.
    void expectRefused(bool text = false, bool neitherEncoding = false) {
        // The text-file variant adds a newline and the format requirement. The encoding sentence
        // comes first only when neitherEncoding is set; the spreadsheet variant is the bare
        // refusal.
        prompts.expectMessage(Prompts::Icon::Warning, u("警告信息"),
                              u("选定导入文件其文件结构不符，不予导入！") +
                                  (text ? u("\n") + (neitherEncoding ? u("文件既不是GBK编码也不是UTF-8编码；") : QString()) +
                                              u("文本文件须为GBK或UTF-8编码，首行为“身份证号,姓名”，可再加“原因”、“截止日期”。")
                                        : QString()));
    }
};

// With no entries, only add and the two imports are enabled. Edit, delete, query, both exports and
// print need a row, and the input group stays closed.
TEST_F(BlackWindow, EmptyListOffersOnlyAddingAndImporting) {
    open();
    EXPECT_EQ(w->windowTitle(), u("黑名单设置管理"));
    EXPECT_EQ(w->size(), QSize(862, 526));
    EXPECT_EQ(w->StatusText(), u(" 提示：黑名单记录为空"));
    EXPECT_TRUE(w->addbtn->isEnabled());
    EXPECT_TRUE(w->textinbtn->isEnabled());
    EXPECT_TRUE(w->excelinbtn->isEnabled());
    // The object name in the failure message tells which button was wrongly enabled.
    for (QPushButton* b : {w->editbtn, w->delbtn, w->checkbtn, w->textoutbtn, w->exceloutbtn, w->prtbtn})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    EXPECT_FALSE(w->GroupBox1->isEnabled());
}

TEST_F(BlackWindow, AddValidatesAndTheNewEntryBecomesCurrent) {
    // A holder row with the same number, flagged 否, so the add can be seen to switch its flag to
    // 是.
    Exec(QStringLiteral("insert into idcardinfo(idcardno,name,blackflag) values('11010119800102001X','张三','否')"));
    open();
    warn("身份证号有效位数应为18位，请重新输入！");
    // Only 17 characters: refused for its length, and the input group stays open for correction.
    add(QStringLiteral("11010119800102001"), u("张三"));
    EXPECT_TRUE(w->GroupBox1->isEnabled()) << "the input stays open";
    warn("姓名不应为空请输入！");
    w->g_IDcardno->setText(QStringLiteral("11010119800102001X"));
    // A name of spaces only counts as empty.
    w->g_name->setText(QStringLiteral("  "));
    w->okbtn->click();
    // With the name filled in, the number's check character is the only fault left.
    w->g_name->setText(u("张三"));
    // A wrong check character is told beside the box and asked about, never refused.
    EXPECT_EQ(w->lblIdHint->text(), u("校验位应为6"));
    // Declining the confirmation stores nothing and leaves the input open.
    prompts.expectConfirm(u("身份证号码校验错误（校验位应为6），仍要加入黑名单吗？"), false);
    w->okbtn->click();
    EXPECT_EQ(listed(), 0);
    EXPECT_TRUE(w->GroupBox1->isEnabled()) << "the input stays open";
    // Accepting stores the entry despite the wrong check character.
    prompts.expectConfirm(u("身份证号码校验错误（校验位应为6），仍要加入黑名单吗？"), true);
    w->okbtn->click();
    ASSERT_EQ(w->check_q1.size(), 1);
    EXPECT_EQ(Rows(QStringLiteral("select blackflag from idcardinfo"))[0][0].toString(), u("是"));
    // The new entry is the current row and the only selected one, as the status text's "1 of 1"
    // shows.
    EXPECT_EQ(w->DBGrid1->currentRow(), 0);
    EXPECT_EQ(w->StatusText(), u(" 提示：合计记录：1 笔，选定记录 1 笔"));

    warn("此身份证号在黑名单中已存在，请重新输入！");
    // Lowercase x matches the stored uppercase X, so this is a duplicate and the stored name stays
    // 张三 rather than 别人.
    add(QStringLiteral("11010119800102001x"), u("别人"));
    EXPECT_EQ(Rows(QStringLiteral("select Name from blackIdcardInfo"))[0][0].toString(), u("张三"));
    // Cancel closes the input that the refused duplicate left open.
    w->cancelbtn->click();

    // A valid number: the first 17 digits weigh to 107, 107 mod 11 is 8, and 8 maps to check
    // character 4, so no hint is shown.
    add(QStringLiteral("110101198001020024"), u("李四"));
    EXPECT_EQ(w->lblIdHint->text(), QString()) << "a valid number";
    ASSERT_EQ(w->check_q1.size(), 2);
    // The current row is looked up in check_q1 to prove the grid moved to the new entry instead of
    // staying on row 0.
    EXPECT_EQ(w->check_q1.at(w->DBGrid1->currentRow()).idcardno,
              QStringLiteral("110101198001020024"));
}

// Typed keys are filtered: letters other than X, x and v never reach the box, and neither does the
// hyphen.
TEST_F(BlackWindow, IdBoxTakesDigitsAndXxvOnly) {
    open();
    w->addbtn->click();
    w->g_IDcardno->clear();
    QTest::keyClicks(w->g_IDcardno, QStringLiteral("1a2X3x4v5-"));
    EXPECT_EQ(w->g_IDcardno->text(), QStringLiteral("12X3x4v5"));
}

TEST_F(BlackWindow, EditOneRowSearchAndDeleteAll) {
    // Two numbers starting 1101 and one starting 3201, for the query below.
    entry("110101198001020011", "甲");
    entry("110101198001020022", "乙");
    entry("320101198001020033", "丙");
    // A flagged holder row whose number is not on the list. After the delete-all below, its flag
    // is expected to read 否.
    Exec(QStringLiteral("insert into idcardinfo(idcardno,name,blackflag) values('999','外人','是')"));
    open();
    EXPECT_EQ(w->StatusText(), u(" 提示：合计记录：3 笔，选定记录 1 笔"));
    // Three selected rows make edit refuse, since edit works on a single row.
    w->DBGrid1->selectAll();
    warn("黑名单记录修改时只能是单笔记录操作，请重新选择记录！");
    w->editbtn->click();

    // Query reuses the input group, retitled 查询输入. The typed 1101 is matched against the start of
    // the number.
    w->checkbtn->click();
    EXPECT_EQ(w->GroupBox1->title(), u("查询输入"));
    w->g_IDcardno->setText(QStringLiteral("1101"));
    w->okbtn->click();
    ASSERT_TRUE(w->listShown);
    // One summary line plus the two 1101 entries; the 3201 entry is left out.
    ASSERT_EQ(w->checklist->count(), 3);
    EXPECT_EQ(w->checklist->item(0)->text(), u("共查询出与条件相符的记录 2 笔"));
    EXPECT_TRUE(w->checklist->item(1)->text().startsWith(QStringLiteral("1101")));
    EXPECT_TRUE(w->checklist->item(2)->text().startsWith(QStringLiteral("1101")));
    // Choosing the second match and confirming closes the list and moves the grid to that entry,
    // row 1 of the three.
    w->checklist->setCurrentRow(2);
    w->okbtn->click();
    EXPECT_FALSE(w->listShown);
    EXPECT_EQ(w->DBGrid1->currentRow(), 1);

    // cb_all selects every row, as the status text's "3 of 3" confirms, so delete covers all of
    // them.
    w->cb_all->click();
    EXPECT_EQ(w->StatusText(), u(" 提示：合计记录：3 笔，选定记录 3 笔"));
    prompts.expectConfirm(u("选定记录将被删除，请再次确认！"), true);
    w->delbtn->click();
    EXPECT_TRUE(w->check_q1.empty());
    EXPECT_EQ(Rows(QStringLiteral("select blackflag from idcardinfo"))[0][0].toString(), u("否"))
        << "every holder's flag follows";
    EXPECT_FALSE(w->cb_all->isChecked()) << "nothing chosen after the deletion";
    // After the delete, the grid's base colour is back to the application default for that widget.
    EXPECT_EQ(w->DBGrid1->palette().color(QPalette::Base), QApplication::palette(w->DBGrid1).color(QPalette::Base))
        << "the empty grid is not painted in the selection's colour";
}

TEST_F(BlackWindow, ImportsMoveToTheLastNewEntryAndRefuseWrongFiles) {
    entry("110101198001020016", "甲");
    open();
    const QString text = folder.file(QStringLiteral("in.txt"));
    // Three data lines after the header: one repeats the existing entry, one is new and one is
    // malformed, so 1 of 3 is imported.
    WriteFile(text, ToGbk(u("身份证号,姓名\r\n110101198001020016,甲\r\n320101198001020031,丙\r\n坏行\r\n")));
    prompts.expectDialog(QStringLiteral("open"), text);
    prompts.expectMessage(Prompts::Icon::Information, u("提示"), u("本次导入共计 3 笔记录，其中成功导入记录 1 笔"));
    w->textinbtn->click();
    ASSERT_EQ(w->check_q1.size(), 2);
    // The grid ends on the newly imported number, not on the row it showed before the import.
    EXPECT_EQ(w->check_q1.at(w->DBGrid1->currentRow()).idcardno,
              QStringLiteral("320101198001020031"));

    const QString neither = folder.file(QStringLiteral("neither.txt"));
    WriteFile(neither, ToGbk(u("身份证号,姓名\r\n")) + QByteArray("1,\x81\x7F\r\n")); // no GBK character, no UTF-8
    prompts.expectDialog(QStringLiteral("open"), neither);
    expectRefused(true, true);
    w->textinbtn->click();

    const QString sheet = folder.file(QStringLiteral("in.xlsx"));
    // A file that merely starts with PK, the zip signature, is not a workbook, and the import
    // answers with the warning queued above.
    WriteFile(sheet, "PK not really a workbook");
    prompts.expectDialog(QStringLiteral("open"), sheet);
    warn("您的机器里未安装Microsoft Excel.无法导出！");
    w->excelinbtn->click();

    // A spreadsheet written by the export comes back in.
    w->cb_all->click();
    const QString out = folder.file(QStringLiteral("out.xlsx"));
    prompts.expectDialog(QStringLiteral("save"), out);
    prompts.expectMessage(Prompts::Icon::Information, u("提示"), u("本次累计成功导出记录 2 笔"));
    w->exceloutbtn->click();
    // Both exported entries are deleted first, so the "2 of 2" imported afterwards can only come
    // from the workbook's own rows.
    prompts.expectConfirm(u("选定记录将被删除，请再次确认！"), true);
    w->delbtn->click();
    prompts.expectDialog(QStringLiteral("open"), out);
    prompts.expectMessage(Prompts::Icon::Information, u("提示"), u("本次导入共计 2 笔记录，其中成功导入记录 2 笔"));
    w->excelinbtn->click();
    EXPECT_EQ(w->check_q1.size(), 2);
}

TEST_F(BlackWindow, EntriesKeepAReasonAndAnEndDateAndShowWhenTheyHaveExpired) {
    Exec(QStringLiteral("insert into idcardinfo(idcardno,name,blackflag) values('41010219700101003X','王','否')"));
    open();
    // Six columns; column 4 is the reason and column 5 the end date.
    EXPECT_EQ(w->model->columnCount(), 6);
    EXPECT_EQ(w->model->headerData(4, Qt::Horizontal, Qt::DisplayRole).toString(), u("原因"));
    EXPECT_EQ(w->model->headerData(5, Qt::Horizontal, Qt::DisplayRole).toString(), u("截止日期"));
    w->addbtn->click();
    w->g_IDcardno->setText(QStringLiteral("41010219700101003X"));
    w->g_name->setText(u("王"));
    w->g_reason->setText(u(" 冒用他人证件 "));
    // Neither the dashed form nor a real date, since 30 February does not exist; nothing is
    // stored.
    w->g_enddate->setText(QStringLiteral("2020/2/30"));
    warn("截止日期应为YYYY-MM-DD格式的日期，请重新输入！");
    w->okbtn->click();
    EXPECT_EQ(listed(), 0);
    // Compact YYYYMMDD is accepted and stored as 2020-02-29, a real date because 2020 is a leap
    // year. The reason is stored without its surrounding spaces.
    w->g_enddate->setText(QStringLiteral("20200229"));
    w->okbtn->click();
    ASSERT_EQ(listed(), 1);
    EXPECT_EQ(Rows(QStringLiteral("select reason,endDate from blackIdcardInfo"))[0],
              (QVariantList{u("冒用他人证件"), QStringLiteral("2020-02-29")}));
    EXPECT_EQ(Rows(QStringLiteral("select blackflag from idcardinfo"))[0][0].toString(), u("是"));
    // Past its end date: grey and marked.
    const QModelIndex end = w->model->index(0, 5);
    EXPECT_EQ(end.data().toString(), u("2020-02-29（已过期）"));
    EXPECT_EQ(end.data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::gray));
    EXPECT_EQ(w->model->index(0, 4).data().toString(), u("冒用他人证件"));

    // Editing shows both and may clear them: no end date, no reason.
    w->editbtn->click();
    EXPECT_EQ(w->g_reason->text(), u("冒用他人证件"));
    EXPECT_EQ(w->g_enddate->text(), QStringLiteral("2020-02-29"));
    EXPECT_EQ(w->lblIdHint->text(), QString());
    w->g_reason->clear();
    w->g_enddate->clear();
    w->okbtn->click();
    // Cleared boxes are stored as NULL, not as empty strings. The end-date cell then loses both
    // its text and its foreground colour.
    EXPECT_EQ(Rows(QStringLiteral("select reason is null,endDate is null from blackIdcardInfo"))[0],
              (QVariantList{1, 1}));
    EXPECT_EQ(w->model->index(0, 5).data().toString(), QString());
    EXPECT_FALSE(w->model->index(0, 5).data(Qt::ForegroundRole).isValid());
}

TEST_F(BlackWindow, ExchangeFilesCarryReasonsAndEndDatesWhenTheListHasAny) {
    open();
    // A file with the two extra columns; a bad end date and a wrong check character are taken
    // all the same and counted in a warning.
    const QString text = folder.file(QStringLiteral("in.txt"));
    // Row 0011 has a wrong check character (its first 17 digits call for 6), 明年 is no date, and
    // 20300101 is read as 2030-01-01. All four lines are imported; the unreadable date is simply
    // left unset.
    WriteFile(text, ToGbk(u("身份证号,姓名,原因,截止日期\r\n"
                            "41010219700101003X,王建国,涉嫌诈骗,2030-06-30\r\n"
                            "110101198001020016,甲,,\r\n"
                            "110101198001020024,乙,走失人员,明年\r\n"
                            "110101198001020011,丙,号码有误,20300101\r\n")));
    prompts.expectDialog(QStringLiteral("open"), text);
    warn("本次导入共计 4 笔记录，其中成功导入记录 4 笔，其中身份证号码校验错误 1 笔，截止日期无法识别而未设置 1 笔");
    w->textinbtn->click();
    // Empty reason and end-date fields are stored as NULL.
    EXPECT_EQ(Rows(QStringLiteral("select IdCardNo,reason,endDate from blackIdcardInfo order by IdCardNo")),
              (QList<QVariantList>{{QStringLiteral("110101198001020011"), u("号码有误"), QStringLiteral("2030-01-01")},
                                         {QStringLiteral("110101198001020016"), QVariant(), QVariant()},
                                         {QStringLiteral("110101198001020024"), u("走失人员"), QVariant()},
                                         {QStringLiteral("41010219700101003X"), u("涉嫌诈骗"), QStringLiteral("2030-06-30")}}));

    // Exported with the two columns, and in again from a workbook with them.
    w->cb_all->click();
    const QString out = folder.file(QStringLiteral("out.txt"));
    prompts.expectDialog(QStringLiteral("save"), out);
    expectDone("本次累计成功导出记录 4 笔");
    w->textoutbtn->click();
    // The export writes GBK with CRLF line ends, in number order, with empty fields for NULLs and
    // dates in the dashed form.
    EXPECT_EQ(ReadFile(out), ToGbk(u("身份证号,姓名,原因,截止日期\r\n"
                                     "110101198001020011,丙,号码有误,2030-01-01\r\n"
                                     "110101198001020016,甲,,\r\n"
                                     "110101198001020024,乙,走失人员,\r\n"
                                     "41010219700101003X,王建国,涉嫌诈骗,2030-06-30\r\n")));
    const QString sheet = folder.file(QStringLiteral("out.xlsx"));
    prompts.expectDialog(QStringLiteral("save"), sheet);
    expectDone("本次累计成功导出记录 4 笔");
    w->exceloutbtn->click();
    prompts.expectConfirm(u("选定记录将被删除，请再次确认！"), true);
    w->delbtn->click();
    prompts.expectDialog(QStringLiteral("open"), sheet);
    // Re-importing the workbook warns only about the check character, because the export wrote
    // every date in a readable form.
    warn("本次导入共计 4 笔记录，其中成功导入记录 4 笔，其中身份证号码校验错误 1 笔");
    w->excelinbtn->click();
    // Three reasons survive the round trip; 0016 never had one.
    EXPECT_EQ(Rows(QStringLiteral("select count(*) from blackIdcardInfo where reason is not null"))[0][0], 3);
    EXPECT_EQ(Rows(QStringLiteral("select endDate from blackIdcardInfo where IdCardNo like '4101%'"))[0][0],
              QStringLiteral("2030-06-30"));

    // A list without reasons or end dates keeps the two-column file.
    Exec(QStringLiteral("update blackIdcardInfo set reason=null,endDate=null"));
    w->RefreshList();
    w->cb_all->setChecked(true);
    prompts.expectDialog(QStringLiteral("save"), out);
    // out.txt is still there from the four-column export above, hence the overwrite question.
    prompts.expectConfirm(u("此文件已存在将被覆盖，是否继续？"), true);
    expectDone("本次累计成功导出记录 4 笔");
    w->textoutbtn->click();
    EXPECT_TRUE(ReadFile(out).startsWith(ToGbk(u("身份证号,姓名\r\n110101198001020011,丙\r\n"))));
}

TEST_F(BlackWindow, IdBoxFiltersTypedCharactersOnlyAndEnterConfirmsNothing) {
    open();
    // No button is default or autoDefault, so Return in a line edit presses nothing.
    for (QPushButton* b : w->findChildren<QPushButton*>()) {
        EXPECT_FALSE(b->autoDefault()) << b->objectName().toStdString();
        EXPECT_FALSE(b->isDefault()) << b->objectName().toStdString();
    }
    w->addbtn->click();
    QLineEdit* box = w->g_IDcardno;
    // Opening the input selects the box's contents, so the keys below replace them.
    ASSERT_TRUE(box->hasSelectedText());
    QTest::keyClicks(box, QStringLiteral("1a2X3x4v5- "));
    EXPECT_EQ(box->text(), QStringLiteral("12X3x4v5"));
    // From 12X3x4v5: Home and Delete drop the leading 1; End, Left and Backspace drop the v before
    // the final 5, giving 2X3x45.
    QTest::keyClick(box, Qt::Key_Home);
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClick(box, Qt::Key_End);
    QTest::keyClick(box, Qt::Key_Left);
    QTest::keyClick(box, Qt::Key_Backspace);
    EXPECT_EQ(box->text(), QStringLiteral("2X3x45"));
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(box->selectedText(), QStringLiteral("2X3x45"));
    // Pasting goes through the same filter: the spaces, the tab and 号 are dropped, leaving the 18
    // characters 11010119800102001X.
    QGuiApplication::clipboard()->setText(u(" 11010119800102001 X\t号"));
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(box->text(), QStringLiteral("11010119800102001X"));

    // Enter in the input box presses no button: no check, no warning, nothing stored.
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_TRUE(w->GroupBox1->isEnabled());
    EXPECT_TRUE(Rows(QStringLiteral("select * from blackIdcardInfo")).isEmpty());

    QTest::keyClick(box, Qt::Key_Tab);
    EXPECT_EQ(w->focusWidget(), w->g_name) << "Tab moves on";
    // Escape closes the whole window, so the filtered box does not swallow that key.
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_TRUE(w->isHidden()) << "Esc reaches the window as from any other box";
}

TEST_F(BlackWindow, EveryColumnFitsIntoTheGrid) {
    // One pass with 1 row and one with 40, on either side of the point where the vertical scroll
    // bar appears (more than 20 rows).
    for (int rows : {1, 40}) {
        // The 40-row pass starts again at suffix 00, which the 1-row pass already inserted. "or
        // ignore" lets a refused repeat be skipped instead of aborting the statement.
        for (int i = 0; i < rows; ++i)
            Exec(QStringLiteral("insert or ignore into blackIdcardInfo(IdCardNo,Name,setTime,reserve) "
                                "values(:p1,:p2,:p3,:p4)"),
                 {QStringLiteral("1101011980010200%1").arg(i, 2, 10, QLatin1Char('0')), u("欧阳娜娜"),
                  QDateTime::currentDateTime(), u("备注")});
        open();
        // Lets the shown window lay out before column widths and scroll bars are read.
        QCoreApplication::processEvents();
        QTableView* grid = w->DBGrid1;
        ASSERT_EQ(grid->verticalScrollBar()->isVisible(), rows > 20) << rows;
        ExpectEveryColumnVisible(grid, rows);
        const QFontMetrics fm = grid->fontMetrics();
        // Column 0 must fit a full 18-character number and column 2 the first entry's formatted
        // set time. Column 3, the remark, must be at least as wide as column 1.
        EXPECT_GE(grid->columnWidth(0), fm.horizontalAdvance(QStringLiteral("11010119800102001X")));
        EXPECT_GE(grid->columnWidth(2), fm.horizontalAdvance(w->check_q1.at(0).setTime));
        EXPECT_GE(grid->columnWidth(3), grid->columnWidth(1)) << "the remark keeps the most room";
        // Freed so the next pass opens a new window on the larger table. The QPointer turns null,
        // so TearDown has nothing left to delete.
        delete w;
    }
}

TEST_F(BlackWindow, ExportsAndImportsStartInTheOutputFolder) {
    entry("110101198001020011", "甲");
    open();
    const QString output = AppDir() + QStringLiteral("output/");
    // The output folder must not exist yet, so each button can be seen to create it.
    ASSERT_FALSE(QFileInfo::exists(output));
    // Exports open their dialog on a default file name inside output/; imports open it on the
    // folder itself.
    const struct {
        QPushButton* button;
        const char* kind;
        QString dir;
    } cases[] = {{w->textoutbtn, "save", output + QStringLiteral("blackdata.txt")},
                 {w->exceloutbtn, "save", output + QStringLiteral("blackdata.xlsx")},
                 {w->textinbtn, "open", output},
                 {w->excelinbtn, "open", output}};
    for (const auto& c : cases) {
        // Removed before every button so each one has to create the folder on its own.
        QDir(output).removeRecursively();
        // An empty answer ends the dialog without a file; only the directory it was opened with is
        // checked.
        prompts.expectDialog(QLatin1String(c.kind), QString());
        c.button->click();
        ASSERT_FALSE(prompts.shown().empty());
        EXPECT_EQ(prompts.shown().back().dir, c.dir) << c.button->objectName().toStdString();
        EXPECT_TRUE(QFileInfo(output).isDir()) << c.button->objectName().toStdString();
    }
}

TEST_F(BlackWindow, DeletingIsAllOrNothing) {
    const char* const ids[] = {"110101198001020011", "110101198001020022", "110101198001020033"};
    for (const char* id : ids) {
        entry(id, "某");
        // Each listed number also has a flagged holder row, so deleting must clear three flags.
        Exec(QStringLiteral("insert into idcardinfo(idcardno,name,blackflag) values(:p1,'某','是')"), {u(id)});
    }
    // The holders' flag of the second number cannot be changed.
    Exec(QStringLiteral("create trigger stuck before update on idcardinfo when old.idcardno='110101198001020022' "
                        "begin select raise(abort, 'flag stuck'); end"));
    // After a failed delete, all three entries and all three flags must still be in place.
    const auto unchanged = [] {
        EXPECT_EQ(Rows(QStringLiteral("select count(*) from blackIdcardInfo"))[0][0].toInt(), 3);
        EXPECT_EQ(Rows(QStringLiteral("select count(*) from idcardinfo where blackflag='是'"))[0][0].toInt(), 3);
    };
    open();
    // Deleting from a grid selection, and then again through cb_all, both hit the trigger on the
    // second holder. Neither may remove even the first entry or its flag.
    w->DBGrid1->selectAll();
    prompts.expectConfirm(u("选定记录将被删除，请再次确认！"), true);
    prompts.expectMessageStartingWith(Prompts::Icon::Error, u("错误信息"),
                                      QString::fromUtf8("数据库错误（flag stuck）"));
    w->delbtn->click();
    unchanged();
    EXPECT_EQ(w->check_q1.size(), 3);

    w->cb_all->click();
    prompts.expectConfirm(u("选定记录将被删除，请再次确认！"), true);
    prompts.expectMessageStartingWith(Prompts::Icon::Error, u("错误信息"),
                                      QString::fromUtf8("数据库错误（flag stuck）"));
    w->delbtn->click();
    unchanged();
    EXPECT_EQ(w->check_q1.size(), 3);

    // Without the trigger, the same delete (cb_all still checked) removes all three, and every
    // flag becomes 否.
    Exec(QStringLiteral("drop trigger stuck"));
    prompts.expectConfirm(u("选定记录将被删除，请再次确认！"), true);
    w->delbtn->click();
    EXPECT_TRUE(w->check_q1.empty());
    EXPECT_EQ(Rows(QStringLiteral("select count(*) from idcardinfo where blackflag='否'"))[0][0].toInt(), 3);
}

TEST_F(BlackWindow, AListLargerThanTheRowCacheScrollsFindsExportsAndDeletes) {
    // 5,000 entries, every tenth number with its holder flagged: more rows than the model keeps.
    const int total = 5000;
    // The list must be larger than the model's page cache, so rows are loaded on demand rather
    // than all at once.
    ASSERT_GT(total, PageCache<BlackEntry>::kPageRows * PageCache<BlackEntry>::kPages);
    // Numbers 410101198000000000 to 410101198000009998 in steps of 2, with names 名0 to 名4999.
    Exec(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name) with recursive n(i) as (select 0 union all select "
                        "i+1 from n where i<4999) select printf('4101011980%08d',i*2),printf('名%d',i) from n"));
    // Rowids 10, 20, …, 5000 give 500 flagged holders, the figure checked after the cancelled
    // deletions.
    Exec(QStringLiteral("insert into idcardinfo(idcardno,name,blackflag) select IdCardNo,Name,'是' from "
                        "blackIdcardInfo where rowid%10=0"));
    open();
    EXPECT_EQ(w->StatusText(), u(" 提示：合计记录：5000 笔，选定记录 1 笔"));
    // Opening the window fetches at most one page, not the whole list.
    EXPECT_LE(w->check_q1.fetches(), 1);
    w->DBGrid1->scrollToBottom();
    QApplication::processEvents();
    // Row 4999 holds i = 4999, whose suffix is 9998.
    EXPECT_EQ(w->model->data(w->model->index(total - 1, 0), Qt::DisplayRole).toString(),
              QStringLiteral("410101198000009998"));

    // A new number takes its place in the order, and the grid goes there.
    prompts.expectConfirm(u("身份证号码校验错误（校验位应为X），仍要加入黑名单吗？"), true);
    add(QStringLiteral("410101198000005001"), u("新"));
    EXPECT_EQ(w->check_q1.size(), total + 1);
    // Suffixes 0000 to 5000 (i = 0 to 2500) fill rows 0 to 2500, so suffix 5001 lands on row 2501.
    EXPECT_EQ(w->DBGrid1->currentRow(), 2501);
    EXPECT_EQ(w->check_q1.at(2501).idcardno, QStringLiteral("410101198000005001"));

    // Every entry exported, in order; a cancelled export leaves no file.
    w->progressFrom = 1000;
    w->cb_all->click();
    const QString target = folder.file(QStringLiteral("all.txt"));
    bool shown = false;
    // Arms a cancel of the progress dialog for the next operation and records in `shown` that the
    // dialog appeared.
    CancelTheProgress(w, &shown);
    prompts.expectDialog(QStringLiteral("save"), target);
    w->textoutbtn->click();
    EXPECT_TRUE(shown);
    // A cancelled export leaves no file at the target, not even a partial one.
    EXPECT_FALSE(QFile::exists(target));
    prompts.expectDialog(QStringLiteral("save"), target);
    expectDone("本次累计成功导出记录 5001 笔");
    w->textoutbtn->click();
    const QList<QByteArray> lines = ReadFile(target).split('\n');
    // 5001 entries plus the header, each ending in CRLF. Splitting on \n leaves a final empty
    // piece, hence total + 3 pieces, with the last entry at index total + 1.
    ASSERT_EQ(lines.size(), total + 3);
    EXPECT_TRUE(lines[total + 1].startsWith("410101198000009998,")) << lines[total + 1].toStdString();

    // Cancelled deletions delete nothing, of every entry or of a span across pages.
    prompts.expectConfirm(u("选定记录将被删除，请再次确认！"), true);
    CancelTheProgress(w, &shown);
    w->delbtn->click();
    EXPECT_TRUE(shown);
    EXPECT_EQ(listed(), total + 1);
    w->cb_all->click();
    // Rows 1000 to 3999 of the grid, 3000 entries.
    w->DBGrid1->chooseRows(1000, 3999);
    prompts.expectConfirm(u("选定记录将被删除，请再次确认！"), true);
    CancelTheProgress(w, &shown);
    w->delbtn->click();
    EXPECT_TRUE(shown);
    EXPECT_EQ(listed(), total + 1);
    EXPECT_EQ(Rows(QStringLiteral("select count(*) from idcardinfo where blackflag='是'"))[0][0].toInt(), 500);

    // The span deleted: its entries go and their holders' flags with them.
    const int flagsKept =
        Rows(QStringLiteral("select count(*) from idcardinfo where blackflag='是' and idcardno not in (select "
                            "IdCardNo from blackIdcardInfo order by IdCardNo limit 3000 offset 1000)"))[0][0]
            .toInt();
    w->DBGrid1->chooseRows(1000, 3999);
    prompts.expectConfirm(u("选定记录将被删除，请再次确认！"), true);
    w->delbtn->click();
    EXPECT_EQ(listed(), total + 1 - 3000);
    EXPECT_EQ(Rows(QStringLiteral("select count(*) from idcardinfo where blackflag='是'"))[0][0].toInt(), flagsKept);
    // Some of the 500 flagged holders fell inside the deleted span, so fewer flags remain.
    EXPECT_LT(flagsKept, 500);
}

TEST_F(BlackWindow, AFailedExportLeavesTheOldFileAndASuccessfulOneReplacesIt) {
    entry("110101198001020011", "甲");
    entry("110101198001020022", "乙");
    open();
    w->cb_all->click();
    const QString dir = folder.file(QStringLiteral("out"));
    QDir().mkpath(dir);
    const QString text = dir + QStringLiteral("/black.txt"), sheet = dir + QStringLiteral("/black.xlsx");
    WriteFile(text, "old text");
    WriteFile(sheet, "old sheet");
    const QString overwrite = u("此文件已存在将被覆盖，是否继续？");
    {
        std::unique_ptr<FileSizeLimit> full;
        prompts.expectDialog(QStringLiteral("save"), text);
        // The size limit is set only once the overwrite question appears, after the dialog, so it
        // governs the write itself. It lives until this block ends.
        prompts.expectConfirm(overwrite, true).whenShown([&] { full = std::make_unique<FileSizeLimit>(16); });
        prompts.expectMessageStartingWith(Prompts::Icon::Error, u("错误信息"), QString::fromUtf8("无法写入文件"));
        w->textoutbtn->click();
    }
    // A write cut short by the limit leaves the old contents, not a truncated file.
    EXPECT_EQ(ReadFile(text), QByteArray("old text"));
    {
        std::unique_ptr<ReadOnlyFolder> readOnly;
        prompts.expectDialog(QStringLiteral("save"), sheet);
        prompts.expectConfirm(overwrite, true).whenShown([&] {
            // The folder turns read-only just before the workbook is written.
            readOnly = std::make_unique<ReadOnlyFolder>(dir);
            ASSERT_TRUE(readOnly->ok());
        });
        prompts.expectMessage(Prompts::Icon::Information, u("提示"), u("保存Excle表格失败！"));
        w->exceloutbtn->click();
    }
    EXPECT_EQ(ReadFile(sheet), QByteArray("old sheet"));
    // Hidden files are listed too, so a leftover temporary file would show up here.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("black.txt"), QStringLiteral("black.xlsx")}))
        << "no temporary file is left";

    prompts.expectDialog(QStringLiteral("save"), text);
    prompts.expectConfirm(overwrite, true);
    prompts.expectMessage(Prompts::Icon::Information, u("提示"), u("本次累计成功导出记录 2 笔"));
    w->textoutbtn->click();
    EXPECT_EQ(ReadFile(text), ToGbk(u("身份证号,姓名\r\n110101198001020011,甲\r\n110101198001020022,乙\r\n")));
    prompts.expectDialog(QStringLiteral("save"), sheet);
    prompts.expectConfirm(overwrite, true);
    prompts.expectMessage(Prompts::Icon::Information, u("提示"), u("本次累计成功导出记录 2 笔"));
    w->exceloutbtn->click();
    // A real workbook is a zip archive, and zip archives start with PK.
    EXPECT_TRUE(ReadFile(sheet).startsWith("PK"));
}

// Imports against files the window must not take whole: numbers its own add command refuses
// are skipped and counted in the final box, and files past the readers' bounds are refused with
// the wrong-structure warning before anything is added.

TEST_F(BlackWindow, NumbersTheAddCommandRefusesAreSkippedAndCounted) {
    open();
    const QString text = folder.file(QStringLiteral("in.txt"));
    // Five data lines: one good, three whose numbers add would refuse (8 digits, a letter, none),
    // and a malformed line. The malformed line counts in the total but is neither imported nor
    // skipped.
    WriteFile(text, ToGbk(u("身份证号,姓名\r\n"
                            "110101198001020016,甲\r\n"
                            "12345678,八位\r\n"
                            "11010119800102001A,字母\r\n"
                            ",无号\r\n"
                            "坏行\r\n")));
    prompts.expectDialog(QStringLiteral("open"), text);
    expectDone("本次导入共计 5 笔记录，其中成功导入记录 1 笔，跳过无效身份证号 3 笔");
    w->textinbtn->click();
    EXPECT_EQ(listed(), 1);

    const QString sheet = folder.file(QStringLiteral("in.xlsx"));
    QString why;
    // A workbook written by the export routine itself: one good entry and one number in
    // floating-point notation, which the import skips.
    const std::vector<BlackEntry> entries = {{QStringLiteral("320101198001020031"), u("乙"), {}, {}},
                                             {QStringLiteral("1.10101E+17"), u("数字"), {}, {}}};
    // ExportBlacklist reads rows through the lambda and returns how many it wrote; `why` carries
    // its error text for the failure message.
    ASSERT_EQ(
        ExportBlacklist([&](int r) { return entries[size_t(r)]; }, RowSpans::All(2), ExportFormat::Xlsx, sheet, &why),
        2)
        << why.toStdString();
    prompts.expectDialog(QStringLiteral("open"), sheet);
    expectDone("本次导入共计 2 笔记录，其中成功导入记录 1 笔，跳过无效身份证号 1 笔");
    w->excelinbtn->click();
    EXPECT_EQ(listed(), 2);

    // The same workbook again: 320101198001020031 is already listed, so nothing is imported, and
    // the float-style number is skipped once more.
    prompts.expectDialog(QStringLiteral("open"), sheet);
    expectDone("本次导入共计 2 笔记录，其中成功导入记录 0 笔，跳过无效身份证号 1 笔");
    w->excelinbtn->click();
    // Nothing skipped: the box is as it always was.
    WriteFile(text, ToGbk(u("身份证号,姓名\r\n110101198001020024,丙\r\n")));
    prompts.expectDialog(QStringLiteral("open"), text);
    expectDone("本次导入共计 1 笔记录，其中成功导入记录 1 笔");
    w->textinbtn->click();

    // The add command's check is the same one: a number pasted with a letter is refused too.
    prompts.expectMessage(Prompts::Icon::Warning, u("警告信息"), u("身份证号有效位数应为18位，请重新输入！"));
    w->addbtn->click();
    w->g_IDcardno->setText(QStringLiteral("11010119800102001A"));
    w->g_name->setText(u("字母"));
    w->okbtn->click();
    EXPECT_EQ(listed(), 3);
}

TEST_F(BlackWindow, FilesPastTheBoundsAreRefusedAndAddNothing) {
    open();
    // A right header, a good line, then a line longer than any exchange line.
    const QString text = folder.file(QStringLiteral("long.txt"));
    // A line of 4096 digits plus ",a" after a valid header and a valid line. The whole file is
    // refused, the valid line included.
    WriteFile(text, ToGbk(u("身份证号,姓名\r\n110101198001020011,甲\r\n")) + QByteArray(4096, '1') + ",a\r\n");
    prompts.expectDialog(QStringLiteral("open"), text);
    expectRefused(true);
    w->textinbtn->click();

    // A few hundred bytes whose used range claims two billion rows.
    const QString sheet = folder.file(QStringLiteral("huge.xlsx"));
    QProcess p;
    // python3 writes a zip holding only a worksheet whose dimension claims rows up to 2000000000,
    // while its sheet data has just two rows.
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral(R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("xl/worksheets/sheet1.xml", '<worksheet><dimension ref="A1:B2000000000"/><sheetData>'
               '<row r="1"><c r="A1" t="inlineStr"><is><t>身份证号</t></is></c>'
               '<c r="B1" t="inlineStr"><is><t>姓名</t></is></c></row>'
               '<row r="2"><c r="A2" t="inlineStr"><is><t>110101198001020011</t></is></c></row>'
               '</sheetData></worksheet>')
)PY"),
                                                 sheet});
    // The script gets up to 30 seconds; if it exits non-zero, its stderr is shown in the failure.
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    prompts.expectDialog(QStringLiteral("open"), sheet);
    expectRefused();
    w->excelinbtn->click();

    // Neither refusal added anything, not even the text file's valid line.
    EXPECT_EQ(listed(), 0);
    EXPECT_TRUE(w->check_q1.empty());
}

} // namespace
