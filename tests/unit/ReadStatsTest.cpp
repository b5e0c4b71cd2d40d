/*
 * Checks LoadReadStats and ProvinceName against a small log of card reads written straight into a
 * fresh database. The fixture creates the schema and inserts holder rows and reads. It ties each
 * alert value to its read through the newest serial number, and only then opens the DataModule.
 * The loader and the direct SQL counts both use that DataModule's con1. Each test loads a date
 * range and compares totals, per-group rows, hourly averages and holder breakdowns with hand
 * counts or with SQL over idcardwater; one also compares the stored summary tables with a rebuild
 * after every change, and one stops a long count through its progress callback.
 */
#include "ReadStats.h"
#include "Schema.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace testsupport;

namespace {

// Source literals are UTF-8; this turns them into QString so Chinese names compare equal to the
// loader's strings.
QString u(const char* s) {
    return QString::fromUtf8(s);
}


// A generated log: holders of known, unknown and no province, with an "X" typed in either case,
// one without a holder row; reads at the edges of days and of the range, days without reads,
// alerts of each kind. Every view is checked against a count made directly in the database.
class Stats : public ::testing::Test {
protected:
    TempProgramFolder folder;
    // Created at the end of SetUp, after every row is written; all queries of the tests go through
    // its con1.
    std::unique_ptr<DataModule> dm;
    /// A count made directly on the program's connection.
    qint64 count(const QString& sql) {
        DbQuery q(dm->con1);
        q.setSql(sql);
        EXPECT_TRUE(q.open()) << q.lastError().toStdString();
        // Returns -1 when the query yields no row, a value no count takes, so an empty result
        // fails the comparison instead of matching zero.
        return q.rowCount() ? q.value(0, 0).toLongLong() : -1;
    }
    void SetUp() override {
        CreateDatabase();
        // The holder 310101198501011236 reads but has no row here, so its reads give the unknown
        // sex, age and nation counts.
        const struct {
            const char* id;
            const char* sex;
            int nation;
            const char* born;
        } holders[] = {{"11010119900307001X", "男", 1, "1990-03-07"},  // 北京市, 30–44
                       {"440301201001011234", "女", 1, "2010-01-01"},  // 广东省, under 18
                       {"990101196001011235", "男", 2, "1960-01-01"},  // no province, 60 and over
                       {"320101197501011237", "女", 3, "1975-01-01"}}; // 江苏省, 45–59
        for (const auto& h : holders)
            Exec(QStringLiteral("insert into idcardinfo(idcardno,name,sex,nation_no,born) values(:p1,'某',:p2,:p3,:p4)"),
                 {u(h.id), u(h.sex), h.nation, u(h.born)});
        // Times sit on the edges: one second before 1 November and the first second of 1 December
        // fall outside a November range, while 23:59:59 on the 3rd and 00:00:00 on the 4th land on
        // different days.
        const struct {
            const char* id;
            const char* at;
            int alerts;
        } reads[] = {{"11010119900307001X", "2026-10-31 23:59:59", 1}, // before the range
                     {"11010119900307001x", "2026-11-03 23:59:59", 1}, // the same holder, small x
                     {"11010119900307001X", "2026-11-04 00:00:00", 0},
                     {"440301201001011234", "2026-11-04 00:00:00", 8},
                     {"440301201001011234", "2026-11-04 12:30:00", 9},
                     {"990101196001011235", "2026-11-17 08:00:00", 2},
                     {"310101198501011236", "2026-11-17 08:59:59", 0}, // no holder row
                     {"320101197501011237", "2026-11-30 23:59:59", 4},
                     {"320101197501011237", "2026-12-01 00:00:00", 4}}; // after the range
        for (const auto& r : reads) {
            Exec(QStringLiteral("insert into idcardwater(idcardno,readtime) values(:p1,:p2)"), {u(r.id), u(r.at)});
            // An alert row is written only for a nonzero value; max(serialno) picks the read just
            // inserted, which holds while serial numbers rise with each insert.
            if (r.alerts)
                Exec(QStringLiteral("insert into read_alerts(serialno,alerts) select max(serialno),:p1 from idcardwater"),
                     {r.alerts});
        }
        dm = std::make_unique<DataModule>();
    }
    // A failed load fails the test but still returns the default ReadStats, so the later checks
    // report what is missing.
    ReadStats load(const QDate& b, const QDate& e) {
        ReadStats s;
        QString error;
        EXPECT_TRUE(LoadReadStats(dm->con1, b, e, &s, &error)) << error.toStdString();
        return s;
    }
};

TEST_F(Stats, EveryViewAgreesWithDirectCounts) {
    const ReadStats s = load(QDate(2026, 11, 1), QDate(2026, 11, 30));
    // A 30-day range is grouped by day, one group per calendar day; 26 of the 30 groups have no
    // reads.
    ASSERT_EQ(s.bucket, StatsBucket::Day);
    ASSERT_EQ(s.groups.size(), 30u) << "the days without reads too";
    const QString inNovember = QStringLiteral(" from idcardwater where readtime>='2026-11-01' and readtime<'2026-12-01'");
    // Seven reads fall in range: the 3rd, three on the 4th, two on the 17th and one on the 30th;
    // the 31 October and 1 December reads are outside.
    EXPECT_EQ(s.reads, count(QStringLiteral("select count(*)") + inNovember));
    EXPECT_EQ(s.reads, 7);
    for (size_t i = 0; i < s.groups.size(); ++i) {
        const QString day = s.groups[i].first.toString(QStringLiteral("yyyy-MM-dd"));
        // substr(readtime,1,10) cuts the yyyy-MM-dd date, so each direct count uses the same day
        // boundary the groups must.
        const QString where = QStringLiteral(" from idcardwater where substr(readtime,1,10)='%1'").arg(day);
        EXPECT_EQ(s.groups[i].reads, count(QStringLiteral("select count(*)") + where)) << day.toStdString();
        // upper() folds the small x, so both spellings of one holder count once.
        EXPECT_EQ(s.groups[i].holders, count(QStringLiteral("select count(distinct upper(idcardno))") + where))
            << day.toStdString();
        // Alert kind k is bit 1<<k of the stored value; a read counts once for every bit it has
        // set.
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(s.groups[i].alerts[size_t(k)],
                      count(QStringLiteral("select count(*) from read_alerts a join idcardwater w using(serialno) where "
                                           "substr(w.readtime,1,10)='%1' and a.alerts&%2<>0")
                                .arg(day)
                                .arg(1 << k)))
                << day.toStdString() << " kind " << k;
    }
    EXPECT_EQ(s.groups[2].reads, 1) << "23:59:59 is the 3rd";
    EXPECT_EQ(s.groups[3].reads, 3) << "00:00:00 is the 4th";
    EXPECT_EQ(s.groups[3].holders, 2);
    // Alerts on the 4th are 0, 8 and 9: bit 0 is set only in 9 and bit 3 in both 8 and 9, giving
    // {1,0,0,2}.
    EXPECT_EQ(s.groups[3].alerts, (std::array<qint64, 4>{1, 0, 0, 2}));
    // Day labels drop the year: group 3 is 4 November.
    EXPECT_EQ(s.label(3), QStringLiteral("11-04"));
    // Hours, averaged over the 30 days.
    EXPECT_DOUBLE_EQ(s.hourly[23], 2 / 30.0);
    // Hour 23 has the 23:59:59 reads of the 3rd and 30th, hour 0 the two at midnight on the 4th,
    // hour 8 both 08:00:00 and 08:59:59 on the 17th; each sum is divided by all 30 days, not by
    // the days with reads.
    EXPECT_DOUBLE_EQ(s.hourly[0], 2 / 30.0);
    EXPECT_DOUBLE_EQ(s.hourly[8], 2 / 30.0);
    EXPECT_DOUBLE_EQ(s.hourly[12], 1 / 30.0);
    // Holders, each once whatever the case of its "X".
    EXPECT_EQ(s.holders, count(QStringLiteral("select count(distinct upper(idcardno))") + inNovember));
    // Five holders: the two spellings of one number count once, and the holder without a row still
    // counts.
    EXPECT_EQ(s.holders, 5);
    // Each province appears once, so the expected order is that of the names' code points; 上海市
    // belongs to the holder without a row, so the province comes from the number itself.
    const std::vector<std::pair<QString, qint64>> provinces = {
        {u("上海市"), 1}, {u("北京市"), 1}, {u("广东省"), 1}, {u("未知地区"), 1}, {u("江苏省"), 1}};
    EXPECT_EQ(s.provinces, provinces);
    // Index 0 counts 男, 1 counts 女 and 2 the holder without a row, as the expectation after the
    // changes in the next test confirms.
    EXPECT_EQ(s.sexes, (std::array<qint64, 3>{2, 2, 1}));
    // Under 18, 30–44, 45–59 and 60 and over sit at indices 0, 2, 3 and 4; index 5 is the holder
    // without a row.
    EXPECT_EQ(s.ages, (std::array<qint64, 6>{1, 0, 1, 1, 1, 1}));
    // Larger counts come first, since 汉 with 2 leads 回, whose code point is lower; the holder
    // without a row gives 未知.
    const std::vector<std::pair<QString, qint64>> nations = {{u("汉"), 2}, {u("回"), 1}, {u("未知"), 1}, {u("蒙古"), 1}};
    EXPECT_EQ(s.nations, nations);
}

TEST_F(Stats, LongRangesGoByWeekOrMonthAndAnEmptyRangeIsEmpty) {
    const ReadStats weeks = load(QDate(2026, 9, 1), QDate(2026, 11, 30));
    ASSERT_EQ(weeks.bucket, StatsBucket::Week);
    // Groups cover whole weeks from Monday, so the first starts on 31 August, before the range
    // begins.
    EXPECT_EQ(weeks.groups.front().first, QDate(2026, 8, 31)) << "weeks begin on Monday";
    qint64 sum = 0;
    for (const StatsGroup& g : weeks.groups) sum += g.reads;
    // Eight reads: the seven of November plus 31 October; the 1 December read lies past 30
    // November.
    EXPECT_EQ(sum, 8) << "the read of 31 October is in";
    const auto week = std::find_if(weeks.groups.begin(), weeks.groups.end(),
                                   [](const StatsGroup& g) { return g.first == QDate(2026, 11, 2); });
    ASSERT_NE(week, weeks.groups.end());
    // The week of Monday 2 November holds the read of the 3rd and the three of the 4th, from two
    // holders once the small x is folded.
    EXPECT_EQ(week->reads, 4);
    EXPECT_EQ(week->holders, 2);

    const ReadStats months = load(QDate(2025, 11, 1), QDate(2026, 12, 31));
    ASSERT_EQ(months.bucket, StatsBucket::Month);
    // November 2025 to December 2026 is 14 months; groups 11, 12 and 13 are October, November and
    // December 2026.
    ASSERT_EQ(months.groups.size(), 14u);
    EXPECT_EQ(months.groups[11].reads, 1);
    EXPECT_EQ(months.groups[12].reads, 7);
    EXPECT_EQ(months.groups[13].reads, 1);
    EXPECT_EQ(months.label(12), QStringLiteral("2026-11"));

    // A range without reads still yields one empty group per day and empty breakdown lists.
    const ReadStats none = load(QDate(2025, 1, 1), QDate(2025, 1, 31));
    EXPECT_EQ(none.groups.size(), 31u);
    EXPECT_EQ(none.reads, 0);
    EXPECT_EQ(none.holders, 0);
    EXPECT_TRUE(none.provinces.empty());
    EXPECT_TRUE(none.nations.empty());
}

// The summaries the database keeps as reads, alerts and holders come, change and go are what
// they would be if made again from the reads.
TEST_F(Stats, SummariesFollowEveryChangeOfTheReads) {
    // Dumps the four summary tables in a fixed order, one line per row and a -- line after each
    // table; zero-count rows of read_days, read_hours and alert_days are left out, so those tables
    // may keep them, while day_holders is compared whole.
    const auto summaries = [&] {
        QStringList rows;
        for (const char* sql : {"select day,reads from read_days where reads<>0 order by 1",
                                "select day,hour,reads from read_hours where reads<>0 order by 1,2",
                                "select day,holder,reads,card from day_holders order by 1,2",
                                "select day,alerts,reads from alert_days where reads<>0 order by 1,2"}) {
            DbQuery q(dm->con1);
            q.setSql(QString::fromLatin1(sql));
            EXPECT_TRUE(q.forEachRow([&](const DbQuery& r) {
                QStringList row;
                for (int c = 0; c < r.columnCount(); ++c) row << r.current(c).toString();
                rows << row.join(QLatin1Char('|'));
            })) << q.lastError().toStdString();
            rows << QStringLiteral("--");
        }
        return rows;
    };
    // The rollback leaves the kept summaries in place while fresh ones are built to compare with,
    // and it makes the order in which ASSERT_EQ evaluates its two sides irrelevant.
    const auto rebuilt = [&] {
        DbConnection::Transaction t(dm->con1); // rolled back
        EXPECT_TRUE(dm->con1.execScript(RebuildReadSummariesSql())) << dm->con1.lastError().toStdString();
        return summaries();
    };
    // Checked once before any change, so a mismatch below belongs to the statement printed with
    // it.
    ASSERT_EQ(summaries(), rebuilt());
    const char* changes[] = {
        // the holder's row written after its read, changed, and gone
        "insert into idcardinfo(idcardno,sex,nation_no,born) values('310101198501011236','女',5,'1985-01-01')",
        "update idcardinfo set sex='男',born='1985-02-02' where idcardno='310101198501011236'",
        "delete from idcardinfo where idcardno='990101196001011235'",
        // a read with alerts deleted, one moved to another day, one to another holder
        "delete from idcardwater where readtime='2026-11-04 12:30:00'",
        "update idcardwater set readtime='2026-11-18 09:00:00' where readtime='2026-11-17 08:00:00'",
        "update idcardwater set idcardno='320101197501011237' where readtime='2026-11-04 00:00:00' and "
        "idcardno='11010119900307001X'",
        // alerts changed and removed on their own; a read without time or number
        "update read_alerts set alerts=3 where alerts=4 and serialno=(select min(serialno) from read_alerts where alerts=4)",
        "delete from read_alerts where alerts=8",
        "insert into idcardwater(idcardno,readtime) values(null,null)",
        // the day's last read of a holder gone: the holder is no more of that day
        "delete from idcardwater where readtime='2026-11-03 23:59:59'",
    };
    // After each single statement the kept summaries must equal a rebuild.
    for (const char* sql : changes) {
        Exec(u(sql));
        ASSERT_EQ(summaries(), rebuilt()) << sql;
    }
    const ReadStats s = load(QDate(2026, 11, 1), QDate(2026, 11, 30));
    EXPECT_EQ(s.holders, count(QStringLiteral("select count(distinct upper(idcardno)) from idcardwater where "
                                              "readtime>='2026-11-01' and readtime<'2026-12-01'")));
    // 广东省 (女), 上海市 (now 男), 江苏省 (女); the row of 990101196001011235 is gone
    EXPECT_EQ(s.holders, 4);
    // 男 now holds only 310101198501011236, updated to 男, since 11010119900307001X lost its
    // November reads to the move and the delete; 女 keeps two, and the holder whose row was deleted
    // becomes unknown.
    EXPECT_EQ(s.sexes, (std::array<qint64, 3>{1, 2, 1}));
    EXPECT_EQ(s.ages[5], 1) << "the holder whose row is gone";
}

// A long count tells its progress and stops when told to, leaving what it was to fill as it was.
TEST_F(Stats, ALongCountTellsItsProgressAndCanBeStopped) {
    // 70000 reads on 20 November with distinct numbers: four digits from i % 10000 followed by the
    // digit i / 10000, 18 characters in all; none matches an earlier number.
    Exec(QStringLiteral("with recursive n(i) as (select 0 union all select i+1 from n where i<69999) "
                        "insert into idcardwater(idcardno,readtime) select printf('11010119800101%04d', i % 10000) || "
                        "substr('0123456789', 1 + i / 10000, 1), '2026-11-20 10:00:00' from n"));
    // Sentinels: reads of -1 and a non-empty error show whether a stopped load wrote to either.
    ReadStats s;
    s.reads = -1;
    QString error = QStringLiteral("unchanged");
    std::vector<std::pair<qint64, qint64>> told;
    EXPECT_FALSE(LoadReadStats(dm->con1, QDate(2026, 11, 1), QDate(2026, 11, 30), &s, &error,
                               [&](qint64 done, qint64 total) {
                                   told.emplace_back(done, total);
                                   // Returning false asks the load to stop.
                                   return false;
                               }));
    // A stop returns false but clears the error, which tells a stop apart from a failure.
    EXPECT_TRUE(error.isEmpty()) << "stopped, not failed";
    EXPECT_EQ(s.reads, -1);
    ASSERT_EQ(told.size(), 1u);
    // The only report comes after 65536 of the 70007 rows; returning false there ends the load
    // before any further report.
    EXPECT_EQ(told[0], std::make_pair(qint64(65536), qint64(70007)));
    const ReadStats all = load(QDate(2026, 11, 1), QDate(2026, 11, 30));
    EXPECT_EQ(all.reads, 70007);
    // 70005 = 70000 generated numbers plus the 5 earlier holders.
    EXPECT_EQ(all.holders, 70005);
}

TEST(StatsProvinces, NameTheFirstTwoDigits) {
    EXPECT_EQ(ProvinceName(QStringLiteral("650102199001010011")), u("新疆维吾尔自治区"));
    EXPECT_EQ(ProvinceName(QStringLiteral("820000199001010011")), u("澳门特别行政区"));
    // Only the first two digits matter; 99, a single digit, an empty string and a non-digit start
    // all give 未知地区.
    for (const char* id : {"990102199001010011", "1", "", "X1"}) EXPECT_EQ(ProvinceName(QLatin1String(id)), u("未知地区")) << id;
}

} // namespace
