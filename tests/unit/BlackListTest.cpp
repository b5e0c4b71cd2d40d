/*
 * Tests the blacklist exchange: splitting exchange lines, exporting entries to text or xlsx and
 * importing them back through BlacklistEditor, encoding detection, header checks, the ID-number
 * check shared with the window, and the general number format. Each fixture test gets its own
 * TempProgramFolder with a fresh database, which the editor works on through db, while Rows and
 * Exec inspect the results on connections of their own. In ImportCount, total counts data lines,
 * imported counts new entries and skipped counts rejected ones, as these tests read them.
 */
#include "BlackList.h"
#include "BlacklistEditor.h"
#include "Db.h"
#include "Schema.h"
#include "SheetReader.h"
#include "TestSupport.h"
#include "U_Global.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// The source is UTF-8, so literals with Chinese text are converted with fromUtf8.
QString u(const char* s) {
    return QString::fromUtf8(s);
}

// Splits at the first ASCII comma and trims both sides but keeps inner blanks; later commas stay
// in the name. A line with only a full-width comma is not ok, and "," alone gives two empty fields
// and is ok.
TEST(ExchangeLine, SplitsAtTheFirstCommaAndTrims) {
    const struct {
        const char *line, *id, *name;
        bool ok;
    } cases[] = {{"110101198001020011,张三", "110101198001020011", "张三", true},
                 {"  11010119800102001X ,  李 四  ", "11010119800102001X", "李 四", true},
                 {"12345678,王五,备注,更多", "12345678", "王五,备注,更多", true},
                 {",", "", "", true},
                 {"no comma here", "", "", false},
                 {"110101198001020011，全角逗号", "", "", false}};
    for (const auto& c : cases) {
        const ExchangeLine l = SplitExchangeLine(u(c.line));
        EXPECT_EQ(l.ok, c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(l.id, u(c.id)) << c.line;
            EXPECT_EQ(l.name, u(c.name)) << c.line;
        }
    }
}

class Blacklist : public ::testing::Test {
protected:
    // folder is constructed before db and destroyed after it, so the connection closes before the
    // temporary folder and its database are removed.
    TempProgramFolder folder;
    DbConnection db;
    void SetUp() override {
        CreateDatabase();
        ASSERT_TRUE(db.open(DatabasePath(AppDir())));
    }
    // Every call overwrites the same in.txt. Text imports pass false as the second argument,
    // spreadsheet imports true.
    ImportCount import(const QByteArray& bytes) {
        const QString path = folder.file(QStringLiteral("in.txt"));
        WriteFile(path, bytes);
        return BlacklistEditor(db).Import(path, false);
    }
    int listed() { return Rows(QStringLiteral("select count(*) from blackIdcardInfo"))[0][0].toInt(); }
};

TEST_F(Blacklist, TextExportImportsBackOnceAndOnlyOnce) {
    // A card row for the first number, which the import must flag as listed (checked after the
    // import).
    Exec(QStringLiteral("insert into idcardinfo(idcardno,name,blackflag) values('110101198001020011','张三','否')"));
    std::vector<BlackEntry> entries = {{QStringLiteral("110101198001020011"), u("张三"), {}, {}},
                                       {QStringLiteral("32010119800102003x"), u("李四"), {}, {}},
                                       {QStringLiteral("11010119800102002X"), u("王五,六"), {}, {}}};
    const QString path = folder.file(QStringLiteral("out.txt"));
    QString why;
    // RowSpans::All(3) asks the lambda for rows 0 to 2. The returned 3 is the number of rows
    // written.
    ASSERT_EQ(
        ExportBlacklist([&](int r) { return entries[size_t(r)]; }, RowSpans::All(3), ExportFormat::Text, path, &why),
        3);
    // The export writes a header line, CRLF endings and GBK bytes; the name with a comma goes out
    // unquoted, and the lowercase x stays as it is.
    EXPECT_EQ(ReadFile(path), ToGbk(u("身份证号,姓名\r\n110101198001020011,张三\r\n32010119800102003x,李四\r\n"
                                      "11010119800102002X,王五,六\r\n")));
    ImportCount c = import(ReadFile(path));
    EXPECT_TRUE(c.structureOk);
    EXPECT_EQ(c.total, 3);
    EXPECT_EQ(c.imported, 3);
    EXPECT_EQ(c.skipped, 0);
    EXPECT_EQ(c.lastId, QStringLiteral("11010119800102002X"));
    EXPECT_EQ(
        Rows(QStringLiteral("select Name from blackIdcardInfo where IdCardNo='11010119800102002X'"))[0][0].toString(),
        u("王五,六"));
    EXPECT_EQ(Rows(QStringLiteral("select blackflag from idcardinfo"))[0][0].toString(), u("是"));
    // Importing the same file again still counts 3 lines, but each number is already listed, so
    // nothing is added.
    c = import(ReadFile(path));
    EXPECT_EQ(c.total, 3);
    EXPECT_EQ(c.imported, 0);
    EXPECT_EQ(listed(), 3);
}

// A text file from elsewhere is often UTF-8: read as such with or without its byte-order mark,
// a GBK file as before; a file in neither is refused and says so.
TEST_F(Blacklist, TextFilesAreReadInGbkOrUtf8) {
    const QString lines = u("身份证号,姓名,原因\r\n110101198001020011,张三,涉嫌诈骗\r\n");
    const struct {
        const char* what;
        QByteArray bytes;
        bool ok, neither;
    } cases[] = {
        {"GBK", ToGbk(lines), true, false},
        {"UTF-8", lines.toUtf8(), true, false},
        {"UTF-8 with its mark", QByteArray("\xEF\xBB\xBF") + lines.toUtf8(), true, false},
        {"neither", ToGbk(u("身份证号,姓名\r\n")) + QByteArray("1,\x81\x7F\r\n"), false, true},
        {"a mark before GBK", QByteArray("\xEF\xBB\xBF") + ToGbk(lines), false, true},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty list, so the row check below sees only that case's entry.
        Exec(QStringLiteral("delete from blackIdcardInfo"));
        const ImportCount r = import(c.bytes);
        EXPECT_EQ(r.structureOk, c.ok) << c.what;
        EXPECT_EQ(r.neitherEncoding, c.neither) << c.what;
        if (!c.ok) continue;
        EXPECT_EQ(Rows(QStringLiteral("select Name, reason from blackIdcardInfo")),
                  (QList<QVariantList>{{u("张三"), u("涉嫌诈骗")}}))
            << c.what;
    }
}

TEST_F(Blacklist, WrongStructuresAreRefused) {
    const struct {
        const char* what;
        QByteArray bytes;
        bool ok;
        int total;
    } cases[] = {
        {"full-width comma", ToGbk(u("身份证号，姓名\r\n1,a\r\n")), false, 0},
        {"empty file", QByteArray(), false, 0},
        {"header only", ToGbk(u("身份证号,姓名\r\n")), true, 0},
        {"header with blanks, line without comma", ToGbk(u(" 身份证号,姓名 \r\nnothing\r\n110101198001020011,b\r\n")),
         true, 2},
        {"the optional columns, the end date alone", ToGbk(u("身份证号,姓名,截止日期\r\n1,a,2027-01-05\r\n")), true, 1},
        {"a column of another name", ToGbk(u("身份证号,姓名,备注\r\n1,a,b\r\n")), false, 0},
        {"a column named twice", ToGbk(u("身份证号,姓名,原因,原因\r\n1,a,b,c\r\n")), false, 0},
        {"a fifth column", ToGbk(u("身份证号,姓名,原因,截止日期,x\r\n1,a,b,c,d\r\n")), false, 0},
    };
    for (const auto& c : cases) {
        const ImportCount r = import(c.bytes);
        EXPECT_EQ(r.structureOk, c.ok) << c.what;
        EXPECT_EQ(r.total, c.total) << c.what;
    }
    // Only 110101198001020011 from the blank-header case remains. The end-date case's number "1"
    // is too short, so it is skipped.
    EXPECT_EQ(listed(), 1);
    // With two columns the name keeps its commas; with more every comma splits.
    EXPECT_EQ(SplitExchangeLine(u("1, 张,三 ")).name, u("张,三"));
    ExchangeColumns endOnly;
    // endDate is the column index of the end date. Since reason is never set, it stays empty.
    endOnly.endDate = 2;
    const ExchangeLine l = SplitExchangeLine(u("1, 张三 , 2027-01-05 "), endOnly);
    EXPECT_EQ(l.name, u("张三"));
    EXPECT_EQ(l.endDate, QStringLiteral("2027-01-05"));
    EXPECT_EQ(l.reason, QString());
}

TEST_F(Blacklist, SpreadsheetExportImportsBackAndBlankRowsCountOnce) {
    std::vector<BlackEntry> entries = {{QStringLiteral("110101198001020011"), u("张三"), {}, {}},
                                       {QString(), QString(), {}, {}},
                                       {QStringLiteral("32010119800102003x"), u("李四"), {}, {}}};
    const QString path = folder.file(QStringLiteral("out.xlsx"));
    QString why;
    ASSERT_EQ(
        ExportBlacklist([&](int r) { return entries[size_t(r)]; }, RowSpans::All(3), ExportFormat::Xlsx, path, &why), 3)
        << why.toStdString();
    BlacklistEditor editor(db);
    ImportCount c = editor.Import(path, true);
    ASSERT_TRUE(c.structureOk) << c.error.toStdString();
    EXPECT_EQ(c.total, 3);
    EXPECT_EQ(c.imported, 2);
    // The export returns 3 for the three rows, blank row included; the import counts it in total
    // and skips it.
    EXPECT_EQ(c.skipped, 1) << "the blank row offers an empty ID number once, which is skipped";
    EXPECT_EQ(c.lastId, QStringLiteral("32010119800102003x"));
    c = editor.Import(path, true);
    EXPECT_EQ(c.total, 3);
    EXPECT_EQ(c.imported, 0);
    EXPECT_EQ(listed(), 2);

    // An empty RowSpans writes no rows but still a header sheet, which imports with structureOk
    // and a total of 0.
    ASSERT_EQ(ExportBlacklist([&](int r) { return entries[size_t(r)]; }, RowSpans(), ExportFormat::Xlsx,
                              folder.file(QStringLiteral("header.xlsx")), &why),
              0);
    c = editor.Import(folder.file(QStringLiteral("header.xlsx")), true);
    EXPECT_TRUE(c.structureOk);
    EXPECT_EQ(c.total, 0) << "a sheet with the header only";

    // A file with an .xlsx name but no zip content sets unreadable rather than failing on
    // structure.
    WriteFile(folder.file(QStringLiteral("fake.xlsx")), "not a zip at all");
    c = editor.Import(folder.file(QStringLiteral("fake.xlsx")), true);
    EXPECT_TRUE(c.unreadable);
    EXPECT_FALSE(c.structureOk);
}

TEST_F(Blacklist, LegacyXlsImportsTheDisplayedTexts) {
    // A legacy workbook made by an independent writer: a number cell, a text cell, a blank row.
    const QString path = folder.file(QStringLiteral("old.xls"));
    const char* script = R"PY(
import sys, xlwt
book = xlwt.Workbook(encoding="utf-8")
sheet = book.add_sheet("Sheet1")
sheet.write(0, 0, u"身份证号"); sheet.write(0, 1, u"姓名 ")
sheet.write(1, 0, u"110101198001020011"); sheet.write(1, 1, u"张三")
sheet.write(2, 0, 12345678); sheet.write(2, 1, u"李四")
sheet.write(4, 0, u"320101198001020033"); sheet.write(4, 1, u"王五")
sheet.write(5, 0, 110101198001020022); sheet.write(5, 1, u"赵六")
sheet.write(6, 0, u"110101198001020033"); sheet.write(6, 1, 45000, xlwt.easyxf(num_format_str="YYYY-MM-DD"))
book.save(sys.argv[1])
)PY";
    QProcess p;
    // Needs /usr/bin/python3 with xlwt; without it the exit code fails the test and python's error
    // text is shown. Waits up to 30 seconds.
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), path});
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const ImportCount c = BlacklistEditor(db).Import(path, true);
    ASSERT_TRUE(c.structureOk) << c.error.toStdString();
    // Six rows counted: three imported (index rows 1, 4 and 6), two number cells too short once
    // shown as text, and the blank row.
    EXPECT_EQ(c.total, 6) << "rows 2 to the last used row, the blank one included";
    EXPECT_EQ(c.imported, 3);
    EXPECT_EQ(c.skipped, 3) << "the number cells show as 12345678 and 1.10101E+17; the blank row";
    EXPECT_EQ(c.lastId, QStringLiteral("110101198001020033"));
    EXPECT_EQ(Rows(QStringLiteral("select IdCardNo from blackIdcardInfo order by IdCardNo")),
              (QList<QVariantList>{{QStringLiteral("110101198001020011")},
                                   {QStringLiteral("110101198001020033")},
                                   {QStringLiteral("320101198001020033")}}));
    EXPECT_EQ(Rows(QStringLiteral("select Name from blackIdcardInfo where IdCardNo='110101198001020033'"))[0][0],
              QVariant(QStringLiteral("2023-03-15")))
        << "a date cell shows as a date";
}

// The same function judges both the window's input and the imported lines. Full-width digits, an
// inner blank or a final capital A all get the length message; only the empty number has its own.
TEST(BlacklistId, TheWindowsCheckServesTheImportsToo) {
    const char* const empty = "身份证号不应为空请输入！";
    const char* const length = "身份证号有效位数应为18位，请重新输入！";
    const struct {
        const char* id;
        const char* problem; // null when the number passes
    } cases[] = {{"110101198001020011", nullptr},
                 {"11010119800102001X", nullptr},
                 {"11010119800102001x", nullptr},
                 {"11010119800102001v", nullptr},
                 {"", empty},
                 {"11010119800102001", length},
                 {"1101011980010200111", length},
                 {"12345678", length},
                 {"1.10101E+17", length},
                 {"11010119800102001A", length},
                 {"11010119800102 011", length},
                 {"１１０１０１１９８００１０２００１１", length}};
    for (const auto& c : cases)
        EXPECT_EQ(BlacklistIdProblem(u(c.id)), c.problem ? u(c.problem) : QString()) << c.id;
}

TEST_F(Blacklist, ImportsSkipAndCountNumbersTheWindowWouldRefuse) {
    // Trace: 7 data lines = 2 imported (甲, and 乙 after trimming) + 3 skipped (eight digits, empty
    // number, final A) + 1 line without a comma + 1 repeated number. The last two are counted in
    // total but neither imported nor skipped.
    const ImportCount c = import(ToGbk(u("身份证号,姓名\r\n"
                                         "110101198001020011,甲\r\n"
                                         "12345678,八位\r\n"
                                         ",空号\r\n"
                                         "没有逗号\r\n"
                                         "11010119800102001A,字母\r\n"
                                         "  32010119800102003X , 乙 \r\n"
                                         "110101198001020011,重复\r\n")));
    EXPECT_TRUE(c.structureOk);
    EXPECT_EQ(c.total, 7);
    EXPECT_EQ(c.imported, 2);
    EXPECT_EQ(c.skipped, 3) << "the line without a comma is no entry, the repeated number is listed";
    // lastId is the last imported number, trimmed, not the repeated one that follows it.
    EXPECT_EQ(c.lastId, QStringLiteral("32010119800102003X"));
    EXPECT_EQ(listed(), 2);
}

// Integers of up to 11 digits show in full; longer ones switch to scientific form with six
// significant digits (123456789012 gives 1.23457E+11). Fractions keep ten significant digits
// (3.14159265358979 gives 3.141592654). This is why an 18-digit number cell cannot import.
TEST(GeneralFormat, NumbersShowAsASpreadsheetShowsThem) {
    const struct {
        double v;
        const char* shown;
    } cases[] = {{12345678, "12345678"},
                 {110101198001020011.0, "1.10101E+17"},
                 {123456789012.0, "1.23457E+11"},
                 {99999999999.0, "99999999999"},
                 {0.5, "0.5"},
                 {-3, "-3"},
                 {0, "0"},
                 {1e-10, "1E-10"},
                 {3.14159265358979, "3.141592654"}};
    for (const auto& c : cases)
        EXPECT_EQ(GeneralNumber(c.v), QLatin1String(c.shown)) << c.v;
}

} // namespace
