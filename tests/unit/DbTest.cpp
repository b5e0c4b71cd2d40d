/*
 * Checks the database layer against a fresh database made in a temporary program folder. The Data
 * fixture makes the file and opens one connection before each test, and DbQuery objects run SQL on
 * that connection with positional parameters. The tests cover how values are bound and read back,
 * the engine's error text, letter case in names and ID numbers, and refusal of missing, wrongly
 * keyed, junk or cut-off files without changing them. They also cover two connections writing in
 * turn, transaction counts kept per connection across threads, and the seed rows of a new
 * database. The last test, outside the fixture, drives the background checkpoint thread through
 * Start, Done and Stop.
 */
#include "Db.h"
#include "Schema.h"
#include "TestSupport.h"
#include "U_Global.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// The folder is declared before db, so db is built after it and destroyed before it, while the
// folder still exists.
class Data : public ::testing::Test {
protected:
    TempProgramFolder folder;
    DbConnection db;
    void SetUp() override {
        CreateDatabase();
        // CreateDatabase must run first: opening never creates a missing file, as the bad-files
        // test shows.
        ASSERT_TRUE(db.open(DatabasePath(AppDir()))) << db.lastError().toStdString();
    }
};

// Each occurrence of a parameter outside quotes is its own position, counted left to right, so the
// repeated :p2 is a third slot and the quoted :p9 is none. With first, second and third bound, a
// gets first, c gets second and d gets third, and position 0 is named p2.
TEST_F(Data, ParametersBindByPositionInTheOrderTheyStand) {
    DbQuery q(db);
    q.setSql(QStringLiteral("select :p2 as a, ':p9 stays text' as b, :p1 as c, :p2 as d"));
    ASSERT_EQ(q.paramCount(), 3);
    EXPECT_EQ(q.paramName(0), QStringLiteral("p2"));
    q.setParams({QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")});
    ASSERT_TRUE(q.open()) << q.lastError().toStdString();
    EXPECT_EQ(q.value(0, 0).toString(), QStringLiteral("first"));
    EXPECT_EQ(q.value(0, 1).toString(), QStringLiteral(":p9 stays text"));
    EXPECT_EQ(q.value(0, 2).toString(), QStringLiteral("second"));
    EXPECT_EQ(q.value(0, 3).toString(), QStringLiteral("third"));
}

// A date-time is stored as text and read back as a QDateTime.
TEST_F(Data, DateTimesAreTextAndComeBackAsDateTimes) {
    DbQuery q(db);
    const QDateTime t(QDate(2024, 3, 8), QTime(0, 0, 0));
    q.setSql(QStringLiteral("insert into idcardwater(idcardno,readtime) values(:p1,:p2)"));
    q.setParams({QStringLiteral("x"), t});
    ASSERT_TRUE(q.exec());
    q.setSql(QStringLiteral("select readtime, typeof(readtime), readtime <= :p1 from idcardwater"));
    q.setParam(0, QDateTime(QDate(2024, 3, 8), QTime(0, 0, 0)));
    ASSERT_TRUE(q.open());
    EXPECT_EQ(q.value(0, 0).toDateTime(), t);
    EXPECT_EQ(q.value(0, 1).toString(), QStringLiteral("text"));
    // The read time equals the bound bound value, and the comparison on the stored text counts
    // that as inside the range.
    EXPECT_EQ(q.value(0, 2).toInt(), 1) << "a read at exactly 00:00:00 is inside a range ending then";
    // The Rows helper returns the same QDateTime, not the stored text.
    EXPECT_EQ(Rows(QStringLiteral("select readtime from idcardwater"))[0][0], QVariant(t));
}

TEST_F(Data, BlobsNullsAndNumbersRoundTrip) {
    // The explicit length 5 keeps the bytes after the embedded zero, which a plain C-string
    // constructor would cut off.
    const QByteArray blob("\x00\x01\xff"
                          "BM",
                          5);
    DbQuery q(db);
    q.setSql(QStringLiteral("select :p1, :p2, :p3, :p4"));
    // The four values are a blob, a null QVariant, an integer and a null QString. The null
    // QVariant binds SQL NULL, while the null QString binds empty text.
    q.setParams({blob, QVariant(), 42, QString()});
    ASSERT_TRUE(q.open());
    EXPECT_EQ(q.value(0, 0).toByteArray(), blob);
    EXPECT_TRUE(q.value(0, 1).isNull());
    EXPECT_EQ(q.value(0, 2).toLongLong(), 42);
    EXPECT_EQ(q.value(0, 3).toString(), QString());
    EXPECT_FALSE(q.value(0, 3).isNull()) << "empty text is not NULL";
}

// lastError keeps the engine's own message, both for a parse error and for a duplicate key on
// blackIdcardInfo.
TEST_F(Data, FailuresCarryTheEnginesText) {
    DbQuery q(db);
    q.setSql(QStringLiteral("selec nothing"));
    EXPECT_FALSE(q.open());
    EXPECT_TRUE(q.lastError().contains(QStringLiteral("syntax error"))) << q.lastError().toStdString();
    q.setSql(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name) values(:p1,:p2)"));
    q.setParams({QStringLiteral("1"), QStringLiteral("a")});
    ASSERT_TRUE(q.exec());
    EXPECT_FALSE(q.exec());
    EXPECT_TRUE(q.lastError().contains(QStringLiteral("UNIQUE"))) << q.lastError().toStdString();
    q.setSql(QStringLiteral("select IdCardNo from BLACKIDCARDINFO"));
    ASSERT_TRUE(q.open()) << "table names ignore letter case";
    bool ok = true;
    // An unknown field name clears ok and sets a fixed message. The next line shows that field
    // names ignore letter case.
    q.field(0, QStringLiteral("nosuch"), &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(q.lastError(), QStringLiteral("Field 'nosuch' not found"));
    EXPECT_EQ(q.field(0, QStringLiteral("IDCARDNO"), &ok).toString(), QStringLiteral("1"));
    EXPECT_TRUE(ok);
}

// The row stored with an upper-case X is found by the same number with a lower-case x.
TEST_F(Data, IdNumbersCompareWithoutLetterCase) {
    Exec(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name) values('11010119900101001X','a')"));
    EXPECT_EQ(Rows(QStringLiteral("select Name from BlackIdCardInfo where idcardno=:p1"),
                   {QStringLiteral("11010119900101001x")})
                  .size(),
              1);
}

// A missing file is refused and never created. A wrong key and a file of junk both fail with the
// engine's "not a database".
TEST_F(Data, BadFilesAreRefusedWithTheEnginesTextAndNeverCreated) {
    const QString missing = folder.file(QStringLiteral("database/none.db"));
    DbConnection c;
    EXPECT_FALSE(c.open(missing));
    EXPECT_TRUE(c.lastError().contains(QStringLiteral("unable to open"))) << c.lastError().toStdString();
    EXPECT_FALSE(QFile::exists(missing));

    // The fixture's connection is closed first, so c is the only connection on the file when the
    // wrong key is tried.
    db.close();
    EXPECT_FALSE(c.open(DatabasePath(AppDir()), QStringLiteral("wrong key")));
    EXPECT_TRUE(c.lastError().contains(QStringLiteral("not a database"))) << c.lastError().toStdString();
    EXPECT_FALSE(c.isOpen());

    const QString junk = folder.file(QStringLiteral("junk.db"));
    WriteFile(junk, QByteArray(8192, 'j'));
    EXPECT_FALSE(c.open(junk));
    EXPECT_TRUE(c.lastError().contains(QStringLiteral("not a database"))) << c.lastError().toStdString();
}

TEST_F(Data, EmptyAndCutOffFilesAreRefusedAndLeftAsTheyAre) {
    // The engine would take an empty file for a new database and write one into it.
    const QByteArray real = ReadFile(DatabasePath(AppDir()));
    // Each case is shorter than one whole first page. 1023 bytes is a page of 1024 short by one.
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {{"0 bytes", QByteArray()},
                 {"1 byte", QByteArray(1, '\0')},
                 {"100 bytes of the real file", real.left(100)},
                 {"the real file's first page but its last byte", real.left(1023)}};
    for (const auto& c : cases) {
        const QString path = folder.file(QStringLiteral("database/short.db"));
        ASSERT_TRUE(WriteFile(path, c.bytes));
        DbConnection refused;
        EXPECT_FALSE(refused.open(path)) << c.what;
        EXPECT_TRUE(refused.lastError().contains(QStringLiteral("not a database")))
            << c.what << ": " << refused.lastError().toStdString();
        EXPECT_FALSE(refused.isOpen()) << c.what;
        // The refused file must keep its exact bytes, and no -wal file may appear next to it.
        EXPECT_EQ(ReadFile(path), c.bytes) << c.what;
        EXPECT_FALSE(QFile::exists(path + QStringLiteral("-wal"))) << c.what;
        // The file is removed so the next case writes its bytes into a fresh file.
        QFile::remove(path);
    }
}

// Each of the 200 rounds writes once on each connection, then counts b's rows through db. After
// round i the count must be i + 1, for example 1 after the first round.
TEST_F(Data, TwoConnectionsWriteInterleavedWithoutLockErrors) {
    DbConnection other;
    ASSERT_TRUE(other.open(DatabasePath(AppDir())));
    DbQuery a(db), b(other), readA(db);
    a.setSql(QStringLiteral("insert into idcardwater(idcardno,readtime) values(:p1,:p2)"));
    b.setSql(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name) values(:p1,:p2)"));
    readA.setSql(QStringLiteral("select count(*) from blackIdcardInfo"));
    for (int i = 0; i < 200; ++i) {
        a.setParams({QString::number(i), QDateTime::currentDateTime()});
        ASSERT_TRUE(a.exec()) << a.lastError().toStdString();
        b.setParams({QString::number(i), QStringLiteral("n")});
        ASSERT_TRUE(b.exec()) << b.lastError().toStdString();
        ASSERT_TRUE(readA.open());
        EXPECT_EQ(readA.value(0, 0).toInt(), i + 1) << "each connection sees the other's writes";
        // readA is closed each round so the next open reads the count anew.
        readA.close();
    }
}

// The polling tick reads no card while a records command holds a transaction on the data
// module's connection. A sync worker's transactions on its own connection and thread, at the same
// time, must neither count there nor leave the count wrong afterwards (a lost update of one
// process-wide count once stopped the desk's reading for good).
TEST_F(Data, TransactionsAreCountedPerConnectionAcrossThreads) {
    std::atomic<bool> stop{false};
    std::atomic<int> workerCommits{0};
    std::atomic<int> workerWrong{0};
    // The worker opens its own connection inside its thread and keeps committing until stop is
    // set.
    QThread* worker = QThread::create([&] {
        DbConnection own;
        if (!own.open(DatabasePath(AppDir()))) return;
        DbQuery q(own);
        q.setSql(QStringLiteral("insert into idcardwater(idcardno,readtime) values('worker',:p1)"));
        while (!stop) {
            {
                DbConnection::Transaction t(own);
                if (own.openTransactions() != (t.ok() ? 1 : 0)) ++workerWrong;
                q.setParam(0, QDateTime::currentDateTime());
                if (t.ok() && q.exec() && t.commit()) ++workerCommits;
            }
            if (own.openTransactions() != 0) ++workerWrong;
        }
    });
    worker->start();
    DbQuery q(db);
    q.setSql(QStringLiteral("insert into idcardwater(idcardno,readtime) values('window',:p1)"));
    QElapsedTimer clock;
    clock.start();
    int windowCommits = 0;
    while (clock.elapsed() < 1500 || workerCommits < 20) {
        {
            DbConnection::Transaction t(db);
            EXPECT_EQ(db.openTransactions(), t.ok() ? 1 : 0);
            q.setParam(0, QDateTime::currentDateTime());
            if (t.ok() && q.exec() && t.commit()) ++windowCommits;
        }
        EXPECT_EQ(db.openTransactions(), 0) << "the tick would stop reading";
        if (clock.elapsed() > 20000) break;
    }
    // The thread is stopped and joined before it is deleted and before the counts are read.
    stop = true;
    worker->wait();
    delete worker;
    EXPECT_GT(windowCommits, 20);
    EXPECT_GE(workerCommits, 20);
    EXPECT_EQ(workerWrong, 0) << "the worker's connection counts its own, and none stays open";
    EXPECT_EQ(db.openTransactions(), 0);
}

TEST_F(Data, NewDatabaseHoldsTheNationRowsAndOneParameterRow) {
    const auto nations = Rows(QStringLiteral("select nation_no, nation from nation_mes order by nation_no"));
    // Ordered by number, row 55 carries number 56, and two more rows follow it.
    ASSERT_EQ(nations.size(), 58);
    EXPECT_EQ(nations.first()[1].toString(), QString::fromUtf8("汉"));
    EXPECT_EQ(nations[55][0].toInt(), 56);
    EXPECT_EQ(nations[56][1].toString(), QString::fromUtf8("其他"));
    EXPECT_EQ(nations[57][1].toString(), QString::fromUtf8("外国血统"));
    const auto para = Rows(QStringLiteral("select is_autoInput,is_Project,is_autoPrint,is_PhotoSave,is_Bmp,is_checkcom,"
                                          "is_idandname,photoSavepath,savedays,dateform,Longperiod from syspara"));
    ASSERT_EQ(para.size(), 1);
    // The single parameter row holds these defaults, with the photo folder under the program
    // folder.
    EXPECT_EQ(para[0], (QVariantList{1, 0, 0, 0, 1, 1, 0, AppDir() + QStringLiteral("photo"), 400, 0, 0}));
}

// The program leaves the log's checkpoints to a thread of their own: a commit that grows the log
// past its bound returns before the log is copied into the file, and the thread copies it soon
// after. Once the thread is stopped a commit checkpoints for itself again.
TEST(BackgroundCheckpoints, ACommitThatGrowsTheLogLeavesTheCheckpointToTheThread) {
    TempProgramFolder folder;
    CreateDatabase();
    const QString path = DatabasePath(AppDir());
    const auto fileSize = [&] { return QFileInfo(path).size(); };
    // About 1,500 pages in one commit.
    const auto bulk = [](const char* prefix) {
        return QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) INSERT "
                              "INTO idcardinfo(idcardno, photo) SELECT '") +
               QLatin1String(prefix) + QStringLiteral("' || i, randomblob(3000) FROM n;");
    };
    // The destructor stops the thread on every exit, including an ASSERT that returns early.
    struct Stopped {
        ~Stopped() { BackgroundCheckpoints::Stop(); }
    } stopped;

    // A file with the fixed key of earlier versions: the thread derives its key before its first
    // checkpoint, which takes far longer than the look after the commit.
    {
        DbConnection c;
        // The rekey leaves the file under kDatabaseKey, so the thread must derive that key before
        // it can checkpoint.
        ASSERT_TRUE(c.open(path) && c.execScript(QStringLiteral("PRAGMA rekey = '%1';").arg(QLatin1String(kDatabaseKey))))
            << c.lastError().toStdString();
    }
    BackgroundCheckpoints::Start(path);
    DbConnection db;
    ASSERT_TRUE(db.open(path, QString::fromLatin1(kDatabaseKey))) << db.lastError().toStdString();
    const qint64 before = fileSize();
    ASSERT_TRUE(db.execScript(bulk("A"))) << db.lastError().toStdString();
    // Right after the commit the file keeps its size, because the pages are still only in the log.
    EXPECT_EQ(fileSize(), before) << "the commit copied the log into the file itself";
    QElapsedTimer t;
    t.start();
    // Polls every 10 ms for up to 20 s until the thread reports its first checkpoint.
    while (BackgroundCheckpoints::Done() == 0 && t.elapsed() < 20000)
        QThread::msleep(10);
    EXPECT_EQ(BackgroundCheckpoints::Done(), 1);
    EXPECT_GE(fileSize(), before + 1500 * 3000) << "the thread copied the log";

    // Commits in quick succession leave the thread no moment in which the log could start over:
    // the commits finish the checkpoints themselves before the log grows far past its bound.
    DbQuery insert(db);
    insert.setSql(QStringLiteral("insert into idcardinfo(idcardno, photo) values(:p1, randomblob(20000))"));
    // 1200 inserts of 20000-byte blobs, about 24 MB. The log must stay below five times the
    // checkpoint bound of 4096-byte pages.
    for (int i = 0; i < 1200; ++i) {
        insert.setParam(0, QStringLiteral("C%1").arg(i));
        ASSERT_TRUE(insert.exec()) << insert.lastError().toStdString();
    }
    EXPECT_LT(QFileInfo(path + QStringLiteral("-wal")).size(), 5 * BackgroundCheckpoints::kCheckpointPages * 4096)
        << "the log grew with the commits";
    BackgroundCheckpoints::Stop();

    const qint64 alone = fileSize();
    ASSERT_TRUE(db.execScript(bulk("B"))) << db.lastError().toStdString();
    // With the thread stopped, the commit itself copies the 4.5 MB into the file.
    EXPECT_GE(fileSize(), alone + 1500 * 3000) << "with the thread stopped the commit checkpoints itself";
    // 1500 "A" rows, 1200 "C" rows and 1500 "B" rows make 4200.
    EXPECT_EQ(Rows(QStringLiteral("select count(*) from idcardinfo"))[0][0].toInt(), 4200);
}

} // namespace
