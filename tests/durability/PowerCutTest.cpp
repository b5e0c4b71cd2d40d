// Power cuts while the card-use service stores reads: a VFS shim (PowerCutVfs) records every write
// that no sync has covered yet and, at a random moment, loses power; what the disk may keep of
// the unsynced writes is written back (dropped, kept or torn at random), and the database is
// opened again through the program's own path. Every read that SaveRead acknowledged before the
// cut must be there, and the file must pass its integrity check.

#include "Db.h"
#include "GbkText.h"
#include "PowerCutVfs.h"
#include "Schema.h"
#include "SimCard.h"
#include "TestSupport.h"
#include "U_CardUse.h"
#include "U_Global.h"

#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>
#include <QSet>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>

using namespace testsupport;

namespace {

struct Outcome {
    int cuts = 0;
    int checkpointCuts = 0; ///< cuts inside a checkpoint (a write or sync of the database file)
    int acknowledged = 0;
    QStringList lost;      ///< acknowledged reads missing after a cut
    QStringList notIntact; ///< integrity_check results other than "ok"
    int orphanHolders = 0; ///< holders without their read
    powercut::CutStats writes;
};

class PowerCut : public ::testing::Test {
protected:
    TempProgramFolder folder;

    void SetUp() override {
        CreateDatabase();
        SetReader(false); // the service needs no reader
        // A small photo keeps the file small over many rounds; each read still spans several pages.
        const QImage portrait = QImage::fromData(sim::drawPortrait(QStringLiteral("1"))).scaled(34, 42);
        QByteArray bmp;
        QBuffer buffer(&bmp);
        buffer.open(QIODevice::WriteOnly);
        portrait.save(&buffer, "BMP");
        WriteFile(folder.file(QStringLiteral("photo.bmp")), bmp);
        powercut::Vfs::install();
    }

    /// `rounds` power cuts, each in a fresh run of the card-use service storing new holders one
    /// after the other. Every third cut comes at a random write or sync of the database file, that
    /// is inside a checkpoint; the others at a random write, truncation or sync of the database or
    /// its log. `synchronous` overrides the program's setting on the service's connection when set.
    Outcome run(int rounds, quint32 seed, const char* synchronous = nullptr) {
        Outcome out;
        std::mt19937 random(seed);
        QStringList acknowledged;
        for (int k = 0; k < rounds; ++k) {
            const bool inCheckpoint = k % 3 == 2;
            powercut::Vfs::arm(inCheckpoint ? 0 : 1 + random() % 1200, inCheckpoint ? 1 + random() % 40 : 0);
            {
                CCardUse service;
                if (!service.Connected) {
                    ADD_FAILURE() << "the service did not connect in round " << k;
                    return out;
                }
                if (synchronous) {
                    EXPECT_TRUE(service.Connection.execScript(
                        QStringLiteral("PRAGMA synchronous = %1;").arg(QLatin1String(synchronous))));
                }
                const QByteArray photo = ToGbk(folder.file(QStringLiteral("photo.bmp")));
                std::memcpy(service.CardData.PhotoFile, photo.constData(), size_t(photo.size()));
                std::memcpy(service.CardData.Nation, "01", 2);
                std::memcpy(service.CardData.Sex, "1", 1);
                std::memcpy(service.CardData.Born, "19800101", 8);
                std::memcpy(service.CardData.Name, "P", 1);
                for (int n = 0; !powercut::Vfs::isOff(); ++n) {
                    if (n == 5000) {
                        ADD_FAILURE() << "the cut never came in round " << k;
                        return out;
                    }
                    const QByteArray id = QStringLiteral("P%1N%2").arg(k).arg(n).toLatin1();
                    std::memset(service.CardData.IDCardNo, 0, sizeof service.CardData.IDCardNo);
                    std::memcpy(service.CardData.IDCardNo, id.constData(), size_t(id.size()));
                    // Acknowledged: SaveRead returned 0 while the power was still on.
                    if (service.SaveRead() == 0 && !powercut::Vfs::isOff()) acknowledged << QString::fromLatin1(id);
                }
                if (powercut::Vfs::cutAtDatabaseFile()) ++out.checkpointCuts;
            } // the service's connection closes; nothing more reaches the disk
            const powercut::CutStats stats = powercut::Vfs::cut(random);
            EXPECT_TRUE(stats.written) << "round " << k;
            out.writes.files += stats.files;
            out.writes.unsynced += stats.unsynced;
            out.writes.kept += stats.kept;
            out.writes.dropped += stats.dropped;
            out.writes.torn += stats.torn;
            ++out.cuts;

            // The machine restarts: the program's own open path.
            DbConnection db;
            if (!db.open(DatabasePath(AppDir()))) {
                ADD_FAILURE() << "the database does not open after cut " << k << ": " << db.lastError().toStdString();
                return out;
            }
            DbQuery q(db);
            q.setSql(QStringLiteral("PRAGMA integrity_check"));
            EXPECT_TRUE(q.open()) << q.lastError().toStdString();
            if (q.value(0, 0).toString() != QStringLiteral("ok"))
                out.notIntact << QStringLiteral("cut %1: %2").arg(k).arg(q.value(0, 0).toString());
            q.setSql(QStringLiteral("select count(*) from idcardinfo b where not exists "
                                    "(select 1 from idcardwater a where a.idcardno=b.idcardno)"));
            EXPECT_TRUE(q.open());
            out.orphanHolders += q.value(0, 0).toInt();
            QSet<QString> stored;
            q.setSql(QStringLiteral("select a.idcardno from idcardwater a, idcardinfo b where a.idcardno=b.idcardno"));
            EXPECT_TRUE(q.forEachRow([&](const DbQuery& row) { stored.insert(row.current(0).toString()); }));
            for (const QString& id : acknowledged)
                if (!stored.contains(id) && !out.lost.contains(id)) out.lost << id;
        }
        out.acknowledged = int(acknowledged.size());
        return out;
    }
};

quint32 seedFromEnvironment() {
    bool ok = false;
    const quint32 seed = qEnvironmentVariable("TESSARO_POWERCUT_SEED").toUInt(&ok);
    return ok ? seed : QRandomGenerator::global()->generate();
}

TEST_F(PowerCut, AcknowledgedReadsSurvivePowerCuts) {
    const quint32 seed = seedFromEnvironment();
    const int cuts = 36;
    const Outcome out = run(cuts, seed);
    EXPECT_EQ(out.cuts, cuts) << "seed " << seed;
    EXPECT_TRUE(out.notIntact.isEmpty()) << out.notIntact.join(QStringLiteral("; ")).toStdString() << " (seed " << seed
                                         << ")";
    EXPECT_TRUE(out.lost.isEmpty()) << out.lost.size() << " acknowledged reads lost, e.g. "
                                    << out.lost.value(0).toStdString() << " (seed " << seed << ")";
    EXPECT_EQ(out.orphanHolders, 0) << "holders without their read (seed " << seed << ")";
    EXPECT_GT(out.acknowledged, cuts) << "the service stored reads between the cuts";
    EXPECT_GE(out.checkpointCuts, cuts / 3 - 1) << "cuts inside a checkpoint";
    EXPECT_GT(out.writes.dropped, 0);
    EXPECT_GT(out.writes.torn, 0);
    std::printf("durability: %d power cuts (%d inside a checkpoint), %d acknowledged reads, %d lost; "
                "unsynced writes at the cuts: %d kept, %d dropped, %d torn (seed %u)\n",
                out.cuts, out.checkpointCuts, out.acknowledged, int(out.lost.size()), out.writes.kept,
                out.writes.dropped, out.writes.torn, seed);
}

// The same cuts with the log synced only at checkpoints (synchronous NORMAL, the setting before):
// acknowledged reads are lost, so the test above is not vacuous.
TEST_F(PowerCut, SynchronousNormalLosesAcknowledgedReads) {
    const Outcome out = run(9, 20240601u, "NORMAL");
    EXPECT_TRUE(out.notIntact.isEmpty()) << out.notIntact.join(QStringLiteral("; ")).toStdString();
    EXPECT_GT(out.acknowledged, 0);
    EXPECT_GT(out.lost.size(), 0) << "synchronous NORMAL lost nothing: the power cuts test nothing";
    std::printf("durability: synchronous NORMAL over %d power cuts lost %d of %d acknowledged reads\n", out.cuts,
                int(out.lost.size()), out.acknowledged);
}

} // namespace
