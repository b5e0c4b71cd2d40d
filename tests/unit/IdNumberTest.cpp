/*
 * Checks CheckIdNumber, which returns an IdNumberProblem for a number and, given a QDate pointer,
 * writes there the birth date it finds, or a null date when the number fails. A table covers
 * 18-digit numbers with right and wrong check characters, impossible birth dates, 15-digit numbers
 * read as 19YYMMDD, stray characters and wrong lengths. One valid prefix is then tried with every
 * check character, and the sample card files must pass with the birth dates they store.
 */
#include "IdNumber.h"

#include <QDir>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

TEST(IdNumber, CheckCharacterBirthDateAndOldNumbers) {
    const struct {
        const char* id;
        IdNumberProblem problem;
        QDate born;
    } cases[] = {
        {"11010519491231002X", IdNumberProblem::None, QDate(1949, 12, 31)},
        {"11010519491231002x", IdNumberProblem::None, QDate(1949, 12, 31)}, // x for X
        {"110101198503120017", IdNumberProblem::None, QDate(1985, 3, 12)},
        {"440524188001010014", IdNumberProblem::None, QDate(1880, 1, 1)},
        {"110101198503120010", IdNumberProblem::WrongCheckCharacter, {}},
        {"11010119850312001X", IdNumberProblem::WrongCheckCharacter, {}},
        {"110101198502300015", IdNumberProblem::WrongCheckCharacter, {}}, // 30 February, wrong check too
        {"110101198502300016", IdNumberProblem::NoBirthDate, {}},         // right check, no such date
        {"110101850312001", IdNumberProblem::None, QDate(1985, 3, 12)},   // 15 digits: 19YYMMDD
        {"110101851312001", IdNumberProblem::NoBirthDate, {}},
        {"11010185031200X", IdNumberProblem::NotDigits, {}}, // old numbers have no check character
        {"1101011985031200A7", IdNumberProblem::NotDigits, {}},
        {"11010119850312001", IdNumberProblem::WrongLength, {}},
        {"", IdNumberProblem::WrongLength, {}},
    };
    for (const auto& c : cases) {
        // Starting from a real date shows that a failing check writes a null date and does not
        // just leave the old one in place.
        QDate born(2000, 1, 1);
        EXPECT_EQ(CheckIdNumber(QLatin1String(c.id), &born), c.problem) << c.id;
        EXPECT_EQ(born, c.born) << c.id;
    }
    // Every other check character of a valid number is refused.
    const QString first17 = QStringLiteral("11010519491231002");
    // The expectation is true for X alone, so a second accepted character would fail the test as
    // surely as a refused X would.
    for (QChar check : QStringLiteral("0123456789X"))
        EXPECT_EQ(CheckIdNumber(first17 + check) == IdNumberProblem::None, check == QLatin1Char('X'))
            << check.unicode();
    // Given 16 digits, one short of the 17-digit prefix used above, IdCheckCharacter must answer
    // with a null QChar.
    EXPECT_EQ(IdCheckCharacter(QStringLiteral("1101051949123100")), QChar()) << "16 digits";
}

TEST(IdNumber, TheSampleCardsCarryValidNumbersAndTheirBirthDates) {
    const QStringList cards = QDir(QStringLiteral(SIMCARDS_DIR)).entryList({QStringLiteral("*.ini")});
    // At least six cards are required, so a missing or empty folder fails instead of passing with
    // no checks run.
    ASSERT_GE(cards.size(), 6);
    for (const QString& card : cards) {
        QSettings ini(QStringLiteral(SIMCARDS_DIR "/") + card, QSettings::IniFormat);
        const QString id = ini.value(QStringLiteral("Card/IDCardNo")).toString();
        // The forged number is the one that must fail; the minor's number is made when it is read.
        if (card == QLatin1String("forged.ini")) {
            EXPECT_EQ(CheckIdNumber(id), IdNumberProblem::WrongCheckCharacter);
            continue;
        }
        if (card == QLatin1String("minor.ini")) continue;
        QDate born;
        EXPECT_EQ(CheckIdNumber(id, &born), IdNumberProblem::None) << card.toStdString() << " " << id.toStdString();
        // The birth date found in the number, written as yyyyMMdd, must equal the card's Card/Born
        // text.
        EXPECT_EQ(born.toString(QStringLiteral("yyyyMMdd")), ini.value(QStringLiteral("Card/Born")).toString())
            << card.toStdString();
    }
}

} // namespace
