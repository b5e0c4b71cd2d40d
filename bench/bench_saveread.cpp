// Measures one SaveRead (store holder and read, or read only) with a log of 1,000,000 reads of
// 100,000 holders and a blacklist of 100,000 numbers in the database.
// Usage: bench_saveread [READS] [HOLDERS]

#include "BenchData.h"
#include "Db.h"
#include "Schema.h"
#include "U_CardUse.h"
#include "U_Global.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

void setCard(CCardUse& s, const QString& id) {
    // The field is zeroed before the copy, so a shorter number leaves none of the previous one
    // behind.
    const QByteArray gbk = ToGbk(id);
    std::memset(s.CardData.IDCardNo, 0, sizeof s.CardData.IDCardNo);
    std::memcpy(s.CardData.IDCardNo, gbk.constData(), size_t(gbk.size()));
}

void report(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    // On the sorted times with n=300, the median is index 150, the p95 is index 285, and the max
    // is the last element.
    std::printf("%-34s median %7.3f ms   p95 %7.3f ms   max %7.3f ms   (n=%zu, budget: read total < 50 ms)\n", what,
                ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back(), ms.size());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int reads = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int holders = argc > 2 ? std::atoi(argv[2]) : 100000;
    QTemporaryDir dir;
    SetAppDirOverride(dir.path());
    // The simulated device's files and temporary files both go into the temporary folder, away
    // from the real environment.
    qputenv("TESSARO_SIMDEVICE_DIR", QFile::encodeName(dir.filePath(QStringLiteral("sim"))));
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    QDir().mkpath(AppDir() + QStringLiteral("database"));

    QElapsedTimer timer;
    timer.start();
    {
        DbConnection db;
        QString error;
        if (!db.create(DatabasePath(AppDir()), QString::fromLatin1(kDatabaseKey)) ||
            !CreateSchema(db, AppDir() + QStringLiteral("photo"), &error) || !FillBenchData(db, reads, holders)) {
            std::fprintf(stderr, "cannot build the data set: %s %s\n", qPrintable(db.lastError()), qPrintable(error));
            return 1;
        }
    }
    std::printf("data set: %d reads, %d holders, %d blacklist entries, built in %.1f s\n", reads, holders, holders,
                timer.elapsed() / 1000.0);

    CCardUse service;
    // Without a connection the service cannot store anything, so the run stops with exit code 1.
    if (!service.Connected) return 1;
    // The card's photo: the stand-in reader's portrait, as a read leaves it.
    const QString photo = dir.filePath(QStringLiteral("zp.bmp"));
    QFile::copy(QStringLiteral(SIMCARDS_DIR "/zhangwei.bmp"), photo);
    const QByteArray gbkPhoto = ToGbk(photo);
    std::memcpy(service.CardData.PhotoFile, gbkPhoto.constData(), size_t(gbkPhoto.size()));
    // Fixed, unterminated values overwrite only the first bytes of each field and stay the same
    // for every read.
    std::memcpy(service.CardData.Nation, "01", 2);
    std::memcpy(service.CardData.Sex, "1", 1);
    std::memcpy(service.CardData.Born, "19800101", 8);

    std::vector<double> fresh, known;
    for (int i = 0; i < 300; ++i) {
        // New holder numbers are the prefix plus i padded to 8 digits: i=7 gives
        // 510101199000000007.
        setCard(service, QStringLiteral("5101011990%1").arg(i, 8, 10, QLatin1Char('0')));
        timer.restart();
        if (service.SaveRead() != 0) return 1;
        fresh.push_back(timer.nsecsElapsed() / 1e6);
        // The known holder is (i*331) % holders, which spreads the lookups over the set: i=1 gives
        // 331, i=2 gives 662.
        setCard(service, BenchHolderId((i * 331) % holders));
        timer.restart();
        // Any non-zero result from SaveRead ends the run with exit code 1, so no figures are
        // printed.
        if (service.SaveRead() != 0) return 1;
        known.push_back(timer.nsecsElapsed() / 1e6);
    }
    report("SaveRead, new holder", fresh);
    report("SaveRead, known holder", known);
    return 0;
}
