#include "Db.h"
#include "Schema.h"
#include "SimCard.h"
#include "TestSupport.h"
#include "U_Global.h"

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
        ASSERT_TRUE(db.open(DatabasePath(AppDir()), QString::fromLatin1(kDatabaseKey))) << db.lastError().toStdString();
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

} // namespace
