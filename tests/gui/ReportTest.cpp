/*
 * Tests for the banded reports that list card reads and blacklist entries. Each report is built
 * from rows, paginated, and written to a PDF, whose text pdftotext pulls out page by page for
 * checking. The tests cover repeated headers and page numbers, wrapping of long cells, and
 * progress callbacks with cancellation. They also cover empty lists, the optional reason and
 * end-date columns, and the warning shown when printing with no default printer. The fixture
 * creates the database in a temporary program folder and opens it before each test.
 */
#include "Db.h"
#include "GbkText.h"
#include "Reports.h"
#include "Schema.h"
#include "TestSupport.h"
#include "U_DM.h"
#include "U_Global.h"
#include "checkdata.h"
#include "u_black.h"

#include <QDateEdit>
#include <QPrinterInfo>
#include <QProcess>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// The test sources hold Chinese text as UTF-8 literals, so every literal goes through this
// conversion.
QString u(const char* s) {
    return QString::fromUtf8(s);
}

/// The text of each page of a PDF file.
QStringList pdfPages(const QString& pdf) {
    // pdftotext writes to stdout ("-") and ends each page with a form feed, so splitting on '\f'
    // yields one string per page plus a blank tail. The blank tail is dropped so the count equals
    // the PDF's page count. If the tool yields no output, the single empty piece is dropped too
    // and the list is empty.
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    p.waitForFinished(30000);
    QStringList pages = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty()) pages.removeLast();
    return pages;
}

class Reports : public ::testing::Test {
protected:
    TempProgramFolder folder;
    ScriptedPrompts prompts;
    DbConnection db;
    // An ASSERT failing in SetUp skips the test body, so no test runs against an unopened
    // database.
    void SetUp() override {
        CreateDatabase();
        ASSERT_TRUE(db.open(DatabasePath(AppDir())));
        SetProcessTextFormats();
    }
};

TEST_F(Reports, ReadLogReportRepeatsItsHeadersAndNumbersItsPages) {
    const QString longAddress = u("广西壮族自治区南宁市青秀区民族大道一百三十六号东盟商务区三号楼十二层一二零八室东侧");
    // Ids are the 16-digit prefix plus a zero-padded index, e.g. i = 7 gives "110101198001020007".
    // Only row 5 gets the long address, to force a wrapped cell.
    for (int i = 0; i < 120; ++i) {
        const QString id = QStringLiteral("1101011980010200%1").arg(i, 2, 10, QLatin1Char('0'));
        Exec(QStringLiteral(
                 "insert into idcardinfo(idcardno,name,nation_no,address,blackflag) values(:p1,:p2,1,:p3,'否')"),
             {id, u("张三"), i == 5 ? longAddress : u("北京市")});
        Exec(QStringLiteral("insert into idcardwater(idcardno,readtime) values(:p1,:p2)"),
             {id, QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9))});
    }
    ReadLogFilters f;
    f.begin = QDate(2024, 3, 1);
    f.end = QDate(2024, 3, 7);
    ReadLogResult result;
    QString error;
    ASSERT_TRUE(result.Load(db, f, &error));
    ASSERT_EQ(result.size(), 120);
    // The last argument is the print time that every page footer shows.
    const BandedReport report = ReadLogReport(result, f.begin, f.end, QDateTime(QDate(2024, 3, 8), QTime(9, 30, 0)));
    const int pages = report.PageCount();
    EXPECT_GE(pages, 3);
    const QString pdf = folder.file(QStringLiteral("log.pdf"));
    ASSERT_TRUE(report.WritePdf(pdf, &error)) << error.toStdString();
    const QStringList text = pdfPages(pdf);
    // Comparing with PageCount checks that pagination and PDF output agree.
    ASSERT_EQ(text.size(), pages);
    for (int n = 0; n < pages; ++n) {
        // All whitespace is stripped because -layout pads columns and wrapping splits text. So
        // "制表时间：2024-03-08 09:30" is matched as "制表时间：2024-03-0809:30".
        const QString page = QString(text[n]).remove(QRegularExpression(QStringLiteral("\\s")));
        EXPECT_TRUE(page.contains(u("二代证刷卡流水明细表"))) << n;
        EXPECT_TRUE(page.contains(u("起止日期：2024-03-01--2024-03-07"))) << page.toStdString();
        EXPECT_TRUE(page.contains(u("身份证号")) && page.contains(u("刷卡时间"))) << n;
        EXPECT_TRUE(page.contains(u("制表时间：2024-03-0809:30"))) << n;
        // Page numbers in the footer are one-based.
        EXPECT_TRUE(page.contains(u("第%1页").arg(n + 1))) << page.toStdString();
    }
    // The long address wraps inside its box: all of it is on the page, over more than one line.
    const QString all = text.join(QString()).remove(QRegularExpression(QStringLiteral("\\s")));
    EXPECT_TRUE(all.contains(u("东侧")));
    EXPECT_TRUE(all.contains(u("2024-03-0514:07:09")));
}

TEST_F(Reports, ALongListLaysOutUnderProgressAndStopsWhenCancelled) {
    std::vector<BlackEntry> entries;
    for (int i = 0; i < 2500; ++i)
        entries.push_back({QString::number(i), u("甲"), QStringLiteral("2024-03-05 14:07:09"), QString()});
    BandedReport report = BlackListReport(
        int(entries.size()), [&](int r) { return entries[size_t(r)]; }, QDateTime::currentDateTime());
    std::vector<int> told;
    // The callback receives the number of rows laid out so far and returns true to carry on.
    report.paginating = [&](int done) {
        told.push_back(done);
        return true;
    };
    const int pages = report.PageCount();
    EXPECT_GT(pages, 40);
    // Progress is reported every 1000 rows and once more at the end: 1000, 2000, then 2500.
    EXPECT_EQ(told, (std::vector<int>{1000, 2000, 2500}));
    // Returning false at 2000 rows cancels pagination, which then reports zero pages.
    report.paginating = [](int done) { return done < 2000; };
    EXPECT_EQ(report.PageCount(), 0);
    const QString pdf = folder.file(QStringLiteral("stopped.pdf"));
    // A non-empty message checks that WritePdf clears it on cancellation rather than leaving it
    // untouched.
    QString why = QStringLiteral("x");
    EXPECT_FALSE(report.WritePdf(pdf, &why));
    EXPECT_TRUE(why.isEmpty()) << "stopped by the operator: nothing to tell";
}

TEST_F(Reports, EmptyListsPrintOnlyTheReadLog) {
    ReadLogResult none;
    // A read log with no rows still has one page of headers, while an empty blacklist has none.
    EXPECT_EQ(ReadLogReport(none, QDate(2024, 3, 1), QDate(2024, 3, 7), QDateTime::currentDateTime()).PageCount(), 1);
    std::vector<BlackEntry> noEntries;
    EXPECT_EQ(BlackListReport(
                  int(noEntries.size()), [&](int r) { return noEntries[size_t(r)]; }, QDateTime::currentDateTime())
                  .PageCount(),
              0);
    std::vector<BlackEntry> entries = {
        {QStringLiteral("1"), u("甲"), QStringLiteral("2024-03-05 14:07:09"), u("备注")}};
    const QString pdf = folder.file(QStringLiteral("black.pdf"));
    QString error;
    ASSERT_TRUE(BlackListReport(
                    int(entries.size()), [&](int r) { return entries[size_t(r)]; }, QDateTime::currentDateTime())
                    .WritePdf(pdf, &error));
    const QStringList text = pdfPages(pdf);
    ASSERT_EQ(text.size(), 1);
    EXPECT_TRUE(text[0].contains(u("二代证黑名单明细表")));
    EXPECT_TRUE(text[0].contains(u("设置时间")));
    // The blacklist has no date range line, unlike the read log.
    EXPECT_FALSE(text[0].contains(u("起止日期")));
}

// A list whose entries have reasons or end dates prints them in columns of their own; one
// without keeps its four columns.
TEST_F(Reports, TheBlacklistPrintsReasonsAndEndDatesWhenItHasThem) {
    const std::vector<BlackEntry> entries = {
        {QStringLiteral("110101198001020011"), u("甲"), QStringLiteral("2024-03-05 14:07:09"), u("备注一"), u("涉嫌诈骗"),
         QStringLiteral("2030-06-30")},
        {QStringLiteral("110101198001020029"), u("乙"), QStringLiteral("2024-03-05 14:07:10"), QString(), QString(), QString()}};
    for (const bool withReasons : {true, false}) {
        // The bool formats as 1 or 0, giving black1.pdf and black0.pdf.
        const QString pdf = folder.file(QStringLiteral("black%1.pdf").arg(withReasons));
        QString error;
        ASSERT_TRUE(BlackListReport(
                        int(entries.size()), [&](int r) { return entries[size_t(r)]; }, QDateTime::currentDateTime(),
                        {}, withReasons)
                        .WritePdf(pdf, &error));
        const QString page = pdfPages(pdf).join(QString()).remove(QRegularExpression(QStringLiteral("\\s")));
        // The reason and end-date headers and values appear only when the flag is set, while the
        // remark always prints.
        for (const char* t : {"原因", "截止日期", "涉嫌诈骗", "2030-06-30"})
            EXPECT_EQ(page.contains(u(t)), withReasons) << t;
        EXPECT_TRUE(page.contains(u("备注一")));
    }
}

TEST_F(Reports, PrintingWithoutADefaultPrinterWarns) {
    // On a machine with a default printer, the click would really print, so the test is skipped.
    if (!QPrinterInfo::defaultPrinter().isNull()) GTEST_SKIP() << "this machine has a default printer";
    TDM_Main dm;
    ASSERT_TRUE(dm.DataModuleCreate(nullptr));
    // The form reaches the data module through this global, so it is cleared below before the
    // stack object dm goes away.
    DM_Main = &dm;
    Exec(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name) values('1','甲')"));
    auto* black = new Tfrm_black;
    black->show();
    // The expected warning is registered before the click because the click shows it.
    prompts.expectMessage(Prompts::Icon::Warning, u("警告信息"),
                          u("打印操作失败，请检查系统是否设置了默认打印机或默认打印机是否正常工作！\n没有默认打印机"));
    black->prtbtn->click();
    delete black;
    DM_Main = nullptr;
}

} // namespace
