/*
 * Tests the read log that lists stored card reads. BuildReadLogQuery must yield a fixed statement
 * and numbered parameters for any set of filters. ReadLogResult::Load must return exactly the
 * matching reads from a real database and page through them in order, while read_days follows
 * every change to idcardwater. Further tests open a database of the earliest layout through the
 * upgrade path, check the GBK text and xlsx exports and their file permissions, and check the
 * extension given to target names. All of them work through the testsupport helpers on the
 * database that CreateDatabase makes inside a TempProgramFolder.
 */
#include "FixedPaths.h"
#include "Db.h"
#include "ProgramDatabase.h"
#include "ReadLog.h"
#include "Schema.h"
#include "Sheets.h"
#include "GbkText.h"
#include "TestSupport.h"
#include "U_Global.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QProcess>

#include <memory>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace testsupport;

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

// The statement every query starts with. Filters only append conditions after the date range bound
// to p1 and p2.
const QString kBase = QStringLiteral(
    "select a.Idcardno,a.readtime,a.serialno,b.blackflag,b.name,b.address,b.sex,b.nation_no,b.grantdept,b.born,"
    "b.UsefulLifeBegin,b.UsefulLifeEnd,b.photo,c.nation from idcardwater a,idcardinfo b,nation_mes c  where "
    "a.idcardno=b.idcardno and b.nation_no=c.nation_no and (a.readtime between :p1 and :p2)");

// One week, 1 to 7 March 2024. Each case changes only the fields it tests.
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
    // The end date is moved one day on, to 2024-03-08, so with "between" the midnight after the
    // last day is the inclusive upper bound.
    const QDate p1(2024, 3, 1), p2(2024, 3, 8);
    // Each filter has a fixed parameter number, from p3 for the ID up to p9 for the list, and
    // keeps it even when earlier filters are absent. Text values are trimmed and given a trailing
    // % for a prefix match, and blank text adds nothing. A begin one day past the end makes both
    // bounds that next day, and two days past makes both 1998-01-01.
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
             // Sex 3 with no text still adds the condition, bound to an empty string, so it
             // selects holders whose sex is empty.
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
             // With every filter set, the conditions come in parameter order, each clause with a
             // space on both sides, hence the double spaces between them. List 1 binds 否 and list
             // 2 binds 是.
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
    // Each case starts from the defaults, so its setter changes only its own filter.
    for (const Case& c : cases) {
        ReadLogFilters f = defaults();
        c.set(f);
        const BuiltQuery q = BuildReadLogQuery(f);
        EXPECT_EQ(q.sql, kBase + c.tail) << c.what;
        EXPECT_EQ(q.params, c.params) << c.what;
    }
}

// Gives each test a fresh program folder and database. folder is declared before db, so the
// connection is built after the folder exists and destroyed before it.
class ReadLogData : public ::testing::Test {
protected:
    TempProgramFolder folder;
    DbConnection db;
    void SetUp() override {
        CreateDatabase();
        // The database file lives in the program folder that the TempProgramFolder member set up.
        ASSERT_TRUE(db.open(DatabasePath(AppDir())));
    }
    // Adds a holder with fixed sex, nation code 1, birth date, address, authority and validity.
    // Only the ID, name and list flag vary.
    void holder(const QString& id, const QString& name, const QString& flag = u("否")) {
        Exec(
            QStringLiteral("insert into idcardinfo(idcardno,name,sex,nation_no,born,address,grantdept,usefulLifeBegin,"
                           "usefulLifeEnd,blackflag) values(:p1,:p2,:p3,1,'1980-01-02',:p4,:p5,'20100101','长期',:p6)"),
            {id, name, u("男"), u("北京市,海淀区"), u("北京市公安局"), flag});
    }
    // Adds one read of an ID at a given time. The serial number is left to the table.
    void read(const QString& id, const QDateTime& t) {
        Exec(QStringLiteral("insert into idcardwater(idcardno,readtime) values(:p1,:p2)"), {id, t});
    }
    /// The result of the filters (it pages from `db`, so it stays where it was loaded).
    std::unique_ptr<ReadLogResult> query(const ReadLogFilters& f) {
        // gtest's ASSERT macros can only be used in functions returning void, so a failed Load is
        // reported with EXPECT and the result is returned anyway.
        auto r = std::make_unique<ReadLogResult>();
        QString error;
        EXPECT_TRUE(r->Load(db, f, &error)) << error.toStdString();
        return r;
    }
};

TEST_F(ReadLogData, EveryFilterOnThePathTheWindowRuns) {
    // Holders: ID, name, sex, nation code, address, issuing authority, list flag.
    const struct {
        const char *id, *name, *sex;
        int nation;
        const char *address, *dept, *flag;
    } holders[] = {
        {"410101198001020011", "张三", "男", 1, "河南省郑州市", "郑州市公安局", "否"},
        {"41010219900304002X", "张三丰", "女", 2, "河南省开封市", "开封市公安局", "是"},
        {"110101198001020033", "李四", "", 1, "北京市东城区", "北京市公安局东城分局", "否"},
        {"320101198001020044", "王_五", "男", 5, "江苏省南京市", "南京市公安局", "是"},
        {"500101198001020055", "赵六", "男", 99, "重庆市", "重庆市公安局", "否"}, // no such nation
    };
    // Nation codes 1, 2, 5 and 99 cover a shared code, single ones and a code absent from
    // nation_mes. Only 李四 has an empty sex, and only 王_五 has an underscore in the name.
    for (const auto& h : holders)
        Exec(QStringLiteral("insert into idcardinfo(idcardno,name,sex,nation_no,born,address,grantdept,"
                            "usefulLifeBegin,usefulLifeEnd,blackflag) values(:p1,:p2,:p3,:p4,'19800102',:p5,:p6,"
                            "'20100101','20300101',:p7)"),
             {QLatin1String(h.id), u(h.name), u(h.sex), h.nation, u(h.address), u(h.dept), u(h.flag)});
    // Reads, named for the cases below.
    const struct {
        const char *label, *id;
        QDateTime at;
    } reads[] = {
        {"start", "410101198001020011", QDateTime(QDate(2024, 3, 1), QTime(0, 0, 0))},
        {"middle", "41010219900304002X", QDateTime(QDate(2024, 3, 5), QTime(12, 0, 0))},
        {"sixth", "110101198001020033", QDateTime(QDate(2024, 3, 6), QTime(8, 0, 0))},
        {"midnight", "320101198001020044", QDateTime(QDate(2024, 3, 8), QTime(0, 0, 0))},
        {"second after", "410101198001020011", QDateTime(QDate(2024, 3, 8), QTime(0, 0, 1))},
        {"second before", "41010219900304002X", QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59))},
        {"last", "410101198001020011", QDateTime(QDate(2024, 3, 7), QTime(23, 59, 59))},
        {"1998", "110101198001020033", QDateTime(QDate(1998, 1, 1), QTime(0, 0, 0))},
        {"no holder", "999999999999999999", QDateTime(QDate(2024, 3, 2), QTime(9, 0, 0))},
        {"no nation", "500101198001020055", QDateTime(QDate(2024, 3, 2), QTime(9, 0, 0))},
    };
    // The time text must be formatted exactly as ReadLogResult::TimeText formats readtime, or a
    // result row would not find its label.
    QMap<QString, QString> labelOf; // "ID time" -> label
    for (const auto& r : reads) {
        read(QLatin1String(r.id), r.at);
        labelOf.insert(QLatin1String(r.id) + QLatin1Char(' ') + r.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                       QLatin1String(r.label));
    }

    // Every read in the range is in the result, also one whose holder's row is gone and one whose
    // holder has a nation code the code table does not know: the operator finds every stored read.
    const QStringList inRange = {u("start"), u("middle"),    u("sixth"),    u("midnight"),
                                 u("last"),  u("no holder"), u("no nation")};
    // Expected labels per case. "second after", "second before" and "1998" fall outside the
    // default range, so they appear only when a case moves the dates.
    const struct {
        const char* what;
        std::function<void(ReadLogFilters&)> set;
        QStringList expected;
    } cases[] = {
        {"defaults: from 00:00 of the start day up to and including 00:00 after the end day", [](ReadLogFilters&) {},
         inRange},
        {"ID prefix", [](ReadLogFilters& f) { f.id = QStringLiteral("4101"); }, {u("start"), u("middle"), u("last")}},
        {"ID trimmed, letter case ignored",
         [](ReadLogFilters& f) { f.id = QStringLiteral(" 41010219900304002x "); },
         {u("middle")}},
        {"ID blanks only", [](ReadLogFilters& f) { f.id = QStringLiteral("   "); }, inRange},
        {"name prefix", [](ReadLogFilters& f) { f.name = u("张三"); }, {u("start"), u("middle"), u("last")}},
        {"name whole", [](ReadLogFilters& f) { f.name = u("张三丰"); }, {u("middle")}},
        {"name with its own wildcard", [](ReadLogFilters& f) { f.name = u("王_"); }, {u("midnight")}},
        {"address prefix", [](ReadLogFilters& f) { f.address = u("河南省"); }, {u("start"), u("middle"), u("last")}},
        {"address longer", [](ReadLogFilters& f) { f.address = u(" 河南省开封 "); }, {u("middle")}},
        {"issuing authority", [](ReadLogFilters& f) { f.dept = u("北京市公安局"); }, {u("sixth")}},
        {"sex 男",
         [](ReadLogFilters& f) {
             // Matches 张三's two reads, 王_五 and 赵六. The read with no holder row drops out as soon
             // as any holder filter is set.
             f.sex = 1;
             f.sexText = u("男");
         },
         {u("start"), u("midnight"), u("last"), u("no nation")}},
        {"sex 女",
         [](ReadLogFilters& f) {
             f.sex = 2;
             f.sexText = u("女");
         },
         {u("middle")}},
        {"the empty fourth sex entry",
         [](ReadLogFilters& f) {
             // Only 李四 has an empty sex, so the fourth entry finds the sixth read alone.
             f.sex = 3;
             f.sexText = QString();
         },
         {u("sixth")}},
        {"nation 汉", [](ReadLogFilters& f) { f.nation = 1; }, {u("start"), u("sixth"), u("last")}},
        {"nation 2", [](ReadLogFilters& f) { f.nation = 2; }, {u("middle")}},
        {"nation nobody has", [](ReadLogFilters& f) { f.nation = 56; }, {}},
        {"正常名单", [](ReadLogFilters& f) { f.list = 1; }, {u("start"), u("sixth"), u("last"), u("no nation")}},
        {"黑名单", [](ReadLogFilters& f) { f.list = 2; }, {u("middle"), u("midnight")}},
        {"one day: its midnight after is in, a second later is not",
         [](ReadLogFilters& f) { f.begin = f.end = QDate(2024, 3, 7); },
         {u("midnight"), u("last")}},
        {"one day before the range: its last second and the midnight after",
         [](ReadLogFilters& f) { f.begin = f.end = QDate(2024, 2, 29); },
         {u("second before"), u("start")}},
        {"start one day after the end: only that midnight",
         [](ReadLogFilters& f) {
             // One day past the end, so both bounds are 8 March 00:00:00 and only the midnight
             // read matches.
             f.begin = QDate(2024, 3, 8);
             f.end = QDate(2024, 3, 7);
         },
         {u("midnight")}},
        {"start two days after the end: only 1998-01-01 00:00:00",
         [](ReadLogFilters& f) {
             // Two days past the end, so both bounds become 1998-01-01 00:00:00, the time of the
             // "1998" read.
             f.begin = QDate(2024, 3, 9);
             f.end = QDate(2024, 3, 7);
         },
         {u("1998")}},
        {"all together",
         [](ReadLogFilters& f) {
             // Only 张三丰's read "middle" meets every filter, so the next case needs to change just
             // the list to find none.
             f.id = QStringLiteral("4101");
             f.name = u("张");
             f.address = u("河南");
             f.dept = u("开封");
             f.sex = 2;
             f.sexText = u("女");
             f.nation = 2;
             f.list = 2;
         },
         {u("middle")}},
        {"all together, one of them off",
         [](ReadLogFilters& f) {
             f.id = QStringLiteral("4101");
             f.name = u("张");
             f.address = u("河南");
             f.dept = u("开封");
             f.sex = 2;
             f.sexText = u("女");
             f.nation = 2;
             f.list = 1;
         },
         {}},
    };
    // Rows whose key is not in labelOf become "?", so an extra or wrongly keyed row shows up in
    // the comparison. Both lists are sorted because order is checked by the paging test instead.
    for (const auto& c : cases) {
        ReadLogFilters f = defaults();
        c.set(f);
        const auto result = query(f);
        const ReadLogResult& r = *result;
        QStringList got;
        for (int i = 0; i < r.size(); ++i)
            got << labelOf.value(r.holder(i).idcardno + QLatin1Char(' ') + ReadLogResult::TimeText(r.row(i).readtime),
                                 QStringLiteral("?"));
        got.sort();
        QStringList expected = c.expected;
        expected.sort();
        EXPECT_EQ(got, expected) << c.what;
    }
}

// 6,000 reads, more than the row cache holds: 48 holders (one of a nation the code table does
// not know, one flagged), over the days around the range, several stamped in the same second,
// some at the midnight after the end day.
class ReadLogPages : public ReadLogData {
protected:
    // Holder i, from 0 to 47, gets 4101011980 followed by i in eight digits, so holder 7 is
    // 410101198000000007. Holder 7 has nation 99 and holder 5 is flagged. Read i belongs to holder
    // (i*7)%48, which reaches all 48 holders because 7 and 48 share no factor.
    void SetUp() override {
        ReadLogData::SetUp();
        Exec(QStringLiteral(
            "insert into idcardinfo(idcardno,name,sex,nation_no,blackflag) with recursive n(i) as (select 0 union "
            "all select i+1 from n where i<47) select printf('4101011980%08d',i),printf('持证人%d',i),"
            "case i%2 when 0 then '男' else '女' end,case i when 7 then 99 else 1 end,case i when 5 then '是' "
            "else '否' end from n"));
        // Every 500th read, 12 in all, is stamped 2024-03-08 00:00:00. The rest start at
        // 2024-02-28 12:00:00 and move 200 seconds per three reads, so reads 3 to 5 share 12:03:20
        // and read 5999 lands at 2024-03-04 03:03:20.
        Exec(QStringLiteral(
            "insert into idcardwater(idcardno,readtime) with recursive n(i) as (select 0 union all select i+1 from "
            "n where i<5999) select printf('4101011980%08d',(i*7)%48),case when i%500=0 then '2024-03-08 00:00:00' "
            "else strftime('%Y-%m-%d %H:%M:%S','2024-02-28 12:00:00',printf('+%d seconds',(i/3)*200)) end from n"));
    }
    /// The serial numbers of the result as one ordered statement gives them.
    std::vector<qint64> expected(const char* condition) {
        // The left join keeps reads whose holder row is missing, and the order is time, then
        // serial number. The condition text is pasted after the date range.
        std::vector<qint64> out;
        for (const QVariantList& r :
             Rows(QStringLiteral("select a.serialno from idcardwater a left join idcardinfo b on b.idcardno=a.idcardno "
                                 "where a.readtime between '2024-03-01 00:00:00' and '2024-03-08 00:00:00' %1 order "
                                 "by a.readtime,a.serialno")
                      .arg(QString::fromUtf8(condition))))
            out.push_back(r[0].toLongLong());
        return out;
    }
};

TEST_F(ReadLogPages, PagesGiveTheOrderedResultFromAnyPositionAndFindHolders) {
    const struct {
        const char* what;
        std::function<void(ReadLogFilters&)> set;
        const char* condition;
    } cases[] = {
        {"the date range alone: counted by days", [](ReadLogFilters&) {}, ""},
        {"a filter: the matching serial numbers", [](ReadLogFilters& f) { f.name = u("持证人1"); },
         "and b.name like '持证人1%'"},
    };
    for (const auto& c : cases) {
        ReadLogFilters f = defaults();
        c.set(f);
        const std::vector<qint64> want = expected(c.condition);
        // More than two pages' worth of rows, so the result crosses at least two page bounds.
        ASSERT_GT(want.size(), size_t(PageCache<ReadLogRow>::kPageRows * 2)) << c.what;
        const auto result = query(f);
        const ReadLogResult& r = *result;
        ASSERT_EQ(r.size(), int(want.size())) << c.what;
        // Load gets the size without fetching any row.
        EXPECT_EQ(r.fetches(), 0) << c.what << ": counting reads no row";
        // Jumps first, backwards and across page bounds, then every row in order.
        const int n = r.size();
        // Jumps to the end, back to the start, to the middle, to neighbouring indices and to rows
        // near the end, all before a full pass in order.
        for (int i : {n - 1, 0, n / 2, 255, 256, n - 257, 1, n - 2})
            EXPECT_EQ(r.row(i).serialno, want[size_t(i)]) << c.what << " at " << i;
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(r.row(i).serialno, want[size_t(i)]) << c.what << " at " << i;
        EXPECT_TRUE(r.error().isEmpty()) << r.error().toStdString();
        // Fewer fetches than one per hundred rows shows that rows came a page at a time.
        EXPECT_LT(r.fetches(), n / 100) << c.what << ": a page at a time";
        // A holder's first row, in any letter case; a number without reads has none.
        QHash<qint64, QString> idOf;
        // Maps each serial number to its ID, so the first expected row of a holder can be found in
        // want.
        for (const QVariantList& row : Rows(QStringLiteral("select serialno,idcardno from idcardwater")))
            idOf.insert(row[0].toLongLong(), row[1].toString());
        for (const char* id : {"410101198000000007", "410101198000000011", "410101198000000047"}) {
            const auto first = std::find_if(want.begin(), want.end(),
                                            [&](qint64 serial) { return idOf.value(serial) == QLatin1String(id); });
            QString error;
            // FirstRowOf must give the index of the holder's first row in the ordered result, or
            // -1 for an ID with no reads, and leave error empty.
            EXPECT_EQ(r.FirstRowOf(QLatin1String(id), &error), first == want.end() ? -1 : int(first - want.begin()))
                << c.what << " " << id;
            EXPECT_TRUE(error.isEmpty());
        }
        EXPECT_EQ(r.FirstRowOf(QStringLiteral("999999999999999999"), nullptr), -1);
    }
    const auto result = query(defaults());
    const ReadLogResult& r = *result;
    // Holder 7's nation code 99 is not in the code table, and the result shows its nation as
    // empty.
    EXPECT_EQ(r.holder(r.FirstRowOf(QStringLiteral("410101198000000007"), nullptr)).nation, QString())
        << "a nation the table does not know shows empty";
}

TEST_F(ReadLogPages, TheDaysKeepCountOfEveryChangeToTheReads) {
    // The stored per-day counts, compared with the same counts taken from the reads themselves,
    // where the day is the first ten characters of readtime.
    auto days = [] { return Rows(QStringLiteral("select day,reads from read_days where reads>0 order by day")); };
    auto counted = [] {
        return Rows(QStringLiteral("select substr(readtime,1,10),count(*) from idcardwater group by 1 order by 1"));
    };
    EXPECT_EQ(days(), counted());
    // Deletes, moves and inserts reads, including one with no time, and each change must reach
    // read_days.
    Exec(QStringLiteral("delete from idcardwater where serialno%3=0"));
    Exec(QStringLiteral("update idcardwater set readtime='2024-03-20 10:00:00' where serialno%5=1"));
    Exec(QStringLiteral("insert into idcardwater(idcardno,readtime) values('1',NULL)"));
    EXPECT_EQ(Rows(QStringLiteral("select reads from read_days where day=''"))[0][0].toInt(), 1)
        << "a read without a time counts under the empty day";
    Exec(QStringLiteral("delete from idcardwater where readtime is null"));
    EXPECT_EQ(days(), counted());
    // A result counted before another connection deleted reads tells so instead of wrong rows.
    const auto result = query(defaults());
    const ReadLogResult& r = *result;
    Exec(QStringLiteral("delete from idcardwater"));
    // After every read is deleted under a loaded result, the last row comes back with serial
    // number 0 and error() is set.
    EXPECT_EQ(r.row(r.size() - 1).serialno, 0);
    EXPECT_FALSE(r.error().isEmpty());
}

TEST(ReadLogUpgrade, AFileOfTheEarliestVersionsGetsItsDayCountsAndTheListIndexThePagesName) {
    TempProgramFolder folder;
    CreateDatabase();
    Exec(QStringLiteral("insert into idcardinfo(idcardno,name,nation_no) values('1','甲',1)"));
    // Two reads on different days at hours 10 and 11, which the summaries below must reflect.
    for (const char* at : {"2024-03-05 10:00:00", "2024-03-06 11:00:00"})
        Exec(QStringLiteral("insert into idcardwater(idcardno,readtime) values('1',:p1)"), {QLatin1String(at)});
    // As the earliest versions left it: no day counts, no list index, numbered 1.
    MakeEarliestVersion();
    DbConnection db;
    QString error;
    // Opening with SchemaUse::Upgrade must fill in read_days before Load can count by day.
    ASSERT_TRUE(OpenProgramDatabase(db, DatabasePath(AppDir()), SchemaUse::Upgrade, &error)) << error.toStdString();
    ReadLogResult r;
    ASSERT_TRUE(r.Load(db, defaults(), &error)) << error.toStdString();
    ASSERT_EQ(r.size(), 2) << "counted from the days the upgrade filled in";
    EXPECT_EQ(r.row(1).holder.name, u("甲"));
    // This read has no alerts recorded.
    EXPECT_EQ(r.row(1).alerts, 0);
    EXPECT_TRUE(r.error().isEmpty()) << r.error().toStdString();
    // The alert options came with every check off, the blacklist with its two new columns.
    EXPECT_EQ(Rows(QStringLiteral("select check_number+check_validity+check_minor+need_ack+sound,minor_age from "
                                  "alert_settings")),
              (QList<QVariantList>{{0, 18}}));
    EXPECT_EQ(Rows(QStringLiteral("select count(reason)+count(endDate) from blackIdcardInfo"))[0][0], 0);
    // The statistics' summaries were made from the reads there were.
    EXPECT_EQ(Rows(QStringLiteral("select day,holder,reads from day_holders order by day")),
              (QList<QVariantList>{{20240305, QStringLiteral("1"), 1}, {20240306, QStringLiteral("1"), 1}}));
    EXPECT_EQ(Rows(QStringLiteral("select hour,reads from read_hours order by day")),
              (QList<QVariantList>{{10, 1}, {11, 1}}));
}

// Text exports write GBK lines with CRLF endings, header first. Reads writes each read, giving 3
// lines, and Cards writes each holder once, giving 1. The return value is that count.
TEST_F(ReadLogData, ExportsWriteGbkLinesWithTheirHeaders) {
    holder(QStringLiteral("11010119800102001x"), u("张三"));
    for (int i = 0; i < 3; ++i)
        read(QStringLiteral("11010119800102001x"), QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9 + i)));
    const auto result = query(defaults());
    const ReadLogResult& r = *result;
    ASSERT_EQ(r.size(), 3);
    const RowSpans all = RowSpans::All(3);
    const QString reads = folder.file(QStringLiteral("reads.txt"));
    QString why;
    EXPECT_EQ(ExportReadLog(r, all, ExportKind::Reads, ExportFormat::Text, reads, &why), 3);
    EXPECT_EQ(ReadFile(reads), ToGbk(u("身份证号,姓名,刷卡时间,黑名单\r\n"
                                       "11010119800102001x,张三,2024-03-05 14:07:09,否\r\n"
                                       "11010119800102001x,张三,2024-03-05 14:07:10,否\r\n"
                                       "11010119800102001x,张三,2024-03-05 14:07:11,否\r\n")));
    const QString cards = folder.file(QStringLiteral("cards.txt"));
    EXPECT_EQ(ExportReadLog(r, all, ExportKind::Cards, ExportFormat::Text, cards, &why), 1);
    // Birth date, address and authority appear as stored, and the validity is the begin and end
    // joined by "--".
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
    const auto result = query(defaults());
    const ReadLogResult& r = *result;
    QString why;
    const QString reads = folder.file(QStringLiteral("reads.xlsx"));
    const QString cards = folder.file(QStringLiteral("cards.xlsx"));
    ASSERT_EQ(ExportReadLog(r, RowSpans::All(3), ExportKind::Reads, ExportFormat::Xlsx, reads, &why), 3)
        << why.toStdString();
    ASSERT_EQ(ExportReadLog(r, RowSpans::All(3), ExportKind::Cards, ExportFormat::Xlsx, cards, &why), 2);
    // Prints seven lines per workbook: the row count, the header, the first data row, the header
    // cell's bold and alignment, the first data cell's number format, the set of value types and
    // the column widths.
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
    // Needs /usr/bin/python3 with openpyxl, and waits up to 30 seconds for it.
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), reads, cards});
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Seven lines for each of the two files.
    ASSERT_EQ(lines.size(), 14) << out.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("ROWS 4"));
    EXPECT_EQ(lines[1], u("HEADER 身份证号|姓名|刷卡时间|黑名单"));
    EXPECT_EQ(lines[2], u("FIRST 110101198001020011|张三|2024-03-05 14:07:09|否"));
    EXPECT_EQ(lines[3], QStringLiteral("BOLD True CENTER center"));
    // "@" is the text number format, and every value read back is a string, so IDs and times are
    // stored as text, not numbers.
    EXPECT_EQ(lines[4], QStringLiteral("FORMAT @"));
    EXPECT_EQ(lines[5], QStringLiteral("TYPES {'str'}"));
    // The first column is 24 wide, and some later column is 8.
    EXPECT_TRUE(lines[6].startsWith(QStringLiteral("WIDTHS 24"))) << lines[6].toStdString();
    EXPECT_TRUE(lines[6].contains(QStringLiteral("|8"))) << lines[6].toStdString();
    // The cards sheet has a header and one row for each of the two holders.
    EXPECT_EQ(lines[7], QStringLiteral("ROWS 3"));
    EXPECT_EQ(lines[8], u("HEADER 身份证号|姓名|性别|民族|出生日期|住址|签证机关|有效期限"));
}

// A long text export is encoded a block of lines at a time: the file must be the lines' own bytes,
// each whole, across every block's end, with a character GBK lacks and the progress in order.
TEST(ReadLogExport, ALongTextExportIsItsLinesBytesAcrossEveryBlock) {
    TempProgramFolder folder;
    const QString path = folder.file(QStringLiteral("long.txt"));
    const int rows = 60000; // about 2.5 MB of text, several blocks
    // Row i builds its ID from i in eight digits, and every seventh row, where i%7 is 0, gets a
    // name with a character GBK lacks. The time is 20240305140709 plus i%50, so i=49 gives
    // 2024-03-05 14:07:58.
    const auto row = [](int i) {
        return QStringList{QStringLiteral("1101011980%1").arg(i, 8, 10, QLatin1Char('0')),
                           i % 7 ? u("张三丰") : u("李\U00020000"), ReadLogResult::TimeText(20240305140709LL + i % 50),
                           i % 2 ? u("是") : u("否")};
    };
    // The expected bytes are built line by line with ToGbk, so whatever ToGbk makes of the missing
    // character must also come out of the blockwise writer.
    QByteArray expected = ToGbk(u("身份证号,姓名,刷卡时间,黑名单")) + "\r\n";
    for (int i = 0; i < rows; ++i)
        expected += ToGbk(row(i).join(QLatin1Char(','))) + "\r\n";
    std::vector<int> progress;
    QString why;
    // The progress callback records each reported count and returns true every time.
    ASSERT_TRUE(WriteGbkText(path, {u("身份证号"), u("姓名"), u("刷卡时间"), u("黑名单")}, rows, row, &why,
                             [&](int done) {
                                 progress.push_back(done);
                                 return true;
                             }))
        << why.toStdString();
    EXPECT_EQ(ReadFile(path), expected);
    // At least three reports in rising order, with the last one equal to the row count.
    ASSERT_GE(progress.size(), 3u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), rows);
    // TimeText reads a number of the form yyyyMMddHHmmss.
    EXPECT_EQ(ReadLogResult::TimeText(20240305140709LL), QStringLiteral("2024-03-05 14:07:09"));
    EXPECT_EQ(ReadLogResult::TimeText(19991231235959LL), QStringLiteral("1999-12-31 23:59:59"));
}

// An export holds personal data: it is its owner's only, also when it replaces a file that others
// could read (the new file would take its permissions), and so is a file made afresh.
TEST(ReadLogExport, AnExportIsItsOwnersOnly) {
    TempProgramFolder folder;
    // A umask of 022 would give a newly made file mode 0644. The old mask is saved here and
    // restored at the end.
    const mode_t was = ::umask(022);
    const SheetRow row = [](int) { return QStringList{QStringLiteral("110101198001010011"), u("张三")}; };
    for (const char* name : {"old.txt", "old.xlsx", "new.txt", "new.xlsx"}) {
        const QString path = folder.file(QLatin1String(name));
        // The old files are created first with mode 0644, so the export must narrow the mode of a
        // file it replaces.
        if (QLatin1String(name).startsWith(QLatin1String("old"))) {
            ASSERT_TRUE(WriteFile(path, "x"));
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
        }
        // KeepNewFilesPrivate is called before each new file is written.
        if (QLatin1String(name).startsWith(QLatin1String("new"))) KeepNewFilesPrivate();
        QString why;
        ASSERT_TRUE(path.endsWith(QLatin1String(".txt")) ? WriteGbkText(path, {u("身份证号"), u("姓名")}, 1, row, &why)
                                                          : WriteXlsx(path, {u("身份证号"), u("姓名")}, {20, 10}, 1, row, &why))
            << why.toStdString();
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        // Only the owner's read and write bits may remain.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    ::umask(was);
}

TEST(ReadLogExport, TargetNamesGetTheirExtension) {
    const struct {
        const char *name, *ext, *out;
    } cases[] = {{"/o/list.TXT", ".txt", "/o/list.txt"}, {"/o/list", ".txt", "/o/list.txt"},
                 {"/o/a.b", ".txt", "/o/a.txt"},         {"/o/report.xls", ".xlsx", "/o/report.xlsx"},
                 {"/o/r.xlsx", ".xlsx", "/o/r.xlsx"},    {"/o.d/r", ".txt", "/o.d/r.txt"}};
    // ForceExtension replaces the last suffix of the file name, ignoring letter case, or appends
    // the extension when there is none. A dot in a directory name is not a suffix, and .xls
    // becomes .xlsx.
    for (const auto& c : cases)
        EXPECT_EQ(ForceExtension(QLatin1String(c.name), QLatin1String(c.ext)), QLatin1String(c.out)) << c.name;
}

} // namespace
