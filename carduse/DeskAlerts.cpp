/*
 * Builds the warnings shown after a card read from the card's text fields and a given today date.
 * A blacklist hit is always added when listed; the number, validity and minor checks are added
 * only when switched on, and always in that order. The remaining functions turn the list into
 * colours, a bit mask or one joined line.
 */
#include "DeskAlerts.h"

#include "IdNumber.h"

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

QDate cardDate(const QString& text) {
    return QDate::fromString(text, QStringLiteral("yyyyMMdd"));
}

QString dotted(const QDate& d) {
    return d.toString(QStringLiteral("yyyy.MM.dd"));
}

QString numberProblem(const CardFacts& card) {
    const QString structure = IdNumberProblemText(card.id);
    if (!structure.isEmpty()) return structure;
    QDate inNumber;
    // The structure has already passed, so only the birth date that CheckIdNumber writes into
    // inNumber is used here.
    CheckIdNumber(card.id, &inNumber);
    const QDate born = cardDate(card.born);
    // A card birth date that is no date is no proof against the number.
    if (born.isValid() && born != inNumber) return u("号码内出生日期与证件不符");
    return QString();
}

QString validityProblem(const CardFacts& card, const QDate& today) {
    const QDate begin = cardDate(card.lifeBegin);
    // "长期" marks a card with no end date; it is never parsed as a date and never expires.
    const bool endless = card.lifeEnd == u("长期");
    const QDate end = cardDate(card.lifeEnd);
    if (!begin.isValid() || (!endless && !end.isValid())) return u("有效期限无法识别");
    // Not-yet-valid is tested before expiry, so a card failing both reports only its begin date.
    if (begin > today) return u("有效期自") + dotted(begin) + u("起");
    if (!endless && end < today) return u("有效期至") + dotted(end);
    return QString();
}

// A card whose validity begins after `today`.
bool begins(const CardFacts& card, const QDate& today) {
    const QDate begin = cardDate(card.lifeBegin);
    return begin.isValid() && begin > today;
}

// The holder's age in whole years on `today`, -1 when no birth date is known.
int ageOn(const CardFacts& card, const QDate& today) {
    QDate born = cardDate(card.born);
    // Falls back to the birth date in the ID number when the card's own field is unreadable.
    if (!born.isValid()) CheckIdNumber(card.id, &born);
    if (!born.isValid()) return -1;
    int age = today.year() - born.year();
    // One year less before the birthday: born 2008.06.15, on 2026.06.14 gives 18 - 1 = 17.
    if (today.month() < born.month() || (today.month() == born.month() && today.day() < born.day())) --age;
    return age;
}

} // namespace

QString DeskAlert::line() const {
    return detail.isEmpty() ? text : text + u("（") + detail + u("）");
}

DeskAlerts CardAlerts(const CardFacts& card, const BlacklistHit& hit, const TAlertPara& options, const QDate& today) {
    DeskAlerts out;
    if (hit.listed)
        out.push_back({AlertKind::Blacklist, u("黑名单"), hit.reason.isEmpty() ? QString() : u("原因：") + hit.reason});
    if (options.checkNumber) {
        const QString why = numberProblem(card);
        if (!why.isEmpty()) out.push_back({AlertKind::NumberCheck, u("身份证号码校验错误"), why});
    }
    if (options.checkValidity) {
        const QString why = validityProblem(card, today);
        // The title repeats the begin check, so every other validity problem, an unreadable date
        // included, is titled as expired.
        if (!why.isEmpty()) out.push_back({AlertKind::Validity, begins(card, today) ? u("证件尚未生效") : u("证件已过期"), why});
    }
    if (options.checkMinor) {
        const int age = ageOn(card, today);
        if (age >= 0 && age < options.minorAge)
            out.push_back({AlertKind::Minor, u("未成年人"), QString::number(age) + u("岁")});
    }
    return out;
}

QColor AlertColour(AlertKind kind) {
    return QColor(QRgb(0xff000000u | AlertRgb(kind)));
}

int AlertBits(const DeskAlerts& alerts) {
    int bits = 0;
    for (const DeskAlert& a : alerts)
        bits |= int(a.kind);
    return bits;
}

QString AlertSummary(const DeskAlerts& alerts) {
    QStringList lines;
    for (const DeskAlert& a : alerts)
        lines << a.line();
    return lines.join(u("；"));
}
