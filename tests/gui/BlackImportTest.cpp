// The blacklist window's imports against files it must not take whole: numbers its own add
// command refuses are skipped and counted in the final box, and files past the readers' bounds
// are refused with the wrong-structure warning before anything is added.

#include "TestSupport.h"
#include "GbkText.h"
#include "U_DM.h"
#include "u_black.h"

#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

using namespace testsupport;

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

class BlackImport : public ::testing::Test {
protected:
    TempProgramFolder folder;
    ScriptedPrompts prompts;
    std::unique_ptr<DataModule> dm;
    QPointer<Tfrm_black> w;

    void SetUp() override {
        CreateDatabase();
        dm = std::make_unique<DataModule>();
        w = new Tfrm_black;
        w->show();
    }
    void TearDown() override { delete w; }
    int listed() { return Rows(QStringLiteral("select count(*) from blackIdcardInfo"))[0][0].toInt(); }
    void expectDone(const char* text) { prompts.expectMessage(Prompts::Icon::Information, u("提示"), u(text)); }
    void expectRefused() {
        prompts.expectMessage(Prompts::Icon::Warning, u("警告信息"), u("选定导入文件其文件结构不符，不予导入！"));
    }
};

TEST_F(BlackImport, NumbersTheAddCommandRefusesAreSkippedAndCounted) {
    const QString text = folder.file(QStringLiteral("in.txt"));
    WriteFile(text, ToGbk(u("身份证号,姓名\r\n"
                            "110101198001020011,甲\r\n"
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
    ASSERT_EQ(ExportBlacklist({{QStringLiteral("320101198001020033"), u("乙"), {}, {}},
                               {QStringLiteral("1.10101E+17"), u("数字"), {}, {}}},
                              {0, 1}, ExportFormat::Xlsx, sheet, &why),
              2)
        << why.toStdString();
    prompts.expectDialog(QStringLiteral("open"), sheet);
    expectDone("本次导入共计 2 笔记录，其中成功导入记录 1 笔，跳过无效身份证号 1 笔");
    w->excelinbtn->click();
    EXPECT_EQ(listed(), 2);

    prompts.expectDialog(QStringLiteral("open"), sheet);
    expectDone("本次导入共计 2 笔记录，其中成功导入记录 0 笔，跳过无效身份证号 1 笔");
    w->excelinbtn->click();
    // Nothing skipped: the box is as it always was.
    WriteFile(text, ToGbk(u("身份证号,姓名\r\n110101198001020022,丙\r\n")));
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

TEST_F(BlackImport, FilesPastTheBoundsAreRefusedAndAddNothing) {
    // A right header, a good line, then a line longer than any exchange line.
    const QString text = folder.file(QStringLiteral("long.txt"));
    WriteFile(text, ToGbk(u("身份证号,姓名\r\n110101198001020011,甲\r\n")) + QByteArray(4096, '1') + ",a\r\n");
    prompts.expectDialog(QStringLiteral("open"), text);
    expectRefused();
    w->textinbtn->click();

    // A few hundred bytes whose used range claims two billion rows.
    const QString sheet = folder.file(QStringLiteral("huge.xlsx"));
    QProcess p;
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
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    prompts.expectDialog(QStringLiteral("open"), sheet);
    expectRefused();
    w->excelinbtn->click();

    EXPECT_EQ(listed(), 0);
    EXPECT_TRUE(w->check_q1.empty());
}

} // namespace
