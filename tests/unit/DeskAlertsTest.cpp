/*
 * Checks the alerts shown at the desk for a read card, and the parsing and expiry of blacklist end
 * dates. CardAlerts takes the card's facts, a blacklist result, the options and today's date, and
 * returns alerts in a fixed order. AlertSummary and AlertBits turn those alerts into text and a
 * bit mask. NormaliseEndDate and BlacklistEntryExpired are tested with the same fixed "today".
 */
#include "BlacklistDates.h"
#include "DeskAlerts.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

// 2026-03-15 as "today"; the holder of the base card was born 1980-01-02, its card runs 2020-2030.
const QDate kToday(2026, 3, 15);

// The fields are the number, the birth date, and the start and end of validity. The birth digits
// inside the number match the birth date, so this card raises no alert.
CardFacts baseCard() {
    return {QStringLiteral("110108198001020010"), QStringLiteral("19800102"), QStringLiteral("20200101"),
            QStringLiteral("20300101")};
}

// Turns on the number, validity and minor checks, which TAlertPara leaves off by default.
TAlertPara everyCheck(int minorAge = 18) {
    TAlertPara p;
    p.checkNumber = p.checkValidity = p.checkMinor = true;
    p.minorAge = minorAge;
    return p;
}

// Each case starts from the base card and changes one fact. An empty expected text means no alert,
// and dates exactly on an edge count as valid or of age.
TEST(DeskAlerts, EachCheckFindsWhatItShouldAndNothingAtItsEdges) {
    const struct {
        const char* what;
        std::function<void(CardFacts&)> change;
        QString expected; ///< the alerts' text, empty for none
    } cases[] = {
        {"a sound card", [](CardFacts&) {}, QString()},
        {"wrong check character", [](CardFacts& c) { c.id[17] = QLatin1Char('3'); },
         u("身份证号码校验错误（校验位应为0）")},
        {"x for X", [](CardFacts& c) { c.id = QStringLiteral("41010219700101003x"), c.born = QStringLiteral("19700101"); },
         QString()},
        {"letters in the number", [](CardFacts& c) { c.id[3] = QLatin1Char('A'); }, u("身份证号码校验错误（号码含有非法字符）")},
        {"too short", [](CardFacts& c) { c.id.chop(1); }, u("身份证号码校验错误（号码位数不对）")},
        {"old 15-digit number", [](CardFacts& c) { c.id = QStringLiteral("110108800102001"); }, QString()},
        {"birth date unlike the number's", [](CardFacts& c) { c.born = QStringLiteral("19800103"); },
         u("身份证号码校验错误（号码内出生日期与证件不符）")},
        {"no birth date on the card: the number alone", [](CardFacts& c) { c.born.clear(); }, QString()},
        {"expires today: still valid", [](CardFacts& c) { c.lifeEnd = QStringLiteral("20260315"); }, QString()},
        {"expired yesterday", [](CardFacts& c) { c.lifeEnd = QStringLiteral("20260314"); },
         u("证件已过期（有效期至2026.03.14）")},
        {"valid from today", [](CardFacts& c) { c.lifeBegin = QStringLiteral("20260315"); }, QString()},
        {"valid from tomorrow", [](CardFacts& c) { c.lifeBegin = QStringLiteral("20260316"); },
         u("证件尚未生效（有效期自2026.03.16起）")},
        {"长期 never expires", [](CardFacts& c) { c.lifeEnd = u("长期"); }, QString()},
        {"an end that is no date", [](CardFacts& c) { c.lifeEnd = QStringLiteral("2030"); },
         u("证件已过期（有效期限无法识别）")},
        {"eighteen today: of age",
         [](CardFacts& c) {
             // Born exactly eighteen years before today, so the holder counts as of age.
             c.id = QStringLiteral("110108200803150036");
             c.born = QStringLiteral("20080315");
         },
         QString()},
        {"eighteen tomorrow",
         [](CardFacts& c) {
             c.id = QStringLiteral("110108200803160031");
             c.born = QStringLiteral("20080316");
         },
         u("未成年人（17岁）")},
        {"born on 29 February, seen on 28 February",
         [](CardFacts& c) {
             // A leap-day birth is still 17 on the 28th of February of the year the holder turns
             // 18. The loop below picks that day for this case.
             c.id = QStringLiteral("110108200802290037");
             c.born = QStringLiteral("20080229");
         },
         u("未成年人（17岁）")},
    };
    const TAlertPara options = everyCheck();
    for (const auto& t : cases) {
        CardFacts c = baseCard();
        t.change(c);
        // The case is recognised by its label, so changing that label changes which day is used.
        const QDate today = QLatin1String(t.what).startsWith(QLatin1String("born on 29")) ? QDate(2026, 2, 28) : kToday;
        EXPECT_EQ(AlertSummary(CardAlerts(c, {}, options, today)), t.expected) << t.what;
    }
}

TEST(DeskAlerts, TheyComeInOrderOfSeriousnessAndOnlyWhenTurnedOn) {
    CardFacts c = baseCard();
    // Born in 2010, the holder is 16 on the test's today.
    c.id = QStringLiteral("110108201001020013"); // wrong check character, born 2010
    c.born = QStringLiteral("20100102");
    c.lifeEnd = QStringLiteral("20200101");
    // A blacklist hit with a reason, a wrong check character, an expired card and a minor give one
    // alert each, in that order. All four together give bits 15.
    const DeskAlerts all = CardAlerts(c, {true, u("冒用")}, everyCheck(), kToday);
    ASSERT_EQ(all.size(), 4);
    EXPECT_EQ(all[0].line(), u("黑名单（原因：冒用）"));
    EXPECT_EQ(all[1].kind, AlertKind::NumberCheck);
    EXPECT_EQ(all[2].kind, AlertKind::Validity);
    EXPECT_EQ(all[3].line(), u("未成年人（16岁）"));
    EXPECT_EQ(AlertBits(all), 15);

    // With the options as they come only the blacklist alarms, without a reason no detail.
    const DeskAlerts defaults = CardAlerts(c, {true, {}}, TAlertPara(), kToday);
    ASSERT_EQ(defaults.size(), 1);
    EXPECT_EQ(defaults[0].line(), u("黑名单"));
    EXPECT_TRUE(CardAlerts(c, {}, TAlertPara(), kToday).isEmpty());
}

TEST(BlacklistDates, EndDatesAreReadInTheUsualFormsAndEndTheDayAfter) {
    const struct {
        const char* text;
        const char* stored; ///< nullptr: no date
    } cases[] = {{"", ""},
                 {"2027-01-05", "2027-01-05"},
                 {" 2027-1-5 ", "2027-01-05"},
                 {"2027/1/5", "2027-01-05"},
                 {"2027.01.05", "2027-01-05"},
                 {"20270105", "2027-01-05"},
                 {"46392", "2027-01-05"}, // a spreadsheet's day number
                 {"2027-01-05 00:00:00", "2027-01-05"},
                 {"2027-02-30", nullptr},
                 {"next year", nullptr},
                 {"12", nullptr}};
    for (const auto& c : cases) {
        // The sentinel only matters for accepted texts, which must overwrite it.
        QString stored = QStringLiteral("unchanged");
        EXPECT_EQ(NormaliseEndDate(QLatin1String(c.text), &stored), c.stored != nullptr) << c.text;
        if (c.stored) EXPECT_EQ(stored, QLatin1String(c.stored)) << c.text;
    }
    // An entry still holds on its end date and has ended the day after. An empty or unreadable end
    // date means it never ends.
    EXPECT_FALSE(BlacklistEntryExpired(QStringLiteral("2026-03-15"), kToday)) << "it holds on its end date";
    EXPECT_TRUE(BlacklistEntryExpired(QStringLiteral("2026-03-14"), kToday));
    EXPECT_FALSE(BlacklistEntryExpired(QString(), kToday));
    EXPECT_FALSE(BlacklistEntryExpired(QStringLiteral("garbage"), kToday)) << "an unreadable date never ends it";
}

} // namespace
