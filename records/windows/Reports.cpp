/*
 * Builds the banded printed lists for the read log and the blacklist. Each list has a page header
 * with the title over a thick rule, a column header, one detail band per row built on demand from
 * its index, and a footer with the print time and page number. Positions are in millimetres on a
 * band 190 wide, and column edges become thin vertical rules in the header and detail bands. The
 * detail lambdas capture what they need, so rows are built only while the report is paginated.
 */
#include "Reports.h"

#include "U_Global.h"

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

// Rule widths: thick under the title and the column captions, thin between rows and columns.
constexpr qreal kThick = 0.8, kThin = 0.2;

// A column of a list: from `left` to `right` millimetres, its caption from `captionLeft`, its
// cells aligned so.
struct Column {
    qreal left, right, captionLeft;
    const char* caption;
    Qt::Alignment align = Qt::AlignHCenter;
};
using Columns = std::vector<Column>;

// The lists' own four columns: number, name, a time, and a text that takes the rest.
Columns fourColumns(const char* third, const char* fourth) {
    // The four widths add up to 190, the band's full width; the last column runs from 106 to 190.
    return {{0, 34, 8.7, "身份证号"}, {34, 61, 42.6, "姓 名"}, {61, 106, 76.2, third}, {106, 190, 140.2, fourth, Qt::AlignLeft}};
}

ReportBand::Text text(qreal left, qreal top, qreal width, qreal height, const QString& t, qreal points = 10,
                      Qt::Alignment align = Qt::AlignLeft, bool bold = false, bool wrap = false) {
    // Fields go in ReportBand::Text's order. Defaults are 10 points, left aligned, not bold and
    // not wrapped.
    return {QRectF(left, top, width, height), t, points, bold, align, wrap};
}

ReportBand header(qreal height, const char* title, qreal ruleAt) {
    ReportBand b;
    b.height = height;
    b.texts.push_back(text(70.1, 2.1, 0, 6, u(title), 14, Qt::AlignLeft, true));
    // The rule spans the whole band, ruleAt below its top.
    b.rules.push_back({QLineF(0, ruleAt, 190, ruleAt), kThick});
    return b;
}

void separators(ReportBand& b, const Columns& columns) {
    // The loop starts at 1 because the first column's left edge is the band's own edge and gets no
    // rule. Each later column gets a rule at its left edge as long as b.height, so the height must
    // be set before this call.
    for (size_t i = 1; i < columns.size(); ++i)
        b.rules.push_back({QLineF(columns[i].left, 0, columns[i].left, b.height), kThin});
}

ReportBand columnHeader(const Columns& columns) {
    ReportBand b;
    b.height = 9.3;
    for (const Column& c : columns)
        b.texts.push_back(text(c.captionLeft, 2, 0, 4.5, u(c.caption)));
    b.rules.push_back({QLineF(0, 8.1, 190, 8.1), kThick});
    separators(b, columns);
    return b;
}

ReportBand row(const Columns& columns, const QStringList& cells) {
    ReportBand b;
    b.height = 4.8;
    for (size_t i = 0; i < columns.size(); ++i) {
        const Column& c = columns[i];
        // Cells sit 1.1 inside each column edge, and the text wraps. For the name column (34 to
        // 61) the text starts at 35.1 and is 24.8 wide. cells.value gives an empty string for a
        // missing cell, so a short list prints blanks.
        b.texts.push_back(text(c.left + 1.1, 0, c.right - c.left - 2.2, 3.4, cells.value(int(i)), 9, c.align, false, true));
    }
    // A thin rule 4.1 below the top of the 4.8 high band separates the rows.
    b.rules.push_back({QLineF(0, 4.1, 190, 4.1), kThin});
    separators(b, columns);
    return b;
}

// di is the left of the page-number group. "第", the number box and "页" start at di, di + 5.1 and
// di + 16.4.
ReportBand footer(const QDateTime& printed, qreal di) {
    ReportBand b;
    b.height = 6.1;
    b.texts.push_back(text(4.8, 1.3, 0, 4.5, u("制表时间：")));
    b.texts.push_back(text(28.0, 1.3, 0, 4.5, printed.toString(QStringLiteral("yyyy-MM-dd HH:mm"))));
    b.texts.push_back(text(di, 1.3, 0, 4.5, u("第")));
    // The literal "{page}" goes into the band as it is, centred in an 11.1 wide box between "第"
    // and "页".
    b.texts.push_back(text(di + 5.1, 1.3, 11.1, 4.5, QStringLiteral("{page}"), 10, Qt::AlignHCenter));
    b.texts.push_back(text(di + 16.4, 1.3, 0, 4.5, u("页")));
    return b;
}

} // namespace

BandedReport ReadLogReport(const ReadLogResult& result, const QDate& begin, const QDate& end,
                           const QDateTime& printed, const PersonMask& mask) {
    BandedReport r;
    r.jobName = u("Tessaro 二代证刷卡流水明细表");
    r.pageHeader = header(17.7, "二代证刷卡流水明细表", 16.8);
    r.pageHeader.texts.push_back(text(4.2, 11.6, 0, 4.5, u("起止日期：")));
    r.pageHeader.texts.push_back(text(25.9, 11.6, 0, 4.5, DateToStr(begin) + QStringLiteral(" -- ") + DateToStr(end)));
    // The reads' alerts, when the log holds any, in a column after the address.
    const Columns columns = result.hasAlerts() ? Columns{{0, 34, 8.7, "身份证号"},
                                                         {34, 61, 42.6, "姓 名"},
                                                         {61, 100, 72.2, "刷卡时间"},
                                                         {100, 150, 119.0, "住 址", Qt::AlignLeft},
                                                         {150, 190, 162.0, "报警信息", Qt::AlignLeft}}
                                               : fourColumns("刷卡时间", "住 址");
    r.columnHeader = columnHeader(columns);
    r.pageFooter = footer(printed, 155.0);
    r.rows = result.size();
    // result is captured by reference, so it must outlive the report's pagination. mask and
    // columns are copied.
    r.detail = [&result, mask, columns](int i) {
        const ReadLogRow& read = result.row(i);
        // Five cells are always passed. In the four-column layout the fifth, the alert line, is
        // dropped, because row() reads only as many cells as there are columns.
        return row(columns, {mask.id(read.holder.idcardno), mask.name(read.holder.name),
                             ReadLogResult::TimeText(read.readtime), read.holder.address, read.AlertLine()});
    };
    // The read log prints even with no rows; the blacklist sets the opposite.
    r.printIfEmpty = true;
    return r;
}

BandedReport BlackListReport(int rows, const BlackEntryAt& entry, const QDateTime& printed, const PersonMask& mask,
                             bool withReasons) {
    BandedReport r;
    r.jobName = u("Tessaro 二代证黑名单明细表");
    r.pageHeader = header(12.4, "二代证黑名单明细表", 11.8);
    // With reasons or end dates on the list, they have columns of their own before the remark.
    const Columns columns = withReasons ? Columns{{0, 34, 8.7, "身份证号"},
                                                  {34, 61, 42.6, "姓 名"},
                                                  {61, 100, 72.2, "设置时间"},
                                                  {100, 146, 118.5, "原 因"},
                                                  {146, 168, 149.0, "截止日期"},
                                                  {168, 190, 174.5, "备 注", Qt::AlignLeft}}
                                        : fourColumns("设置时间", "备 注");
    r.columnHeader = columnHeader(columns);
    r.pageFooter = footer(printed, 152.9);
    r.rows = rows;
    // The entry function is copied into the lambda, and each entry is fetched anew when pagination
    // asks for its row.
    r.detail = [entry, mask, columns, withReasons](int i) {
        const BlackEntry e = entry(i);
        // Six cells with reasons and four without, matching the column layout chosen above.
        return row(columns, withReasons ? QStringList{mask.id(e.idcardno), mask.name(e.name), e.setTime, e.reason,
                                                      e.endDate, e.reserve}
                                        : QStringList{mask.id(e.idcardno), mask.name(e.name), e.setTime, e.reserve});
    };
    r.printIfEmpty = false;
    return r;
}
