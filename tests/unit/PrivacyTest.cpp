/*
 * Tests the privacy features on a fresh program database: masking of numbers and names, an audit
 * trail that refuses edits, chains its entries and keeps them for at least a year, the upgrade
 * that chains an older trail, and the purges of old reads, their holders, their files and old
 * audit entries. The fixture opens the database, points FingerDir at a temporary folder and resets
 * PrivacyPara afterwards. Its helpers store reads, count rows and run a ReadPurge to its end, in
 * the order Start, Step, RemoveFiles.
 */
#include "Db.h"
#include "Privacy.h"
#include "ProgramDatabase.h"
#include "ReadPurge.h"
#include "AuditTrail.h"
#include "Schema.h"
#include "TestSupport.h"
#include "U_Global.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

TEST(Masking, NumbersKeepTheirAreaAndLastFourNamesTheirSurname) {
    const struct {
        const char* in;
        const char* out;
    } ids[] = {{"110101199003070017", "110101********0017"},
               {"41010219700101003X", "410102********003X"},
               {"110101800102001", "110101*****2001"},
               {"", ""},
               {"123456", "1****6"},
               {"12345678901", "12********1"}};
    // Full numbers keep six leading and four trailing characters, with 8 stars for 18 digits and 5
    // for 15; shorter ones keep less, as 1****6 for six digits and 12, eight stars, then 1 for
    // eleven.
    for (const auto& c : ids)
        EXPECT_EQ(MaskIdNumber(QLatin1String(c.in)), QLatin1String(c.out)) << c.in;
    const struct {
        const char* in;
        const char* out;
    } names[] = {{"", ""}, {"张", "*"}, {"张三", "张*"}, {"李小明", "李**"}, {"欧阳娜娜", "欧阳**"}, {"司马相如君", "司马***"}};
    // Names of up to three characters keep the first and star the rest; from four on the first two
    // are kept, so 欧阳娜娜 gives 欧阳**.
    for (const auto& c : names)
        EXPECT_EQ(MaskName(u(c.in)), u(c.out)) << c.in;
}

class Privacy : public ::testing::Test {
protected:
    TempProgramFolder folder;
    DbConnection db;
    void SetUp() override {
        CreateDatabase();
        ASSERT_TRUE(db.open(DatabasePath(AppDir())));
        // The trailing slash matters, because the fingerprint file names below are appended to
        // FingerDir directly.
        FingerDir = folder.file(QStringLiteral("finger/"));
        QDir().mkpath(FingerDir);
    }
    void TearDown() override { PrivacyPara = TPrivacyPara(); }
    // Gives a time as yyyy-MM-dd HH:mm:ss text, the form the tests store and the cutoffs are
    // written in.
    QString daysAgo(int days, const char* time = "12:00:00") {
        return QDate::currentDate().addDays(-days).toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ') +
               QLatin1String(time);
    }
    void read(const QString& id, const QString& at) {
        // Insert or ignore keeps one holder row however many reads the holder has; the name is 持证人
        // plus the number's last two digits, which the photo file names in the purge test rely on.
        Exec(QStringLiteral("insert or ignore into idcardinfo(idcardno,name,blackflag,photo) values(:p1,:p2,'否',:p3)"),
             {id, u("持证人") + id.right(2), QByteArray(64, 'p')});
        Exec(QStringLiteral("insert into idcardwater(idcardno,readtime) values(:p1,:p2)"), {id, at});
    }
    int count(const char* sql) { return Rows(QLatin1String(sql))[0][0].toInt(); }
    // Each step is asserted, so a failing step leaves the helper instead of looping; RemoveFiles
    // must not return a negative count.
    void purgeAll(ReadPurge& p, int batch = 3) {
        QString error;
        ASSERT_TRUE(p.Start(&error)) << error.toStdString();
        while (!p.Done())
            ASSERT_TRUE(p.Step(batch, &error)) << error.toStdString();
        ASSERT_GE(p.RemoveFiles(&error), 0) << error.toStdString();
    }
};

TEST_F(Privacy, TheAuditTrailCannotBeChangedButLetsGoOfEntriesPastItsRetention) {
    QString error;
    ASSERT_TRUE(WriteAudit(db, AuditAction::Export, 3, {QStringLiteral("110101199003070017")}, u("x"), &error));
    // The single entry stores the action's text, the row count and the number whole, with the
    // system user and the desk filled in.
    EXPECT_EQ(Rows(QStringLiteral("select action,rows,ids,os_user<>'',desk<>'' from auditlog")),
              (QList<QVariantList>{{u("导出"), 3, QStringLiteral("110101199003070017"), 1, 1}}));
    DbQuery q(db);
    // An update of a count, a delete and an update of the time are each refused with the guard's
    // message.
    for (const char* sql : {"update auditlog set rows=4", "delete from auditlog", "update auditlog set at='2000-01-01'"}) {
        q.setSql(QLatin1String(sql));
        EXPECT_FALSE(q.exec()) << sql;
        EXPECT_TRUE(q.lastError().contains(QLatin1String("the audit trail cannot be changed"))) << sql;
    }
    // An entry older than the retention may go, a newer one may not; with no retention none.
    Exec(QStringLiteral("insert into auditlog(at,action) values(:p1,'导出'),(:p2,'导出')"),
         {daysAgo(1096), daysAgo(1094)});
    // With the cutoff at 1095 days only the 1096-day entry may go, which leaves today's entry and
    // the 1094-day one: 2.
    q.setSql(QStringLiteral("delete from auditlog where at<:p1"));
    q.setParam(0, daysAgo(1095, "00:00:00"));
    EXPECT_TRUE(q.exec()) << q.lastError().toStdString();
    EXPECT_EQ(count("select count(*) from auditlog"), 2);
    // A retention of 0 keeps entries for ever, so not even the oldest entry may be deleted.
    Exec(QStringLiteral("update privacy_settings set audit_keep_days=0"));
    Exec(QStringLiteral("insert into auditlog(at,action) values('2001-01-01 00:00:00','导出')"));
    q.setSql(QStringLiteral("delete from auditlog where at<'2002-01-01'"));
    EXPECT_FALSE(q.exec()) << "kept for ever";

    // Stored whole, the first numbers in the entry and every one with its name in its items; shown
    // masked where masking is on.
    PrivacyPara.maskExports = true;
    Exec(QStringLiteral("insert into idcardinfo(idcardno,name,blackflag) values('110101199003070001','张三','否')"));
    QStringList many;
    // kAuditIds + 5 distinct numbers ending in a three-digit count, then the first one again.
    for (int i = 0; i < kAuditIds + 5; ++i)
        many << QStringLiteral("110101199003070%1").arg(i, 3, 10, QLatin1Char('0'));
    many << many.first(); // named once
    QStringList names;
    names << u("甲");
    ASSERT_TRUE(WriteAudit(db, AuditAction::DeleteReads, many.size(), many, QString(), &error, names));
    const QVariantList row = Rows(QStringLiteral("select ids,items from auditlog where action='删除流水'"))[0];
    const QStringList stored = row[0].toString().split(QLatin1Char(','));
    // The ids column holds only the first kAuditIds numbers and an ellipsis, while items lists all
    // kAuditIds + 5 distinct numbers, the repeated one once.
    EXPECT_EQ(stored.size(), kAuditIds + 1);
    EXPECT_EQ(stored.first(), QStringLiteral("110101199003070000"));
    EXPECT_EQ(stored.last(), u("…"));
    const QStringList items = row[1].toString().split(QLatin1Char('\n'));
    EXPECT_EQ(items.size(), kAuditIds + 5);
    // A given name goes with the item in its place, here the first; without one the holder's
    // stored name is used, and with neither the line ends in a space.
    EXPECT_EQ(items[0], u("110101199003070000 甲")) << "the name given";
    EXPECT_EQ(items[1], u("110101199003070001 张三")) << "the holder's name";
    EXPECT_EQ(items[2], QStringLiteral("110101199003070002 "));
    // AuditIds shows the stored list masked while maskExports is on, and unchanged when it is off.
    EXPECT_EQ(AuditIds(row[0].toString()).split(QLatin1Char(',')).first(), QStringLiteral("110101********0000"));
    PrivacyPara.maskExports = false;
    EXPECT_EQ(AuditIds(row[0].toString()), row[0].toString());
}

TEST_F(Privacy, TheAuditTrailsChainTellsWhereItWasTamperedWith) {
    const struct {
        const char* what;
        const char* sql; // run with the guards gone
        // The entry id at which the check must report the break.
        int brokenAt;    // 0: still whole
    } cases[] = {
        {"nothing", "", 0},
        {"a field changed", "update auditlog set detail='x' where id=2", 2},
        {"the first one changed", "update auditlog set rows=9 where id=1", 1},
        {"the first one taken", "drop trigger auditlog_anchor; delete from auditlog where id=1", 2},
        {"its value recomputed too", "update auditlog set detail='x', chain=tessaro_sha256('x') where id=2", 2},
        {"one taken from the middle", "delete from auditlog where id=2", 3},
        {"the first ones purged", "delete from auditlog where id<3", 0},
        {"one slipped in", "insert into auditlog(id,at,action,chain) values(10,'2026-01-01 00:00:00','导出','0')", 10},
        {"the newest taken", "delete from auditlog where id=4", 4},
        {"the newest two taken", "drop trigger auditlog_anchor; delete from auditlog where id>=3", 3},
    };
    QString error;
    // Four entries, ids 1 to 4, make the trail that every case alters.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(WriteAudit(db, AuditAction::Export, i, {QStringLiteral("110101199003070017")}, u("第%1").arg(i), &error));
    // Kept so the end of the test can show that every case was rolled back.
    const QString whole = Rows(QStringLiteral("select group_concat(chain) from auditlog"))[0][0].toString();
    // Removing from the start, as in "the first ones purged", is no break; removing entry 1 alone
    // is reported at 2, and recomputing entry 2's chain value from its new detail still breaks at
    // 2.
    for (const auto& c : cases) {
        DbConnection raw;
        ASSERT_TRUE(raw.open(DatabasePath(AppDir())));
        // A second connection drops the guard triggers and runs the case inside a transaction; the
        // rollback at the end of the loop undoes it, triggers included, so each case starts from
        // the four whole entries.
        ASSERT_TRUE(raw.execScript(QStringLiteral("begin; drop trigger auditlog_no_update; drop trigger auditlog_no_delete; "
                                                  "drop trigger auditlog_chain; %1; ")
                                       .arg(QString::fromUtf8(c.sql))))
            << c.what << raw.lastError().toStdString();
        AuditChainCheck check;
        ASSERT_TRUE(CheckAuditChain(raw, &check, &error)) << error.toStdString();
        EXPECT_EQ(check.brokenAt, c.brokenAt) << c.what;
        // Only the cases named "the newest" must report the newest entries missing.
        const bool newest = QByteArray(c.what).startsWith("the newest");
        EXPECT_EQ(check.newestMissing, newest) << c.what;
        // The text says the trail is whole, broken with the newest entries gone, or broken at an
        // entry given by its time and action.
        EXPECT_EQ(check.text(), !c.brokenAt ? u("审计记录完整")
                                : newest    ? u("审计记录在第 %1 条处断开（最新的记录已被删除）").arg(c.brokenAt)
                                            : u("审计记录在第 %1 条（").arg(c.brokenAt) + check.brokenTime + u(" 导出）处断开"))
            << c.what;
        ASSERT_TRUE(raw.execScript(QStringLiteral("rollback;")));
    }
    EXPECT_EQ(Rows(QStringLiteral("select group_concat(chain) from auditlog"))[0][0].toString(), whole);
    EXPECT_EQ(whole.split(QLatin1Char(',')).size(), 4);

    // A year at least: a shorter retention is refused, and an entry younger than a year stays.
    DbQuery q(db);
    q.setSql(QStringLiteral("update privacy_settings set audit_keep_days=1"));
    // The database refuses a retention shorter than a year.
    EXPECT_FALSE(q.exec());
    EXPECT_TRUE(q.lastError().contains(QLatin1String("a year at least"))) << q.lastError().toStdString();
    // With 365 days kept, the 366-day entry goes, but a cutoff of yesterday would reach the
    // 300-day entry and is refused.
    Exec(QStringLiteral("insert into auditlog(at,action) values(:p1,'导出'),(:p2,'导出')"), {daysAgo(366), daysAgo(300)});
    Exec(QStringLiteral("update privacy_settings set audit_keep_days=365"));
    q.setSql(QStringLiteral("delete from auditlog where at<:p1"));
    q.setParam(0, daysAgo(365, "00:00:00"));
    EXPECT_TRUE(q.exec()) << q.lastError().toStdString();
    q.setSql(QStringLiteral("delete from auditlog where at<:p1"));
    q.setParam(0, daysAgo(1));
    EXPECT_FALSE(q.exec()) << "younger than a year";
}

// A database of the version before the chain gets its entries chained as they stand.
TEST(AuditChain, AnUpgradeChainsTheEntriesThere) {
    TempProgramFolder folder;
    QDir().mkpath(AppDir() + QStringLiteral("database"));
    const QString path = DatabasePath(AppDir());
    // Only the steps up to version 7 are kept, so the database is built as that version.
    SchemaSteps before = ProgramSchemaSteps();
    while (before.back().version > 7) before.pop_back();
    {
        DbConnection db;
        ASSERT_TRUE(db.create(path));
        ASSERT_TRUE(db.execScript(BaseSchemaSql()));
        for (const SchemaStep& step : before) ASSERT_TRUE(db.execScript(QString::fromUtf8(step.sql))) << step.version;
        // user_version 7 is set so the open below treats the file as that version; the two entries
        // are written as that version left the table.
        ASSERT_TRUE(db.execScript(QStringLiteral("PRAGMA user_version = 7; insert into auditlog(at,action,ids,detail) "
                                                 "values('2026-01-01 10:00:00','导出','1,2','甲'),"
                                                 "('2026-01-02 10:00:00','黑名单增加','3','乙,丙');")));
    }
    DbConnection db;
    QString error;
    // Opening with SchemaUse::Upgrade runs the later steps, after which both entries check as a
    // whole chain that a new entry extends.
    ASSERT_TRUE(OpenProgramDatabase(db, path, SchemaUse::Upgrade, &error)) << error.toStdString();
    AuditChainCheck check;
    ASSERT_TRUE(CheckAuditChain(db, &check, &error)) << error.toStdString();
    EXPECT_TRUE(check.intact()) << check.text().toStdString();
    EXPECT_EQ(check.entries, 2);
    ASSERT_TRUE(WriteAudit(db, AuditAction::Export, 1, {}, QString(), &error)) << error.toStdString();
    ASSERT_TRUE(CheckAuditChain(db, &check, &error));
    EXPECT_TRUE(check.intact()) << check.text().toStdString();
}

TEST_F(Privacy, APurgeTakesTheDaysBeforeTheKeptOnesAndTheHoldersLeftAlone) {
    // Kept 30 days: the reads of 30 days ago stay, those of 31 days ago go (also at 23:59:59).
    read(QStringLiteral("110101199003070017"), daysAgo(31, "23:59:59")); // only old reads: goes
    read(QStringLiteral("110101199003070025"), daysAgo(30, "00:00:00")); // kept
    read(QStringLiteral("110101199003070033"), daysAgo(400));            // goes, but listed: stays
    read(QStringLiteral("110101199003070041"), daysAgo(45));             // one old read goes...
    read(QStringLiteral("110101199003070041"), daysAgo(2));              // ...the holder stays
    // A read with an empty time is never purged: the counts below leave it among the three reads
    // kept.
    Exec(QStringLiteral("insert into idcardwater(idcardno,readtime) values('110101199003070058','')")); // no time
    Exec(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name) values('110101199003070033','x')"));
    // One alert row per read, six in all, to show that alerts go with their reads.
    Exec(QStringLiteral("insert into read_alerts(serialno,alerts,detail) select serialno,1,'x' from idcardwater"));
    // Files of the holder that goes: both photo namings and formats, fingerprint files.
    SysPara.photoSavepath = folder.file(QStringLiteral("photos"));
    QDir().mkpath(SysPara.photoSavepath);
    // Files of holder ...017 in each naming, plus one of the kept holder ...025 that must stay.
    const QStringList files = {SysPara.photoSavepath + QStringLiteral("/110101199003070017.jpg"),
                               SysPara.photoSavepath + u("/持证人17(110101199003070017).bmp"),
                               FingerDir + u("110101199003070017(右手拇指)Raw.dat"),
                               FingerDir + u("ls110101199003070017(右手拇指)Image.tmp")};
    const QString kept = FingerDir + u("110101199003070025(右手拇指)Raw.dat");
    for (const QString& f : files + QStringList{kept})
        WriteFile(f, "x");

    ReadPurge p(db, 30, QDate::currentDate());
    // Cutoff counts the days back and starts at midnight: 30 days back from the 31st of a 31-day
    // month is the 1st at 00:00:00.
    EXPECT_EQ(ReadPurge::Cutoff(30, QDate(2026, 3, 31)), QStringLiteral("2026-03-01 00:00:00"));
    purgeAll(p, 1);
    // Three old reads go, those of 31, 400 and 45 days ago; only the holder of the 31-day read
    // leaves, since the 400-day one is listed and the 45-day one has a newer read.
    EXPECT_EQ(p.Total(), 3);
    EXPECT_EQ(p.Purged(), 3);
    EXPECT_EQ(p.Holders(), 1);
    EXPECT_EQ(Rows(QStringLiteral("select idcardno from idcardinfo order by idcardno")),
              (QList<QVariantList>{{QStringLiteral("110101199003070025")},
                                   {QStringLiteral("110101199003070033")},
                                   {QStringLiteral("110101199003070041")}}));
    EXPECT_EQ(count("select count(*) from idcardwater"), 3);
    EXPECT_EQ(count("select count(*) from read_alerts"), 3) << "the alerts went with their reads";
    EXPECT_EQ(count("select sum(reads) from read_days"), 3) << "the day counts followed";
    for (const QString& f : files)
        EXPECT_FALSE(QFile::exists(f)) << f.toStdString();
    EXPECT_TRUE(QFile::exists(kept));
    // RemoveFiles empties the purge_files queue once the files are gone.
    EXPECT_EQ(count("select count(*) from purge_files"), 0);
    // SysPara is reset here because the fixture resets only PrivacyPara.
    SysPara = TSysPara();
}

// With a central server, what it has not had yet stays past its retention: reads (and so their
// holders) and audit entries after the marks of what was sent.
TEST_F(Privacy, ThePurgeKeepsWhatTheCentralServerHasNotHad) {
    // Five holders read 40 down to 36 days ago, all before the 30-day cutoff, in serial order.
    for (int i = 0; i < 5; ++i) read(QStringLiteral("11010119900307%1").arg(i + 10, 4, 10, QLatin1Char('0')), daysAgo(40 - i));
    QString error;
    Exec(QStringLiteral("update privacy_settings set audit_keep_days=365"));
    for (int i = 0; i < 3; ++i)
        Exec(QStringLiteral("insert into auditlog(at,action) values(:p1,'导出')"), {daysAgo(400)});
    // The two lowest read serials and the lowest audit id count as sent.
    Exec(QStringLiteral("update sync_state set pushed_read=(select min(serialno)+1 from idcardwater),"
                        "pushed_audit=(select min(id) from auditlog)"));
    // The pass with keepUnsent false runs on what the first pass left, so it also purges the reads
    // and entries held back before.
    for (const bool keepUnsent : {true, false}) {
        int auditHeld = -1;
        ASSERT_TRUE(PurgeAudit(db, ReadPurge::Cutoff(365, QDate::currentDate()), &error, keepUnsent, &auditHeld))
            << error.toStdString();
        // auditHeld counts the old entries kept because they were not yet sent.
        EXPECT_EQ(auditHeld, keepUnsent ? 2 : 0);
        EXPECT_EQ(count("select count(*) from auditlog"), keepUnsent ? 2 : 0);
        ReadPurge p(db, 30, QDate::currentDate(), keepUnsent);
        purgeAll(p);
        EXPECT_EQ(p.Purged(), keepUnsent ? 2 : 3) << keepUnsent;
        EXPECT_EQ(p.HeldBack(), keepUnsent ? 3 : 0);
        EXPECT_EQ(count("select count(*) from idcardwater"), keepUnsent ? 3 : 0);
        EXPECT_EQ(count("select count(*) from idcardinfo"), keepUnsent ? 3 : 0) << "the holders of reads kept stay";
    }
}

// The trail goes only from its start: an entry dated in the past among newer ones (a clock set back)
// stays with those after it, and the chain from the anchor on stays whole.
TEST_F(Privacy, TheAuditPurgeTakesOnlyThePrefixOfTheTrail) {
    Exec(QStringLiteral("update privacy_settings set audit_keep_days=365"));
    // Ids follow this order. With a 365-day cutoff the 500- and 450-day entries go, the 10-day
    // entry ends the prefix, and the 420-day entry after it stays.
    for (const int days : {500, 450, 10, 420, 5})
        Exec(QStringLiteral("insert into auditlog(at,action) values(:p1,'导出')"), {daysAgo(days)});
    QString error;
    int purged = -1;
    ASSERT_TRUE(PurgeAudit(db, ReadPurge::Cutoff(365, QDate::currentDate()), &error, false, nullptr, &purged))
        << error.toStdString();
    EXPECT_EQ(purged, 2);
    EXPECT_EQ(count("select count(*) from auditlog"), 3) << "the entry of 420 days ago stays behind a newer one";
    AuditChainCheck chain;
    ASSERT_TRUE(CheckAuditChain(db, &chain, &error)) << error.toStdString();
    EXPECT_TRUE(chain.intact()) << chain.text().toStdString();
}

TEST_F(Privacy, APurgeStoppedOrFailingHalfWayLeavesNothingHalfDoneAndTheNextOneFinishes) {
    // 40 holders with a read each 100 to 139 days ago, one read yesterday.
    Exec(QStringLiteral("insert into idcardinfo(idcardno,name,blackflag) with recursive n(i) as (select 0 union all "
                        "select i+1 from n where i<40) select printf('1101011990030700%02d',i),'x','否' from n"));
    // The recursion gives holders ending 00 to 40. The one ending 40 reads yesterday; each other
    // reads as many days before the 100-day mark as its last two digits say.
    Exec(QStringLiteral("insert into idcardwater(idcardno,readtime) select idcardno,case when idcardno like '%40' "
                        "then :p1 else datetime(:p2,'-'||cast(substr(idcardno,17) as integer)||' days') end "
                        "from idcardinfo"),
         {daysAgo(1), daysAgo(100)});
    QString error;
    {
        // Two batches, then the program is gone (as if killed between batches)...
        ReadPurge p(db, 10, QDate::currentDate());
        ASSERT_TRUE(p.Start(&error));
        ASSERT_TRUE(p.Step(5, &error));
        ASSERT_TRUE(p.Step(5, &error));
        EXPECT_EQ(p.Purged(), 10);
    }
    // 41 reads less the 10 purged.
    EXPECT_EQ(count("select count(*) from idcardwater"), 31);
    EXPECT_EQ(count("select count(*) from idcardinfo"), 31) << "each batch took its holders with it";
    EXPECT_EQ(count("select count(*) from purge_files"), 10) << "their files are still to go";
    {
        // ...and a batch that fails part-way (a holder that cannot be deleted) is undone whole.
        Exec(QStringLiteral("create trigger stop before delete on idcardinfo when old.idcardno like '%0025' "
                            "begin select raise(abort, 'stopped'); end"));
        // A batch of 100 covers all 30 old reads left, so the holder ending 25 falls in it and the
        // trigger aborts the whole batch.
        ReadPurge p(db, 10, QDate::currentDate());
        ASSERT_TRUE(p.Start(&error));
        EXPECT_FALSE(p.Step(100, &error));
        EXPECT_TRUE(error.contains(QLatin1String("stopped")));
        EXPECT_EQ(count("select count(*) from idcardwater"), 31);
        EXPECT_EQ(count("select count(*) from idcardinfo"), 31);
        Exec(QStringLiteral("drop trigger stop"));
    }
    ReadPurge again(db, 10, QDate::currentDate());
    purgeAll(again, 7);
    // Total counts only the 30 old reads still there, which go in batches of 7.
    EXPECT_EQ(again.Total(), 30);
    EXPECT_EQ(count("select count(*) from idcardwater"), 1);
    EXPECT_EQ(count("select count(*) from idcardinfo"), 1);
    EXPECT_EQ(count("select count(*) from idcardinfo where idcardno like '%40'"), 1);
    // RemoveFiles also clears the 10 entries queued by the stopped purge.
    EXPECT_EQ(count("select count(*) from purge_files"), 0) << "the earlier purge's files went too";
}

} // namespace
