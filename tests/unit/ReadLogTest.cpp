#include "Db.h"
#include "ReadLog.h"
#include "Schema.h"
#include "TestSupport.h"
#include "U_Global.h"

#include <QDateTime>
#include <QProcess>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

const QString kBase = QStringLiteral(
    "select a.Idcardno,a.readtime,a.serialno,b.blackflag,b.name,b.address,b.sex,b.nation_no,b.grantdept,b.born,"
    "b.UsefulLifeBegin,b.UsefulLifeEnd,b.photo,c.nation from idcardwater a,idcardinfo b,nation_mes c  where "
    "a.idcardno=b.idcardno and b.nation_no=c.nation_no and (a.readtime between :p1 and :p2)");

ReadLogFilters defaults() {
    ReadLogFilters f;
    f.begin = QDate(2024, 3, 1);
    f.end = QDate(2024, 3, 7);
    return f;
}

TEST(ReadLogQuery, StatementAndParametersFollowTheFilters) {
    struct Case {
        const char* what;
        std::function<void(ReadLogFilters&)> set;
        QString tail;
        QVariantList params;
    };
    const QDate p1(2024, 3, 1), p2(2024, 3, 8);
    const Case cases[] = {
        {"defaults", [](ReadLogFilters&) {}, QString(), {p1, p2}},
        {"start one day after the end", [](ReadLogFilters& f) { f.begin = QDate(2024, 3, 8); }, QString(), {p2, p2}},
        {"start two days after the end",
         [](ReadLogFilters& f) { f.begin = QDate(2024, 3, 9); },
         QString(),
         {QDate(1998, 1, 1), QDate(1998, 1, 1)}},
        {"ID prefix",
         [](ReadLogFilters& f) { f.id = QStringLiteral(" 4101 "); },
         QStringLiteral(" and a.idcardno like :p3 "),
         {p1, p2, QStringLiteral("4101%")}},
        {"blanks only",
         [](ReadLogFilters& f) {
             f.name = QStringLiteral("   ");
             f.dept = QStringLiteral(" ");
         },
         QString(),
         {p1, p2}},
        {"ID and name",
         [](ReadLogFilters& f) {
             f.id = QStringLiteral("4101");
             f.name = u("张");
         },
         QStringLiteral(" and a.idcardno like :p3  and b.name like :p4 "),
         {p1, p2, QStringLiteral("4101%"), u("张%")}},
        {"empty sex entry",
         [](ReadLogFilters& f) {
             f.sex = 3;
             f.sexText = QString();
         },
         QStringLiteral(" and b.sex=:p7 "),
         {p1, p2, QString()}},
        {"nation 汉", [](ReadLogFilters& f) { f.nation = 1; }, QStringLiteral(" and b.nation_no=:p8 "), {p1, p2, 1}},
        {"blacklist",
         [](ReadLogFilters& f) { f.list = 2; },
         QStringLiteral(" and b.blackflag=:p9 "),
         {p1, p2, u("是")}},
        {"normal list",
         [](ReadLogFilters& f) { f.list = 1; },
         QStringLiteral(" and b.blackflag=:p9 "),
         {p1, p2, u("否")}},
        {"all in order",
         [](ReadLogFilters& f) {
             f.id = QStringLiteral("1");
             f.name = QStringLiteral("2");
             f.address = QStringLiteral("3");
             f.dept = QStringLiteral("4");
             f.sex = 1;
             f.sexText = u("男");
             f.nation = 56;
             f.list = 1;
         },
         QStringLiteral(" and a.idcardno like :p3  and b.name like :p4  and b.address like :p5  and b.grantdept like "
                        ":p6  and b.sex=:p7  and b.nation_no=:p8  and b.blackflag=:p9 "),
         {p1, p2, QStringLiteral("1%"), QStringLiteral("2%"), QStringLiteral("3%"), QStringLiteral("4%"), u("男"), 56,
          u("否")}},
    };
    for (const Case& c : cases) {
        ReadLogFilters f = defaults();
        c.set(f);
        const BuiltQuery q = BuildReadLogQuery(f);
        EXPECT_EQ(q.sql, kBase + c.tail) << c.what;
        EXPECT_EQ(q.params, c.params) << c.what;
    }
}

class ReadLogData : public ::testing::Test {
protected:
    TempProgramFolder folder;
    DbConnection db;
    void SetUp() override {
        CreateDatabase();
        ASSERT_TRUE(db.open(DatabasePath(AppDir()), QString::fromLatin1(kDatabaseKey)));
    }
    void holder(const QString& id, const QString& name, const QString& flag = u("否")) {
        Exec(
            QStringLiteral("insert into idcardinfo(idcardno,name,sex,nation_no,born,address,grantdept,usefulLifeBegin,"
                           "usefulLifeEnd,blackflag) values(:p1,:p2,:p3,1,'1980-01-02',:p4,:p5,'20100101','长期',:p6)"),
            {id, name, u("男"), u("北京市,海淀区"), u("北京市公安局"), flag});
    }
    void read(const QString& id, const QDateTime& t) {
        Exec(QStringLiteral("insert into idcardwater(idcardno,readtime) values(:p1,:p2)"), {id, t});
    }
    ReadLogResult query(const ReadLogFilters& f) {
        ReadLogResult r;
        QString error;
        EXPECT_TRUE(r.Load(db, f, &error)) << error.toStdString();
        return r;
    }
};

TEST_F(ReadLogData, RangeEndsAtMidnightAfterTheEndDate) {
    holder(QStringLiteral("1"), u("甲"));
    read(QStringLiteral("1"), QDateTime(QDate(2024, 3, 1), QTime(0, 0, 0)));
    read(QStringLiteral("1"), QDateTime(QDate(2024, 3, 8), QTime(0, 0, 0)));
    read(QStringLiteral("1"), QDateTime(QDate(2024, 3, 8), QTime(0, 0, 1)));
    read(QStringLiteral("1"), QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59)));
    const ReadLogResult r = query(defaults());
    ASSERT_EQ(r.size(), 2);
    EXPECT_EQ(ReadLogResult::TimeText(r.row(0).readtime), QStringLiteral("2024-03-01 00:00:00"));
    EXPECT_EQ(ReadLogResult::TimeText(r.row(1).readtime), QStringLiteral("2024-03-08 00:00:00"));
    EXPECT_EQ(r.holderCount(), 1) << "reads of one holder share the holder";
}

TEST_F(ReadLogData, ExportsWriteGbkLinesWithTheirHeaders) {
    holder(QStringLiteral("11010119800102001x"), u("张三"));
    for (int i = 0; i < 3; ++i)
        read(QStringLiteral("11010119800102001x"), QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9 + i)));
    const ReadLogResult r = query(defaults());
    ASSERT_EQ(r.size(), 3);
    const std::vector<int> all = {0, 1, 2};
    const QString reads = folder.file(QStringLiteral("reads.txt"));
    QString why;
    EXPECT_EQ(ExportReadLog(r, all, ExportKind::Reads, ExportFormat::Text, reads, &why), 3);
    EXPECT_EQ(ReadFile(reads), ToGbk(u("身份证号,姓名,刷卡时间,黑名单\r\n"
                                       "11010119800102001x,张三,2024-03-05 14:07:09,否\r\n"
                                       "11010119800102001x,张三,2024-03-05 14:07:10,否\r\n"
                                       "11010119800102001x,张三,2024-03-05 14:07:11,否\r\n")));
    const QString cards = folder.file(QStringLiteral("cards.txt"));
    EXPECT_EQ(ExportReadLog(r, all, ExportKind::Cards, ExportFormat::Text, cards, &why), 1);
    EXPECT_EQ(ReadFile(cards), ToGbk(u("身份证号,姓名,性别,民族,出生日期,住址,签发机关,有效期限\r\n"
                                       "11010119800102001x,张三,男,汉,1980-01-02,北京市,海淀区,北京市公安局,"
                                       "20100101--长期\r\n")));
}

TEST_F(ReadLogData, SpreadsheetsReadBackWithAnIndependentReader) {
    holder(QStringLiteral("110101198001020011"), u("张三"));
    holder(QStringLiteral("110101198001020022"), u("李四"), u("是"));
    read(QStringLiteral("110101198001020011"), QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    read(QStringLiteral("110101198001020022"), QDateTime(QDate(2024, 3, 6), QTime(8, 0, 0)));
    read(QStringLiteral("110101198001020011"), QDateTime(QDate(2024, 3, 7), QTime(9, 0, 0)));
    const ReadLogResult r = query(defaults());
    QString why;
    const QString reads = folder.file(QStringLiteral("reads.xlsx"));
    const QString cards = folder.file(QStringLiteral("cards.xlsx"));
    ASSERT_EQ(ExportReadLog(r, {0, 1, 2}, ExportKind::Reads, ExportFormat::Xlsx, reads, &why), 3) << why.toStdString();
    ASSERT_EQ(ExportReadLog(r, {0, 1, 2}, ExportKind::Cards, ExportFormat::Xlsx, cards, &why), 2);
    const char* script = R"PY(
import sys, openpyxl
for path in sys.argv[1:]:
    ws = openpyxl.load_workbook(path).active
    rows = [[c.value for c in row] for row in ws.iter_rows()]
    print("ROWS", len(rows))
    print("HEADER", "|".join(str(v) for v in rows[0]))
    print("FIRST", "|".join(str(v) for v in rows[1]))
    print("BOLD", ws.cell(1, 1).font.b, "CENTER", ws.cell(1, 1).alignment.horizontal)
    print("FORMAT", ws.cell(2, 1).number_format)
    print("TYPES", set(type(c.value).__name__ for row in ws.iter_rows(min_row=2) for c in row if c.value is not None))
    print("WIDTHS", "|".join("%g" % ws.column_dimensions[chr(65 + i)].width for i in range(ws.max_column)))
)PY";
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), reads, cards});
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 14) << out.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("ROWS 4"));
    EXPECT_EQ(lines[1], u("HEADER 身份证号|姓名|刷卡时间|黑名单"));
    EXPECT_EQ(lines[2], u("FIRST 110101198001020011|张三|2024-03-05 14:07:09|否"));
    EXPECT_EQ(lines[3], QStringLiteral("BOLD True CENTER center"));
    EXPECT_EQ(lines[4], QStringLiteral("FORMAT @"));
    EXPECT_EQ(lines[5], QStringLiteral("TYPES {'str'}"));
    EXPECT_TRUE(lines[6].startsWith(QStringLiteral("WIDTHS 24"))) << lines[6].toStdString();
    EXPECT_TRUE(lines[6].contains(QStringLiteral("|8"))) << lines[6].toStdString();
    EXPECT_EQ(lines[7], QStringLiteral("ROWS 3"));
    EXPECT_EQ(lines[8], u("HEADER 身份证号|姓名|性别|民族|出生日期|住址|签证机关|有效期限"));
}

TEST(ReadLogExport, TargetNamesGetTheirExtension) {
    const struct {
        const char *name, *ext, *out;
    } cases[] = {{"/o/list.TXT", ".txt", "/o/list.txt"}, {"/o/list", ".txt", "/o/list.txt"},
                 {"/o/a.b", ".txt", "/o/a.txt"},         {"/o/report.xls", ".xlsx", "/o/report.xlsx"},
                 {"/o/r.xlsx", ".xlsx", "/o/r.xlsx"},    {"/o.d/r", ".txt", "/o.d/r.txt"}};
    for (const auto& c : cases)
        EXPECT_EQ(ForceExtension(QLatin1String(c.name), QLatin1String(c.ext)), QLatin1String(c.out)) << c.name;
}

} // namespace
