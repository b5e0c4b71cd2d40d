#pragma once

#include "DeskAlerts.h"
#include "U_CardUse.h"
#include "U_Global.h"

#include <QImage>
#include <QString>

// One successful card read, decided without a window. The order is the desk's promise: the
// number is looked up and the read stored first, the alarm comes from that lookup alone, and the
// photo and its files come after, each failure told on its own. Nothing here throws.

/// The alarm of one read.
enum class ReadAlarm {
    Clear,      ///< looked up, not listed: green
    Listed,     ///< on the blacklist: red blinks and the warning
    CheckFailed ///< the lookup failed: yellow and "黑名单检查失败", never green
};

/// The ten value texts of the main window, in the window's order.
struct CardTexts {
    QString name, sex, nation, born, address, idcardno, grantdept, userlife, finger, addinfo;
};

/// Everything the main window shows for one read.
struct ReadOutcome {
    ReadAlarm alarm = ReadAlarm::CheckFailed;
    /// Every alert of the read, most serious first (the blacklist with its entry's reason, and
    /// the checks the alert options turn on); stored with the read.
    DeskAlerts alerts;
    /// No database connection since start-up (the notices say so and how to mend it).
    bool notConnected = false;
    /// Why the lookup failed, in Chinese with the engine's text; empty unless CheckFailed.
    QString checkNotice;
    bool stored = false;
    /// Why the read was not stored, in Chinese with the engine's text; empty when stored.
    QString storeNotice;
    CardTexts texts;
    /// The photo from the reader's file; null when it could not be loaded (then `photoNotice` says why).
    QImage photo;
    QString photoNotice;
    /// A card field that cannot be shown (a code that is not a number): the tick reports a failure.
    QString displayError;
    /// The alerts stay on screen until the operator acknowledges them ("报警需确认").
    bool waitsForAck = false;
};

/// The read flow of the main window, without the window.
class ReadFlow {
public:
    explicit ReadFlow(CCardUse& use, const TAlertPara& options = AlertPara) : m_use(use), m_options(options) {}

    /// Looks the card's number up, stores the read (with the holder when new), loads its stored
    /// fingers and photo and composes the display texts. `card` is the card just read into the
    /// service's CardData.
    ReadOutcome Decide(const ::CardData& card);

    /// Writes the photo file of the read as the system parameters say (a kept copy under the photo
    /// folder, or the temporary JPEG). Empty on success, else why, in Chinese.
    static QString SavePhotoFile(const ::CardData& card, const QImage& photo, const TSysPara& para);

private:
    CCardUse& m_use;
    const TAlertPara& m_options;
};

/// The card's texts as the main window shows them; a code that is not a number leaves its text
/// empty and is named in `error`.
CardTexts ComposeCardTexts(const ::CardData& card, const CCardUse& use, QString* error);
