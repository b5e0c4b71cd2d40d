#include "BenchData.h"

#include "Db.h"
#include "Schema.h"

#include <QDateTime>

QString BenchHolderId(int i) {
    return QStringLiteral("1101011980%1").arg(i, 8, 10, QLatin1Char('0'));
}

bool FillBenchData(DbConnection& db, int reads, int holders) {
    DbConnection::Transaction t(db);
    DbQuery h(db), r(db), b(db);
    h.setSql(QStringLiteral(
        "insert into idcardinfo(idcardno,name,sex,nation_no,born,address,grantdept,"
        "usefulLifeBegin,usefulLifeEnd,blackflag,Photo) values(:p1,:p2,:p3,:p4,:p5,:p6,:p7,:p8,:p9,:p10,:p11)"));
    r.setSql(QStringLiteral("insert into idcardwater(idcardno,readtime) values(:p1,:p2)"));
    b.setSql(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name,setTime) values(:p1,:p2,:p3)"));
    // Stored holders carry a 2 KB stand-in photo to keep the data set small; the measured
    // reads store the real portrait.
    const QByteArray photo(2048, 'p');
    const QDateTime start = QDateTime::currentDateTime().addDays(-400);
    for (int i = 0; i < holders; ++i) {
        h.setParams({BenchHolderId(i), QString::fromUtf8("持证人"), QString::fromUtf8("男"), 1,
                     QStringLiteral("1980-01-01"), QString::fromUtf8("北京市东城区某街道某号"),
                     QString::fromUtf8("北京市公安局"), QStringLiteral("20100101"), QStringLiteral("20300101"),
                     QString::fromUtf8("否"), photo});
        b.setParams({QStringLiteral("4101021970%1").arg(i, 8, 10, QLatin1Char('0')), QString::fromUtf8("名"),
                     QStringLiteral("2024-01-01 00:00:00")});
        if (!h.exec() || !b.exec()) return false;
    }
    // The reads go in without the ID index and the summaries' triggers, which are made again
    // afterwards from the whole table: millions of reads in ID order would be random writes.
    DbQuery kept(db);
    kept.setSql(QStringLiteral("select name,sql from sqlite_master where name in "
                               "('idcardwater_idcardno','read_days_insert','read_stats_insert')"));
    if (!kept.open() || kept.rowCount() != 3) return false;
    QString again;
    for (int k = 0; k < kept.rowCount(); ++k) {
        const QString name = kept.value(k, 0).toString();
        if (!db.execScript((name.endsWith(QLatin1String("_insert")) ? QStringLiteral("DROP TRIGGER ")
                                                                    : QStringLiteral("DROP INDEX ")) +
                           name + QLatin1Char(';')))
            return false;
        again += kept.value(k, 1).toString() + QLatin1Char(';');
    }
    for (int i = 0; i < reads; ++i) {
        r.setParams({BenchHolderId(int((i * 7919LL) % holders)), start.addSecs(qint64(i) * 400 * 86400 / reads)});
        if (!r.exec()) return false;
    }
    if (!db.execScript(again + RebuildReadSummariesSql())) return false;
    // A desk's database has long been checkpointed; so is the benchmark's.
    return t.commit() && db.execScript(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
}
