#pragma once

#include "AlertKind.h"
#include "U_Global.h"

#include <QColor>
#include <QDate>
#include <QList>
#include <QString>

// The desk's checks of one card read: the blacklist, and as the alert options say, the ID
// number's check character and birth date, the card's validity period and the holder's age.

/// The kinds of alert, as bits of the set stored with a read; the lower bit is the more serious.

/// One alert of a read: its text ("身份证号码校验错误", ...) and what exactly was found.
struct DeskAlert {
    AlertKind kind;
    QString text;
    QString detail;
    /// "text（detail）", or the text alone.
    QString line() const;
};
using DeskAlerts = QList<DeskAlert>;

/// The card fields the checks look at, as read (trimmed).
struct CardFacts {
    QString id;
    QString born;                ///< yyyyMMdd
    QString lifeBegin, lifeEnd;  ///< yyyyMMdd, the end may be "长期"
};

/// The blacklist entry a read's number matched (an entry past its end date matches nothing).
struct BlacklistHit {
    bool listed = false;
    QString reason;
};

/// The alerts of a read, most serious first. `today` decides expiry and age.
DeskAlerts CardAlerts(const CardFacts& card, const BlacklistHit& hit, const TAlertPara& options, const QDate& today);

/// The colour of an alert kind's text and light.
QColor AlertColour(AlertKind kind);
/// The bit set of the alerts.
int AlertBits(const DeskAlerts& alerts);
/// The alerts as one text, their lines joined by "；", as a read keeps them.
QString AlertSummary(const DeskAlerts& alerts);
