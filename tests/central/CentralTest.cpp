// Several desks on one central server: a real PostgreSQL started for each test, desks as program
// databases with their own sync workers.

#include "CentralTestSupport.h"
#include "FaultProxy.h"

#include "BlacklistEditor.h"
#include "CentralDesk.h"
#include "CentralSchema.h"
#include "CentralSync.h"
#include "ReadStats.h"
#include "StatsWindow.h"
#include "ReadFlow.h"
#include "Schema.h"
#include "U_Global.h"
#include "PagedGrid.h"
#include "checkdata.h"
#include "u_black.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QComboBox>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QElapsedTimer>
#include <QTableView>
#include <QFileInfo>
#include <QGroupBox>
#include <QThread>
#include <QLineEdit>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <csignal>

#include <unistd.h>

using namespace testsupport;

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

class Central : public ::testing::Test {
protected:
    PgServer server;
    QTemporaryDir work;
    std::unique_ptr<PgConnection> admin;

    void SetUp() override {
        if (!server.start()) GTEST_SKIP() << "no PostgreSQL server binaries here";
        admin = std::make_unique<PgConnection>();
        ASSERT_TRUE(admin->open(server.admin())) << admin->lastError().toStdString();
        bool already = true;
        QString error;
        ASSERT_TRUE(InitCentral(*admin, &already, &error)) << error.toStdString();
        ASSERT_FALSE(already);
        for (const auto& d : {std::pair{"desk_a", true}, std::pair{"desk_b", false}, std::pair{"desk_c", false}})
            ASSERT_TRUE(AddDesk(*admin, QLatin1String(d.first), QStringLiteral("pw-") + QLatin1String(d.first),
                                d.second, &error))
                << error.toStdString();
    }
    void TearDown() override {
        SetCentralServer(QByteArray());
        admin.reset();
    }
    QByteArray desk(const char* name, const char* password = nullptr) const {
        return server.desk(QLatin1String(name), password ? QLatin1String(password) : QStringLiteral("pw-") + QLatin1String(name));
    }
    qint64 central(const char* sql) { return CentralNumber(*admin, sql); }
    QString centralText(const char* sql) {
        PgResult r = admin->exec(sql);
        return r.ok() && r.rows() ? r.text(0, 0) : QString();
    }
    /// The server's TCP port, and a desk's connection string that goes through `proxy` instead.
    int serverPort() const { return ConnectionOption(desk("desk_a"), "port").toInt(); }
    QByteArray through(const FaultProxy& proxy, const QByteArray& conninfo) const {
        return WithConnectionOption(conninfo, "port", QByteArray::number(proxy.port()), true);
    }
};

/// A card laid on desk B's reader and read through the desk's own read flow.
ReadOutcome ReadAtDeskB(CCardUse& service, const CardFields& card, const QString& folder) {
    PlaceCard(WriteCard(folder, QStringLiteral("card.ini"), card));
    EXPECT_EQ(service.ReadCard(), 0);
    const ReadOutcome o = ReadFlow(service).Decide(service.CardData);
    RemoveCard();
    return o;
}

// A number blacklisted at one desk alarms at the next within a second, and the reads of both desks
// arrive once each, with their holders and alerts.
TEST_F(Central, ABlacklistChangeReachesTheOtherDeskAtOnceAndReadsArriveOnceEach) {
    LocalDesk a(work.filePath(QStringLiteral("a.db")));
    a.addReads(3, 0);
    // A broken row holds up no push: a nation code that is no number, a time that is no time.
    Exec(a.db, "update idcardinfo set nation_no='XX' where idcardno='110101198001010001'");
    Exec(a.db, "update idcardwater set readtime='not a time' where serialno=3");
    TempProgramFolder folder(QStringLiteral("desk b"));
    SetReader(true, 1001);
    CreateDatabase();
    CCardUse service;
    ASSERT_TRUE(service.Connected);
    CardFields card;
    EXPECT_EQ(int(ReadAtDeskB(service, card, folder.path()).alarm), int(ReadAlarm::Clear));

    CentralSync syncA(desk("desk_a"), a.path), syncB(desk("desk_b"), DatabasePath(AppDir()));
    syncA.start();
    syncB.start();
    // The read whose time is no time is refused and counted, not stored.
    ASSERT_TRUE(WaitFor([&] { return central("select count(*) from reads") == 3; }, 10000))
        << central("select count(*) from reads");

    // Blacklisted at desk A as its windows do it: the change goes to the central list before the
    // desk's own transaction commits.
    QElapsedTimer clock;
    clock.start();
    QString error;
    ASSERT_TRUE(a.blacklist(desk("desk_a"), card.idNumber, card.name, &error)) << error.toStdString();
    DbConnection b;
    ASSERT_TRUE(b.open(DatabasePath(AppDir())));
    ASSERT_TRUE(WaitFor([&] { return LocalNumber(b, "select count(*) from blackIdcardInfo") == 1; }, 5000));
    // At once: by the server's notice, not the pull every 30 s. The bound leaves room for a busy
    // machine (a sanitizer build beside heavy tests); the benchmark measures the time itself.
    EXPECT_LT(clock.elapsed(), 5000) << "the change reached desk B after " << clock.elapsed() << " ms";
    std::printf("central: a blacklist change at desk A was in desk B's copy after %lld ms\n", qint64(clock.elapsed()));
    const ReadOutcome listed = ReadAtDeskB(service, card, folder.path());
    EXPECT_EQ(int(listed.alarm), int(ReadAlarm::Listed));
    EXPECT_TRUE(listed.stored);
    EXPECT_EQ(LocalNumber(b, "select count(*) from idcardinfo where blackflag='是'"), 1);

    syncB.wake(); // as the main window does after a stored read
    ASSERT_TRUE(WaitFor([&] { return central("select count(*) from reads") == 4; }, 10000));
    // Acknowledged after it was sent: the central read learns when.
    ASSERT_TRUE(service.AcknowledgeAlerts(service.LastReadSerial, &error)) << error.toStdString();
    syncB.wake();
    EXPECT_TRUE(WaitFor([&] { return central("select count(*) from reads where acknowledged is not null") == 1; }, 5000));
    EXPECT_EQ(central("select count(*) from reads where desk='desk_a'"), 2);
    EXPECT_EQ(central("select count(*) from reads where desk='desk_b'"), 2);
    EXPECT_EQ(central("select count(distinct (desk, source, local_id)) from reads"), 4);
    EXPECT_EQ(central("select count(*) from reads where desk='desk_b' and alerts <> 0"), 1) << "the alarm went with the read";
    EXPECT_EQ(central("select count(*) from holders"), 4);
    EXPECT_EQ(central("select count(*) from holders where nation_no is null"), 1);
    EXPECT_EQ(central("select refused from desks where name='desk_a'"), 1);
    EXPECT_EQ(central("select count(*) from holders h join holder_photos p on p.idcardno=h.idcardno and "
                      "p.digest=h.photo_digest where h.first_desk='desk_b'"),
              1);
    EXPECT_EQ(central("select count(*) from reads r join holder_photos p on p.idcardno=r.idcardno and "
                      "p.digest=r.photo_digest where r.desk='desk_b'"),
              2)
        << "each read names the photo it was sent with";
    EXPECT_EQ(central("select count(*) from blacklist where not deleted and changed_by='desk_a'"), 1);
    ASSERT_TRUE(WaitFor([&] { return syncB.status().connected && syncB.status().pending == 0; }, 5000));
    EXPECT_EQ(syncB.status().text(), u("已连接中心"));
    EXPECT_GE(central("select count(*) from desks where last_contact is not null"), 2);

    // Deleted at desk A: gone at desk B too.
    ASSERT_TRUE(a.unlist(desk("desk_a"), card.idNumber, &error)) << error.toStdString();
    ASSERT_TRUE(WaitFor([&] { return LocalNumber(b, "select count(*) from blackIdcardInfo") == 0; }, 5000));
    EXPECT_EQ(LocalNumber(b, "select count(*) from idcardinfo where blackflag='是'"), 0);
}

// A blacklist change made while desk B is busy sending its reads: the notice comes in with the
// answers to B's statements (off the socket already), and B takes it as soon as its round is
// through, not at the next pull 30 s later.
TEST_F(Central, ANoticeThatComesWhileTheDeskIsBusyIsTakenAtOnce) {
    LocalDesk a(work.filePath(QStringLiteral("a.db"))), b(work.filePath(QStringLiteral("b.db")));
    b.addReads(20000, 0, 200);
    CentralSync syncB(desk("desk_b"), b.path);
    syncB.start();
    ASSERT_TRUE(WaitFor([&] { return syncB.status().connected && syncB.status().pending > 0; }, 30000))
        << "desk B sends its reads";
    QString error;
    ASSERT_TRUE(a.blacklist(desk("desk_a"), QStringLiteral("110101198001010003"), u("甲"), &error)) << error.toStdString();
    QElapsedTimer clock;
    clock.start();
    qint64 roundDone = -1; // when B had sent everything
    ASSERT_TRUE(WaitFor(
        [&] {
            if (roundDone < 0 && syncB.status().pending == 0) roundDone = clock.elapsed();
            return LocalNumber(b.db, "select count(*) from blackIdcardInfo") == 1;
        },
        60000));
    EXPECT_LT(clock.elapsed() - std::max<qint64>(0, roundDone), 5000)
        << "the change came " << clock.elapsed() << " ms after it was made, " << roundDone << " ms after B's round";
}

// The server goes away while both desks read: alarms come from the local copy and nothing is lost;
// once it is back every read arrives exactly once and the status is connected again.
TEST_F(Central, AServerThatGoesAwayLosesNothingAndTheDesksCatchUp) {
    LocalDesk a(work.filePath(QStringLiteral("a.db")));
    TempProgramFolder folder(QStringLiteral("desk b"));
    SetReader(true, 1001);
    CreateDatabase();
    CCardUse service;
    CardFields card;
    CentralSync syncA(desk("desk_a"), a.path), syncB(desk("desk_b"), DatabasePath(AppDir()));
    syncA.start();
    syncB.start();
    QString error;
    ASSERT_TRUE(a.blacklist(desk("desk_a"), card.idNumber, card.name, &error)) << error.toStdString();
    DbConnection b;
    ASSERT_TRUE(b.open(DatabasePath(AppDir())));
    ASSERT_TRUE(WaitFor([&] { return LocalNumber(b, "select count(*) from blackIdcardInfo") == 1; }, 15000));

    server.stop();
    ASSERT_TRUE(WaitFor([&] { return !syncB.status().connected && syncB.status().pending >= 0; }, 10000));
    EXPECT_TRUE(syncB.status().text().startsWith(u("中心未连接"))) << syncB.status().text().toStdString();
    for (int i = 0; i < 3; ++i) {
        const ReadOutcome o = ReadAtDeskB(service, card, folder.path());
        EXPECT_EQ(int(o.alarm), int(ReadAlarm::Listed)) << "the desk alarms from its own copy";
        EXPECT_TRUE(o.stored);
        syncB.wake();
    }
    a.addReads(4, 0);
    syncA.wake();
    ASSERT_TRUE(WaitFor([&] { return syncB.status().pending == 3; }, 10000)) << syncB.status().pending;
    EXPECT_EQ(syncB.status().text(), u("中心未连接\n3 条待发送"));
    EXPECT_FALSE(a.blacklist(desk("desk_a"), QStringLiteral("110101199003070011"), u("王五"), &error));
    EXPECT_TRUE(error.startsWith(CentralUnreachableText())) << error.toStdString();
    EXPECT_EQ(LocalNumber(a.db, "select count(*) from blackIdcardInfo"), 1) << "the refused change is not kept";

    ASSERT_TRUE(server.start());
    ASSERT_TRUE(admin->open(server.admin()));
    ASSERT_TRUE(WaitFor([&] { return syncA.status().connected && syncA.status().pending == 0 &&
                                     syncB.status().connected && syncB.status().pending == 0; },
                        15000));
    EXPECT_EQ(central("select count(*) from reads where desk='desk_a'"), 4);
    EXPECT_EQ(central("select count(*) from reads where desk='desk_b'"), 3);
    EXPECT_EQ(central("select count(distinct (desk, source, local_id)) from reads"), 7);
}

// A desk killed at random moments while it pushes loses no read and stores none twice.
TEST_F(Central, ADeskKilledInTheMiddleOfPushesLosesAndDoublesNothing) {
    LocalDesk a(work.filePath(QStringLiteral("a.db")));
    const int reads = 3000;
    a.addReads(reads, 0, 60);
    const QByteArray conninfo = desk("desk_a");
    int killedWhilePushing = 0;
    for (int round = 0; round < 21; ++round) {
        QProcess child;
        child.start(QStringLiteral(CENTRAL_PUSH_CHILD), {a.path, QString::fromUtf8(conninfo)});
        ASSERT_TRUE(child.waitForStarted());
        if (round < 20) {
            // Killed as its second to sixth batch goes: 20 kills use at most 100 of the 600
            // batches, so however fast the machine, every kill comes in the middle of the pushes.
            const int batches = 1 + int(QRandomGenerator::global()->bounded(5));
            QByteArray out;
            while (out.count("pushed\n") < batches && child.state() == QProcess::Running) {
                child.waitForReadyRead(10000);
                out += child.readAllStandardOutput();
            }
            if (child.state() == QProcess::Running) {
                ::kill(pid_t(child.processId()), SIGKILL);
                ++killedWhilePushing;
            }
            child.waitForFinished(5000);
        } else {
            ASSERT_TRUE(child.waitForFinished(60000));
            ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        }
    }
    EXPECT_EQ(killedWhilePushing, 20) << "the kills came after the pushes";
    EXPECT_EQ(central("select count(*) from reads"), reads);
    EXPECT_EQ(central("select count(distinct local_id) from reads"), reads);
    EXPECT_EQ(central("select min(local_id) + max(local_id) from reads"), reads + 1);
    EXPECT_EQ(central("select count(*) from holders"), 60);
    EXPECT_EQ(LocalNumber(a.db, "select pushed_read from sync_state"), reads);
}

// A desk without the right to change the blacklist is told so and changes nothing, the window as
// well; a wrong password is reported and the desk runs on by itself.
TEST_F(Central, RightsAndPasswordsAreToldAndChangeNothing) {
    LocalDesk c(work.filePath(QStringLiteral("c.db")));
    QString error;
    EXPECT_FALSE(c.blacklist(desk("desk_c"), QStringLiteral("110101199003070011"), u("王五"), &error));
    EXPECT_TRUE(error.startsWith(CentralNoRightText())) << error.toStdString();
    EXPECT_EQ(LocalNumber(c.db, "select count(*) from blackIdcardInfo"), 0);
    EXPECT_EQ(central("select count(*) from blacklist"), 0);

    CentralSync wrong(desk("desk_b", "not-the-password"), c.path);
    wrong.start();
    ASSERT_TRUE(WaitFor([&] { return !wrong.status().error.isEmpty(); }, 10000));
    EXPECT_FALSE(wrong.status().connected);
    EXPECT_TRUE(wrong.status().error.contains(QStringLiteral("password authentication failed"))) << wrong.status().error.toStdString();
    EXPECT_FALSE(wrong.status().error.contains(QStringLiteral("not-the-password")));
    EXPECT_EQ(wrong.status().text(), u("中心未连接\n登录被拒绝"));
    c.addReads(2, 0);
    EXPECT_EQ(LocalNumber(c.db, "select count(*) from idcardwater"), 2) << "the desk stores on";

    // The blacklist window of a desk whose server is down: the box, and nothing changed.
    TempProgramFolder folder(QStringLiteral("window"));
    CreateDatabase();
    DataModule dm;
    ASSERT_TRUE(WatchBlacklistChanges(dm.con1, &error)) << error.toStdString();
    SetCentralServer(desk("desk_a"));
    server.stop();
    ScriptedPrompts prompts;
    auto* w = new Tfrm_black;
    w->show();
    prompts.expectMessageStartingWith(Prompts::Icon::Error, u("错误信息"), CentralUnreachableText());
    w->addbtn->click();
    w->g_IDcardno->setText(QStringLiteral("110101199003070011"));
    w->g_name->setText(u("王五"));
    w->okbtn->click();
    EXPECT_EQ(Rows(QStringLiteral("select count(*) from blackIdcardInfo"))[0][0].toInt(), 0);
    EXPECT_TRUE(w->GroupBox1->isEnabled()) << "the input stays open to try again";
    delete w;

    // The read log's central scope without the server: one box that says so.
    auto* log = new Tcheckdatafrm;
    log->show();
    log->scope_cmb->setCurrentIndex(1);
    prompts.expectMessageStartingWith(Prompts::Icon::Error, u("错误信息"), u("中心数据库未连接（"));
    EXPECT_FALSE(log->RunQuery());
    EXPECT_EQ(log->man_q1.size(), 0);
    delete log;
}

/// Sends every read of a desk database to the central server.
void PushAll(LocalDesk& d, const QByteArray& conninfo) {
    PgConnection c;
    ASSERT_TRUE(c.open(conninfo)) << c.lastError().toStdString();
    CentralDesk desk(d.db, c);
    QString error;
    ASSERT_TRUE(desk.Begin(&error)) << error.toStdString();
    for (int sent = 1; sent > 0;) ASSERT_TRUE(desk.Push(&error, &sent)) << error.toStdString();
}

// The read-log window of a desk runs its filters on the central log of every desk, with a desk
// column and a desk filter, pages it, re-finds a number and exports it as it does its own.
TEST_F(Central, TheReadLogWindowShowsEveryDesksReadsWithTheSameFilters) {
    LocalDesk a(work.filePath(QStringLiteral("a.db"))), b(work.filePath(QStringLiteral("b.db")));
    a.addReads(30, 0, 10);
    b.addReads(20, 100, 5);
    PushAll(a, desk("desk_a"));
    PushAll(b, desk("desk_b"));
    QString error;
    const QString listed = QStringLiteral("110101198001010003");
    ASSERT_TRUE(a.blacklist(desk("desk_a"), listed, u("持证人3"), &error)) << error.toStdString();

    TempProgramFolder folder(QStringLiteral("desk c"));
    CreateDatabase();
    DataModule dm;
    SetCentralServer(desk("desk_c"));
    ScriptedPrompts prompts;
    auto* w = new Tcheckdatafrm;
    w->show();
    EXPECT_TRUE(w->scope_cmb->isVisible());
    EXPECT_EQ(w->man_q1.size(), 0) << "this desk's own log is empty";
    w->scope_cmb->setCurrentIndex(1);
    ASSERT_TRUE(w->RunQuery());
    ASSERT_EQ(w->man_q1.size(), 50);
    EXPECT_EQ(w->model->columnCount(), 7) << "the listed holder's reads alarmed: the alerts have a column";
    EXPECT_EQ(w->model->headerData(5, Qt::Horizontal, Qt::DisplayRole).toString(), u("报警信息"));
    EXPECT_EQ(w->model->headerData(6, Qt::Horizontal, Qt::DisplayRole).toString(), u("窗口"));
    EXPECT_FALSE(w->delbtn->isEnabled()) << "the central reads are deleted at their desks";
    QCoreApplication::processEvents(); // the grid lays its columns out
    ExpectEveryColumnVisible(w->DBGrid1, 50);
    // Every read once, in time order, each with its holder.
    QSet<QString> seen;
    for (int i = 0; i < w->man_q1.size(); ++i) {
        const ReadLogRow& r = w->man_q1.row(i);
        seen.insert(r.desk + QString::number(r.serialno));
        if (i > 0) EXPECT_LE(w->man_q1.row(i - 1).readtime, r.readtime) << i;
        EXPECT_TRUE(r.holder.name.startsWith(u("持证人"))) << i;
        EXPECT_EQ(r.holder.blackflag, r.holder.idcardno == listed ? u("是") : u("否")) << i;
    }
    EXPECT_EQ(seen.size(), 50);
    EXPECT_TRUE(w->man_q1.error().isEmpty()) << w->man_q1.error().toStdString();

    const struct {
        const char* what;
        std::function<void()> set;
        const char* count; // the same count made directly on the central database
    } cases[] = {
        {"desk", [&] { w->desk_cmb->setCurrentIndex(w->desk_cmb->findText(QStringLiteral("desk_b"))); },
         "select count(*) from reads where desk='desk_b'"},
        {"number", [&] { w->g_IDcardno->setText(QStringLiteral("11010119800101000")); },
         "select count(*) from reads where desk='desk_b' and idcardno like '11010119800101000%'"},
        {"blacklisted", [&] {
             w->desk_cmb->setCurrentIndex(0);
             w->g_IDcardno->clear();
             w->result_cmb->setCurrentIndex(2);
         },
         "select count(*) from reads where idcardno='110101198001010003'"},
        {"alerts", [&] {
             w->result_cmb->setCurrentIndex(0);
             w->alert_cmb->setCurrentIndex(1);
         },
         "select count(*) from reads where alerts<>0"},
    };
    for (const auto& c : cases) {
        c.set();
        ASSERT_TRUE(w->RunQuery()) << c.what;
        EXPECT_EQ(w->man_q1.size(), central(c.count)) << c.what;
        EXPECT_GT(w->man_q1.size(), 0) << c.what;
    }
    w->alert_cmb->setCurrentIndex(0);
    ASSERT_TRUE(w->RunQuery());
    const int at = w->man_q1.FirstRowOf(listed, &error);
    ASSERT_GE(at, 0) << error.toStdString();
    EXPECT_EQ(w->man_q1.holder(at).idcardno, listed);
    for (int i = 0; i < at; ++i) EXPECT_NE(w->man_q1.holder(i).idcardno, listed) << i;
    // The current row's photo comes from the central holders.
    QImage face(102, 126, QImage::Format_RGB888);
    face.fill(Qt::darkCyan);
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    face.save(&buffer, "BMP");
    PgParams photo;
    photo.bytes(bmp).text(listed);
    ASSERT_TRUE(admin->exec("WITH p AS (INSERT INTO holder_photos VALUES ($2, md5($1::bytea), $1::bytea) RETURNING digest) "
                            "UPDATE holders SET photo_digest=(SELECT digest FROM p) WHERE idcardno=$2",
                            photo)
                    .ok())
        << admin->lastError().toStdString();
    w->DBGrid1->chooseOnly(at);
    EXPECT_EQ(w->d_photo->pixmap().size(), QSize(102, 126));

    const QString file = work.filePath(QStringLiteral("reads.txt"));
    EXPECT_EQ(ExportReadLog(w->man_q1, RowSpans::All(w->man_q1.size()), ExportKind::Reads, ExportFormat::Text, file,
                            &error),
              50)
        << error.toStdString();
    delete w;
}

// The retention drops whole months of the central log, their statistics and the holders no read
// names any more; the status names the months and the desks.
TEST_F(Central, RetentionDropsWholeMonthsAndTheStatusTellsWhatIsKept) {
    LocalDesk a(work.filePath(QStringLiteral("a.db")));
    a.addReads(3, 0, 3);
    // Two reads of other holders, read long ago.
    Exec(a.db, "update idcardwater set readtime='2024-01-15 10:00:00' where serialno=1");
    Exec(a.db, "update idcardwater set readtime='2024-02-29 23:59:59' where serialno=2");
    PushAll(a, desk("desk_a"));
    ASSERT_EQ(central("select count(*) from reads"), 3);
    QStringList lines;
    QString error;
    ASSERT_TRUE(CentralStatusLines(*admin, &lines, &error)) << error.toStdString();
    const QString status = lines.join(QLatin1Char('\n'));
    EXPECT_TRUE(status.contains(QStringLiteral("reads reads_2024_01: 1"))) << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("desk desk_a: last contact"))) << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("desk desk_b: last contact never"))) << status.toStdString();

    // Kept: the days since the 29th of February 2024, within which February ends.
    const int days = int(QDate(2024, 2, 29).daysTo(QDate::currentDate()));
    QStringList dropped;
    ASSERT_TRUE(PurgeCentral(*admin, days, &dropped, &error)) << error.toStdString();
    EXPECT_EQ(dropped, QStringList{QStringLiteral("2024-01")});
    EXPECT_EQ(central("select count(*) from reads"), 2);
    EXPECT_EQ(central("select count(*) from holders"), 2) << "the holder read only in January went with it";
    EXPECT_EQ(central("select sum(reads) from central_read_counts"), 2) << "the statistics follow";
    EXPECT_EQ(central("select count(*) from central_day_holders where day < '2024-02-01'"), 0);
    EXPECT_EQ(central("select count(*) from central_holder_days where day < '2024-02-01'"), 0);
    ASSERT_TRUE(PurgeCentral(*admin, days - 1, &dropped, &error)) << error.toStdString(); // from the 1st of March
    EXPECT_EQ(dropped, (QStringList{QStringLiteral("2024-01"), QStringLiteral("2024-02")}));
    EXPECT_EQ(central("select count(*) from reads"), 1);
}

// A long change of the blacklist (an import) shows its progress while the central list takes it,
// and a cancel there leaves both lists as they were.
TEST_F(Central, ACancelWhileTheCentralListTakesAnImportChangesNothing) {
    LocalDesk a(work.filePath(QStringLiteral("a.db")));
    SetCentralServer(desk("desk_a"));
    QString error;
    ASSERT_TRUE(WatchBlacklistChanges(a.db, &error)) << error.toStdString();
    for (const bool cancel : {true, false}) {
        DbConnection::Transaction t(a.db);
        DbQuery add(a.db);
        add.setSql(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name) values(:p1,'名单')"));
        for (int i = 0; i < 1200; ++i) {
            add.setParam(0, QStringLiteral("4101021970%1").arg(i, 8, 10, QLatin1Char('0')));
            ASSERT_TRUE(add.exec());
        }
        BlacklistChange change;
        ASSERT_TRUE(TakeBlacklistChange(a.db, &change, &error)) << error.toStdString();
        t.rollback();
        // The central list is held (a lock the worker's statement waits for) until the cancel has
        // come, so that however fast the machine, the send cannot be through before it.
        if (cancel) {
            ASSERT_TRUE(admin->run("BEGIN")) << admin->lastError().toStdString();
            ASSERT_TRUE(admin->run("LOCK TABLE blacklist IN EXCLUSIVE MODE")) << admin->lastError().toStdString();
        }
        int asked = 0;
        const bool sent = PublishBlacklist(a.db, AuditAction::BlacklistImport, change, {}, &error,
                                           [&] { return !(cancel && ++asked == 2); });
        if (cancel) ASSERT_TRUE(admin->run("COMMIT")) << admin->lastError().toStdString();
        EXPECT_EQ(sent, !cancel);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_EQ(central("select count(*) from blacklist"), cancel ? 0 : 1200) << cancel;
        EXPECT_EQ(LocalNumber(a.db, "select count(*) from blackIdcardInfo"), cancel ? 0 : 1200)
            << "the local copy follows the central list";
    }
    EXPECT_EQ(LocalNumber(a.db, "select count(*) from blackIdcardInfo"), 1200);
}

// No desk can fix the central data for ever: a read time ahead of the server's clock is refused
// and counted (and makes no month), a holder's card "seen" in the future is not taken, and a read
// sent again under another time is the same read.
TEST_F(Central, AReadFromTheFutureIsRefusedAndAReadIsOnePerNumber) {
    PgConnection d;
    ASSERT_TRUE(d.open(desk("desk_a"))) << d.lastError().toStdString();
    const auto push = [&](const char* ids, const char* times) {
        const QString sql = QStringLiteral("SELECT tessaro_push_reads('s', '%1'::bigint[], '{110101198001010001,"
                                           "110101198001010001}'::text[], '%2'::timestamp[], '{0,0}'::integer[], "
                                           "'{NULL,NULL}'::text[], '{NULL,NULL}'::timestamp[], '{NULL,NULL}'::text[])")
                                .arg(QLatin1String(ids), QLatin1String(times));
        PgResult r = d.exec(sql.toUtf8().constData());
        return r.ok() ? int(r.number(0, 0)) : -1;
    };
    const QString now = QDateTime::currentDateTime().addSecs(-3600).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    EXPECT_EQ(push("{1,2}", QStringLiteral("{\"%1\",\"2099-01-01 10:00:00\"}").arg(now).toUtf8().constData()), 1)
        << d.lastError().toStdString();
    EXPECT_EQ(central("select count(*) from reads"), 1);
    EXPECT_EQ(central("select refused from desks where name='desk_a'"), 1);
    EXPECT_EQ(central("select count(*) from pg_class where relname='reads_2099_01'"), 0) << "no month for a future read";
    // The same local read sent again under another time.
    const QString earlier = QDateTime::currentDateTime().addDays(-1).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    EXPECT_EQ(push("{1,3}", QStringLiteral("{\"%1\",\"%1\"}").arg(earlier).toUtf8().constData()), 0);
    EXPECT_EQ(central("select count(*) from reads where desk='desk_a' and source='s' and local_id=1"), 1);
    EXPECT_EQ(central("select count(*) from reads"), 2);

    // A card seen "in 2099" is not taken; a real one is, and a later real one replaces it.
    const auto holder = [&](const char* name, const QString& seen) {
        const QString sql = QStringLiteral("SELECT tessaro_put_holders('{110101198001010001}', '{%1}', '{男}', '{1}', "
                                           "'{1980-01-01}', '{x}', '{x}', '{x}', '{x}', '{NULL}'::bytea[], '{NULL}', "
                                           "'{\"%2\"}'::timestamp[])")
                                .arg(QString::fromUtf8(name), seen);
        return d.run(sql.toUtf8().constData());
    };
    ASSERT_TRUE(holder("真名", earlier)) << d.lastError().toStdString();
    ASSERT_TRUE(holder("假名", QStringLiteral("2099-01-01 00:00:00"))) << d.lastError().toStdString();
    EXPECT_EQ(centralText("select name from holders"), u("真名"));
    ASSERT_TRUE(holder("新名", now));
    EXPECT_EQ(centralText("select name from holders"), u("新名"));
}

// What each login may do on the central database, tried against the server itself: a desk writes
// only through the functions, which fill in the desk, versions and who changed an entry; every
// other write, a version or author of its own choosing, the audit trail and the tables' structure
// are refused.
TEST_F(Central, EachLoginMayDoWhatItsRoleAllowsAndNothingElse) {
    PgConnection deskB, editor;
    ASSERT_TRUE(deskB.open(desk("desk_b"))) << deskB.lastError().toStdString();
    ASSERT_TRUE(editor.open(desk("desk_a"))) << editor.lastError().toStdString();
    ASSERT_TRUE(editor.run("SELECT tessaro_blacklist_add('{410102197001010030}','{甲}','{}','{}','{}','{}','')"));
    const struct {
        PgConnection* login;
        const char* sql;
        bool allowed;
    } cases[] = {
        {&deskB, "INSERT INTO reads(source,local_id,idcardno,readtime) VALUES ('s',1,'1','2026-01-01')", false},
        {&deskB, "UPDATE reads SET alerts=1", false},
        {&deskB, "DELETE FROM reads", false},
        {&deskB, "INSERT INTO holders(idcardno,name) VALUES ('1','假名')", false},
        {&deskB, "UPDATE holders SET name='假名'", false},
        {&deskB, "DELETE FROM holder_photos", false},
        {&deskB, "INSERT INTO audit(source,local_id,at,action) VALUES ('s',1,now(),'x')", false},
        {&deskB, "SELECT count(*) FROM audit", false},
        {&deskB, "UPDATE desks SET pending=0", false},
        {&deskB, "UPDATE central_meta SET id='x'", false},
        {&deskB, "SELECT tessaro_read_partition('2030-01-01')", false},
        {&deskB, "SELECT tessaro_blacklist_add('{1}','{x}','{}','{}','{}','{}','')", false},
        {&deskB, "SELECT tessaro_blacklist_remove_all('')", false},
        {&deskB, "DROP TABLE reads", false},
        {&deskB, "TRUNCATE audit", false},
        {&deskB, "CREATE TABLE public.mine(a int)", false},
        {&deskB, "UPDATE central_read_counts SET reads=reads+1000", false},
        {&deskB, "DELETE FROM central_day_holders", false},
        {&deskB, "INSERT INTO central_holder_days VALUES ('',current_date,'desk_b',1000,0,0)", false},
        {&deskB, "SELECT tessaro_holder_day('1', current_date, '')", false},
        {&deskB, "SELECT tessaro_recount_statistics()", false},
        {&editor, "UPDATE blacklist SET version=9000000000000000000, changed_by='front1'", false},
        {&editor, "INSERT INTO blacklist(idcardno,version) VALUES ('2',1)", false},
        {&editor, "DELETE FROM blacklist", false},
        {&editor, "SELECT tessaro_blacklist_write('x','{3}','{x}','{}','{}','{}','{}','{}',false,'')", false},
        {&editor, "SELECT setval('blacklist_version', 9000000000000000000)", false},
        {&editor, "DELETE FROM audit", false},
        {&deskB, "SELECT count(*) FROM blacklist", true},
        {&deskB, "SELECT count(*) FROM reads", true},
        {&deskB, "SELECT count(*) FROM central_day_holders", true},
        {&deskB,
         "SELECT tessaro_push_reads('s','{1,2}','{110101198001010001,110101198001010001}',"
         "'{2026-03-01 10:00:00,1999-12-31 10:00:00}','{0,0}','{NULL,NULL}','{NULL,NULL}','{NULL,NULL}')",
         true},
        {&editor, "SELECT tessaro_blacklist_edit('{410102197001010030}','{乙}','{}','{}','{}','{}','')", true},
    };
    for (const auto& c : cases) {
        const PgResult r = c.login->exec(c.sql);
        EXPECT_EQ(r.ok(), c.allowed) << c.sql << ": " << r.error().toStdString();
        if (!c.allowed) {
            EXPECT_EQ(r.state(), QStringLiteral("42501")) << c.sql << ": " << r.error().toStdString();
        }
    }
    // The read went in as desk B's own; the one dated 1999 was counted, not stored.
    EXPECT_EQ(central("select count(*) from reads where desk='desk_b' and source='s'"), 1);
    EXPECT_EQ(central("select refused from desks where name='desk_b'"), 1);
    // The editor's changes carry the server's versions and the editor's name, each with its audit
    // line written in the same transaction.
    EXPECT_EQ(central("select count(*) from blacklist where changed_by='desk_a' and name='乙' and version=2"), 1);
    EXPECT_EQ(central("select count(*) from audit where desk='desk_a' and source='central' and "
                      "action in ('黑名单增加','黑名单修改')"),
              2);
    // The owner may still look after the trail.
    EXPECT_TRUE(admin->run("DELETE FROM audit WHERE source='central'")) << admin->lastError().toStdString();

    // A holder: the latest card seen by any desk stands, older data never overwrites it.
    const auto put = [&](PgConnection& c, const char* name, const char* seen) {
        PgParams p;
        p.text(QString::fromUtf8(name)).text(QLatin1String(seen));
        return c
            .exec("SELECT tessaro_put_holders('{110101198001010001}',ARRAY[$1],'{1}','{1}','{19800101}','{地址}',"
                  "'{机关}','{20200101}','{20300101}','{NULL}'::bytea[],'{NULL}',ARRAY[$2::timestamp])",
                  p)
            .ok();
    };
    PgConnection deskC;
    ASSERT_TRUE(deskC.open(desk("desk_c")));
    ASSERT_TRUE(put(deskB, "新名", "2026-03-01 10:00:00")) << deskB.lastError().toStdString();
    ASSERT_TRUE(put(deskC, "假名", "2026-01-01 10:00:00")) << deskC.lastError().toStdString();
    EXPECT_EQ(central("select count(*) from holders where name='新名' and seen_desk='desk_b'"), 1);
    ASSERT_TRUE(put(deskC, "续名", "2026-04-01 10:00:00"));
    EXPECT_EQ(central("select count(*) from holders where name='续名' and seen_desk='desk_c'"), 1);
}

// A desk keeps to the central database of its first contact: another one with the same login (a
// server put in its place) is refused with nothing sent, taken or deleted, until an administrator
// resets the desk's link.
TEST_F(Central, ADeskRefusesACentralDatabaseOtherThanItsOwn) {
    LocalDesk a(work.filePath(QStringLiteral("a.db")));
    a.addReads(3, 0);
    Exec(a.db, "insert into blackIdcardInfo(IdCardNo,Name) values('410102197001010030','甲'),('410102197001010049','乙')");
    PushAll(a, desk("desk_a"));
    const qint64 pushed = LocalNumber(a.db, "select pushed_read from sync_state");
    ASSERT_EQ(pushed, 3);

    PgServer rogue;
    ASSERT_TRUE(rogue.start());
    PgConnection owner;
    ASSERT_TRUE(owner.open(rogue.admin()));
    bool already = false;
    QString error;
    ASSERT_TRUE(InitCentral(owner, &already, &error)) << error.toStdString();
    ASSERT_TRUE(AddDesk(owner, QStringLiteral("desk_a"), QStringLiteral("pw-desk_a"), true, &error));
    // The rogue list would delete both entries if the desk took it as its own.
    ASSERT_TRUE(owner.run("SELECT setval('blacklist_version', 5)"));
    ASSERT_TRUE(owner.run("INSERT INTO blacklist(idcardno,deleted,version) VALUES ('410102197001010030',true,6),"
                          "('410102197001010049',true,7)"));
    a.addReads(2, 3);
    PgConnection c;
    ASSERT_TRUE(c.open(rogue.desk(QStringLiteral("desk_a"), QStringLiteral("pw-desk_a"))));
    CentralDesk d(a.db, c);
    EXPECT_FALSE(d.Begin(&error));
    EXPECT_EQ(error, CentralIdMismatchText());
    CentralSync sync(rogue.desk(QStringLiteral("desk_a"), QStringLiteral("pw-desk_a")), a.path);
    sync.start();
    ASSERT_TRUE(WaitFor([&] { return !sync.status().error.isEmpty(); }, 10000));
    EXPECT_EQ(sync.status().text(), u("中心未连接\n") + CentralIdMismatchText());
    EXPECT_EQ(LocalNumber(a.db, "select count(*) from blackIdcardInfo"), 2);
    EXPECT_EQ(LocalNumber(a.db, "select pushed_read from sync_state"), pushed);
    EXPECT_EQ(CentralNumber(owner, "select count(*) from reads"), 0);
    EXPECT_EQ(CentralNumber(owner, "select count(*) from blacklist where not deleted"), 0);

    // After the administrator's reset the desk meets it as a first contact.
    ASSERT_TRUE(ResetCentralLink(a.db, &error)) << error.toStdString();
    EXPECT_EQ(LocalNumber(a.db, "select count(*) from auditlog where action='中心标识重置'"), 1);
    EXPECT_TRUE(d.Begin(&error)) << error.toStdString();
}

// A central database made by the first version of this program is brought up to the current
// one in one step, its data kept, and desks work on it as before.
TEST_F(Central, AnUpgradeFromTheFirstVersionKeepsTheData) {
    ASSERT_TRUE(admin->run("CREATE DATABASE first"));
    QByteArray conninfo = server.admin();
    conninfo.replace("dbname=postgres", "dbname=first");
    PgConnection old;
    ASSERT_TRUE(old.open(conninfo)) << old.lastError().toStdString();
    bool already = false;
    QString error;
    ASSERT_TRUE(InitCentral(old, &already, &error, 1)) << error.toStdString();
    ASSERT_TRUE(AddDesk(old, QStringLiteral("desk_b"), QStringLiteral("pw-desk_b"), false, &error));
    // As version 1 stored them: a month's reads, one in the default partition (its month was not
    // made), a holder with a photo, a blacklist entry and an audit entry.
    ASSERT_TRUE(old.run("SELECT tessaro_read_partition('2026-01-01');"
                        "INSERT INTO reads(desk,source,local_id,idcardno,readtime) VALUES "
                        "('desk_b','s',1,'110101198001010001','2026-01-05 10:00:00'),"
                        "('desk_b','s',2,'110101198001010001','2026-02-05 10:00:00'),"
                        "('desk_b','s',3,'110101198001010001','0001-01-01 00:00:00');"
                        "INSERT INTO holders(idcardno,name,photo,first_desk) VALUES "
                        "('110101198001010001','张三','\\x0102'::bytea,'desk_b');"
                        "INSERT INTO blacklist(idcardno,name,version) VALUES ('410102197001010030','甲',"
                        "nextval('blacklist_version'));"
                        "INSERT INTO audit(desk,source,local_id,at,action) VALUES ('desk_b','s',1,now(),'导出')"))
        << old.lastError().toStdString();
    int from = 0;
    ASSERT_TRUE(UpgradeCentral(old, &from, &error)) << error.toStdString();
    EXPECT_EQ(from, 1);
    EXPECT_EQ(CentralNumber(old, "select schema_version from central_meta"), kCentralSchemaVersion);
    EXPECT_EQ(CentralNumber(old, "select count(*) from reads"), 2) << "both dated reads in their months";
    EXPECT_EQ(CentralNumber(old, "select count(*) from reads_refused"), 1) << "the undated one kept aside";
    EXPECT_EQ(CentralNumber(old, "select count(*) from reads r join holder_photos p on p.idcardno=r.idcardno and "
                                 "p.digest=r.photo_digest"),
              2);
    EXPECT_EQ(CentralNumber(old, "select count(*) from holders where seen_at='2026-02-05 10:00:00'"), 1);
    EXPECT_EQ(CentralNumber(old, "select count(*) from blacklist"), 1);
    EXPECT_EQ(CentralNumber(old, "select count(*) from audit"), 1);
    ReadStats stats;
    ASSERT_TRUE(LoadCentralReadStats(old, QDate(2026, 1, 1), QDate(2026, 2, 28), QStringLiteral("desk_b"), &stats, &error))
        << error.toStdString();
    EXPECT_EQ(stats.reads, 2) << "the statistics count the reads kept";
    EXPECT_EQ(stats.holders, 1);
    ASSERT_TRUE(UpgradeCentral(old, &from, &error));
    EXPECT_EQ(from, kCentralSchemaVersion) << "a second run has nothing to do";

    // A desk works on it as on a new one.
    conninfo = server.desk(QStringLiteral("desk_b"), QStringLiteral("pw-desk_b"));
    conninfo.replace("dbname=postgres", "dbname=first");
    LocalDesk b(work.filePath(QStringLiteral("b.db")));
    b.addReads(2, 0);
    PushAll(b, conninfo);
    EXPECT_EQ(CentralNumber(old, "select count(*) from reads"), 4);
    ASSERT_TRUE(LoadCentralReadStats(old, QDate::currentDate().addDays(-1), QDate::currentDate(), QString(), &stats, &error));
    EXPECT_EQ(stats.reads, 2);
}

// A desk refuses a central database of another version: an older one until it is upgraded.
TEST_F(Central, ADeskRefusesACentralDatabaseOfAnotherVersion) {
    LocalDesk a(work.filePath(QStringLiteral("a.db")));
    PgConnection c;
    ASSERT_TRUE(c.open(desk("desk_a")));
    CentralDesk d(a.db, c);
    QString error;
    for (const auto& v : {std::pair{1, "tessaro-central upgrade"}, std::pair{kCentralSchemaVersion + 1, "本程序需要更新"}}) {
        ASSERT_TRUE(admin->run(QStringLiteral("UPDATE central_meta SET schema_version=%1").arg(v.first)));
        EXPECT_FALSE(d.Begin(&error));
        EXPECT_TRUE(error.contains(QString::fromUtf8(v.second))) << error.toStdString();
    }
    EXPECT_EQ(LocalNumber(a.db, "select length(coalesce(central_id,'')) from sync_state"), 0) << "nothing was taken";
}

// A server that stops answering in the middle of a blacklist change (a frozen server whose
// machine still takes the bytes): the desk gives up in its time with nothing changed anywhere,
// its window thread is never held, and the reader stores on meanwhile; the change goes through
// once the line is back.
TEST_F(Central, AHungServerNeverHoldsTheDeskAndAGivenUpChangeChangesNothing) {
    FaultProxy proxy("127.0.0.1", serverPort());
    const QByteArray viaProxy = through(proxy, desk("desk_a"));
    SetCentralServer(viaProxy);
    LocalDesk a(work.filePath(QStringLiteral("a.db")));
    QString error;
    ASSERT_TRUE(WatchBlacklistChanges(a.db, &error)) << error.toStdString();
    const auto change = [&](const QString& id) {
        BlacklistChange c;
        DbConnection::Transaction t(a.db);
        Exec(a.db, QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name) values('%1','名单')").arg(id).toUtf8().constData());
        EXPECT_TRUE(TakeBlacklistChange(a.db, &c, &error)) << error.toStdString();
        return c;
    };
    for (const FaultProxy::Mode mode : {FaultProxy::Mode::Hang, FaultProxy::Mode::Delay}) {
        proxy.setMode(mode, 100000); // a delay of 100 s is a hang that lets the bytes through later
        QElapsedTimer clock, sinceAsked;
        clock.start();
        sinceAsked.start();
        qint64 longest = 0;
        int reads = 0;
        const bool sent = PublishBlacklist(a.db, AuditAction::BlacklistAdd, change(QStringLiteral("410102197001010030")),
                                           {}, &error, [&] {
                                               // The wait between two questions, without the test's
                                               // own work in them (a store that syncs the disk).
                                               longest = qMax(longest, sinceAsked.elapsed());
                                               // The reader stores on while the desk waits.
                                               if (reads < 3) a.addReads(1, reads++);
                                               sinceAsked.restart();
                                               return true;
                                           }, 1500);
        EXPECT_FALSE(sent);
        EXPECT_EQ(error, CentralHungText());
        EXPECT_LT(clock.elapsed(), 4000);
        EXPECT_LT(longest, 100) << "the window thread was held " << longest << " ms";
        EXPECT_EQ(reads, 3);
        EXPECT_EQ(LocalNumber(a.db, "select count(*) from blackIdcardInfo"), 0);
        EXPECT_EQ(central("select count(*) from blacklist"), 0);
    }
    proxy.setMode(FaultProxy::Mode::Pass);
    // Another session holds the list's lock: the change waits at it, gives up the same way.
    PgConnection holder;
    ASSERT_TRUE(holder.open(server.admin()));
    ASSERT_TRUE(holder.run("BEGIN; LOCK TABLE blacklist IN ACCESS EXCLUSIVE MODE"));
    EXPECT_FALSE(PublishBlacklist(a.db, AuditAction::BlacklistAdd, change(QStringLiteral("410102197001010030")), {},
                                  &error, {}, 1500));
    EXPECT_EQ(error, CentralHungText());
    holder.rollback();
    EXPECT_EQ(LocalNumber(a.db, "select count(*) from blackIdcardInfo"), 0);
    ASSERT_TRUE(PublishBlacklist(a.db, AuditAction::BlacklistAdd, change(QStringLiteral("410102197001010030")), {},
                                 &error))
        << error.toStdString();
    EXPECT_EQ(LocalNumber(a.db, "select count(*) from blackIdcardInfo"), 1);
    EXPECT_EQ(central("select count(*) from blacklist"), 1);
    EXPECT_EQ(central("select count(*) from audit where source='central'"), 1) << "one change, one central line";

    // The sync worker through a line that hangs: it tells the hung server apart and still counts
    // what waits.
    proxy.setMode(FaultProxy::Mode::Hang);
    CentralSync sync(viaProxy, a.path);
    sync.start();
    EXPECT_TRUE(WaitFor([&] { return !sync.status().error.isEmpty(); }, 25000));
    EXPECT_EQ(sync.status().text(), u("中心无响应\n6 条待发送")) << "the reads stored while the desk waited";
}

// The line hangs in the middle of the pushes: the worker gives the batch up in its time, says so,
// and once the line is back every read arrives exactly once.
TEST_F(Central, APushHungMidwayIsTakenUpAgainAndEveryReadArrivesOnce) {
    FaultProxy proxy("127.0.0.1", serverPort());
    const QByteArray viaProxy = through(proxy, desk("desk_b"));
    LocalDesk b(work.filePath(QStringLiteral("b.db")));
    b.addReads(2000, 0, 300);
    CentralSync sync(viaProxy, b.path);
    sync.start();
    ASSERT_TRUE(WaitFor([&] { return central("select count(*) from reads") > 0; }, 10000));
    proxy.setMode(FaultProxy::Mode::Hang);
    const qint64 before = central("select count(*) from reads");
    EXPECT_LT(before, 2000) << "the pushes ended before the line hung";
    ASSERT_TRUE(WaitFor([&] { return sync.status().hung; }, 25000));
    EXPECT_TRUE(sync.status().text().startsWith(u("中心无响应\n"))) << sync.status().text().toStdString();
    proxy.setMode(FaultProxy::Mode::Pass);
    ASSERT_TRUE(WaitFor([&] { return central("select count(*) from reads") == 2000; }, 20000))
        << central("select count(*) from reads");
    EXPECT_EQ(central("select count(distinct local_id) from reads"), 2000);
    EXPECT_TRUE(WaitFor([&] { return sync.status().connected && sync.status().pending == 0; }, 5000));
}

// Changes one after another at the same desk: each sends only itself (the central rows the desk
// took after the first are no change of its own), and removing everything leaves no entry anywhere.
TEST_F(Central, EachChangeSendsOnlyItselfAndRemovingAllEmptiesBothLists) {
    LocalDesk a(work.filePath(QStringLiteral("a.db")));
    QString error;
    // Watched from the start, as a connection may be: the watch outlives each change.
    ASSERT_TRUE(WatchBlacklistChanges(a.db, &error)) << error.toStdString();
    ASSERT_TRUE(a.blacklist(desk("desk_a"), QStringLiteral("410102197001010030"), u("甲"), &error)) << error.toStdString();
    ASSERT_TRUE(a.blacklist(desk("desk_a"), QStringLiteral("410102197001010049"), u("乙"), &error)) << error.toStdString();
    EXPECT_EQ(central("select max(version) from blacklist"), 2) << "the second change sent the first again";
    const BlacklistOutcome out = BlacklistEditor(a.db).RemoveAll(2);
    ASSERT_TRUE(out.ok()) << out.error.toStdString();
    EXPECT_EQ(central("select count(*) from blacklist where not deleted"), 0);
    EXPECT_EQ(LocalNumber(a.db, "select count(*) from blackIdcardInfo"), 0);
    EXPECT_EQ(LocalNumber(a.db, "select count(*) from auditlog where action='黑名单全部删除'"), 1);
}

// A server that lets a desk in without its password (here: the owner's socket, which trusts every
// login) is refused, and nothing is sent to it.
TEST_F(Central, AServerThatAsksForNoPasswordIsRefused) {
    QByteArray trusted = server.admin();
    trusted.replace("user=tessaro_admin", "user=desk_a");
    LocalDesk a(work.filePath(QStringLiteral("a.db")));
    a.addReads(2, 0);
    PgConnection c;
    QString error;
    EXPECT_FALSE(OpenCentral(c, trusted, &error));
    EXPECT_EQ(error, u("中心数据库未要求密码，已拒绝连接"));
    CentralSync sync(trusted, a.path);
    sync.start();
    ASSERT_TRUE(WaitFor([&] { return !sync.status().error.isEmpty(); }, 10000));
    EXPECT_EQ(sync.status().text(), u("中心未连接\n中心数据库未要求密码，已拒绝连接"));
    EXPECT_EQ(central("select count(*) from reads"), 0);
}

// The server's certificates from tls-setup: a desk verifies the server by the CA it was given
// (the file beside its Config.ini) and refuses one that another CA signed.
TEST_F(Central, ADeskVerifiesTheServerByTheCertificateOfItsAuthority) {
    QString error;
    const QString tls = work.filePath(QStringLiteral("tls")), other = work.filePath(QStringLiteral("other"));
    ASSERT_TRUE(MakeCentralCertificates(tls, {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}, &error))
        << error.toStdString();
    ASSERT_TRUE(MakeCentralCertificates(other, {QStringLiteral("127.0.0.1")}, &error)) << error.toStdString();
    // The server's own copy of its key, owned by the server's user as the server demands.
    const QFileInfo data(server.dataDir());
    for (const char* f : {"server.crt", "server.key"}) {
        const QString to = server.dataDir() + QLatin1Char('/') + QLatin1String(f);
        ASSERT_TRUE(QFile::copy(tls + QLatin1Char('/') + QLatin1String(f), to));
        ASSERT_EQ(::chown(QFile::encodeName(to).constData(), data.ownerId(), data.groupId()), 0);
    }
    ASSERT_TRUE(admin->run("ALTER SYSTEM SET ssl = on")) << admin->lastError().toStdString();
    ASSERT_TRUE(admin->run("SELECT pg_reload_conf()"));
    ASSERT_TRUE(WaitFor([&] { return central("select count(*) from pg_settings where name='ssl' and setting='on'") == 1; },
                        5000));

    // As add-desk writes it: the CA's file named without a folder, found beside Config.ini.
    const QString deskDir = work.filePath(QStringLiteral("desk")) + QLatin1Char('/');
    QDir().mkpath(deskDir);
    ASSERT_TRUE(QFile::copy(tls + QStringLiteral("/ca.crt"), deskDir + QStringLiteral("central-ca.crt")));
    QFile ini(deskDir + QStringLiteral("Config.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Central]\nConnection=" + desk("desk_a") + " sslmode=verify-full sslrootcert=central-ca.crt\n");
    ini.close();
    const QByteArray conninfo = CentralConnectionString(deskDir);
    EXPECT_TRUE(conninfo.contains(QFile::encodeName(deskDir) + "central-ca.crt")) << conninfo.constData();
    PgConnection c;
    bool unencrypted = true;
    ASSERT_TRUE(OpenCentral(c, conninfo, &error, &unencrypted)) << error.toStdString();
    EXPECT_TRUE(c.tlsInUse());
    EXPECT_EQ(c.sslMode(), QStringLiteral("verify-full"));
    EXPECT_FALSE(unencrypted);

    PgConnection wrong;
    EXPECT_FALSE(OpenCentral(wrong, desk("desk_a") + " sslmode=verify-full sslrootcert=" +
                                        QFile::encodeName(other) + "/ca.crt",
                             &error));
    EXPECT_TRUE(error.contains(QStringLiteral("certificate"))) << error.toStdString();
}

// Without a central server a desk's blacklist edits are its own, as they always were.
/// Every figure of two counts, for comparing the statistics of the same reads counted two ways.
std::string StatsText(const ReadStats& s) {
    QStringList out;
    for (size_t i = 0; i < s.groups.size(); ++i) {
        const StatsGroup& g = s.groups[i];
        out << QStringLiteral("%1 %2/%3 %4,%5,%6,%7")
                   .arg(s.label(i))
                   .arg(g.reads)
                   .arg(g.holders)
                   .arg(g.alerts[0])
                   .arg(g.alerts[1])
                   .arg(g.alerts[2])
                   .arg(g.alerts[3]);
    }
    for (double h : s.hourly) out << QString::number(h);
    out << QStringLiteral("reads %1 holders %2").arg(s.reads).arg(s.holders);
    for (const auto& [name, n] : s.provinces) out << name + QString::number(n);
    for (const auto& [name, n] : s.nations) out << name + QString::number(n);
    for (const auto& ages : s.agesBySex) out << QStringLiteral("%1/%2/%3").arg(ages[0]).arg(ages[1]).arg(ages[2]);
    return out.join(QLatin1Char('\n')).toStdString();
}

/// Reads of a spread of holders over the 70 days before today at a desk: provinces known and not, a
/// small x, both sexes, several nations and ages, a holder without a row, reads at the edges of
/// days, alerts of each kind. `salt` makes each desk's reads its own, with some holders shared.
void AddVariedReads(LocalDesk& d, int salt) {
    const char* const ids[] = {"11010119900307001X", "440301201001011234", "990101196001011235",
                               "320101197501011237", "510101195001011238", "11010119900307001x"};
    const char* const sexes[] = {"男", "女", "男", "女", "女", "男"};
    DbConnection::Transaction t(d.db);
    DbQuery holder(d.db), read(d.db), alert(d.db);
    holder.setSql(QStringLiteral("insert or ignore into idcardinfo(idcardno,name,sex,nation_no,born) "
                                 "values(:p1,'某',:p2,:p3,:p4)"));
    read.setSql(QStringLiteral("insert into idcardwater(idcardno,readtime) values(:p1,:p2)"));
    alert.setSql(QStringLiteral("insert into read_alerts(serialno,alerts,detail) values(:p1,:p2,'')"));
    for (int i = 0; i < 5; ++i) // the fifth holder's row is never written
        if (i != 4) {
            const QString id = QLatin1String(ids[i]);
            holder.setParams({id, u(sexes[i]), 1 + i, id.mid(6, 4) + QLatin1Char('-') + id.mid(10, 2) + QLatin1Char('-') +
                                                          id.mid(12, 2)});
            ASSERT_TRUE(holder.exec()) << holder.lastError().toStdString();
        }
    // The series ends yesterday: no read lies ahead of the server's clock, which refuses those.
    const QDate today = QDate::currentDate().addDays(-1);
    for (int k = 0; k < 60; ++k) {
        const int n = k * 7 + salt;
        const QTime at = k % 3 == 0 ? QTime(23, 59, 59) : k % 3 == 1 ? QTime(0, 0, 0) : QTime(n % 24, 30);
        read.setParams({QLatin1String(ids[n % 6]), QDateTime(today.addDays(-(n % 70)), at)});
        ASSERT_TRUE(read.exec()) << read.lastError().toStdString();
        if (n % 4 == 0) {
            alert.setParams({d.db.lastInsertId(), 1 << (n / 4 % 4) | (n % 8 == 0 ? 8 : 0)});
            ASSERT_TRUE(alert.exec());
        }
    }
    ASSERT_TRUE(t.commit());
}

// The statistics of the central log are those of the desks' reads put together: counted from the
// server's summaries they agree with the desk's own summaries of the same reads, for every desk
// and for one, by day, week and month, also when a desk sends older reads after newer ones and
// when a holder's card changes after their reads were counted.
TEST_F(Central, TheStatisticsOfAllDesksAreThoseOfTheirReadsTogether) {
    LocalDesk a(work.filePath(QStringLiteral("a.db"))), b(work.filePath(QStringLiteral("b.db"))),
        both(work.filePath(QStringLiteral("both.db")));
    AddVariedReads(a, 0);
    AddVariedReads(b, 3);
    AddVariedReads(both, 0);
    AddVariedReads(both, 3);
    PushAll(a, desk("desk_a"));
    PushAll(b, desk("desk_b"));
    // Desk a again: days before and between those it sent, and a holder whose sex the card now
    // gives otherwise (the latest read, so the server takes it).
    AddVariedReads(a, 5);
    AddVariedReads(both, 5);
    for (LocalDesk* d : {&a, &both}) {
        Exec(d->db, "update idcardinfo set sex='男' where idcardno='320101197501011237'");
        DbQuery read(d->db);
        read.setSql(QStringLiteral("insert into idcardwater(idcardno,readtime) values('320101197501011237',:p1)"));
        read.setParam(0, QDateTime::currentDateTime().addSecs(-5));
        ASSERT_TRUE(read.exec());
    }
    PushAll(a, desk("desk_a"));
    PgConnection c;
    ASSERT_TRUE(c.open(desk("desk_c"))) << c.lastError().toStdString();
    const QDate today = QDate::currentDate();
    for (const QDate& begin : {today.addDays(-29), today.addDays(-89), today.addDays(-400), today.addDays(-3)}) {
        ReadStats central, local, deskA, localA;
        QString error;
        ASSERT_TRUE(LoadCentralReadStats(c, begin, today, QString(), &central, &error)) << error.toStdString();
        ASSERT_TRUE(LoadReadStats(both.db, begin, today, &local, &error)) << error.toStdString();
        EXPECT_GT(local.reads, 0);
        EXPECT_EQ(StatsText(central), StatsText(local)) << begin.toString().toStdString();
        ASSERT_TRUE(LoadCentralReadStats(c, begin, today, QStringLiteral("desk_a"), &deskA, &error));
        ASSERT_TRUE(LoadReadStats(a.db, begin, today, &localA, &error));
        EXPECT_EQ(StatsText(deskA), StatsText(localA)) << begin.toString().toStdString();
    }
    // Counted again from the reads, the summaries are the same.
    const char* const summaries = "select string_agg(t, ';' order by t) from (select format('%s', r) t from "
                                  "central_read_counts r union all select format('%s', h) from central_day_holders h "
                                  "union all select format('%s %s %s %s %s', scope, day, sum(holders), "
                                  "sum(week_holders), sum(month_holders)) from central_holder_days group by scope, day) x";
    const auto text = [&] {
        PgResult r = admin->exec(summaries);
        return r.ok() ? r.text(0, 0) : r.error();
    };
    const QString kept = text();
    ASSERT_TRUE(admin->run("SELECT tessaro_recount_statistics()")) << admin->lastError().toStdString();
    EXPECT_EQ(text(), kept);
    // The window's scope: all desks, from a desk whose own log is empty.
    TempProgramFolder folder(QStringLiteral("desk c"));
    CreateDatabase();
    DataModule dm;
    SetCentralServer(desk("desk_c"));
    ScriptedPrompts prompts;
    auto* w = new TStatsfrm;
    w->show();
    EXPECT_EQ(w->stats().reads, 0);
    ASSERT_TRUE(w->scope_cmb->isVisible());
    w->scope_cmb->setCurrentIndex(1);
    ASSERT_TRUE(w->querybtnClick());
    EXPECT_EQ(w->stats().reads, central("select count(*) from reads where readtime >= current_date - 29"));
    EXPECT_TRUE(w->Heading().endsWith(u("，全部窗口")));
    w->desk_cmb->setCurrentIndex(w->desk_cmb->findText(QStringLiteral("desk_a")));
    ASSERT_TRUE(w->querybtnClick());
    EXPECT_TRUE(w->Heading().endsWith(u("，全部窗口：desk_a")));
    // A count the server holds up (its summaries locked by another session) shows its progress and is
    // cancelled there: the server stops the statement at once, the views stay, no box.
    const qint64 shown = w->stats().reads;
    ASSERT_TRUE(admin->run("BEGIN; LOCK TABLE central_read_counts IN ACCESS EXCLUSIVE MODE"));
    w->desk_cmb->setCurrentIndex(0);
    bool progressShown = false;
    QElapsedTimer clock;
    {
        OnModal cancelIt([&](QWidget* modal) {
            if (auto* dialog = qobject_cast<QProgressDialog*>(modal)) {
                progressShown = true;
                clock.start();
                dialog->cancel();
            }
        });
        EXPECT_FALSE(w->querybtnClick());
    }
    EXPECT_TRUE(progressShown);
    EXPECT_LT(clock.elapsed(), 3000) << "the count went on after its cancel";
    EXPECT_EQ(w->stats().reads, shown);
    EXPECT_TRUE(w->Heading().endsWith(u("，全部窗口：desk_a")));
    admin->rollback();
    ASSERT_TRUE(w->querybtnClick()) << "the connection serves the next count";
    EXPECT_EQ(w->stats().reads, central("select count(*) from reads where readtime >= current_date - 29"));
    // The server gone: the box says so and the window stays.
    server.stop();
    prompts.expectMessageStartingWith(Prompts::Icon::Error, u("错误信息"), u("中心数据库"));
    EXPECT_FALSE(w->querybtnClick());
    w->close();
}

TEST(CentralOff, EditsStayLocalWithoutAServer) {
    SetCentralServer(QByteArray());
    EXPECT_FALSE(CentralConfigured());
    TempProgramFolder folder;
    EXPECT_TRUE(CentralConnectionString(folder.path() + QLatin1Char('/')).isEmpty());
    WriteFile(folder.file(QStringLiteral("Config.ini")), "[Central]\nConnection=host=10.1.2.3 user=desk_a\n");
    const QByteArray c = CentralConnectionString(folder.path() + QLatin1Char('/'));
    EXPECT_TRUE(c.contains("host=10.1.2.3 user=desk_a")) << c.constData();
    EXPECT_TRUE(c.contains("connect_timeout='5'")) << c.constData();
    EXPECT_EQ(WithConnectionOption("postgresql://h/db", "connect_timeout", "5"), QByteArray("postgresql://h/db?connect_timeout=5"));
    WriteFile(folder.file(QStringLiteral("Config.ini")), "[Central]\nConnection=host=h1,h2 port=5432,5433 user=desk_a\n");
    EXPECT_TRUE(CentralConnectionString(folder.path() + QLatin1Char('/')).startsWith("host=h1,h2 port=5432,5433 user=desk_a"))
        << "several hosts, which the settings file reads as a list";
    EXPECT_EQ(WithConnectionOption("host=h connect_timeout=9", "connect_timeout", "5"), QByteArray("host=h connect_timeout=9"));
    LocalDesk d(folder.file(QStringLiteral("d.db")));
    QString error;
    EXPECT_TRUE(d.blacklist(QByteArray(), QStringLiteral("110101199003070011"), u("王五"), &error)) << error.toStdString();
    EXPECT_EQ(LocalNumber(d.db, "select count(*) from blackIdcardInfo"), 1);
}

} // namespace
