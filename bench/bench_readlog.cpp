// Measures the read-log window's work on a log of 1,000,000 reads of 100,000 holders: the
// default seven-day query, loading the whole log into the grid, and exports of 100,000 rows.
// Usage: bench_readlog [READS] [HOLDERS]

#include "BenchData.h"
#include "BlackList.h"
#include "GbkText.h"
#include "Db.h"
#include "ReadLog.h"
#include "Schema.h"
#include "U_Global.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QTableView>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Returns the resident set size in kB from the VmRSS line. std::stol skips the spaces after the
// label and stops at " kB". If the line is missing, the result is 0.
long rssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

double ms(const QElapsedTimer& t) {
    // Nanoseconds to fractional milliseconds; 2,500,000 ns gives 2.5.
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    // The offscreen platform must be set before QApplication exists, so the grid can be shown
    // without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // std::atoi gives 0 for a non-numeric argument.
    const int reads = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int holders = argc > 2 ? std::atoi(argv[2]) : 100000;
    QTemporaryDir dir;
    SetAppDirOverride(dir.path());
    QDir().mkpath(AppDir() + QStringLiteral("database"));
    QElapsedTimer t;
    t.start();
    {
        DbConnection db;
        QString error;
        if (!db.create(DatabasePath(AppDir()), QString::fromLatin1(kDatabaseKey)) ||
            !CreateSchema(db, AppDir() + QStringLiteral("photo"), &error) || !FillBenchData(db, reads, holders)) {
            std::fprintf(stderr, "cannot build the data set\n");
            return 1;
        }
    }
    std::printf("data set: %d reads, %d holders, built in %.1f s\n", reads, holders, t.elapsed() / 1000.0);

    DbConnection db;
    if (!db.open(DatabasePath(AppDir()), QString::fromLatin1(kDatabaseKey))) return 1;
    ReadLogFilters week;
    week.begin = QDate::currentDate().addDays(-7);
    week.end = QDate::currentDate();
    ReadLogResult result;
    QString error;
    // The same query runs twice: the first time cold, the second with the caches warm.
    for (const char* run : {"query, default 7 days (first)", "query, default 7 days (again)"}) {
        t.restart();
        result.Load(db, week, &error);
        std::printf("%-40s %8.1f ms  (%d rows; budget 200 ms)\n", run, ms(t), result.size());
    }

    ReadLogFilters all;
    all.begin = QDate(2000, 1, 1);
    all.end = QDate::currentDate();
    QTableView grid;
    ReadLogModel model;
    grid.setModel(&model);
    grid.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid.resize(720, 250);
    grid.show();
    const long before = rssKb();
    t.restart();
    // The model is detached before Load, so the view never reads the result while it is being
    // refilled.
    model.setResult(nullptr);
    result.Load(db, all, &error);
    model.setResult(&result);
    // Processing events lets the grid lay out and paint the new rows, so the time includes the
    // view's share.
    QCoreApplication::processEvents();
    std::printf("%-40s %8.1f ms  (%d rows; budget 3000 ms)\n", "whole log into the grid", ms(t), result.size());
    std::printf("%-40s %8ld MB  (budget 300 MB; process %ld MB)\n", "memory of the whole result",
                (rssKb() - before) / 1024, rssKb() / 1024);

    // Row indices run from 0 to n-1, with n the smaller of 100,000 and the rows loaded.
    std::vector<int> rows(size_t(std::min(100000, result.size())));
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = int(i);
    const QString text = dir.filePath(QStringLiteral("reads.txt"));
    t.restart();
    ExportReadLog(result, rows, ExportKind::Reads, ExportFormat::Text, text, &error);
    std::printf("%-40s %8.1f ms  (budget 1000 ms)\n", "text export, 100,000 rows", ms(t));
    const QString xlsx = dir.filePath(QStringLiteral("reads.xlsx"));
    t.restart();
    ExportReadLog(result, rows, ExportKind::Reads, ExportFormat::Xlsx, xlsx, &error);
    std::printf("%-40s %8.1f ms  (budget 5000 ms)\n", "xlsx export, 100,000 rows", ms(t));

    // Import of 100,000 new blacklist lines, as the blacklist window does it.
    const QString import = dir.filePath(QStringLiteral("black.txt"));
    {
        // The file has a header line, GBK text and CRLF line endings, the same layout the
        // blacklist import reads.
        QByteArray lines = ToGbk(QString::fromUtf8("身份证号,姓名\r\n"));
        for (int i = 0; i < 100000; ++i)
            lines += ToGbk(QStringLiteral("%1,%2\r\n").arg(BenchHolderId(i), QString::fromUtf8("名字")));
        QFile f(import);
        f.open(QIODevice::WriteOnly);
        f.write(lines);
    }
    DbQuery q(db);
    t.restart();
    // One transaction wraps the whole import, so each AddIfAbsent does not commit on its own.
    db.execScript(QStringLiteral("BEGIN;"));
    const ImportCount c = ImportBlacklistText(
        import, [&q](const QString& id, const QString& name, QString* e) { return AddIfAbsent(q, id, name, e); });
    db.execScript(QStringLiteral("COMMIT;"));
    std::printf("%-40s %8.1f ms  (%d of %d added; budget 10000 ms)\n", "text import, 100,000 lines", ms(t), c.imported,
                c.total);
    return 0;
}
