#include "TestSupport.h"
#include "U_DM.h"
#include "U_Global.h"
#include "checkdata.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QRadioButton>
#include <QDir>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace testsupport;

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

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
        w->show();
    }
    int count(const char* sql) { return Rows(QString::fromUtf8(sql))[0][0].toInt(); }
    std::vector<int> selected() {
        std::vector<int> rows;
        for (const QModelIndex& i : w->DBGrid1->selectionModel()->selectedRows())
            rows.push_back(i.row());
        std::sort(rows.begin(), rows.end());
        return rows;
    }
};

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
    EXPECT_EQ(selected(), std::vector<int>{0});
    EXPECT_EQ(w->begin_pick->date(), QDate::currentDate().addDays(-7));
    EXPECT_EQ(w->nation_cmb->count(), 57);
    EXPECT_EQ(w->nation_cmb->itemText(1), u("汉"));
    EXPECT_EQ(w->sex_cmb->itemText(3), QString());
    EXPECT_EQ(w->model->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), u("刷卡时间"));

    QTest::keyClicks(w->g_IDcardno, QStringLiteral("41a0X1"));
    EXPECT_EQ(w->g_IDcardno->text(), QStringLiteral("4101"));
    EXPECT_TRUE(w->criteriaChanged);
    w->Timer1Timer();
    EXPECT_EQ(w->model->rowCount(), 3);
    EXPECT_FALSE(w->criteriaChanged);

    w->cb_all->click();
    EXPECT_EQ(w->StatusText(), u(" 提示：合计记录：3 笔，选定记录 3 笔"));
    EXPECT_EQ(w->ChosenRows().size(), 3u);
    w->cb_all->click();
    EXPECT_EQ(w->StatusText(), u(" 提示：合计记录：3 笔，选定记录 0 笔"));
    prompts.expectMessage(Prompts::Icon::Warning, u("警告信息"), u("请首先选择要导出的记录！"));
    w->waterbtn->click();
}

TEST_F(ReadLogWindow, BlacklistingSkipsListedHoldersAndSelectsTheirRowsAgain) {
    holder(QStringLiteral("1"), u("甲"), u("是"), 2);
    holder(QStringLiteral("2"), u("乙"), u("是"), 2);
    Exec(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name) values('1','甲')"));
    open();
    w->cb_all->click();
    prompts.expectConfirm(u("选定记录将被设置为黑名单，请再次确认！"), true);
    w->blackbtn->click();
    EXPECT_EQ(count("select count(*) from blackIdcardInfo"), 1) << "nothing inserted";
    EXPECT_EQ(w->reselectIds.size(), 2);
    EXPECT_EQ(selected().size(), 2u) << "the first row of each holder is selected again";

    holder(QStringLiteral("3"), u("丙"), u("否"), 1);
    holder(QStringLiteral("4"), u("丁"), u("否"), 1);
    Exec(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name) values('4','丁')")); // listed, flag not yet
    w->RunQuery();
    prompts.expectConfirm(u("选定记录将被设置为黑名单，请再次确认！"), true);
    w->blackbtn->click();
    EXPECT_EQ(count("select count(*) from blackIdcardInfo"), 3);
    EXPECT_EQ(count("select count(*) from idcardinfo where blackflag='是'"), 4);
}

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
    EXPECT_EQ(count("select count(*) from idcardinfo"), 1) << "holders stay";
    EXPECT_EQ(w->StatusText(), u(" 提示：当前条件下，查询记录为空"));
    for (QPushButton* b : {w->waterbtn, w->cardbtn, w->blackbtn, w->delbtn})
        EXPECT_FALSE(b->isEnabled());
}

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
    EXPECT_EQ(ReadFile(forced), QByteArray("keep me"));

    prompts.expectDialog(QStringLiteral("save"), target);
    prompts.expectConfirm(u("此文件已存在将被覆盖，是否继续？"), true);
    prompts.expectMessage(Prompts::Icon::Information, u("提示"), u("本次累计成功导出记录 1 笔"));
    w->waterbtn->click();
    EXPECT_TRUE(ReadFile(forced).startsWith(ToGbk(u("身份证号,姓名,刷卡时间,黑名单\r\n"))));

    w->RadioButton2->setChecked(true);
    w->cb_all->click();
    prompts.expectDialog(QStringLiteral("save"), folder.file(QStringLiteral("report.xls")));
    prompts.expectMessage(Prompts::Icon::Information, u("提示"), u("本次累计成功导出记录 1 笔"));
    w->cardbtn->click();
    EXPECT_TRUE(QFile::exists(folder.file(QStringLiteral("report.xlsx"))));
}

} // namespace
