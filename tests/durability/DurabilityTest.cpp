#include "Db.h"
#include "Schema.h"
#include "SimCard.h"
#include "TestSupport.h"
#include "U_Global.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

using namespace testsupport;

namespace {

TEST(Durability, AcknowledgedReadsSurviveSigkill) {
    TempProgramFolder folder;
    CreateDatabase();
    SetReader(false); // the child needs no reader
    WriteFile(folder.file(QStringLiteral("photo.bmp")), sim::drawPortrait(QStringLiteral("1")));
    QStringList acknowledged;
    const int kills = 30;
    for (int k = 0; k < kills; ++k) {
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QStringLiteral(DURABILITY_CHILD), {folder.path(), QStringLiteral("K%1N").arg(k)});
        ASSERT_TRUE(child.waitForStarted(10000));
        // The kill's timer starts when the child says it is storing, so every kill hits the stores,
        // never the start-up.
        QByteArray output;
        while (!output.startsWith("ready\n")) {
            ASSERT_TRUE(child.waitForReadyRead(10000)) << "the child never said it was ready (kill " << k << ")";
            output += child.readAllStandardOutput();
        }
        QThread::msleep(20 + QRandomGenerator::global()->bounded(230));
        ASSERT_EQ(child.state(), QProcess::Running) << "the child ended before the kill " << k;
        ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished(10000);
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << "kill " << k;
        output += child.readAllStandardOutput();
        for (const QByteArray& line : output.split('\n'))
            if (line.startsWith("ack ")) acknowledged << QString::fromLatin1(line.mid(4));

        DbConnection db;
        ASSERT_TRUE(db.open(DatabasePath(AppDir()))) << db.lastError().toStdString();
        DbQuery q(db);
        q.setSql(QStringLiteral("PRAGMA integrity_check"));
        ASSERT_TRUE(q.open());
        EXPECT_EQ(q.value(0, 0).toString(), QStringLiteral("ok")) << "after kill " << k;
        // Every acknowledged read is there with its holder; no holder is there without its read.
        q.setSql(QStringLiteral("select count(*) from idcardinfo b where not exists "
                                "(select 1 from idcardwater a where a.idcardno=b.idcardno)"));
        ASSERT_TRUE(q.open());
        EXPECT_EQ(q.value(0, 0).toInt(), 0) << "after kill " << k;
        q.setSql(QStringLiteral("select count(*) from idcardwater a, idcardinfo b where a.idcardno=b.idcardno and "
                                "a.idcardno=:p1"));
        for (const QString& id : acknowledged) {
            q.setParam(0, id);
            ASSERT_TRUE(q.open());
            ASSERT_EQ(q.value(0, 0).toInt(), 1) << id.toStdString() << " after kill " << k;
        }
    }
    std::printf("durability: %d kills, %d acknowledged reads all present\n", kills, int(acknowledged.size()));
    EXPECT_GT(acknowledged.size(), kills) << "the child stored reads between the kills";
}

TEST(Durability, APurgeKilledAnywhereResumesWithNothingHalfDeleted) {
    TempProgramFolder folder;
    CreateDatabase();
    // 2,000 holders with one read 400 days ago and a fingerprint file each, 200 with one of today,
    // the first old one on the blacklist.
    Exec(QStringLiteral("insert into idcardinfo(idcardno,name,blackflag) with recursive n(i) as (select 0 union all "
                        "select i+1 from n where i<2199) select printf('P%05d',i),'x','否' from n"));
    Exec(QStringLiteral("insert into idcardwater(idcardno,readtime) select idcardno,datetime('now','localtime',"
                        "case when rowid<=2000 then '-400 days' else '-1 hours' end) from idcardinfo"));
    Exec(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name) values('P00000','x')"));
    const QString fingers = folder.file(QStringLiteral("finger/"));
    QDir().mkpath(fingers);
    for (int i = 0; i < 2000; ++i)
        WriteFile(fingers + QStringLiteral("P%1(x)Raw.dat").arg(i, 5, 10, QLatin1Char('0')), "f");
    auto count = [](const char* sql) { return Rows(QLatin1String(sql))[0][0].toInt(); };
    int kills = 0, oldLeft = 2000;
    for (;; ++kills) {
        QProcess child;
        child.start(QStringLiteral(DURABILITY_CHILD), {folder.path(), QStringLiteral("--purge"), QStringLiteral("30")});
        ASSERT_TRUE(child.waitForStarted(10000));
        QByteArray output;
        while (!output.contains("ready\n") && child.state() == QProcess::Running) {
            child.waitForReadyRead(10000);
            output += child.readAllStandardOutput();
        }
        // Twenty kills at random moments, then one run to the end: each kill comes as the second,
        // third or fourth step begins, wherever in it the kill lands; however fast the machine, at
        // most 60 of the 100 steps are used, so the purge cannot be through before the twentieth.
        if (kills < 20) {
            const int steps = 1 + int(QRandomGenerator::global()->bounded(3));
            while (output.count("step\n") < steps && child.state() == QProcess::Running) {
                child.waitForReadyRead(10000);
                output += child.readAllStandardOutput();
            }
        }
        if (kills >= 20 || child.state() != QProcess::Running) {
            ASSERT_TRUE(child.waitForFinished(120000));
            ASSERT_EQ(child.exitCode(), 0);
            break;
        }
        ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished(10000);
        // Whatever the kill hit: the file is whole, no holder stands without a read unless
        // listed, every read of today is there, and no holder whose files are still to go exists.
        EXPECT_EQ(Rows(QStringLiteral("PRAGMA integrity_check"))[0][0].toString(), QStringLiteral("ok"));
        EXPECT_EQ(count("select count(*) from idcardinfo b where not exists (select 1 from idcardwater a where "
                        "a.idcardno=b.idcardno) and not exists (select 1 from blackIdcardInfo c where "
                        "c.idcardno=b.idcardno)"),
                  0)
            << "after kill " << kills;
        EXPECT_EQ(count("select count(*) from idcardwater where readtime>date('now','localtime','-1 days')"), 200);
        EXPECT_EQ(count("select count(*) from purge_files f join idcardinfo b on b.idcardno=f.idcardno"), 0);
        oldLeft = count("select count(*) from idcardwater") - 200;
    }
    EXPECT_EQ(count("select count(*) from idcardwater"), 200);
    EXPECT_EQ(count("select count(*) from idcardinfo"), 201) << "today's holders and the listed one";
    EXPECT_EQ(count("select count(*) from purge_files"), 0);
    EXPECT_EQ(QDir(fingers).entryList(QDir::Files), QStringList{QStringLiteral("P00000(x)Raw.dat")});
    std::printf("purge: %d kills, %d of 2000 expired reads left for the run to the end\n", kills, oldLeft);
    EXPECT_EQ(kills, 20);
    EXPECT_LT(oldLeft, 2000) << "the killed runs purged something";
}

} // namespace
