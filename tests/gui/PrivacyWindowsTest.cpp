/*
 * Drives the privacy windows through their buttons against a fresh database for each test. It
 * checks what those windows write to export files, to the settings table and to the audit trail.
 * Each test creates its window with new and clicks its controls. Every message, confirmation and
 * file dialog the window will show is queued on the scripted prompts beforehand, in the order it
 * appears. The auditlog rows are then compared in id order. PrivacyPara and CurrentOperator are
 * globals the tests set directly, so the fixture restores PrivacyPara after each test and the
 * approval test clears CurrentOperator itself.
 */
#include "AuditWindow.h"
#include "OperatorsWindow.h"
#include "SignInWindow.h"
#include "Operators.h"
#include "GbkText.h"
#include "Privacy.h"
#include "TestSupport.h"
#include "U_CardUse.h"
#include "U_DM.h"
#include "U_Global.h"
#include "PagedGrid.h"
#include "checkdata.h"
#include "u_black.h"
#include "u_syspara.h"
#include "vek_mainpas.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>

#include <QListWidget>
#include <QHeaderView>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>

using namespace testsupport;

namespace {

// Every Chinese literal in these tests passes through here, so the source's UTF-8 bytes become the
// QString the windows compare against.
QString u(const char* s) {
    return QString::fromUtf8(s);
}

// One fixed identity number used throughout. Its masked form keeps the first six and the last four
// characters with eight asterisks between, 6 + 8 + 4 = 18 characters, as several expectations
// show.
const QString kId = QStringLiteral("110101199003070011");

// Each test gets its own temporary program folder, its own scripted prompts and a newly created
// database.
class PrivacyWindows : public ::testing::Test {
protected:
    TempProgramFolder folder;
    ScriptedPrompts prompts;
    std::unique_ptr<DataModule> dm;

    void SetUp() override {
        // The database is created before the DataModule is constructed.
        CreateDatabase();
        dm = std::make_unique<DataModule>();
    }
    // PrivacyPara is a global that tests change directly (masking, operator sign-in). Restoring a
    // default-constructed value keeps one test's settings from reaching the next.
    void TearDown() override { PrivacyPara = TPrivacyPara(); }
    // The audit trail's entries: action, rows, ids, detail.
    QStringList audit() {
        QStringList out;
        // Rows come back as variant lists in the select's column order, so r[0] to r[3] are
        // action, rows, ids and detail. An empty ids or detail shows as nothing between two bars,
        // as in '参数修改|3||…'.
        for (const QVariantList& r : Rows(QStringLiteral("select action,rows,ids,detail from auditlog order by id")))
            out << QStringLiteral("%1|%2|%3|%4").arg(r[0].toString(), r[1].toString(), r[2].toString(), r[3].toString());
        return out;
    }
    // Queues the information box that ends a successful export or import. Its title is always 提示
    // and only the message varies.
    void done(const char* text) { prompts.expectMessage(Prompts::Icon::Information, u("提示"), u(text)); }
};

// Three reads of one holder with masking on. The read export and the card export are masked, the
// read export repeated unmasked is whole, then one read is deleted and its holder blacklisted.
// Each of these five actions leaves exactly one audit line.
TEST_F(PrivacyWindows, TheReadLogMasksItsExportsAndAuditsExportsDeletionsAndBlacklisting) {
    Exec(QStringLiteral("insert into idcardinfo(idcardno,name,sex,nation_no,born,blackflag) "
                        "values(:p1,'欧阳娜娜','女',1,'1990-03-07','否')"),
         {kId});
    // The reads are one, two and three minutes old, so all three fall inside the window's default
    // date range.
    for (int i = 1; i <= 3; ++i)
        Exec(QStringLiteral("insert into idcardwater(idcardno,readtime) values(:p1,:p2)"),
             {kId, QDateTime::currentDateTime().addSecs(-60 * i)});
    // This is set before the window is created, because the mask box takes its starting state from
    // it.
    PrivacyPara.maskExports = true;
    auto* w = new Tcheckdatafrm;
    w->show();
    EXPECT_TRUE(w->cb_mask->isChecked()) << "the setting decides how the box starts";
    w->RadioButton1->setChecked(true); // text
    // Chooses every row, so the read export below writes all three reads.
    w->cb_all->click();
    const QString out = folder.file(QStringLiteral("reads.txt"));
    // The save dialog is answered with this path, and the count message must come after it in this
    // order.
    prompts.expectDialog(QStringLiteral("save"), out);
    done("本次累计成功导出记录 3 笔");
    w->waterbtn->click();
    // Exports are written in GBK, so the file is decoded before its text is searched.
    const QString text = FromGbk(ReadFile(out));
    // '欧阳娜娜' becomes '欧阳**' here; the blacklist test shows '张三' becoming '张*'.
    EXPECT_TRUE(text.contains(u("110101********0011,欧阳**,"))) << text.toStdString();
    EXPECT_FALSE(text.contains(kId));
    // The card export hides the birth date too: with the area and the last four characters it
    // would give the whole number back.
    const QString cards = folder.file(QStringLiteral("cards.txt"));
    // There is only one holder, so the card export counts 1 record although three reads are
    // chosen.
    prompts.expectDialog(QStringLiteral("save"), cards);
    done("本次累计成功导出记录 1 笔");
    w->cardbtn->click();
    const QString cardText = FromGbk(ReadFile(cards));
    EXPECT_TRUE(cardText.contains(u("110101********0011,欧阳**,女,汉,****-**-**,"))) << cardText.toStdString();
    // No trace of the birth year may remain in the card file.
    EXPECT_FALSE(cardText.contains(QStringLiteral("1990")));

    // Unticked, the same export shows them whole.
    w->cb_mask->setChecked(false);
    // This is the same path as the first export, so the overwrite question comes between the save
    // dialog and the count message.
    prompts.expectDialog(QStringLiteral("save"), out);
    prompts.expectConfirm(u("此文件已存在将被覆盖，是否继续？"), true);
    done("本次累计成功导出记录 3 笔");
    w->waterbtn->click();
    EXPECT_TRUE(FromGbk(ReadFile(out)).contains(kId + u(",欧阳娜娜,")));

    // cb_all was ticked, so this click clears the choice before a single row is chosen.
    w->cb_all->click(); // back to one row
    // Both delete and blacklist ask for confirmation first, and each writes one audit line with
    // rows 1.
    w->DBGrid1->chooseOnly(0);
    prompts.expectConfirm(u("选定记录将被删除，请再次确认！"), true);
    w->delbtn->click();
    prompts.expectConfirm(u("选定记录将被设置为黑名单，请再次确认！"), true);
    w->blackbtn->click();
    delete w;
    // The trail keeps the numbers whole; its window shows them masked while masking is on.
    const QString masked = kId;
    EXPECT_EQ(AuditIds(kId), QStringLiteral("110101********0011"));
    // Masked exports end their detail with '，隐藏号码姓名' and the unmasked third export lacks it, so
    // the trail tells the two apart.
    EXPECT_EQ(audit(), (QStringList{u("导出|3|") + masked + u("|刷卡流水，文本，") + out + u("，隐藏号码姓名"),
                                   u("导出|1|") + masked + u("|证件信息，文本，") + cards + u("，隐藏号码姓名"),
                                   u("导出|3|") + masked + u("|刷卡流水，文本，") + out,
                                   u("删除流水|1|") + masked + u("|删除刷卡流水"),
                                   u("黑名单增加|1|") + masked + u("|刷卡流水置黑名单")}));
}

// The test adds an entry, edits it, imports two numbers from a GBK text file, exports all three
// masked, deletes one, then deletes the remaining two. That makes six audit lines, each carrying
// the ids it concerned.
TEST_F(PrivacyWindows, EveryBlacklistChangeAndExportIsAudited) {
    auto* w = new Tfrm_black;
    w->show();
    // No setting was changed, so the blacklist window's mask box starts unticked.
    EXPECT_FALSE(w->cb_mask->isChecked());
    // The entry is added without an end date, so its audit detail ends with an empty '截止日期：'.
    w->addbtn->click();
    w->g_IDcardno->setText(kId);
    w->g_name->setText(u("张三"));
    w->g_reason->setText(u("冒用"));
    w->okbtn->click();
    // editbtn reopens the entry just added so an end date can be set on it.
    w->editbtn->click();
    w->g_enddate->setText(QStringLiteral("2030-01-01"));
    w->okbtn->click();
    const QString in = folder.file(QStringLiteral("in.txt"));
    // A header line, then two records separated by CRLF. The import counts 2 records, so the
    // header is not taken as one.
    WriteFile(in, ToGbk(u("身份证号,姓名\r\n41010219700101003X,王建国\r\n33010219800915004X,周立新\r\n")));
    prompts.expectDialog(QStringLiteral("open"), in);
    done("本次导入共计 2 笔记录，其中成功导入记录 2 笔");
    w->textinbtn->click();
    // Masking is ticked in the window only, not in PrivacyPara, and the export is still masked.
    w->cb_mask->setChecked(true);
    w->cb_all->click();
    const QString out = folder.file(QStringLiteral("black.txt"));
    prompts.expectDialog(QStringLiteral("save"), out);
    done("本次累计成功导出记录 3 笔");
    w->textoutbtn->click();
    // Reason and end date stay whole; only the number and the name are masked.
    EXPECT_TRUE(FromGbk(ReadFile(out)).contains(u("110101********0011,张*,冒用,2030-01-01")));
    // cb_all was ticked for the export, so this click clears the choice. Row 0 is then kId's
    // entry, as the delete's audit line shows.
    w->cb_all->click();
    w->DBGrid1->chooseOnly(0);
    prompts.expectConfirm(u("选定记录将被删除，请再次确认！"), true);
    w->delbtn->click();
    // With every remaining entry chosen (2 of them), the delete is audited as 黑名单全部删除 instead of
    // 黑名单删除.
    w->cb_all->click();
    prompts.expectConfirm(u("选定记录将被删除，请再次确认！"), true);
    w->delbtn->click();
    delete w;
    // The export and the full delete list their ids in ascending order, while the import keeps the
    // order of the file.
    EXPECT_EQ(audit(), (QStringList{u("黑名单增加|1|") + kId + u("|姓名：张三；原因：冒用；截止日期："),
                                   u("黑名单修改|1|") + kId + u("|姓名：张三；原因：冒用；截止日期：2030-01-01"),
                                   u("黑名单导入|2|41010219700101003X,33010219800915004X|") + in,
                                   u("导出|3|") + kId + u(",33010219800915004X,41010219700101003X|黑名单，文本，") + out +
                                       u("，隐藏号码姓名"),
                                   u("黑名单删除|1|") + kId + u("|"),
                                   u("黑名单全部删除|2|33010219800915004X,41010219700101003X|")}));
    // Every number a change concerned, with its name (and the entry's reason) as it was.
    EXPECT_EQ(Rows(QStringLiteral("select items from auditlog where action in ('黑名单删除','黑名单全部删除') order by id")),
              (QList<QVariantList>{{kId + u(" 张三（原因：冒用）")},
                                   {u("33010219800915004X 周立新\n41010219700101003X 王建国")}}));
}

// Three edits saved at once become one audit line with rows 3. A too-short audit retention is then
// refused, and two further saves each audit only what they changed.
TEST_F(PrivacyWindows, SettingsChangesAreStoredAndAudited) {
    auto* form = new Tsysparafrm;
    form->show();
    // Keep-days 0 means reads are kept for ever, and the spin box shows 永久 in place of 0.
    EXPECT_EQ(form->se_keepDays->value(), 0);
    EXPECT_EQ(form->se_keepDays->text(), u("永久"));
    // 1095 days is the starting audit retention, matching the before-value '1095天' in the later
    // audit line.
    EXPECT_EQ(form->se_auditKeepDays->value(), 1095);
    EXPECT_FALSE(form->cb_mask->isChecked());
    form->se_keepDays->setValue(180);
    form->cb_mask->setChecked(true);
    form->e_deskName->setText(u("一号窗口"));
    // Button2 saves. The values land in the single privacy_settings row and in PrivacyPara and
    // DeskName().
    form->Button2->click();
    EXPECT_EQ(Rows(QStringLiteral("select keep_days,audit_keep_days,mask_exports,desk_name from privacy_settings")),
              (QList<QVariantList>{{180, 1095, 1, u("一号窗口")}}));
    EXPECT_EQ(PrivacyPara.keepDays, 180);
    EXPECT_EQ(DeskName(), u("一号窗口"));
    // Each setting changed with its value before and after, written with the change.
    EXPECT_EQ(audit(), (QStringList{u("参数修改|3||记录保留天数：永久 → 180天；导出和打印时隐藏号码姓名：否 → 是；"
                                      "本机名称：主机名 → 一号窗口")}));
    // The audit row for the change already carries the new desk name.
    EXPECT_EQ(Rows(QStringLiteral("select desk from auditlog"))[0][0].toString(), u("一号窗口"));

    // The audit trail is kept a year at least: a shorter retention is refused in the window.
    form = new Tsysparafrm;
    form->show();
    form->se_auditKeepDays->setValue(30);
    // Audit retention below 365 is refused unless it is 0. The message is queued before the click,
    // and the window stays open.
    prompts.expectMessage(Prompts::Icon::Information, u("提示"), u("审计记录至少保留365天（0为永久保留），请重新输入！"));
    form->Button2->click();
    EXPECT_TRUE(form->isVisible());
    // 400 passes the check. Together with the minor age, this save audits two changes in one line
    // with rows 2, the minor age listed first.
    form->se_auditKeepDays->setValue(400);
    form->se_minorAge->setValue(16);
    form->Button2->click();
    EXPECT_EQ(Rows(QStringLiteral("select audit_keep_days from privacy_settings"))[0][0].toInt(), 400);
    EXPECT_EQ(audit().last(), u("参数修改|2||未成年年龄：18 → 16；审计保留天数：1095天 → 400天"));
    // The idle lock in minutes, as the window speaks of it.
    form = new Tsysparafrm;
    form->show();
    // The idle lock is counted in minutes here; going from 10 to 1 is a single change.
    form->se_idleLock->setValue(1);
    form->Button2->click();
    EXPECT_EQ(audit().last(), u("参数修改|1||空闲锁定：10分 → 1分"));
}

// There are 200 holders with one read each, and every second read is 40 days old. With keep_days
// 30 the purge removes 100 reads and 100 holders, in batches driven one tick at a time by the
// test.
TEST_F(PrivacyWindows, TheMainWindowPurgesInBatchesShowsItsProgressAndAuditsIt) {
    SetReader(true, 1001);
    Exec(QStringLiteral("update privacy_settings set keep_days=30"));
    Exec(QStringLiteral("insert into idcardinfo(idcardno,name,blackflag) with recursive n(i) as (select 0 union all "
                        "select i+1 from n where i<199) select printf('1101011990030%05d',i),'x','否' from n"));
    // rowid%2 picks each read's age: even rowids get '-40 days' and odd ones '-1 days'. So 100 of
    // the 200 reads, rowids 2, 4, … 200, are older than 30 days.
    Exec(QStringLiteral("insert into idcardwater(idcardno,readtime) select idcardno,datetime('now','localtime',"
                        "case when rowid%2=0 then '-40 days' else '-1 days' end) from idcardinfo"));
    Tvek_mainfrm w;
    // With all three timers stopped, only the explicit steps below run the purge.
    w.Timer_ReadCard->stop();
    w.tm_systemtime->stop();
    w.PurgeTimer->stop(); // the test drives the steps, each on the desk session's thread
    // Each step is one purge tick followed by a wait for the poll, so the state is settled when it
    // is checked.
    const auto step = [&w] {
        w.PurgeTimerTimer();
        w.WaitForPoll();
    };
    // keep_days was changed before the window was created and is read when the window starts.
    EXPECT_EQ(PrivacyPara.keepDays, 30) << "read at start";
    step(); // the day's purge starts
    ASSERT_TRUE(w.PurgeRunning());
    EXPECT_TRUE(w.lblPurge->isVisibleTo(&w));
    // While a purge runs, the timer fires every 20 ms to take the next batch. Afterwards it
    // returns to 60000 ms, as the last assertion shows.
    EXPECT_EQ(w.PurgeTimer->interval(), 20);
    int ticks = 0;
    // The cap of 1000 ticks turns a purge that never ends into a failed expectation instead of an
    // endless loop.
    while (w.PurgeRunning() && ticks < 1000) {
        step();
        ++ticks;
        // Every tick that leaves the purge running shows its progress in the label, starting with
        // '清理 '.
        if (w.PurgeRunning()) EXPECT_TRUE(w.lblPurge->text().startsWith(u("清理 ")));
    }
    EXPECT_FALSE(w.PurgeRunning());
    EXPECT_FALSE(w.lblPurge->isVisibleTo(&w));
    EXPECT_EQ(Rows(QStringLiteral("select count(*) from idcardwater"))[0][0], 100);
    EXPECT_EQ(Rows(QStringLiteral("select count(*) from idcardinfo"))[0][0], 100);
    // The whole purge writes one audit line, however many batches it took.
    EXPECT_EQ(audit(), (QStringList{u("过期清理|100||清理30天前的刷卡流水100笔、人员100名")}));
    // Once a day: the next look the same day starts nothing.
    step();
    // The purge runs once a day, so a second tick the same day starts nothing and leaves the
    // minute interval in place.
    EXPECT_FALSE(w.PurgeRunning());
    EXPECT_EQ(w.PurgeTimer->interval(), 60000);
}

// Reads kept for ever and audit entries past their retention: the purge of the audit entries alone
// writes its line too.
TEST_F(PrivacyWindows, AnAuditPurgeAloneIsAudited) {
    SetReader(true, 1001);
    // keep_days 0 keeps reads for ever, so only audit entries older than 365 days are due. The two
    // 400-day-old entries are removed, and the trail afterwards holds only the purge's own line,
    // with rows 0 and the count 2 in its text.
    Exec(QStringLiteral("update privacy_settings set keep_days=0, audit_keep_days=365"));
    for (int i = 0; i < 2; ++i)
        Exec(QStringLiteral("insert into auditlog(at,action) values(datetime('now','localtime','-400 days'),'导出')"));
    Tvek_mainfrm w;
    w.Timer_ReadCard->stop();
    w.tm_systemtime->stop();
    w.PurgeTimer->stop();
    w.PurgeTimerTimer();
    w.WaitForPoll();
    EXPECT_EQ(audit(), (QStringList{u("过期清理|0||清理过期审计记录2条")}));
}

// Three entries are written now, plus one dated 2020 whose detail holds quotes, a comma and a
// newline. The window's date, action and ID filters narrow the list, and the text export must read
// back as valid CSV.
TEST_F(PrivacyWindows, TheAuditWindowSearchesAndExportsTheTrail) {
    QString error;
    for (const auto& [action, id] : {std::pair{AuditAction::Export, kId}, std::pair{AuditAction::DeleteReads, kId},
                                     std::pair{AuditAction::Export, QStringLiteral("41010219700101003X")}})
        ASSERT_TRUE(WriteAudit(dm->con1, action, 1, {id}, QString(), &error));
    Exec(QStringLiteral("insert into auditlog(at,action,rows,ids,detail) values('2020-01-01 10:00:00','导出',9,"
                        "'110101199003070011,41010219700101003X','名单 \"甲\",第二行\n')"));
    auto* w = new TAuditfrm;
    CheckModel(w->model);
    w->show();
    EXPECT_EQ(w->windowTitle(), u("操作审计"));
    // The 2020 entry lies outside the default range, which leaves the three written now.
    EXPECT_EQ(w->model->rowCount(), 3) << "the last 30 days";
    EXPECT_EQ(w->StatusText(), u(" 提示：当前条件下，审计记录合计：3 笔"));
    w->action_cmb->setCurrentText(u("导出"));
    w->querybtn->click();
    // Two of the three recent entries are exports.
    EXPECT_EQ(w->model->rowCount(), 2);
    w->g_IDcardno->setText(QStringLiteral("4101"));
    w->querybtn->click();
    // The ID filter '4101' works together with the action filter, leaving the recent export of
    // 41010219700101003X.
    EXPECT_EQ(w->model->rowCount(), 1);
    w->begin_pick->setDate(QDate(2019, 1, 1));
    w->g_IDcardno->clear();
    w->querybtn->click();
    // The action filter is still 导出. Moving the start to 2019 adds the 2020 export to the two
    // recent ones, making 3.
    EXPECT_EQ(w->model->rowCount(), 3);
    const QString out = folder.file(QStringLiteral("audit.txt"));
    prompts.expectDialog(QStringLiteral("save"), out);
    done("本次累计成功导出记录 3 笔");
    w->textoutbtn->click();
    // Rows are split on CRLF only, so the newline inside the 2020 detail does not break its row.
    // The header plus three rows make four.
    const QStringList lines = FromGbk(ReadFile(out)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], u("时间,用户,本机,操作,笔数,身份证号,说明"));
    // The oldest entry comes first in the export.
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("2020-01-01 10:00:00,"))) << lines.join(u("\n")).toStdString();
    // Read back by a CSV reader: every row has the seven columns, a list of numbers and a text
    // with quotes, a comma and a line break come back whole.
    QProcess csv;
    // The script prints the set of column counts with the row count, then the ids field and the
    // repr of the detail of the first record. The expected output therefore checks seven columns,
    // four rows, and quoting that keeps the comma and the newline.
    csv.start(QStringLiteral("python3"),
              {QStringLiteral("-c"),
               QStringLiteral("import csv,sys\nrows=list(csv.reader(open(sys.argv[1],encoding='gbk',newline='')))\n"
                              "print(sorted(set(len(r) for r in rows)), len(rows))\nprint(rows[1][5])\n"
                              "print(repr(rows[1][6]))"),
               out});
    ASSERT_TRUE(csv.waitForFinished(30000));
    EXPECT_EQ(QString::fromUtf8(csv.readAllStandardOutput()),
              u("[7] 4\n110101199003070011,41010219700101003X\n'名单 \"甲\",第二行\\n'\n"))
        << csv.readAllStandardError().toStdString();
    delete w;
    // The newest audit line is the window's own export of the 3 rows.
    EXPECT_EQ(Rows(QStringLiteral("select action,rows from auditlog order by id desc limit 1"))[0],
              (QVariantList{u("导出"), 3})) << "the trail's own export is in it";
}


// The audit window shows its users and row numbers whole: an operator with an approver widens the
// 用户 column (and is in the cell's tip), and the row numbers past 9 keep their digits.
TEST_F(PrivacyWindows, TheAuditWindowShowsUsersAndRowNumbersWhole) {
    // The cell shows os_user followed by the operator in full-width parentheses.
    const QString user = u("root（张三（李管理批准））");
    // Twelve entries a second apart, so the row numbers reach two digits.
    for (int i = 0; i < 12; ++i)
        Exec(QStringLiteral("insert into auditlog(at,os_user,operator,action,rows) values(:p1,'root',:p2,'导出',1)"),
             {QDateTime::currentDateTime().addSecs(-i), u("张三（李管理批准）")});
    auto* w = new TAuditfrm;
    w->show();
    ASSERT_EQ(w->model->rowCount(), 12);
    // Column 1 is the user column.
    const QModelIndex cell = w->model->index(0, 1);
    EXPECT_EQ(cell.data().toString(), user);
    EXPECT_EQ(cell.data(Qt::ToolTipRole).toString(), user);
    EXPECT_GE(w->DBGrid1->columnWidth(1), w->DBGrid1->fontMetrics().horizontalAdvance(user))
        << "the users' column is as wide as its widest user";
    QHeaderView* numbers = w->DBGrid1->verticalHeader();
    EXPECT_GE(numbers->width(), numbers->fontMetrics().horizontalAdvance(QStringLiteral("12")))
        << "the row numbers keep both digits";
    delete w;
}

// What only a 管理员 may do while operators sign in: an operator is asked for a 管理员's password on
// the spot (and refused when the box is cancelled or a mere operator answers it), a 管理员 goes on
// at once; the audit line names who did it and who approved.
TEST_F(PrivacyWindows, OnlyAnAdministratorOrTheirApprovalChangesOrRevealsData) {
    QString error;
    // One administrator and one operator, whose passwords are used in the approval answers below.
    ASSERT_TRUE(SetOperator(dm->con1, u("李管理"), QStringLiteral("admin-pw"), Role::Admin, &error));
    ASSERT_TRUE(SetOperator(dm->con1, u("张三"), QStringLiteral("op-pw-1"), Role::Operator, &error));
    // operatorLogin makes the commands check who is signed in. maskExports starts the read
    // window's mask box ticked, so the export command must untick it to export whole numbers and
    // names.
    PrivacyPara.operatorLogin = true;
    PrivacyPara.maskExports = true;
    for (int i = 0; i < 3; ++i)
        Exec(QStringLiteral("insert into idcardwater(idcardno,readtime) values(:p1,:p2)"),
             {kId, QDateTime::currentDateTime().addSecs(-60 * (i + 1))});
    const QString out = folder.file(QStringLiteral("whole.txt"));
    // Counts runs of the blacklist command so that each run types the other of two numbers. The
    // runs that go on are the third and fourth (added 2 and 3), so they store two different
    // numbers and the count rises both times.
    int added = 0;
    // Each command pairs a way to run it through its window with a count that changes only when
    // the command takes effect.
    const struct {
        const char* what;
        std::function<void(bool)> run; // the command through its window (its boxes when it goes on)
        std::function<int()> count;  // what it changes
    } commands[] = {
        {"删除刷卡流水",
         [&](bool goesOn) {
             auto* w = new Tcheckdatafrm;
             w->show();
             w->DBGrid1->chooseOnly(0);
             // The delete confirmation appears only after approval, so it is queued only when the
             // command is meant to go on. A leftover expectation would fail the pending() check.
             if (goesOn) prompts.expectConfirm(u("选定记录将被删除，请再次确认！"), true);
             w->delbtn->click();
             delete w;
         },
         [] { return Rows(QStringLiteral("select count(*) from idcardwater"))[0][0].toInt(); }},
        {"修改黑名单",
         [&](bool) {
             auto* w = new Tfrm_black;
             w->show();
             w->addbtn->click();
             const char* const numbers[] = {"41010219700101003X", "33010219800915004X"};
             w->g_IDcardno->setText(QLatin1String(numbers[added++ % 2]));
             w->g_name->setText(u("名单"));
             w->okbtn->click();
             delete w;
         },
         [] { return Rows(QStringLiteral("select count(*) from blackIdcardInfo"))[0][0].toInt(); }},
        {"不隐藏号码姓名导出",
         [&](bool goesOn) {
             // Removing the file first keeps later runs from meeting the overwrite question.
             QFile::remove(out);
             auto* w = new Tcheckdatafrm;
             w->show();
             w->RadioButton1->setChecked(true);
             w->cb_mask->setChecked(false);
             w->DBGrid1->chooseOnly(0);
             if (goesOn) {
                 prompts.expectDialog(QStringLiteral("save"), out);
                 done("本次累计成功导出记录 1 笔");
             }
             w->waterbtn->click();
             delete w;
         },
         [] { return Rows(QStringLiteral("select count(*) from auditlog where action='导出'"))[0][0].toInt(); }},
    };
    // Four sign-ins per command: an operator who cancels, an operator who answers with their own
    // password, an operator approved by the administrator, and the administrator, who is never
    // asked.
    const struct {
        SignedIn who;
        const char* answer; // the approval box: nothing asked (""), cancelled ("-"), or name:password
        bool done;
        const char* named; // the audit's operator
    } people[] = {
        {{u("张三"), Role::Operator}, "-", false, ""},
        {{u("张三"), Role::Operator}, "张三:op-pw-1", false, ""},
        {{u("张三"), Role::Operator}, "李管理:admin-pw", true, "张三（李管理批准）"},
        {{u("李管理"), Role::Admin}, "", true, "李管理"},
    };
    // Twelve runs in all, three commands times four people. Each run compares the command's count
    // and the audit row count before and after.
    for (const auto& c : commands)
        for (const auto& p : people) {
            SCOPED_TRACE(std::string(c.what) + " as " + p.who.name.toStdString() + " answering " + p.answer);
            CurrentOperator = p.who;
            const int before = c.count();
            const int audited = Rows(QStringLiteral("select count(*) from auditlog"))[0][0].toInt();
            bool asked = false;
            // OnModal answers the approval box, found by its object name 'signinfrm', while the
            // command waits in it.
            OnModal answer(QStringLiteral("signinfrm"), [&](QWidget* box) {
                asked = true;
                auto* form = qobject_cast<TSignInfrm*>(box);
                EXPECT_EQ(form->windowTitle(), u("管理员批准"));
                // The box names the command it asks about at the end of l_what.
                EXPECT_TRUE(form->l_what->text().endsWith(u(c.what)));
                const QStringList given = u(p.answer).split(QLatin1Char(':'));
                // An answer without a colon, such as '-', cancels the box.
                if (given.size() < 2) return form->cancelbtn->click();
                form->e_name->setText(given[0]);
                form->e_password->setText(given[1]);
                form->okbtn->click();
                if (form->isVisible()) { // a mere operator's password does not approve
                    EXPECT_EQ(form->l_message->text(), u("张三不是管理员"));
                    form->cancelbtn->click();
                }
            });
            c.run(p.done);
            EXPECT_EQ(prompts.pending(), 0);
            // The box appears exactly when the answer is non-empty, that is for every operator run
            // and never for the administrator.
            EXPECT_EQ(asked, QByteArray(p.answer) != "");
            // A command that goes on changes its count. A refused one changes nothing, not even
            // the audit trail.
            EXPECT_EQ(c.count() != before, p.done);
            const auto last = Rows(QStringLiteral("select operator from auditlog order by id desc limit 1"));
            if (p.done) {
                EXPECT_GT(Rows(QStringLiteral("select count(*) from auditlog"))[0][0].toInt(), audited);
                // An approved operator is recorded as '张三（李管理批准）', and the administrator by name
                // alone.
                EXPECT_EQ(last[0][0].toString(), u(p.named));
            } else {
                EXPECT_EQ(Rows(QStringLiteral("select count(*) from auditlog"))[0][0].toInt(), audited);
            }
        }
    // TearDown does not reset CurrentOperator, so the test clears it itself.
    CurrentOperator = SignedIn();
}


// The operators window adds operators, gives them new passwords and roles, and removes them, but
// never the last 管理员; each change is audited.
TEST_F(PrivacyWindows, TheOperatorsWindowKeepsAnAdministrator) {
    // The test starts with no operators. The first one saved is an administrator, a short password
    // is refused, and then an operator is added. Deleting the sole administrator is refused after
    // its confirmation, while deleting the operator succeeds.
    auto* w = new TOperatorsfrm;
    w->show();
    EXPECT_EQ(w->lb_operators->count(), 0);
    w->e_name->setText(u("李管理"));
    w->e_password->setText(QStringLiteral("admin-pw"));
    w->cb_admin->setChecked(true);
    w->savebtn->click();
    w->e_name->setText(u("张三"));
    w->e_password->setText(QStringLiteral("short"));
    w->cb_admin->setChecked(false);
    // Passwords shorter than six characters are refused; 'short' has five.
    prompts.expectMessage(Prompts::Icon::Error, u("错误信息"), u("密码至少6位"));
    w->savebtn->click();
    w->e_password->setText(QStringLiteral("op-pw-1"));
    w->savebtn->click();
    ASSERT_EQ(w->lb_operators->count(), 2);
    // Each entry shows the name followed by its role in full-width parentheses.
    EXPECT_EQ(w->lb_operators->item(0)->text(), u("李管理（管理员）"));
    EXPECT_EQ(w->lb_operators->item(1)->text(), u("张三（操作员）"));
    // Choosing a row loads that operator into the edit fields.
    w->lb_operators->setCurrentRow(0);
    EXPECT_EQ(w->e_name->text(), u("李管理"));
    EXPECT_TRUE(w->cb_admin->isChecked());
    prompts.expectConfirm(u("确定删除用户 李管理 吗？"), true);
    // The refusal comes after the confirmation, so both are queued in that order.
    prompts.expectMessage(Prompts::Icon::Error, u("错误信息"), u("最后一个管理员不能删除"));
    w->delbtn->click();
    w->lb_operators->setCurrentRow(1);
    prompts.expectConfirm(u("确定删除用户 张三 吗？"), true);
    w->delbtn->click();
    EXPECT_EQ(w->lb_operators->count(), 1);
    delete w;
    // The refused save and the refused deletion write nothing. Only the three completed changes
    // appear, each with rows 0 and no ids.
    EXPECT_EQ(audit(), (QStringList{u("操作员管理|0||设置管理员：李管理"), u("操作员管理|0||设置操作员：张三"),
                                   u("操作员管理|0||删除用户：张三")}));
    SignedIn who;
    QString error;
    // The administrator survived the window and can still sign in with the original password.
    EXPECT_EQ(SignIn(dm->con1, u("李管理"), QStringLiteral("admin-pw"), &who, &error), SignInResult::Ok);
}

} // namespace
