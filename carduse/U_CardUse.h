#pragma once

#include "BlacklistRules.h"
#include "Db.h"
#include "PrintRecord.h"
#include "U_Vek_IDCardRead.h"

#include <optional>
#include <stdexcept>

/// An error that leaves a card-use operation before anything was written (a photo that is not
/// a bitmap, a nation code that is not a number); the polling tick reports it.
class CardUseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// What the blacklist lookup of one number found. A lookup that failed is never "not listed";
/// an entry past its end date does not alarm, yet its holder is flagged as listed.
enum class BlackCheck { NotListed, Listed, Failed, Expired };

/// What the program does with a card once read: storing holders and reads, the blacklist lookup,
/// the enrolled fingerprints' paths and the fingerprint summary; it holds the reader it reads through.
class CCardUse {
public:
    /// Finds and configures the reader, then opens its own database connection
    /// ("CardUse数据库连接失败" in the error box on failure; the service then stores nothing).
    CCardUse();
    ~CCardUse();
    CCardUse(const CCardUse&) = delete;
    CCardUse& operator=(const CCardUse&) = delete;

    /// The card reader the service reads through.
    CIDCard Reader;
    // The reader's state and calls under the names the windows and the read flow use.
    QString& PortType = Reader.PortType;
    int& Port = Reader.Port;
    QString& StatusText = Reader.StatusText;
    ::CardData& CardData = Reader.CardData;
    QString (&NewAddress)[4] = Reader.NewAddress;
    unsigned char& CardFinger1 = Reader.CardFinger1;
    unsigned char& CardFinger2 = Reader.CardFinger2;
    unsigned char& StoredFinger1 = Reader.StoredFinger1;
    unsigned char& StoredFinger2 = Reader.StoredFinger2;
    /// One complete card read (CIDCard::ReadCard).
    int ReadCard() { return Reader.ReadCard(); }
    int SendSound(unsigned char code) { return Reader.SendSound(code); }
    int ControlLED(unsigned char code) { return Reader.ControlLED(code); }
    void GetSAMID(QString& out) { Reader.GetSAMID(out); }

    DbConnection Connection;
    DbQuery Query;
    DbQuery InsertHolderQuery;
    DbQuery InsertReadQuery;
    DbQuery InsertAlertQuery;
    BlacklistLookup BlackLookup;
    bool Connected = false;
    ::CardData CardCopy{};
    bool BlackFlag = false;
    /// The print library's entry while a print is in progress, otherwise null.
    PrintCardmesFn PrintEntry = nullptr;
    /// The window that owns the print library's windows (the main window).
    uintptr_t AppHandle = 0;

    /// Stores the holder at the first read of the number and logs the read: 0 when the read was
    /// logged, -1 otherwise. `listed` is the blacklist lookup already made for this card (looked
    /// up here when not given); a new holder is not stored when that lookup failed, so its flag
    /// never says "否" without a lookup behind it. Throws CardUseError, with nothing written, when
    /// the card's photo is not a bitmap or its nation code is not a number.
    int SaveRead(std::optional<BlackCheck> listed = std::nullopt);
    /// Why the last SaveRead stored nothing (the engine's text), empty after a stored read.
    QString StoreError;
    /// The alerts stored with the next logged read (a bit set of AlertKind and their text);
    /// none unless the read flow sets them.
    int ReadAlerts = 0;
    QString ReadAlertText;
    /// The serial number of the read logged last, 0 before the first.
    qint64 LastReadSerial = 0;
    /// The reason of the blacklist entry the last lookup found (empty when it has none).
    QString BlackReason;
    /// Stores the time the operator acknowledged the alerts of the read `serial`; false with the
    /// engine's text in `why`.
    bool AcknowledgeAlerts(qint64 serial, QString* why);
    /// Whether the holder row exists; loads StoredFinger1/2 from it.
    bool LookupHolder();
    /// Adds the read-log row for CardCopy, with its alerts when it has any: 0 or -1. With alerts
    /// the caller holds a transaction, so the read never stands without them.
    int LogRead();
    /// Whether the current card's number is on the blacklist ("not connect" while unconnected). An
    /// entry whose end date has passed no longer counts.
    bool IsBlacklisted();
    /// Looks the current card's number up without a box: the engine's text in `why` when the
    /// lookup failed ("not connect" while unconnected).
    BlackCheck CheckBlacklist(QString* why);
    /// The finger code named by the eight GBK bytes that begin 16 bytes before the end of an
    /// enrolled feature file's path, or 0.
    static unsigned char StoredFingerCode(const QString& path);
    /// Stores the path of an enrolled fingerprint in finger1 (place 1) or finger2 (place 2) of the
    /// current card's holder. Returns 0; a database error, or an update that matches no holder
    /// row, is thrown as CardUseError.
    int SaveFingerPath(const QString& idNumber, int place, const QString& path);
    /// The main window's fingerprint line, e.g. "证内有右手拇指,左手食指指纹,库内无指纹".
    void FingerSummary(QString& out) const;

    /// Hands the current card to the print library (mode 0 preview, 1 print), loading the library
    /// from the program folder for this one call. Every failure is told in the error box. A print
    /// asked for while another is in progress (a read during an open preview) is skipped.
    void PrintCard(unsigned char mode);

    /// The holder insert's parameter values for CardCopy, with the blacklist flag and photo given.
    QVariantList HolderParams(bool blacklisted, const QByteArray& photoBmp) const;
    /// The photo file of CardCopy, loaded as a bitmap and written out again as a complete BMP file.
    QByteArray PhotoAsBmp() const;

private:
    BlackCheck CheckNumber(const QString& idNumber, QString* why);
};

/// The program's single card-use object; lives from main-window creation to its closing.
extern CCardUse* CardUse;
