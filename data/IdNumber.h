#pragma once

#include <QChar>
#include <QDate>
#include <QString>

// The structure of a resident ID number: 18 characters (six of the issuing area, eight of the
// birth date, three of the sequence, one check character) or the 15 digits of the old numbers
// (six of the area, the birth date as YYMMDD in the 1900s, three of the sequence).

enum class IdNumberProblem {
    None,
    WrongLength,         ///< neither 18 characters nor 15 digits
    NotDigits,           ///< a character other than a digit (and the check character X or x)
    WrongCheckCharacter, ///< the 18th character is not the one the first 17 give
    NoBirthDate,         ///< the birth date inside the number is no date
};

/// The check character of the first 17 digits: the sum of each digit times 2^(17-i) mod 11
/// (i counted from 0 at the left), its remainder by 11 indexing "10X98765432". A null QChar when
/// `first17` is not 17 digits.
QChar IdCheckCharacter(const QString& first17);

/// What is wrong with the number's structure, if anything; `born` gets the birth date inside it.
/// The check character X may be written x.
IdNumberProblem CheckIdNumber(const QString& id, QDate* born = nullptr);

/// What is wrong with `id` in the words of the alerts ("校验位应为5", "号码内出生日期无效", ...),
/// empty when nothing is.
QString IdNumberProblemText(const QString& id);

/// The same person's number in the other form: an 18-character number born in the 1900s as its
/// 15 digits (the "19" of the year and the check character dropped), 15 digits as the 18
/// characters ("19" after the six-digit area, then the check character). Empty when `id` has no
/// other form.
QString IdNumberOtherForm(const QString& id);
