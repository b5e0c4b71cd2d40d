/*
 * Stores what a read card yields in the local database and handles the card's blacklist lookup,
 * enrolled fingerprint paths and printing. LookupHolder, CheckBlacklist and PrintCard copy the
 * reader's live CardData into CardCopy, and every writer here works from that copy. SaveFingerPath
 * uses whatever CardCopy one of them left. SaveRead runs LookupHolder itself; for a new number it
 * then checks the blacklist and builds the holder's parameters before one transaction inserts the
 * holder and its first read. LogRead adds the read and any alerts and keeps the serial that
 * AcknowledgeAlerts takes. All statements share one Connection and the reused Query, so each use
 * closes Query before the next setSql.
 */
#include "U_CardUse.h"
#include "FailureText.h"
#include "U_DM.h"

#include "BmpFile.h"
#include "Privacy.h"
#include "ProgramDatabase.h"
#include "U_CodeTable.h"
#include "U_Global.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QLibrary>

#include <cstring>

CCardUse* CardUse = nullptr;

namespace {
// Every holder lookup, insert, update and audit line uses this one value, so they all match the
// same idcardinfo row.
QString trimmedId(const ::CardData& c) {
    return CARD_FIELD(c, IDCardNo);
}
} // namespace

// Connection is declared before the queries, so it is constructed first and the queries can be
// bound to it; it is opened only in the body.
CCardUse::CCardUse()
    : Query(Connection), InsertHolderQuery(Connection), InsertReadQuery(Connection),
      InsertAlertQuery(Connection), BlackLookup(Connection) {
    // The data module's connection, opened first at start-up, has upgraded the file if it was
    // older; this one takes only a file of the program's version.
    Connected = OpenProgramDatabase(Connection, DatabasePath(DataDir()), SchemaUse::RequireCurrent, nullptr);
    // While Connected is false, SaveRead, LookupHolder, CheckBlacklist, IsBlacklisted and
    // AcknowledgeAlerts return early; the SQL below is still set.
    if (!Connected) ErrorBox(QString::fromUtf8("CardUse数据库连接失败"));
    // These inserts are prepared once; later calls only bind :p1, :p2 and so on, by position,
    // through setParams.
    InsertHolderQuery.setSql(QStringLiteral("insert into idcardinfo(idcardno,name,sex,nation_no,born,address,"
                                            "grantdept,usefulLifeBegin,usefulLifeEnd,blackflag,Photo) \n"
                                            " values(:p1,:p2,:p3,:p4,:p5,:p6,:p7,:p8,:p9,:p10,:p11)"));
    InsertReadQuery.setSql(QStringLiteral("insert into idcardwater(idcardno,readtime) values(:p1,:p2)"));
    InsertAlertQuery.setSql(QStringLiteral("insert into read_alerts(serialno,alerts,detail) values(:p1,:p2,:p3)"));
}

CCardUse::~CCardUse() = default;

QByteArray CCardUse::PhotoAsBmp() const {
    QString why;
    // FieldText is bounded by the fixed field's size. A null image throws with LoadBmpFile's
    // reason, and SaveRead calls this before its transaction, so the throw comes before any write.
    const QImage image = LoadBmpFile(FieldText(CardCopy.PhotoFile, sizeof CardCopy.PhotoFile), &why);
    if (image.isNull()) throw CardUseError(why.toStdString());
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    // Re-encoding writes a complete BMP file whatever layout the photo file had.
    image.save(&buffer, "BMP");
    return bmp;
}

QVariantList CCardUse::HolderParams(bool blacklisted, const QByteArray& photoBmp) const {
    bool numeric = false;
    // The nation field must parse as a whole integer: "01" gives 1, while text throws before
    // anything is written.
    const int nation = CARD_FIELD(CardCopy, Nation).toInt(&numeric);
    if (!numeric)
        throw CardUseError(
            QStringLiteral("'%1' is not a valid integer value").arg(CARD_FIELD(CardCopy, Nation)).toStdString());
    // The order must match :p1 to :p11 of InsertHolderQuery; the blacklist flag is stored as the
    // text 是 or 否.
    return {trimmedId(CardCopy),
            CARD_FIELD(CardCopy, Name),
            QString::fromUtf8(SexName(CARD_FIELD(CardCopy, Sex).toInt())),
            nation,
            FormatCardDate(CARD_FIELD(CardCopy, Born)),
            CARD_FIELD(CardCopy, Address),
            CARD_FIELD(CardCopy, GrantDept),
            CARD_FIELD(CardCopy, UsefulLifeBegin),
            CARD_FIELD(CardCopy, UsefulLifeEnd),
            blacklisted ? QString::fromUtf8("是") : QString::fromUtf8("否"),
            photoBmp};
}

int CCardUse::SaveRead(std::optional<BlackCheck> listed) {
    StoreError.clear();
    if (!Connected) {
        StoreError = QStringLiteral("not connect");
        return -1;
    }
    // A known holder needs only its read logged. Without alerts that is one insert, so no
    // transaction is opened; with alerts the read row and the alert row must commit together.
    if (LookupHolder()) {
        if (ReadAlerts == 0) return LogRead();
        DbConnection::Transaction t(Connection);
        if (t.ok() && LogRead() == 0 && t.commit()) return 0;
        if (StoreError.isEmpty()) StoreError = Connection.lastError();
        return -1;
    }
    // LookupHolder returns false both when no row was found and when the select failed; only
    // Query's error text tells the two apart.
    if (!Query.lastError().isEmpty()) {
        // The holder lookup itself failed: whether the holder is new is not known.
        StoreError = Query.lastError();
        return -1;
    }

    // Only a failed lookup stops the store. Expired counts as flagged below, so the holder is
    // stored with 是 even though no alarm is raised.
    const BlackCheck check = listed ? *listed : CheckNumber(trimmedId(CardCopy), &StoreError);
    if (check == BlackCheck::Failed) {
        if (StoreError.isEmpty()) StoreError = QStringLiteral("blacklist lookup failed");
        return -1;
    }
    // Everything that can fail on the card's own data is worked out before the first write.
    const QVariantList params = HolderParams(check == BlackCheck::Listed || check == BlackCheck::Expired, PhotoAsBmp());
    // The holder and its first read are stored together or not at all.
    DbConnection::Transaction t(Connection);
    int result = -1;
    if (t.ok()) {
        InsertHolderQuery.setParams(params);
        if (!InsertHolderQuery.exec())
            StoreError = InsertHolderQuery.lastError();
        else if (LogRead() == 0 && t.commit())
            result = 0;
        InsertHolderQuery.close();
    }
    // Covers failures that set no statement error, such as a failed begin or commit.
    if (result != 0 && StoreError.isEmpty()) StoreError = Connection.lastError();
    return result;
}

bool CCardUse::LookupHolder() {
    if (!Connected) return false;
    // Later writes use this snapshot, so they keep referring to the same card even after the
    // reader fills CardData again.
    CardCopy = CardData;
    Query.setSql(QStringLiteral("select idcardno,finger1,finger2 from idcardinfo where idcardno=:p1"));
    Query.setParam(0, trimmedId(CardCopy));
    if (!Query.open() || Query.rowCount() == 0) {
        // Reset so that FingerSummary never shows the previous card's enrolled fingers when this
        // number has no row.
        StoredFinger1 = 0;
        StoredFinger2 = 0;
        Query.close();
        return false;
    }
    const QVariant f1 = Query.field(0, QStringLiteral("finger1"));
    const QVariant f2 = Query.field(0, QStringLiteral("finger2"));
    StoredFinger1 = f1.isNull() ? 0 : StoredFingerCode(f1.toString().trimmed());
    StoredFinger2 = f2.isNull() ? 0 : StoredFingerCode(f2.toString().trimmed());
    Query.close();
    return true;
}

int CCardUse::LogRead() {
    InsertReadQuery.setParams({trimmedId(CardCopy), QDateTime::currentDateTime()});
    bool ok = InsertReadQuery.exec();
    if (!ok) StoreError = InsertReadQuery.lastError();
    InsertReadQuery.close();
    // Read right after the read insert, before the alert insert could change the last insert id.
    const qint64 serial = ok ? Connection.lastInsertId() : 0;
    if (ok && ReadAlerts != 0) {
        InsertAlertQuery.setParams({serial, ReadAlerts, ReadAlertText});
        ok = InsertAlertQuery.exec();
        if (!ok) StoreError = InsertAlertQuery.lastError();
        InsertAlertQuery.close();
    }
    // LastReadSerial moves only when both the read and its alert were stored.
    if (ok) LastReadSerial = serial;
    return ok ? 0 : -1;
}

bool CCardUse::AcknowledgeAlerts(qint64 serial, QString* why) {
    if (!Connected) {
        if (why) *why = QStringLiteral("not connect");
        return false;
    }
    // The acknowledgement and its audit line together.
    DbConnection::Transaction t(Connection);
    Query.setSql(QStringLiteral("update read_alerts set acknowledged=:p1 where serialno=:p2"));
    Query.setParams({QDateTime::currentDateTime(), serial});
    // If the transaction failed to begin, no statement runs and ok is false.
    bool ok = t.ok() && Query.exec();
    if (!ok && why) *why = Query.lastError();
    Query.close();
    if (ok) {
        Query.setSql(QStringLiteral("select w.idcardno, a.detail from idcardwater w join read_alerts a on "
                                    "a.serialno=w.serialno where w.serialno=:p1"));
        Query.setParams({serial});
        ok = Query.open();
        if (!ok && why) *why = Query.lastError();
        // An update that matched no row still succeeds; the select then finds nothing and the
        // audit line goes out with an empty number list and empty detail.
        const QString id = ok && Query.rowCount() ? Query.value(0, 0).toString() : QString();
        const QString detail = ok && Query.rowCount() ? Query.value(0, 1).toString() : QString();
        Query.close();
        ok = ok && WriteAudit(Connection, AuditAction::AlarmAck, 1, id.isEmpty() ? QStringList() : QStringList{id},
                              detail, why) &&
             t.commit();
        if (!ok && why && why->isEmpty()) *why = Connection.lastError();
    }
    return ok;
}

bool CCardUse::IsBlacklisted() {
    if (!Connected) {
        InfoBox(QStringLiteral("not connect"));
        return false;
    }
    // Failed and Expired both come out as false here.
    return CheckBlacklist(nullptr) == BlackCheck::Listed;
}

BlackCheck CCardUse::CheckBlacklist(QString* why) {
    if (!Connected) {
        if (why) *why = QStringLiteral("not connect");
        return BlackCheck::Failed;
    }
    CardCopy = CardData;
    return CheckNumber(trimmedId(CardCopy), why);
}

BlackCheck CCardUse::CheckNumber(const QString& idNumber, QString* why) {
    // Cleared first so BlackReason holds only this lookup's reason; only a Current listing sets
    // it.
    BlackReason.clear();
    const BlacklistMatch hit = BlackLookup.Find(idNumber, QDate::currentDate(), why);
    switch (hit.listing) {
    case BlacklistListing::Current:
        BlackReason = hit.reason;
        return BlackCheck::Listed;
    case BlacklistListing::Failed:
        return BlackCheck::Failed;
    case BlacklistListing::Expired:
        return BlackCheck::Expired;
    case BlacklistListing::None:
        break;
    }
    return BlackCheck::NotListed;
}

// Example: a path ending "(左手食指)Raw.dat". The four characters are 8 GBK bytes and ")Raw.dat" is 8
// more, so mid(size-16, 8) takes exactly the name. A path under 16 bytes gives 0.
unsigned char CCardUse::StoredFingerCode(const QString& path) {
    // "...(左手食指)Raw.dat": the name's eight bytes end where ")Raw.dat" begins.
    const QByteArray bytes = ToGbk(path);
    if (bytes.size() < 16) return 0;
    const QByteArray name = bytes.mid(bytes.size() - 16, 8);
    return FingerCode(FromGbk(name).toUtf8().constData());
}

// The number argument is ignored; the holder comes from CardCopy.
int CCardUse::SaveFingerPath(const QString&, int place, const QString& path) {
    // The path and its line in the audit trail are stored together or not at all.
    DbConnection::Transaction t(Connection);
    if (!t.ok()) throw CardUseError(Connection.lastError().toStdString());
    Query.setSql(place == 1 ? QStringLiteral("update IdCardInfo set finger1=:p1 where idcardno=:p2")
                            : QStringLiteral("update IdCardInfo set finger2=:p1 where idcardno=:p2"));
    const QString id = trimmedId(CardCopy);
    Query.setParams({path, id});
    const bool ok = Query.exec();
    // The error text and the row count are taken before close.
    QString error = Query.lastError();
    const qint64 updated = ok ? Query.rowsAffected() : 0;
    Query.close();
    if (!ok) throw CardUseError(error.toStdString());
    // An update that matched no holder row stored nothing: that is a failure, not a store.
    if (updated == 0)
        throw CardUseError(QString::fromUtf8("库内没有身份证号为%1的人员信息，指纹数据未保存").arg(id).toStdString());
    // The finger is named from the path itself, e.g. an audit detail of "第1枚：左手食指" for place 1.
    const QString finger = QString::fromUtf8(FingerName(StoredFingerCode(path)));
    if (!WriteAudit(Connection, AuditAction::FingerEnrol, 1, {id}, QString::fromUtf8("第%1枚：%2").arg(place).arg(finger),
                    &error) ||
        !t.commit())
        throw CardUseError((error.isEmpty() ? Connection.lastError() : error).toStdString());
    return 0;
}

void CCardUse::FingerSummary(QString& out) const {
    auto name = [](unsigned char code) { return QString::fromUtf8(FingerName(code)); };
    // Example: the card holds only a right-thumb code and the holder row has no fingers, which
    // gives "证内有右手拇指指纹,库内无指纹".
    if (CardFinger1 == 0 && CardFinger2 == 0) {
        out = QString::fromUtf8("证内无指纹");
    } else {
        out.clear();
        if (CardFinger1 != 0) out = QString::fromUtf8("证内有") + name(CardFinger1);
        if (CardFinger2 != 0) out += QLatin1Char(',') + name(CardFinger2);
        out += QString::fromUtf8("指纹");
    }
    if (StoredFinger1 == 0 && StoredFinger2 == 0) {
        out += QString::fromUtf8(",库内无指纹");
    } else {
        if (StoredFinger1 != 0) out += QString::fromUtf8(",库内有") + name(StoredFinger1);
        if (StoredFinger2 != 0) out += QLatin1Char(',') + name(StoredFinger2);
        out += QString::fromUtf8("指纹");
    }
}

void CCardUse::PrintCard(unsigned char mode) {
    // The preview is modal but polling goes on inside it; a second print would stack a second
    // preview over the first, so it is left out until the first one has returned.
    if (PrintEntry) return;
    QLibrary library(AppDir() + QStringLiteral("libLumeno.so"));
    if (!library.load()) {
        ErrorBox(QString::fromUtf8("Lumeno.dll动态库未找到!"));
        return;
    }
    PrintEntry = reinterpret_cast<PrintCardmesFn>(library.resolve("PrintCardmes"));
    // Runs on every return after the load, including a failed resolve. It is declared after
    // library, so it is destroyed first and unloads the library that is still alive.
    struct Release {
        CCardUse& self;
        QLibrary& lib;
        ~Release() {
            self.PrintEntry = nullptr;
            lib.unload();
        }
    } release{*this, library};
    if (!PrintEntry) {
        ErrorBox(QString::fromUtf8("调入动态库Lumeno.dll失败！"));
        return;
    }
    CardCopy = CardData;
    if (trimmedId(CardCopy).isEmpty()) {
        ErrorBox(QString::fromUtf8("身份证信息为空，请读卡后再打印！"));
        return;
    }
    // A negative return from the library counts as failure, and then no audit line is written.
    if (PrintEntry(AppHandle, FillPrintRecord(CardCopy), mode) < 0) {
        ErrorBox(QString::fromUtf8("调用打印函数失败！"));
        return;
    }
    // On the window thread's own connection: the reads go on meanwhile on this one.
    QString error;
    // No audit line is written while DM_Main is null.
    if (DM_Main && !WriteAudit(DM_Main->con1, AuditAction::Print, 1, {trimmedId(CardCopy)},
                               QString::fromUtf8(mode ? "证件信息，自动打印" : "证件信息"), &error))
        ErrorBox(DbFailureText(error));
}
