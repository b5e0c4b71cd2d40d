/*
 * Checks and converts resident ID numbers. digits() guards every character read, and
 * IdCheckCharacter computes the weighted check character. CheckIdNumber tests length, characters,
 * check character and the birth date inside, in that order. The last two functions build alert
 * text and the number's other form from those same checks.
 */
#include "IdNumber.h"

namespace {

// False as soon as the range runs past the end of s, so callers need not test the length first.
bool digits(const QString& s, int from, int count) {
    for (int i = from; i < from + count; ++i)
        if (i >= s.size() || s[i] < QLatin1Char('0') || s[i] > QLatin1Char('9')) return false;
    return true;
}

} // namespace

QChar IdCheckCharacter(const QString& first17) {
    if (first17.size() != 17 || !digits(first17, 0, 17)) return {};
    int sum = 0;
    for (int i = 0; i < 17; ++i)
        sum += (first17[i].unicode() - '0') * ((1 << (17 - i)) % 11);
    return QLatin1Char("10X98765432"[sum % 11]);
}

IdNumberProblem CheckIdNumber(const QString& id, QDate* born) {
    if (born) *born = QDate();
    QDate date;
    if (id.size() == 18) {
        if (!digits(id, 0, 17)) return IdNumberProblem::NotDigits;
        // toUpper lets a lower-case x pass both the character test and the comparison with the
        // computed check character.
        const QChar last = id[17].toUpper();
        if (last != QLatin1Char('X') && !digits(id, 17, 1)) return IdNumberProblem::NotDigits;
        if (last != IdCheckCharacter(id.left(17))) return IdNumberProblem::WrongCheckCharacter;
        date = QDate::fromString(id.mid(6, 8), QStringLiteral("yyyyMMdd"));
    } else if (id.size() == 15) {
        if (!digits(id, 0, 15)) return IdNumberProblem::NotDigits;
        // The six digits after the area hold a two-digit year, always read as 19YY.
        date = QDate::fromString(QStringLiteral("19") + id.mid(6, 6), QStringLiteral("yyyyMMdd"));
    } else {
        return IdNumberProblem::WrongLength;
    }
    // An impossible date such as month 13 gives an invalid QDate. `born` then stays the null date
    // set at the top.
    if (!date.isValid()) return IdNumberProblem::NoBirthDate;
    if (born) *born = date;
    return IdNumberProblem::None;
}

QString IdNumberProblemText(const QString& id) {
    switch (CheckIdNumber(id)) {
    case IdNumberProblem::WrongLength:
        return QString::fromUtf8("号码位数不对");
    case IdNumberProblem::NotDigits:
        return QString::fromUtf8("号码含有非法字符");
    case IdNumberProblem::WrongCheckCharacter:
        // This case is reached only when the first 17 characters are digits, so the computed
        // character here is never null.
        return QString::fromUtf8("校验位应为") + IdCheckCharacter(id.left(17));
    case IdNumberProblem::NoBirthDate:
        return QString::fromUtf8("号码内出生日期无效");
    case IdNumberProblem::None:
        break;
    }
    return QString();
}

QString IdNumberOtherForm(const QString& id) {
    if (id.size() == 15 && digits(id, 0, 15)) {
        const QString first17 = id.left(6) + QStringLiteral("19") + id.mid(6);
        return first17 + IdCheckCharacter(first17);
    }
    // Only a number with a 19xx year maps back, because the 15-digit form holds no century.
    if (id.size() == 18 && digits(id, 0, 17) && id.mid(6, 2) == QLatin1String("19")) {
        const QChar last = id[17].toUpper();
        // Only a number whose check character is right is the old number's new form.
        if (last == IdCheckCharacter(id.left(17))) return id.left(6) + id.mid(8, 9);
    }
    return QString();
}
