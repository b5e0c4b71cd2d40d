// A hundred desks on one central server of the benchmark's own, each with the program's sync
// worker and database: pushes, blacklist propagation and the central read log over 10M reads.

#include "BenchReport.h"

#include "BlacklistEditor.h"
#include "CentralDesk.h"
#include "CentralSchema.h"
#include "CentralSync.h"
#include "Db.h"
#include "Pg.h"
#include "ReadLog.h"
#include "ReadStats.h"
#include "Schema.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <map>
#include <memory>

namespace {

// The pushing desks; one more desk, desk_000, is made to edit the blacklist, so 101 exist in all.
constexpr int kDesks = 100;
// With kDesks desks at one read a second each, the push phase stores 30 × 100 = 3000 reads.
constexpr int kPushSeconds = 30;
constexpr int kChanges = 20;

// Runs PGCLUSTER_SCRIPT through bash with its output forwarded; succeeds only when it ends within
// two minutes with exit code 0.
bool cluster(const QString& command, const QString& dir) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral("bash"), {QStringLiteral(PGCLUSTER_SCRIPT), command, dir});
    return p.waitForFinished(120000) && p.exitCode() == 0;
}

// Empty when the file cannot be read, so the connection that uses it fails to open and the step
// reports failure.
QByteArray firstLine(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readLine().trimmed() : QByteArray();
}

// Unlike a plain sleep, delivers queued events in 2 ms slices, so the sync workers' signals reach
// this thread while it waits.
void pause(int msTotal) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < msTotal) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        QThread::msleep(1);
    }
}

// Returns false so a caller can write `return fail(...)` and end the run.
bool fail(const char* what, const QString& why) {
    std::fprintf(stderr, "central bench: %s: %s\n", what, qPrintable(why));
    return false;
}

// One benchmark desk: its account name, its local database file, its login for the central server
// and its sync worker.
struct Desk {
    QString name, path;
    QByteArray conninfo;
    DbConnection db; // the benchmark's own connection: the reads go in, the blacklist is looked at
    std::unique_ptr<CentralSync> sync;
};

// The first cell as a number, or -1 when the query fails or returns no rows.
qint64 number(PgConnection& c, const char* sql) {
    PgResult r = c.exec(sql);
    return r.ok() && r.rows() ? r.number(0, 0) : -1;
}

// The phases run in order (server, desks, pushes, blacklist changes, import, read log,
// statistics); a failing phase returns at once, leaving the server for CentralBench to stop.
bool run(const QString& dir, int centralReads) {
    const QString pg = dir + QStringLiteral("/pg");
    if (!cluster(QStringLiteral("start"), pg)) return fail("server", QStringLiteral("did not start"));
    PgConnection admin;
    QString error;
    bool already = false;
    if (!admin.open(firstLine(pg + QStringLiteral("/conninfo"))) || !InitCentral(admin, &already, &error))
        return fail("init", admin.lastError() + error);
    // The host part shared by every desk's login; each desk appends its own user and password.
    const QByteArray host = firstLine(pg + QStringLiteral("/hostinfo")) + " dbname=postgres";

    // The desks: desk_000 may change the blacklist, the hundred others push and listen.
    std::vector<std::unique_ptr<Desk>> desks;
    QElapsedTimer t;
    t.start();
    // i == 0 makes desk_000 the desk allowed to change the blacklist; the others are plain desks.
    for (int i = 0; i <= kDesks; ++i) {
        auto d = std::make_unique<Desk>();
        d->name = QStringLiteral("desk_%1").arg(i, 3, 10, QLatin1Char('0'));
        d->path = QStringLiteral("%1/%2.db").arg(dir, d->name);
        d->conninfo = host + " user=" + d->name.toUtf8() + " password=bench";
        if (!AddDesk(admin, d->name, QStringLiteral("bench"), i == 0, &error)) return fail("add-desk", error);
        if (!d->db.create(d->path) ||
            !CreateSchema(d->db, dir + QStringLiteral("/photo/"), &error) || !d->db.applySettings())
            return fail("desk database", d->db.lastError() + error);
        d->sync = std::make_unique<CentralSync>(d->conninfo, d->path);
        d->sync->start();
        desks.push_back(std::move(d));
    }
    // Desk 0 is left out; a desk counts only when connected with nothing pending, so this serves
    // both for the start and for the end of the pushes.
    auto allConnected = [&] {
        for (int i = 1; i <= kDesks; ++i)
            if (!desks[size_t(i)]->sync->status().connected || desks[size_t(i)]->sync->status().pending != 0) return false;
        return true;
    };
    // Polls every 50 ms, giving up after a minute.
    for (int waited = 0; !allConnected(); waited += 50) {
        if (waited > 60000) return fail("desks", QStringLiteral("not all connected after a minute"));
        pause(50);
    }
    std::printf("%d desks with their databases and sync workers, connected in %.1f s\n", kDesks, t.elapsed() / 1000.0);

    // Each desk stores a read of a new holder (with a photo of a card's size) once a second and
    // wakes its worker, as the main window does; the desks take turns every 10 ms.
    const QByteArray photo(38 * 1024, '\x5a');
    // lastInsertId is taken after the read's insert, so the key is the read's local row id, which
    // the latency loop matches against the central local_id.
    std::map<std::pair<QString, qint64>, qint64> stored; // (desk, serial) -> when, ms since the epoch
    QElapsedTimer clock;
    clock.start();
    for (int k = 0; k < kPushSeconds * kDesks; ++k) {
        // Read k is due at k × 1000 / kDesks ms: k = 250 falls at 2500 ms and goes to desk 1 + 250
        // % 100 = 51, so each desk stores one a second.
        while (clock.elapsed() < k * 1000 / kDesks) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            QThread::usleep(200);
        }
        Desk& d = *desks[size_t(1 + k % kDesks)];
        // The ID grows with k, so every read is of a holder the desk has not stored before.
        const QString id = QStringLiteral("1101011980%1").arg(k, 8, 10, QLatin1Char('0'));
        const QDateTime now = QDateTime::currentDateTime();
        DbConnection::Transaction tx(d.db);
        DbQuery holder(d.db), read(d.db);
        holder.setSql(QStringLiteral("insert into idcardinfo(idcardno,name,sex,nation_no,blackflag,photo) "
                                     "values(:p1,'持证人','男',1,'否',:p2)"));
        holder.setParams({id, photo});
        read.setSql(QStringLiteral("insert into idcardwater(idcardno,readtime) values(:p1,:p2)"));
        read.setParams({id, now});
        if (!holder.exec() || !read.exec() || !tx.commit()) return fail("store", d.db.lastError());
        stored[{d.name, d.db.lastInsertId()}] = now.toMSecsSinceEpoch();
        d.sync->wake();
    }
    // Reads stored divided by the seconds taken: 3000 reads in 30.2 s give about 99.3 reads/s.
    const double offered = double(kPushSeconds * kDesks) / (clock.elapsed() / 1000.0);
    for (int waited = 0; !allConnected(); waited += 20) {
        if (waited > 120000) return fail("pushes", QStringLiteral("not all reads sent after two minutes"));
        pause(20);
    }
    std::vector<double> latency;
    PgResult received = admin.exec("SELECT desk, local_id, (extract(epoch from received) * 1000)::bigint FROM reads");
    for (int r = 0; r < received.rows(); ++r) {
        // Only central rows with a stored (desk, local id) pair are timed; others are left out of
        // the latency figures.
        const auto at = stored.find({received.text(r, 0), received.number(r, 1)});
        if (at != stored.end()) latency.push_back(double(received.number(r, 2) - at->second));
    }
    // Milliseconds between the first and last receipt; the received rate is rows × 1000 / span,
    // and 0 when the span is not positive.
    const qint64 span = number(admin, "SELECT (extract(epoch from max(received) - min(received)) * 1000)::bigint FROM reads");
    std::printf("%lld reads in the central log, %lld distinct, of %d stored (%zu of them timed); offered %.1f "
                "reads/s, received %.1f reads/s\n",
                number(admin, "SELECT count(*) FROM reads"),
                number(admin, "SELECT count(DISTINCT (desk, source, local_id)) FROM reads"), kPushSeconds * kDesks,
                latency.size(), offered, span > 0 ? received.rows() * 1000.0 / double(span) : 0.0);
    // A floor of 0 prints no ratio; these figures have only a budget.
    report("push: stored to sent, p50", percentile(latency, 0.5), 200, "ms", 0,
           QStringLiteral("from the desk's commit to the central transaction that took it"));
    report("push: stored to sent, p99", percentile(latency, 0.99), 200, "ms", 0,
           QStringLiteral("%1 desks, a read a second each, a 38 KB photo with every holder").arg(kDesks));

    // Blacklist changes made at desk_000 through the path of the windows, each timed until the
    // entry is in the copy of every other desk.
    SetCentralServer(desks[0]->conninfo);
    std::vector<double> propagation, publish;
    for (int c = 0; c < kChanges; ++c) {
        const QString id = QStringLiteral("4101021970%1").arg(c, 8, 10, QLatin1Char('0'));
        QElapsedTimer since;
        since.start();
        const BlacklistOutcome added = BlacklistEditor(desks[0]->db).Add({id, QStringLiteral("名单"), {}, {}, {}, {}});
        if (!added.ok()) return fail("publish", added.error);
        publish.push_back(ms(since));
        since.start();
        // Each desk is swept until it holds the entry or 10 s pass; a desk's time is taken in the
        // sweep that first finds it, so the figure is accurate to one sweep of the desks.
        std::vector<bool> seen(size_t(kDesks + 1), false);
        int left = kDesks;
        while (left > 0 && since.elapsed() < 10000) {
            for (int i = 1; i <= kDesks; ++i) {
                if (seen[size_t(i)]) continue;
                DbQuery q(desks[size_t(i)]->db);
                q.setSql(QStringLiteral("select count(*) from blackIdcardInfo where IdCardNo=:p1"));
                q.setParam(0, id);
                if (q.open() && q.value(0, 0).toInt() == 1) {
                    seen[size_t(i)] = true;
                    propagation.push_back(ms(since));
                    --left;
                }
            }
        }
        if (left > 0) return fail("propagation", QStringLiteral("%1 desks never had the entry").arg(left));
        // Lets the workers settle before the next change is timed.
        pause(200);
    }
    report("blacklist change: central commit", median(publish), 1000, "ms", 0,
           QStringLiteral("the editing desk's own wait, as its window has it"));
    report("blacklist change at all desks, p50", percentile(propagation, 0.5), 1000, "ms", 0,
           QStringLiteral("from the central commit to each desk's copy"));
    report("blacklist change at all desks, p99", percentile(propagation, 0.99), 1000, "ms", 0,
           QStringLiteral("%1 changes x %2 desks; polled, so within a sweep of the desks").arg(kChanges).arg(kDesks));
    // Frees every desk with its worker and connection before the import, so only the editor works.
    desks.clear();

    // An import of 100,000 entries at an editing desk (the other desks gone, so their copies do not
    // take the machine meanwhile): its own statements, then the central list.
    {
        DbConnection editor;
        if (!editor.create(dir + QStringLiteral("/editor.db")) ||
            !CreateSchema(editor, dir + QStringLiteral("/photo/"), &error) || !editor.applySettings() ||
            !WatchBlacklistChanges(editor, &error))
            return fail("editor", editor.lastError() + error);
        // The local inserts are rolled back after the change is taken; the central publish uses
        // only the taken change.
        DbConnection::Transaction tx(editor);
        DbQuery add(editor);
        add.setSql(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name,setTime) values(:p1,'名单',:p2)"));
        QElapsedTimer since;
        since.start();
        for (int i = 0; i < 100000; ++i) {
            add.setParams({QStringLiteral("5101021970%1").arg(i, 8, 10, QLatin1Char('0')), QDateTime::currentDateTime()});
            if (!add.exec()) return fail("import", add.lastError());
        }
        // The desk's own insert time, which becomes the floor of the central figure.
        const double local = ms(since);
        BlacklistChange change;
        if (!TakeBlacklistChange(editor, &change, &error)) return fail("import change", error);
        tx.rollback();
        since.start();
        if (!PublishBlacklist(editor, AuditAction::BlacklistImport, change, {}, &error, {}, 600000))
            return fail("import publish", error);
        report("blacklist import of 100,000: central part", ms(since), 5000, "ms", local,
               QStringLiteral("floor: the same entries stored at the desk; a progress dialog shows meanwhile"));
    }

    // The central read log: reads spread over the last year by a hundred desks, holders without
    // photos, then the read log's 7-day query to its first screen and count.
    t.start();
    // Makes 14 monthly partitions, one holder per ten reads and the reads themselves: read g goes
    // to desk g % 100 + 1 and lies g × 31536000 / centralReads seconds back, so 10M reads are
    // about 3.15 s apart over a year.
    const QString fill =
        QStringLiteral(
            "SELECT tessaro_read_partition((current_date - m * interval '1 month')::date) FROM generate_series(0, 13) m;"
            "INSERT INTO holders(idcardno, name, sex, nation_no, address) SELECT 'H' || lpad(g::text, 9, '0'), "
            "'持证人' || g, '男', 1, '北京市' FROM generate_series(1, %2) g ON CONFLICT DO NOTHING;"
            "INSERT INTO reads(desk, source, local_id, idcardno, readtime, alerts) SELECT 'desk_' || "
            "lpad((g % 100 + 1)::text, 3, '0'), 'bench', g, 'H' || lpad((g % %2 + 1)::text, 9, '0'), "
            "localtimestamp - (g * interval '1 second' * (31536000.0 / %1)), 0 FROM generate_series(1, %1) g;"
            "SELECT tessaro_recount_statistics()")
            .arg(centralReads)
            .arg(centralReads / 10);
    // Stored so, the reads are counted for the statistics at once, as an upgrade counts them.
    if (!admin.run(fill) || !admin.run("VACUUM ANALYZE")) return fail("fill", admin.lastError());
    std::printf("central log: %lld reads of %lld holders over a year, made in %.1f s\n",
                number(admin, "SELECT count(*) FROM reads"), number(admin, "SELECT count(*) FROM holders"),
                t.elapsed() / 1000.0);
    // Queries run under a desk's account, as a desk's window would run them.
    PgConnection reader;
    if (!reader.open(host + " user=desk_001 password=bench"))
        return fail("reader", reader.lastError());
    ReadLogFilters f;
    f.begin = QDate::currentDate().addDays(-7);
    f.end = QDate::currentDate();
    ReadLogResult result;
    qint64 size = 0;
    // Median of five runs; touching row 0 includes the first screen in the timing.
    const double query = timed(5, [&] {
        if (!result.LoadCentral(reader, f, &error)) fail("read log", error);
        (void)result.row(0);
        size = result.size();
    });
    // From midnight of the first day to midnight after the last, so the whole last day is counted.
    PgParams range;
    range.text(f.begin.toString(QStringLiteral("yyyy-MM-dd 00:00:00")))
        .text(f.end.addDays(1).toString(QStringLiteral("yyyy-MM-dd 00:00:00")));
    // The bare count of the same range is the floor the query is compared with.
    const double floor = timed(5, [&] {
        reader.exec("SELECT count(*) FROM reads WHERE readtime >= $1::timestamp AND readtime <= $2::timestamp", range);
    });
    report("central 7-day query: first screen, count", query, 300, "ms", floor,
           QStringLiteral("%1 reads in the range of %2; floor: the bare count of the range").arg(size).arg(centralReads));

    // The statistics of the last 30 days over every desk's reads, from the summaries the server keeps.
    ReadStats stats;
    // end.addDays(-29) gives 30 days, both ends included.
    const QDate end = QDate::currentDate(), begin = end.addDays(-29);
    const double statsMs = timed(3, [&] {
        if (!LoadCentralReadStats(reader, begin, end, QString(), &stats, &error)) fail("statistics", error);
    });
    PgParams days;
    days.text(begin.toString(Qt::ISODate)).text(end.toString(Qt::ISODate));
    const double statsFloor = timed(3, [&] {
        // The floor counts the summary rows with an empty desk over the same days.
        reader.exec("SELECT count(*) FROM central_day_holders WHERE desk = '' AND day BETWEEN $1::date AND $2::date",
                    days);
    });
    report("central statistics: 30 days, every view", statsMs, 300, "ms", statsFloor,
           QStringLiteral("%1 reads of %2 holders; floor: the range's days of holders counted alone")
               .arg(stats.reads)
               .arg(stats.holders));
    cluster(QStringLiteral("stop"), pg);
    return true;
}

} // namespace

// TESSARO_CENTRAL_READS sets the read count when positive; otherwise 10,000,000 are made.
int CentralBench() {
    QTemporaryDir dir;
    const int reads = qEnvironmentVariableIntValue("TESSARO_CENTRAL_READS");
    const bool ok = run(dir.path(), reads > 0 ? reads : 10000000);
    // A failed run may have left the server up, so it is stopped here.
    if (!ok) cluster(QStringLiteral("stop"), dir.path() + QStringLiteral("/pg"));
    // Failure is told first; otherwise g_over, counted by every report call, decides between the
    // last two lines.
    std::printf("\n%s\n", !ok        ? "the benchmark failed"
                          : g_over ? "some figures are over their budget"
                                   : "every figure is within its budget");
    return ok ? 0 : 1;
}
