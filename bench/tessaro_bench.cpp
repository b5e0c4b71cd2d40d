// Measures every performance budget on a generated data set (1,000,000 reads of 100,000 holders,
// a blacklist of 100,000 numbers) and prints one line per budget: the figure, the budget and the
// ratio to a floor, the same work done with the bare libraries in the same run on the same data.
// Usage: tessaro_bench [READS] [HOLDERS]
// (tessaro_bench --startup DIR and --startup-floor are its own child processes.)

#include "BenchData.h"
#include "BlackList.h"
#include "Db.h"
#include "Floors.h"
#include "Fonts.h"
#include "GbkText.h"
#include "ReadLog.h"
#include "Schema.h"
#include "SimState.h"
#include "U_CardUse.h"
#include "U_DM.h"
#include "U_Global.h"
#include "Wait.h"
#include "Entry.h"
#include "WidgetPrompts.h"
#include "vek_mainpas.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QMainWindow>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

long rssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

double ms(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

/// Median milliseconds of `runs` runs of `work`.
template <class F> double timed(int runs, F work) {
    std::vector<double> t;
    QElapsedTimer timer;
    for (int i = 0; i < runs; ++i) {
        timer.start();
        work();
        t.push_back(ms(timer));
    }
    return median(t);
}

int g_over = 0;

/// One budget line: what, the figure, the budget, the floor and the figure's ratio to it.
void report(const char* what, double figure, double budget, const char* unit, double floor, const QString& note) {
    const bool within = figure < budget;
    if (!within) ++g_over;
    const QString ratio = floor > 0 ? QString::asprintf("%6.1fx", figure / floor) : QStringLiteral("     -");
    const QString floorText = floor > 0 ? QString::asprintf("%9.1f %-2s", floor, unit) : QStringLiteral("        - -");
    std::printf("%-40s %9.1f %-2s  budget < %6.0f %-2s  %s  floor %s  %s  %s\n", what, figure, unit, budget, unit,
                within ? "ok  " : "OVER", qPrintable(floorText), qPrintable(ratio), qPrintable(note));
    std::fflush(stdout);
}

std::string utf8(const QString& s) {
    return s.toStdString();
}

std::string timeText(const QDateTime& t) {
    return utf8(t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

std::string readAll(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll().toStdString();
}

// ---- child processes: the program's start-up and a bare window's ----

/// Prints "shown" and ends the process at the first paint of a window of type W.
template <class W> class FirstPaint : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint && o->isWidgetType() && dynamic_cast<W*>(static_cast<QWidget*>(o)->window())) {
            std::printf("shown\n");
            std::fflush(stdout);
            ::_exit(0);
        }
        return false;
    }
};

int startupChild(int argc, char** argv) {
    QApplication app(argc, argv);
    if (std::string(argv[1]) == "--startup-floor") {
        FirstPaint<QMainWindow> filter;
        app.installEventFilter(&filter);
        QMainWindow w;
        w.resize(766, 560);
        w.show();
        return app.exec();
    }
    // As the program's own entry does it, on the benchmark's program folder.
    SetAppDirOverride(QString::fromLocal8Bit(argv[2]));
    FirstPaint<Tvek_mainfrm> filter;
    app.installEventFilter(&filter);
    InstallFontSubstitutes();
    WidgetPrompts prompts;
    Prompts::install(&prompts);
    return TessaroMain();
}

/// Milliseconds from starting `args` to its "shown" line, median of three runs.
double startupMs(const QStringList& args) {
    return timed(3, [&] {
        QProcess p;
        p.start(QCoreApplication::applicationFilePath(), args);
        if (!p.waitForReadyRead(30000) || !p.readAll().startsWith("shown")) {
            std::fprintf(stderr, "the start-up never showed its window\n");
            std::exit(1);
        }
        p.waitForFinished(10000);
    });
}

// ---- the measurements ----

void oneRead(const QString& dir, int holders) {
    DM_Main = new TDM_Main;
    QString error;
    if (!DM_Main->DataModuleCreate(&error)) {
        std::fprintf(stderr, "cannot open the database: %s\n", qPrintable(error));
        std::exit(1);
    }
    // The red light's blinking is waiting by design, not work.
    SetWaitFunction([](int) {});
    sim::ReaderState reader = sim::loadReader();
    reader.attached = true;
    reader.port = 1001;
    sim::saveReader(reader);
    {
        Tvek_mainfrm w;
        w.Timer_ReadCard->stop();
        w.tm_systemtime->stop();
        w.show();
        QCoreApplication::processEvents();

        RawDb raw(utf8(DatabasePath(AppDir())), kDatabaseKey);
        RawStore floorStore(raw);
        const QString portrait = QStringLiteral(SIMCARDS_DIR "/zhangwei.bmp");
        const std::string photo = readAll(portrait);
        std::vector<double> read, known, floor;
        QElapsedTimer t;
        auto place = [&](const QString& id) {
            const QString file = QStringLiteral("%1/card-%2.ini").arg(dir, id);
            QFile f(file);
            f.open(QIODevice::WriteOnly);
            f.write(QStringLiteral("[Card]\nName=张伟\nSex=1\nNation=01\nBorn=19850312\n"
                                   "Address=北京市朝阳区建国路88号\nIDCardNo=%1\nGrantDept=北京市公安局朝阳分局\n"
                                   "UsefulLifeBegin=20150601\nUsefulLifeEnd=20350601\nPhoto=%2\n")
                        .arg(id, portrait)
                        .toUtf8());
            f.close();
            reader.card = file;
            ++reader.placement;
            sim::saveReader(reader);
        };
        // The store part of a read on its own: SaveRead of a card just read, a new holder.
        auto storePart = [&](const QString& id) {
            place(id);
            if (CardUse->ReadCard() != 0) std::exit(1);
            t.start();
            if (CardUse->SaveRead() != 0) std::exit(1);
            return ms(t);
        };
        auto floorStoreMs = [&](const QString& id) {
            t.start();
            if (!floorStore.store(utf8(id), photo, timeText(QDateTime::currentDateTime()))) std::exit(1);
            return ms(t);
        };
        auto number = [](const char* prefix, int i) {
            return QLatin1String(prefix) + QStringLiteral("%1").arg(i, 8, 10, QLatin1Char('0'));
        };
        std::vector<double> store;
        for (int i = 0; i < 200; ++i) {
            place(number("5201011990", i));
            t.start();
            w.Timer_ReadCardTimer();
            read.push_back(ms(t));
            place(BenchHolderId((i * 331) % holders));
            t.start();
            w.Timer_ReadCardTimer();
            known.push_back(ms(t));
            store.push_back(storePart(number("5401011990", i)));
            floor.push_back(floorStoreMs(number("5301011990", i)));
        }
        std::sort(read.begin(), read.end());
        report("one read, new holder (UI thread)", median(read), 50, "ms", median(floor),
               QStringLiteral("p95 %1 ms; a known holder %2 ms; floor: the store alone")
                   .arg(read[read.size() * 95 / 100], 0, 'f', 1)
                   .arg(median(known), 0, 'f', 1));
        report("one read's store (SaveRead)", median(store), 50, "ms", median(floor),
               QStringLiteral("synchronous FULL, the floor too"));

        // What synchronous FULL costs: the same with the log synced only at checkpoints (NORMAL,
        // the setting before), on the service's connection and the floor's alike.
        if (!CardUse->Connection.execScript(QStringLiteral("PRAGMA synchronous = NORMAL;")) ||
            !raw.exec("PRAGMA synchronous = NORMAL;"))
            std::exit(1);
        std::vector<double> readNormal, storeNormal, floorNormal;
        for (int i = 0; i < 200; ++i) {
            place(number("5601011990", i));
            t.start();
            w.Timer_ReadCardTimer();
            readNormal.push_back(ms(t));
            storeNormal.push_back(storePart(number("5701011990", i)));
            floorNormal.push_back(floorStoreMs(number("5801011990", i)));
        }
        CardUse->Connection.execScript(QString::fromLatin1(kConnectionSettings));
        report("  for comparison: one read, NORMAL", median(readNormal), 50, "ms", median(floorNormal),
               QStringLiteral("its store (SaveRead) %1 ms; synchronous NORMAL, the floor too")
                   .arg(median(storeNormal), 0, 'f', 1));
    }
    delete DM_Main;
    DM_Main = nullptr;
}

void readLogAndExports(const QString& dir, DbConnection& db) {
    RawDb raw(utf8(DatabasePath(AppDir())), kDatabaseKey);
    const std::string readsSql =
        "select a.idcardno,a.readtime,a.serialno from idcardwater a where (a.readtime between ? and ?)";
    const std::string holdersSql =
        "select b.idcardno,b.blackflag,b.name,b.address,b.sex,b.grantdept,b.born,b.UsefulLifeBegin,b.UsefulLifeEnd,"
        "c.nation from idcardinfo b,nation_mes c where b.nation_no=c.nation_no";
    auto rawLoad = [&](const QDate& begin, const QDate& end) {
        const std::vector<std::string> range = {timeText(begin.startOfDay()), timeText(end.addDays(1).startOfDay())};
        return timed(3, [&] {
            RawSelect(raw, readsSql, range);
            RawSelect(raw, holdersSql, {});
        });
    };

    ReadLogFilters week;
    week.begin = QDate::currentDate().addDays(-7);
    week.end = QDate::currentDate();
    ReadLogResult result;
    QString error;
    result.Load(db, week, &error); // the first run reads the pages in, as the window's first query does
    const double weekMs = timed(5, [&] { result.Load(db, week, &error); });
    report("read-log query, 7 days", weekMs, 200, "ms", rawLoad(week.begin, week.end),
           QStringLiteral("%1 rows").arg(result.size()));

    ReadLogFilters all;
    all.begin = QDate(2000, 1, 1);
    all.end = QDate::currentDate();
    QTableView grid;
    ReadLogModel model;
    grid.setModel(&model);
    grid.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid.resize(720, 250);
    grid.show();
    QCoreApplication::processEvents();
    result.clear();
    const long before = rssKb();
    QElapsedTimer t;
    t.start();
    model.setResult(nullptr);
    result.Load(db, all, &error);
    model.setResult(&result);
    QCoreApplication::processEvents();
    const double allMs = ms(t);
    const double allMb = double(rssKb() - before) / 1024;
    report("whole log into the grid", allMs, 3000, "ms", rawLoad(all.begin, all.end),
           QStringLiteral("%1 rows").arg(result.size()));
    report("memory of the whole log", allMb, 300, "MB", 0, QStringLiteral("process %1 MB").arg(rssKb() / 1024));

    // Exports of 100,000 rows of the read log.
    std::vector<int> rows(size_t(std::min(100000, result.size())));
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = int(i);
    const QString text = dir + QStringLiteral("/reads.txt");
    const double textMs = timed(3, [&] {
        QFile::remove(text);
        ExportReadLog(result, rows, ExportKind::Reads, ExportFormat::Text, text, &error);
    });
    const std::string bytes = readAll(text);
    const std::string textFloor = utf8(dir + QStringLiteral("/reads-floor.txt"));
    report("text export, 100,000 rows", textMs, 1000, "ms", timed(3, [&] { RawWrite(textFloor, bytes); }),
           QStringLiteral("%1 MB").arg(double(bytes.size()) / 1e6, 0, 'f', 1));

    const QString xlsx = dir + QStringLiteral("/reads.xlsx");
    const double xlsxMs =
        timed(3, [&] { ExportReadLog(result, rows, ExportKind::Reads, ExportFormat::Xlsx, xlsx, &error); });
    std::vector<std::vector<std::string>> cells{{"身份证号", "姓名", "刷卡时间", "黑名单"}};
    for (int i : rows) {
        const ReadLogHolder& h = result.holder(i);
        cells.push_back(
            {utf8(h.idcardno), utf8(h.name), utf8(ReadLogResult::TimeText(result.row(i).readtime)), utf8(h.blackflag)});
    }
    const std::string xlsxFloor = utf8(dir + QStringLiteral("/reads-floor.xlsx"));
    report(".xlsx export, 100,000 rows", xlsxMs, 5000, "ms",
           timed(3,
                 [&] {
                     RawXlsx(xlsxFloor, cells, {24, 24, 24, 8});
                 }),
           QStringLiteral("%1 MB").arg(double(QFile(xlsx).size()) / 1e6, 0, 'f', 1));
}

void import(const QString& dir, DbConnection& db) {
    // 100,000 numbers of known holders, none on the blacklist yet: each line adds an entry and
    // flags its holder.
    const QString path = dir + QStringLiteral("/black.txt");
    std::vector<std::pair<std::string, std::string>> entries;
    {
        QByteArray lines = ToGbk(u("身份证号,姓名\r\n"));
        for (int i = 0; i < 100000; ++i) {
            lines += ToGbk(QStringLiteral("%1,%2\r\n").arg(BenchHolderId(i), u("名字")));
            entries.emplace_back(utf8(BenchHolderId(i)), "名字");
        }
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(lines);
    }
    auto undo = [&] {
        db.execScript(QStringLiteral("delete from blackIdcardInfo where IdCardNo like '1101011980%';"
                                     "update idcardinfo set blackflag='否';"
                                     "PRAGMA wal_checkpoint(TRUNCATE);"));
    };
    double floor = 0;
    {
        RawDb raw(utf8(DatabasePath(AppDir())), kDatabaseKey);
        QElapsedTimer t;
        t.start();
        RawImport(raw, entries, timeText(QDateTime::currentDateTime()));
        floor = ms(t);
    }
    undo();
    // As the blacklist window imports: one transaction around the whole file.
    DbQuery q(db);
    QElapsedTimer t;
    t.start();
    db.execScript(QStringLiteral("BEGIN;"));
    const ImportCount c = ImportBlacklistText(
        path, [&q](const QString& id, const QString& name, QString* e) { return AddIfAbsent(q, id, name, e); });
    db.execScript(QStringLiteral("COMMIT;"));
    report("text import, 100,000 lines", ms(t), 10000, "ms", floor,
           QStringLiteral("%1 of %2 added").arg(c.imported).arg(c.total));
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 1 && std::string(argv[1]).rfind("--startup", 0) == 0) return startupChild(argc, argv);

    QApplication app(argc, argv);
    InstallFontSubstitutes();
    const int reads = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int holders = argc > 2 ? std::atoi(argv[2]) : 100000;
    QTemporaryDir dir;
    SetAppDirOverride(dir.path());
    qputenv("TESSARO_SIMDEVICE_DIR", QFile::encodeName(dir.filePath(QStringLiteral("sim"))));
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    QDir().mkpath(AppDir() + QStringLiteral("database"));

    QElapsedTimer t;
    t.start();
    {
        DbConnection db;
        QString error;
        if (!db.create(DatabasePath(AppDir()), QString::fromLatin1(kDatabaseKey)) ||
            !CreateSchema(db, AppDir() + QStringLiteral("photo"), &error) || !FillBenchData(db, reads, holders)) {
            std::fprintf(stderr, "cannot build the data set: %s %s\n", qPrintable(db.lastError()), qPrintable(error));
            return 1;
        }
    }
    std::printf("data set: %d reads, %d holders, %d blacklist entries, built in %.1f s\n\n", reads, holders, holders,
                t.elapsed() / 1000.0);

    const double shown = startupMs({QStringLiteral("--startup"), dir.path()});
    report("start-up to the main window", shown - 2000, 500, "ms", startupMs({QStringLiteral("--startup-floor")}),
           QStringLiteral("after the 2000 ms splash; floor: a bare window's start-up"));

    oneRead(dir.path(), holders);
    {
        DbConnection db;
        if (!db.open(DatabasePath(AppDir()), QString::fromLatin1(kDatabaseKey))) return 1;
        readLogAndExports(dir.path(), db);
        import(dir.path(), db);
    }
    std::printf("\n%s\n", g_over ? "some figures are over their budget" : "every figure is within its budget");
    return 0;
}
