// Measures every performance budget on a generated data set (1,000,000 reads of 100,000 holders,
// a blacklist of 100,000 numbers) and prints one line per budget: the figure, the budget and the
// ratio to a floor, the same work done with the bare libraries in the same run on the same data.
// Usage: tessaro_bench [--large | --purge | READS HOLDERS]
// (tessaro_bench --startup DIR, --startup-floor and --memory DIR window|bare are its own child
// processes.)

#include "BenchData.h"
#include "BenchReport.h"
#include "BlackList.h"
#include "BlacklistEditor.h"
#include "DeskSession.h"
#include "Db.h"
#include "Floors.h"
#include "Fonts.h"
#include "GbkText.h"
#include "ReadLog.h"
#include "ReadStats.h"
#include "DatabaseKey.h"
#include "Schema.h"
#include "SimState.h"
#include "StatsWindow.h"
#include "U_CardUse.h"
#include "U_DM.h"
#include "U_Global.h"
#include "Wait.h"
#include "ReadFlow.h"
#include "Entry.h"
#include "WidgetPrompts.h"
#include "vek_mainpas.h"
#include "Privacy.h"
#include "PagedGrid.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QMainWindow>
#include <QProcess>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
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

/// The memory a read-log grid over the whole log takes, scrolled through from top to bottom:
/// "window" the program's model paging from the database, "bare" the same grid over as many rows
/// without data, "table" Qt's own table view over as many rows without data (what the window
/// took before its grid showed the rows in sight only). Prints the megabytes the process grew by.
int memoryChild(int argc, char** argv) {
    QApplication app(argc, argv);
    InstallFontSubstitutes();
    SetAppDirOverride(QString::fromLocal8Bit(argv[2]));
    const std::string kind = argv[3];
    const bool bare = kind != "window";
    DbConnection db;
    if (!db.open(DatabasePath(AppDir()))) return 1;
    ReadLogFilters all;
    all.begin = QDate(2000, 1, 1);
    all.end = QDate::currentDate();
    ReadLogResult result;
    QString error;
    struct Empty : QAbstractTableModel {
        int n = 0;
        int rowCount(const QModelIndex&) const override { return n; }
        int columnCount(const QModelIndex&) const override { return 5; }
        QVariant data(const QModelIndex&, int) const override { return {}; }
    } empty;
    ReadLogModel model;
    PagedGrid paged;
    QTableView table;
    QTableView& grid = kind == "table" ? table : paged;
    grid.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid.verticalHeader()->setDefaultSectionSize(20);
    grid.resize(720, 252);
    grid.show();
    QCoreApplication::processEvents();
    const long before = rssKb();
    if (!result.Load(db, all, &error)) return 1;
    if (bare) {
        empty.n = result.size();
        result.clear();
    } else {
        model.setResult(&result);
    }
    if (kind == "table")
        table.setModel(&empty);
    else
        paged.setResultModel(bare ? static_cast<QAbstractItemModel*>(&empty) : &model);
    for (int i = 0; i <= 200; ++i) {
        grid.verticalScrollBar()->setValue(int(qint64(grid.verticalScrollBar()->maximum()) * i / 200));
        grid.repaint();
    }
    std::printf("%.1f\n", double(rssKb() - before) / 1024);
    return 0;
}

double memoryMb(const QStringList& args) {
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(), args);
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        std::fprintf(stderr, "the memory measurement failed\n");
        std::exit(1);
    }
    return p.readAllStandardOutput().trimmed().toDouble();
}

// ---- the measurements ----

void oneRead(const QString& dir, int holders) {
    DM_Main = new TDM_Main;
    // As the program runs: the checkpoints on a thread of their own.
    BackgroundCheckpoints::Start(DatabasePath(AppDir()));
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

        RawDb raw(utf8(DatabasePath(AppDir())), DatabaseKey(DatabasePath(AppDir())).toStdString());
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
        // A read as the desk runs it: the window starts the poll, the session reads, decides,
        // stores and files the photo on its thread, the window paints. The session's part is
        // timed on its thread, from its call of the reader to the poll's end; the window thread's
        // part is the painting of the outcome.
        QElapsedTimer clock;
        clock.start();
        qint64 pollStart = 0, pollEnd = 0;
        DeskSession* session = w.Session();
        QObject::connect(session, &DeskSession::polling, session, [&] { pollStart = clock.nsecsElapsed(); },
                         Qt::DirectConnection);
        QObject::connect(session, &DeskSession::polled, session, [&] { pollEnd = clock.nsecsElapsed(); },
                         Qt::DirectConnection);
        auto poll = [&] {
            w.Timer_ReadCardTimer();
            w.WaitForPoll();
            return double(pollEnd - pollStart) / 1e6;
        };
        std::vector<double> store;
        for (int i = 0; i < 200; ++i) {
            place(number("5201011990", i));
            read.push_back(poll());
            place(BenchHolderId((i * 331) % holders));
            known.push_back(poll());
            store.push_back(storePart(number("5401011990", i)));
            floor.push_back(floorStoreMs(number("5301011990", i)));
        }
        std::sort(read.begin(), read.end());
        report("one read, new holder (session thread)", median(read), 10, "ms", median(floor),
               QStringLiteral("reader call, lookup, store, photo file; p95 %1 ms; a known holder %2 ms; floor: the "
                              "store alone")
                   .arg(read[read.size() * 95 / 100], 0, 'f', 1)
                   .arg(median(known), 0, 'f', 1));
        report("one read's store (SaveRead)", median(store), 1.5 * median(floor), "ms", median(floor),
               QStringLiteral("budget 1.5x the bare statements; synchronous FULL, the floor too"));

        // A listed card: from the session's call of the reader to the red light painted on the
        // window thread.
        qint64 redPainted = 0;
        struct RedPaint : QObject {
            TShapeLight* light;
            QElapsedTimer* clock;
            qint64* at;
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::Paint && light->color() == QColor(Qt::red) && *at == 0)
                    *at = clock->nsecsElapsed();
                return false;
            }
        } red;
        red.light = w.ShapeLight;
        red.clock = &clock;
        red.at = &redPainted;
        w.ShapeLight->installEventFilter(&red);
        DbConnection listing;
        if (!listing.open(DatabasePath(AppDir()))) std::exit(1);
        int listed = 0;
        const auto alarms = [&] {
            std::vector<double> alarm;
            for (int i = 0; i < 50; ++i) {
                const QString id = number("6101011990", listed++);
                if (!BlacklistEditor(listing).Add({id, QStringLiteral("名单"), {}, {}, {}, {}}).ok()) std::exit(1);
                place(id);
                redPainted = 0;
                poll();
                if (redPainted == 0) std::exit(1);
                alarm.push_back(double(redPainted - pollStart) / 1e6);
            }
            return alarm;
        };
        const std::vector<double> alarm = alarms();
        // The same over the read-log window with reading on: the window hides the main window,
        // each alarm brings it back in front; the reads are made while the window is open.
        AlertPara.readOn = true;
        std::vector<double> overLog;
        QTimer shown;
        QObject::connect(&shown, &QTimer::timeout, [&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (top->objectName() != QLatin1String("checkdatafrm") || !top->isVisible()) continue;
                shown.stop();
                overLog = alarms();
                top->close();
                return;
            }
        });
        shown.start(10);
        w.Act_QueryExecute();
        AlertPara = TAlertPara();
        w.ShapeLight->removeEventFilter(&red);
        report("alarm on screen after the reader's call", median(alarm), 50, "ms", 0,
               QStringLiteral("a listed card: from the session's call of the reader to the red light painted; p95 %1 ms")
                   .arg(percentile(alarm, 0.95), 0, 'f', 1));
        report("  the same over the read-log window", median(overLog), 50, "ms", 0,
               QStringLiteral("查询窗口打开时继续读卡 on: the main window brought over the window; p95 %1 ms")
                   .arg(percentile(overLog, 0.95), 0, 'f', 1));
        // With every desk check on, each card raising an alert that is stored with its read (these
        // numbers carry no birth date): the checks, the alert row and the list on the screen.
        AlertPara.checkNumber = AlertPara.checkValidity = AlertPara.checkMinor = true;
        std::vector<double> alerted;
        for (int i = 0; i < 200; ++i) {
            place(number("5501011990", i));
            alerted.push_back(poll());
        }
        AlertPara = TAlertPara();
        report("one read with an alert, every check on", median(alerted), 10, "ms", median(floor),
               QStringLiteral("new holders; the alert stored with the read in one transaction; floor: the store alone"));

        // The tick's other parts, each on its own: the stand-in reader, the display of an outcome
        // and the photo file (the temporary JPEG).
        std::vector<double> readerPart, displayPart, photoPart;
        for (int i = 0; i < 200; ++i) {
            place(number("5901011990", i));
            t.start();
            if (CardUse->ReadCard() != 0) std::exit(1);
            readerPart.push_back(ms(t));
            ReadFlow flow(*CardUse);
            const CardData card = CardUse->CardData;
            const ReadOutcome o = flow.Decide(card);
            t.start();
            w.ShowCard(o);
            QCoreApplication::processEvents();
            displayPart.push_back(ms(t));
            t.start();
            if (!ReadFlow::SavePhotoFile(card, o.photo, SysPara).isEmpty()) std::exit(1);
            photoPart.push_back(ms(t));
        }
        report("  its reader part (stand-in)", median(readerPart), 10, "ms", 0,
               QStringLiteral("the stand-in reader's files read and checked"));
        report("one read, the window thread's part", median(displayPart), 5, "ms", 0,
               QStringLiteral("the outcome painted: labels, photo, light and alerts"));
        report("  its photo file part", median(photoPart), 10, "ms", 0, QStringLiteral("the temporary JPEG written"));

        // What synchronous FULL costs: the same with the log synced only at checkpoints (NORMAL,
        // the setting before), on the service's connection and the floor's alike.
        if (!CardUse->Connection.execScript(QStringLiteral("PRAGMA synchronous = NORMAL;")) ||
            !raw.exec("PRAGMA synchronous = NORMAL;"))
            std::exit(1);
        std::vector<double> readNormal, storeNormal, floorNormal;
        for (int i = 0; i < 200; ++i) {
            place(number("5601011990", i));
            readNormal.push_back(poll());
            storeNormal.push_back(storePart(number("5701011990", i)));
            floorNormal.push_back(floorStoreMs(number("5801011990", i)));
        }
        CardUse->Connection.execScript(QString::fromLatin1(kConnectionSettings));
        report("  for comparison: one read, NORMAL", median(readNormal), 10, "ms", median(floorNormal),
               QStringLiteral("its store (SaveRead) %1 ms; synchronous NORMAL, the floor too")
                   .arg(median(storeNormal), 0, 'f', 1));
    }
    BackgroundCheckpoints::Stop();
    delete DM_Main;
    DM_Main = nullptr;
}

// The statements the read log runs for its count and a screen (a full page), on the bare engine:
// the days of the range, the reads at the midnight after it, the key of the page's first row in
// its day and the page from that key.
struct BareScreen {
    RawDb& raw;
    double run(const QDate& begin, const QDate& end, bool lastPage) {
        const std::string from = utf8(begin.toString(QStringLiteral("yyyy-MM-dd"))) + " 00:00:00";
        const std::string to = utf8(end.addDays(1).toString(QStringLiteral("yyyy-MM-dd"))) + " 00:00:00";
        QElapsedTimer t;
        t.start();
        std::vector<std::pair<std::string, long>> days;
        {
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(raw.handle(),
                               "select day,reads from read_days where day>=? and day<? and reads>0 order by day", -1,
                               &s, nullptr);
            sqlite3_bind_text(s, 1, from.c_str(), 10, SQLITE_STATIC);
            sqlite3_bind_text(s, 2, to.c_str(), 10, SQLITE_STATIC);
            while (sqlite3_step(s) == SQLITE_ROW)
                days.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), sqlite3_column_int64(s, 1));
            sqlite3_finalize(s);
        }
        RawSelect(raw, "select count(*) from idcardwater where readtime=?", {to});
        if (days.empty()) return ms(t);
        long total = 0;
        for (const auto& d : days)
            total += d.second;
        // The page's first row: in the first day, or the last page's in the days it starts in.
        long position = lastPage ? (total - 1) / 256 * 256 : 0;
        size_t d = 0;
        while (lastPage && position >= days[d].second) {
            position -= days[d].second;
            ++d;
        }
        const std::string lo = d == 0 ? from : days[d].first;
        const std::string hi = d + 1 < days.size() ? days[d + 1].first : to;
        std::string keyTime, keySerial;
        {
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(raw.handle(),
                               "select readtime,serialno from idcardwater where readtime>=? and readtime<? and "
                               "readtime<=? order by readtime,serialno limit 1 offset ?",
                               -1, &s, nullptr);
            sqlite3_bind_text(s, 1, lo.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(s, 2, hi.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(s, 3, to.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int64(s, 4, position);
            if (sqlite3_step(s) == SQLITE_ROW) {
                keyTime = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
                keySerial = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
            }
            sqlite3_finalize(s);
        }
        RawSelect(raw,
                  "select a.serialno,a.readtime,coalesce(b.idcardno,a.idcardno),b.blackflag,b.name,b.address,b.sex,"
                  "b.grantdept,b.born,b.UsefulLifeBegin,b.UsefulLifeEnd,c.nation from idcardwater a left join "
                  "idcardinfo b indexed by idcardinfo_list on b.idcardno=a.idcardno left join nation_mes c on "
                  "c.nation_no=b.nation_no where a.readtime>=? and a.readtime<=? and (a.readtime,a.serialno)>=(?,?) "
                  "order by a.readtime,a.serialno limit 256",
                  {keyTime, to, keyTime, keySerial});
        return ms(t);
    }
};

void readLogAndExports(const QString& dir, DbConnection& db, bool large) {
    RawDb raw(utf8(DatabasePath(AppDir())), DatabaseKey(DatabasePath(AppDir())).toStdString());
    BareScreen bare{raw};
    // Another connection commits a read before every cold run: in WAL mode that drops the
    // reader's page cache, as when the operator opens the log after a few reads.
    RawDb other(utf8(DatabasePath(AppDir())), DatabaseKey(DatabasePath(AppDir())).toStdString());
    auto commitElsewhere = [&] {
        other.exec("insert into idcardwater(idcardno,readtime) values('110101198000000000','1999-01-01 00:00:00');"
                   "delete from idcardwater where readtime='1999-01-01 00:00:00';");
    };

    PagedGrid grid;
    ReadLogModel model;
    grid.setResultModel(&model);
    grid.verticalHeader()->setDefaultSectionSize(20);
    grid.resize(720, 252);
    grid.show();
    QCoreApplication::processEvents();
    ReadLogResult result;
    QString error;
    // Count and first screen as the window gets them: the count, the model reset, the paint.
    auto firstScreen = [&](const ReadLogFilters& f) {
        model.setResult(nullptr);
        if (!result.Load(db, f, &error)) std::exit(1);
        model.setResult(&result);
        grid.repaint();
        if (result.size() > 0 && result.row(0).serialno == 0) std::exit(1);
    };
    auto measure = [&](const ReadLogFilters& f, bool cold, bool lastPage) {
        std::vector<double> t;
        QElapsedTimer timer;
        for (int i = 0; i < 7; ++i) {
            if (cold) commitElsewhere();
            timer.start();
            firstScreen(f);
            if (lastPage) {
                grid.scrollToBottom();
                grid.repaint();
            }
            t.push_back(ms(timer));
        }
        return median(t);
    };
    auto floorOf = [&](const ReadLogFilters& f, bool cold, bool lastPage) {
        std::vector<double> t;
        for (int i = 0; i < 7; ++i) {
            if (cold) commitElsewhere();
            t.push_back(bare.run(f.begin, f.end, lastPage));
        }
        return median(t);
    };

    ReadLogFilters week;
    week.begin = QDate::currentDate().addDays(-7);
    week.end = QDate::currentDate();
    ReadLogFilters all;
    all.begin = QDate(2000, 1, 1);
    all.end = QDate::currentDate();

    const double weekCold = measure(week, true, false);
    report("7-day query: first screen and count, cold", weekCold, 100, "ms", floorOf(week, true, false),
           QStringLiteral("%1 rows; after another connection's commit").arg(result.size()));
    report("7-day query: first screen and count, warm", measure(week, false, false), 100, "ms",
           floorOf(week, false, false), QStringLiteral("repeated"));
    const double allCold = measure(all, true, false);
    report("whole log: first screen and count, cold", allCold, large ? 300 : 150, "ms", floorOf(all, true, false),
           QStringLiteral("%1 rows").arg(result.size()));
    report("whole log: first screen and count, warm", measure(all, false, false), large ? 300 : 150, "ms",
           floorOf(all, false, false), QStringLiteral("repeated"));
    {
        QElapsedTimer t;
        std::vector<double> count;
        for (int i = 0; i < 7; ++i) {
            commitElsewhere();
            t.start();
            result.Load(db, all, &error);
            count.push_back(ms(t));
        }
        report("whole log: count alone, cold", median(count), large ? 300 : 150, "ms", 0,
               QStringLiteral("from the reads kept per day"));
    }
    firstScreen(all);
    std::vector<double> scroll;
    for (int i = 0; i < 7; ++i) {
        grid.scrollToTop();
        grid.repaint();
        commitElsewhere();
        firstScreen(all); // a fresh result: its cache holds the first page only
        QElapsedTimer t;
        t.start();
        grid.scrollToBottom();
        grid.repaint();
        scroll.push_back(ms(t));
    }
    report("whole log: scroll to the last row", median(scroll), 50, "ms", floorOf(all, true, true),
           QStringLiteral("floor: the last page's statements, cold"));
    // Each in a process of its own, so that neither sees what the other or the measurements
    // before them freed.
    const double windowMb = memoryMb({QStringLiteral("--memory"), AppDir(), QStringLiteral("window")});
    const double floorMb = memoryMb({QStringLiteral("--memory"), AppDir(), QStringLiteral("bare")});
    const double tableMb = memoryMb({QStringLiteral("--memory"), AppDir(), QStringLiteral("table")});
    report("memory of the read-log window", windowMb, large ? 80 : 60, "MB", floorMb,
           QStringLiteral("whole log scrolled through; floor: the grid over as many empty rows; Qt's own "
                          "table over them: %1 MB").arg(tableMb, 0, 'f', 1));

    // Exports of the first 100,000 rows of the whole log.
    const RowSpans rows = RowSpans::All(std::min(100000, result.size()));
    const QString text = dir + QStringLiteral("/reads.txt");
    auto exportOnce = [&](ExportFormat format, const QString& path) {
        ReadLogResult fresh; // rows fetched as they are written, none cached before
        fresh.Load(db, all, &error);
        return ExportReadLog(fresh, rows, ExportKind::Reads, format, path, &error);
    };
    const double textMs = timed(5, [&] { exportOnce(ExportFormat::Text, text); });
    const std::string bytes = readAll(text);
    const std::string textFloor = utf8(dir + QStringLiteral("/reads-floor.txt"));
    const std::string from = "2000-01-01 00:00:00";
    const std::string to = utf8(QDate::currentDate().addDays(1).toString(QStringLiteral("yyyy-MM-dd"))) + " 00:00:00";
    const char* rowsSql =
        "select a.serialno,a.readtime,coalesce(b.idcardno,a.idcardno),b.blackflag,b.name,b.address,"
        "b.sex,b.grantdept,b.born,b.UsefulLifeBegin,b.UsefulLifeEnd,c.nation from idcardwater a left "
        "join idcardinfo b indexed by idcardinfo_list on b.idcardno=a.idcardno left join nation_mes c on "
        "c.nation_no=b.nation_no where (a.readtime between ? and ?) order by a.readtime,a.serialno "
        "limit 100000";
    // What the engine alone takes for parts of that select: the reads without their holders,
    // and only the columns the export writes (so the holder lookups, one per read, are the rest).
    const double readsMs = timed(5, [&] {
        RawSelect(raw,
                  "select a.readtime,a.idcardno from idcardwater a where (a.readtime between ? and ?) order by "
                  "a.readtime,a.serialno limit 100000",
                  {from, to});
    });
    const double leanMs = timed(5, [&] {
        RawSelect(raw,
                  "select a.readtime,coalesce(b.idcardno,a.idcardno),b.blackflag,b.name from idcardwater a left join "
                  "idcardinfo b indexed by idcardinfo_list on b.idcardno=a.idcardno where (a.readtime between ? and ?) "
                  "order by a.readtime,a.serialno limit 100000",
                  {from, to});
    });
    report("text export, 100,000 rows", textMs, 150, "ms",
           timed(5,
                 [&] {
                     RawSelect(raw, rowsSql, {from, to});
                     RawWrite(textFloor, bytes);
                 }),
           QStringLiteral("%1 MB; floor: the rows' select and one write of the bytes; the engine alone: the four "
                          "written columns %2 ms, the reads without their holders %3 ms")
               .arg(double(bytes.size()) / 1e6, 0, 'f', 1)
               .arg(leanMs, 0, 'f', 1)
               .arg(readsMs, 0, 'f', 1));

    const QString xlsx = dir + QStringLiteral("/reads.xlsx");
    const double xlsxMs = timed(3, [&] { exportOnce(ExportFormat::Xlsx, xlsx); });
    std::vector<std::vector<std::string>> cells{{"身份证号", "姓名", "刷卡时间", "黑名单"}};
    for (int i = 0; i < rows.count(); ++i) {
        const ReadLogRow& r = result.row(i);
        cells.push_back({utf8(r.holder.idcardno), utf8(r.holder.name), utf8(ReadLogResult::TimeText(r.readtime)),
                         utf8(r.holder.blackflag)});
    }
    const std::string xlsxFloor = utf8(dir + QStringLiteral("/reads-floor.xlsx"));
    report(".xlsx export, 100,000 rows", xlsxMs, 5000, "ms",
           timed(3,
                 [&] {
                     RawSelect(raw, rowsSql, {from, to});
                     RawXlsx(xlsxFloor, cells, {24, 24, 24, 8});
                 }),
           QStringLiteral("%1 MB").arg(double(QFile(xlsx).size()) / 1e6, 0, 'f', 1));
}

/// Imports 100,000 lines of numbers `number(i)` as the blacklist window does (one transaction
/// around the whole file) and against the bare statements, then takes the entries out again.
void importOnce(const QString& dir, DbConnection& db, const char* what, const std::function<QString(int)>& number,
                const QString& note) {
    const QString path = dir + QStringLiteral("/black.txt");
    std::vector<std::pair<std::string, std::string>> entries;
    {
        QByteArray lines = ToGbk(u("身份证号,姓名\r\n"));
        for (int i = 0; i < 100000; ++i) {
            lines += ToGbk(QStringLiteral("%1,%2\r\n").arg(number(i), u("名字")));
            entries.emplace_back(utf8(number(i)), "名字");
        }
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(lines);
    }
    auto undo = [&] {
        db.execScript(QStringLiteral("delete from blackIdcardInfo where setTime>'2025';"
                                     "update idcardinfo set blackflag='否' where blackflag='是';"
                                     "PRAGMA wal_checkpoint(TRUNCATE);"));
    };
    double floor = 0;
    {
        RawDb raw(utf8(DatabasePath(AppDir())), DatabaseKey(DatabasePath(AppDir())).toStdString());
        QElapsedTimer t;
        t.start();
        RawImport(raw, entries, timeText(QDateTime::currentDateTime()));
        floor = ms(t);
    }
    undo();
    QElapsedTimer t;
    t.start();
    const ImportCount c = BlacklistEditor(db).Import(path, false);
    report(what, ms(t), 2000, "ms", floor, QStringLiteral("%1 of %2 added; %3").arg(c.imported).arg(c.total).arg(note));
    undo();
}

void import(const QString& dir, DbConnection& db) {
    importOnce(
        dir, db, "text import, 100,000 lines",
        [](int i) { return QStringLiteral("4201011975%1").arg(i, 8, 10, QLatin1Char('0')); },
        QStringLiteral("numbers no holder here has"));
    // Each line flags a holder too: the engine rewrites each holder's row with its photo.
    importOnce(dir, db, "  text import, every number a holder's", BenchHolderId, QStringLiteral("each flags a holder"));
}

} // namespace

/// The retention purge of the main window on a log whose older half has expired, while another
/// connection (a second desk, or the reader's own) stores a read every 200 ms: how long such a
/// store waits for the database at worst, against the same store with no purge running.
void purge(const QString& dir, int reads) {
    DM_Main = new TDM_Main;
    // As the program runs: the checkpoints on a thread of their own.
    BackgroundCheckpoints::Start(DatabasePath(AppDir()));
    QString error;
    if (!DM_Main->DataModuleCreate(&error)) std::exit(1);
    {
        DbConnection db;
        if (!db.open(DatabasePath(AppDir())) ||
            !db.execScript(QStringLiteral("update privacy_settings set keep_days=200;")))
            std::exit(1);
    }
    sim::ReaderState reader = sim::loadReader();
    reader.attached = true;
    reader.port = 1001;
    sim::saveReader(reader);
    std::atomic<bool> purging{false}, stop{false};
    std::vector<double> idle, during;
    std::thread desk([&] {
        DbConnection other;
        if (!other.open(DatabasePath(AppDir()))) std::exit(1);
        DbQuery store(other);
        store.setSql(QStringLiteral("insert into idcardwater(idcardno,readtime) values(:p1,:p2)"));
        int i = 0;
        while (!stop) {
            QElapsedTimer t;
            t.start();
            store.setParams({BenchHolderId(i++ % 1000), QDateTime::currentDateTime()});
            if (!store.exec()) std::exit(1);
            (purging ? during : idle).push_back(ms(t));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(4)); // the stores' own time first
    QElapsedTimer total;
    std::vector<double> holds;
    int purged = 0;
    {
        Tvek_mainfrm w;
        w.Timer_ReadCard->stop();
        w.tm_systemtime->stop();
        w.PurgeTimer->stop();
        total.start();
        purging = true;
        w.PurgeTimerTimer(); // starts the day's purge
        w.WaitForPoll();
        while (w.PurgeRunning()) {
            QElapsedTimer t;
            t.start();
            w.PurgeTimerTimer();
            w.WaitForPoll();
            holds.push_back(ms(t));
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the timer's interval
        }
        purging = false;
        DbQuery q(DM_Main->con1);
        q.setSql(QStringLiteral("select rows from auditlog where action=:p1"));
        q.setParam(0, QString::fromUtf8(AuditAction::Purge));
        if (q.open() && q.rowCount() > 0) purged = q.value(0, 0).toInt();
    }
    const double seconds = total.elapsed() / 1000.0;
    stop = true;
    desk.join();
    const double worst = during.empty() ? 0 : *std::max_element(during.begin(), during.end());
    const double worstIdle = idle.empty() ? 0 : *std::max_element(idle.begin(), idle.end());
    report("purge: longest wait of a store", worst, 50, "ms", worstIdle,
           QStringLiteral("%1 of %2 reads purged in %3 s, %4 stores meanwhile; floor: the longest store with no purge")
               .arg(purged)
               .arg(reads)
               .arg(seconds, 0, 'f', 1)
               .arg(during.size()));
    report("purge: longest batch", *std::max_element(holds.begin(), holds.end()), 50, "ms", 0,
           QStringLiteral("median %1 ms over %2 batches on the desk session's thread, handed over and back")
               .arg(median(holds), 0, 'f', 1)
               .arg(holds.size()));
    BackgroundCheckpoints::Stop();
    delete DM_Main;
    DM_Main = nullptr;
    (void)dir;
}

/// The statistics of the last 30 days, every view, and the window that shows them.
void statistics(DbConnection& db) {
    const QDate end = QDate::currentDate(), begin = end.addDays(-29);
    ReadStats stats;
    QString error;
    // Medians of three runs, the second and third warm.
    const double statsMs = timed(3, [&] {
        if (!LoadReadStats(db, begin, end, &stats, &error)) std::fprintf(stderr, "statistics: %s\n", qPrintable(error));
    });
    // Floor: the same statements, every row and column read through the bare engine.
    RawDb raw(QFile::encodeName(DatabasePath(AppDir())).toStdString(), DatabaseKey(DatabasePath(AppDir())).toStdString());
    const std::string first = begin.toString(Qt::ISODate).toStdString(), last = end.toString(Qt::ISODate).toStdString();
    const auto number = [](const QDate& d) { return std::to_string(d.year() * 10000 + d.month() * 100 + d.day()); };
    const double floorMs = timed(3, [&] {
        RawSelect(raw, "select day,reads from read_days where day>=? and day<=?", {first, last});
        RawSelect(raw, "select hour,sum(reads) from read_hours where day>=? and day<=? group by hour", {first, last});
        RawSelect(raw, "select day,alerts,reads from alert_days where day>=? and day<=? and alerts<>0", {first, last});
        RawSelect(raw, "select day,holder,card from day_holders where day>=? and day<=? order by day",
                  {number(begin), number(end)});
    });
    report("statistics: 30 days, every view", statsMs, 300, "ms", floorMs,
           QStringLiteral("%1 reads of %2 holders in the range; floor: the same statements, bare")
               .arg(stats.reads)
               .arg(stats.holders));
    // The window: made, counted and drawn, the first time it opens (Qt Charts loaded then) and
    // again.
    DM_Main = new TDM_Main;
    if (!DM_Main->DataModuleCreate(&error)) std::exit(1);
    std::vector<double> opens;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        auto* w = new TStatsfrm;
        w->show();
        QApplication::processEvents();
        opens.push_back(t.nsecsElapsed() / 1e6);
        delete w;
    }
    report("statistics window: open, every view drawn", opens.front(), 500, "ms", statsMs,
           QStringLiteral("the first opening; again %1 ms; floor: the counting alone").arg(median(opens), 0, 'f', 1));
    delete DM_Main;
    DM_Main = nullptr;
}

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The benchmark's databases keep their key in a file of its own (the start-up children take it too).
    static QTemporaryDir keys;
    if (qEnvironmentVariableIsEmpty("TESSARO_KEY_FILE"))
        qputenv("TESSARO_KEY_FILE", QFile::encodeName(keys.filePath(QStringLiteral("bench.key"))));
    if (argc > 1 && std::string(argv[1]).rfind("--startup", 0) == 0) return startupChild(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "--memory") return memoryChild(argc, argv);

    QApplication app(argc, argv);
    InstallFontSubstitutes();
    // --large: ten million reads of a million holders; else READS HOLDERS, or the default set.
    // --purge: two million reads over 400 days, of which those before the last 200 are purged.
    // --central: a hundred desks on one central server of its own.
    if (argc > 1 && std::string(argv[1]) == "--central") return CentralBench();
    const bool large = argc > 1 && std::string(argv[1]) == "--large";
    const bool purging = argc > 1 && std::string(argv[1]) == "--purge";
    const int reads = large ? 10000000 : purging ? 2000000 : argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int holders = large ? 1000000 : purging ? 100000 : argc > 2 ? std::atoi(argv[2]) : 100000;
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
        if (!db.create(DatabasePath(AppDir())) ||
            !CreateSchema(db, AppDir() + QStringLiteral("photo"), &error) || !FillBenchData(db, reads, holders)) {
            std::fprintf(stderr, "cannot build the data set: %s %s\n", qPrintable(db.lastError()), qPrintable(error));
            return 1;
        }
    }
    std::printf("data set: %d reads, %d holders, %d blacklist entries, built in %.1f s\n\n", reads, holders, holders,
                t.elapsed() / 1000.0);

    if (purging) {
        purge(dir.path(), reads);
        std::printf("\n%s\n", g_over ? "some figures are over their budget" : "every figure is within its budget");
        return 0;
    }
    const double shown = startupMs({QStringLiteral("--startup"), dir.path()});
    report("start-up to the main window", shown - 2000, 500, "ms", startupMs({QStringLiteral("--startup-floor")}),
           QStringLiteral("after the 2000 ms splash; floor: a bare window's start-up"));

    oneRead(dir.path(), holders);
    {
        DbConnection db;
        if (!db.open(DatabasePath(AppDir()))) return 1;
        readLogAndExports(dir.path(), db, large);
        statistics(db);
        import(dir.path(), db);
    }
    std::printf("\n%s\n", g_over ? "some figures are over their budget" : "every figure is within its budget");
    return 0;
}
