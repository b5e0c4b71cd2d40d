#pragma once

#include "CardPrintRecord.h"

#include <QByteArray>
#include <QImage>
#include <QString>

// How one card fills the card-information page.

/// The three address lines of a trimmed GBK address: 22 bytes a line, or 23 where the 22 would
/// end in the first byte of a two-byte character; the third line takes the rest.
struct AddressLines {
    QByteArray line[3];
};
AddressLines SplitAddress(const QByteArray& gbk);

/// Birth date, validity begin and end as eight digits (or "长期"), with the separators of
/// "yyyy-mm-dd" or "yyyy.mm.dd" taken out when the begin date carries them.
struct CardDates {
    QString begin, end, birth;
};
CardDates NormaliseDates(const QString& begin, const QString& end, const QString& birth);
/// "yyyy.mm.dd-yyyy.mm.dd", or "yyyy.mm.dd-长期".
QString PeriodText(const CardDates& dates);

/// Every variable element of the page.
struct PageContent {
    QString print, name, sex, nation, year, month, date, address[3], cardno, dept, period;
    QImage photo; ///< the photo with its backdrop transparent
    bool resultVisible = false;
    QString result, resultVal;
};

/// Fills the page from the record for `mode`; false with the reason when the photo is missing or
/// not a bitmap, or the sex or nation text is not a number.
bool FillPage(const CardPrintRecord& record, unsigned char mode, PageContent& page, QString* why);

/// The output a mode asks for.
enum class PageOutput { Preview, Print, Image };
PageOutput OutputOf(unsigned char mode);
