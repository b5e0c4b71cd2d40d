/*
 * Turns a CardPrintRecord into the texts and photo of a PageContent. FillPage reads each
 * fixed-width field, turns the sex and nation codes into names, brings the dates to eight digits,
 * splits the address into up to three lines of GBK bytes, and loads the photo. It fails with a
 * reason in why when a code is not a number or the photo cannot be loaded. The print mode decides
 * whether a check result is shown and, through OutputOf, where the page goes.
 */
#include "PageFill.h"

#include "BmpFile.h"
#include "GbkText.h"
#include "U_CodeTable.h"

#include <QDateTime>

namespace {

// Each field is passed with its own array size, so the helpers know where the fixed-width field
// ends.
#define TEXT(field) FieldText(record.field, int(sizeof record.field))
#define TRIMMED(field) FieldTrimmed(record.field, int(sizeof record.field))

// Characters at 1-based positions from..to; positions past the end give nothing.
QString pos(const QString& s, int from, int to) {
    return s.mid(from - 1, to - from + 1);
}

bool code(const QString& text, int& out) {
    bool ok = false;
    // Trimming first lets padded text such as " 1 " parse; empty text fails.
    out = text.trimmed().toInt(&ok);
    return ok;
}

} // namespace

// Splits the address into lines of 22 bytes, or 23 when byte 22 is the second byte of a two-byte
// GBK character, so no character is cut in half. The first pass marks every such second byte.
AddressLines SplitAddress(const QByteArray& text) {
    AddressLines lines;
    const int length = text.size();
    QVector<bool> trail(length + 1, false);
    for (int i = 0; i < length; ++i) {
        const quint8 b = quint8(text[i]);
        // A lead byte in the last position has no partner and is left unmarked.
        if (b >= 0x81 && b <= 0xFE && i + 1 < length) {
            trail[i + 1] = true;
            ++i;
        }
    }
    auto isTrail = [&](int index) { return index < length && trail[index]; };
    if (length <= 22) {
        lines.line[0] = text;
        return lines;
    }
    // Example: one single-byte character and then pairs starting at 1, 3, 5 and so on makes byte
    // 22 a second byte, so the first line takes 23 bytes. The next pair starts at 23, which puts
    // byte 45 at the start of a pair, so the second line takes 22 bytes.
    const int first = isTrail(22) ? 23 : 22;
    lines.line[0] = text.left(first);
    if (length <= 44) {
        lines.line[1] = text.mid(first);
        return lines;
    }
    const int second = isTrail(first + 22) ? 23 : 22;
    lines.line[1] = text.mid(first, second);
    // The third line takes the rest, however long it is.
    lines.line[2] = text.mid(first + second);
    return lines;
}

CardDates NormaliseDates(const QString& begin, const QString& end, const QString& birth) {
    const QString longTerm = QString::fromUtf8("长期");
    CardDates d{begin, end, birth};
    const QString fifth = pos(begin, 5, 5);
    // Only the begin date is tested, but all three dates are converted. Example: "2020-01-05"
    // becomes "20200105", and an end of "长期" is kept as it is.
    if (fifth == QLatin1String("-") || fifth == QLatin1String(".")) {
        auto digits = [](const QString& s) { return pos(s, 1, 4) + pos(s, 6, 7) + pos(s, 9, 10); };
        d.begin = digits(begin);
        if (end != longTerm) d.end = digits(end);
        d.birth = digits(birth);
    }
    return d;
}

QString PeriodText(const CardDates& d) {
    QString end = d.end;
    if (end != QString::fromUtf8("长期"))
        end = pos(end, 1, 4) + QLatin1Char('.') + pos(end, 5, 6) + QLatin1Char('.') + pos(end, 7, 8);
    // Example: "20200105" and "20400105" give "2020.01.05-2040.01.05".
    return pos(d.begin, 1, 4) + QLatin1Char('.') + pos(d.begin, 5, 6) + QLatin1Char('.') + pos(d.begin, 7, 8) +
           QLatin1Char('-') + end;
}

PageOutput OutputOf(unsigned char mode) {
    switch (mode) {
    case 1:
    case 4:
    case 5:
        return PageOutput::Print;
    case 6:
        return PageOutput::Image;
    default:
        // Any other mode, including 0, 2 and 3, gives a preview.
        return PageOutput::Preview;
    }
}

bool FillPage(const CardPrintRecord& record, unsigned char mode, PageContent& page, QString* why) {
    page.print = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    page.name = TRIMMED(Name);
    int sex = 0, nation = 0;
    if (!code(TEXT(Sex), sex) || !code(TEXT(Nation), nation)) {
        if (why) *why = QStringLiteral("sex or nation code is not a number");
        return false;
    }
    // Codes outside the tables give empty text.
    page.sex = QString::fromUtf8(SexName(sex));
    page.nation = QString::fromUtf8(NationName(nation));

    const CardDates dates = NormaliseDates(TRIMMED(UsefulLifeBegin), TRIMMED(UsefulLifeEnd), TRIMMED(Born));
    page.year = pos(dates.birth, 1, 4);
    page.month = pos(dates.birth, 5, 6);
    page.date = pos(dates.birth, 7, 8);
    page.cardno = TRIMMED(IDCardNo);
    page.dept = TRIMMED(GrantDept);
    page.period = PeriodText(dates);

    // The address stays as raw bytes until it has been split, so line lengths count GBK bytes and
    // not characters.
    const AddressLines lines = SplitAddress(TrimBytes(FieldBytes(record.Address, int(sizeof record.Address))));
    for (int i = 0; i < 3; ++i)
        page.address[i] = FromGbk(lines.line[i]);

    QString reason;
    const QImage photo = LoadBmpFile(TRIMMED(PhotoFile), &reason);
    if (photo.isNull()) {
        if (why) *why = reason;
        return false;
    }
    page.photo = TransparentBackdrop(photo);

    // Modes 2 to 5 show the check result: mode 2 shows a failed check and modes 3 to 5 a passed
    // one.
    page.resultVisible = mode >= 2 && mode <= 5;
    page.result = page.resultVisible ? QString::fromUtf8("联网核查结果：") : QString();
    page.resultVal = !page.resultVisible ? QString()
                     : mode == 2         ? QString::fromUtf8("不合格")
                                         : QString::fromUtf8("合格");
    return true;
}
