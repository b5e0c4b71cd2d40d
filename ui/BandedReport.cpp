/*
 * Lays out and draws a banded list report in millimetres, turning them into pixels only when
 * drawing, through a pixels-per-millimetre factor k. Paginate measures every detail band, since
 * wrapped texts can make a band taller, and fills pages until the room between headers and footer
 * runs out. RenderAll then draws each page's frame, headers, rows and footer from that layout.
 * Page counting, printing, PDF output and preview all lay pages out through Paginate.
 */
#include "BandedReport.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPrinter>

namespace {
constexpr qreal kMargin = 10;
constexpr qreal kPageWidth = 210, kPageHeight = 297;
// The printable height is 297 − 20 = 277 mm, the area inside the frame.
constexpr qreal kPrintable = kPageHeight - 2 * kMargin;

// Scales every coordinate of a millimetre rectangle by k to get pixels.
QRectF px(const QRectF& mm, qreal k) {
    return QRectF(mm.x() * k, mm.y() * k, mm.width() * k, mm.height() * k);
}
} // namespace

qreal BandedReport::BandHeight(QPainter& p, qreal k, const ReportBand& band) const {
    // A wrapped text taller than its box makes the band grow, so nothing is cut off.
    qreal height = band.height;
    for (const ReportBand::Text& t : band.texts) {
        if (!t.wrap) continue;
        QFont f(family);
        f.setPointSizeF(t.points);
        f.setBold(t.bold);
        // The text is measured in a box as wide as its own and 1000 mm high, so only the width
        // limits wrapping. The measured pixels are then turned back into millimetres.
        const QRectF need =
            QFontMetricsF(f, p.device())
                .boundingRect(px(QRectF(0, 0, t.mm.width(), 1000), k), int(t.align) | Qt::TextWordWrap, t.text);
        // The band keeps the space above and below the box. For an 8 mm band whose box runs from 1
        // to 7 mm, with text needing 12 mm, the height becomes 1 + 12 + 1 = 14 mm.
        height = std::max(height, t.mm.top() + need.height() / k + (band.height - t.mm.bottom()));
    }
    return height;
}

BandedReport::Layout BandedReport::Paginate(QPainter* measure, qreal k) const {
    Layout l;
    const qreal top = pageHeader.height + columnHeader.height;
    // The room for detail rows on each page is the printable height less both headers and the
    // footer.
    const qreal room = kPrintable - top - pageFooter.height;
    std::vector<int> page;
    qreal used = 0;
    for (int r = 0; r < rows; ++r) {
        // The callback hears of 1000, 2000, … rows measured (r + 1), and once more at the end with
        // the total. Any false answer drops the whole layout.
        if (paginating && r % 1000 == 999 && !paginating(r + 1)) {
            Layout none;
            none.stopped = true;
            return none;
        }
        const qreal h = BandHeight(*measure, k, detail(r));
        l.heights.push_back(h);
        // A page is closed only when it already holds a row, so a band taller than the room still
        // gets a page of its own.
        if (!page.empty() && used + h > room) {
            l.pages.push_back(page);
            page.clear();
            used = 0;
        }
        page.push_back(r);
        used += h;
    }
    // An empty report gets one empty page when printIfEmpty is set, otherwise none.
    if (!page.empty() || (rows == 0 && printIfEmpty)) l.pages.push_back(page);
    if (paginating && !paginating(rows)) {
        Layout none;
        none.stopped = true;
        return none;
    }
    return l;
}

int BandedReport::PageCount() const {
    // A small image at 10000 dots per metre has 10 dots per millimetre, matching k = 10, so fonts
    // are measured at a known resolution without a printer.
    QImage probe(10, 10, QImage::Format_RGB32);
    probe.setDotsPerMeterX(10000);
    probe.setDotsPerMeterY(10000);
    QPainter p(&probe);
    return int(Paginate(&p, 10).pages.size());
}

void BandedReport::DrawBand(QPainter& p, qreal k, const ReportBand& band, qreal top, int page) const {
    const qreal height = BandHeight(p, k, band);
    for (const ReportBand::Rule& r : band.rules) {
        p.setPen(QPen(Qt::black, r.width * k));
        QLineF line = r.mm;
        // A band grown by a wrapped text takes its rules along: the full-height ones stretch,
        // the ones in its lower half move down.
        if (line.x1() == line.x2() && line.y2() >= band.height - 0.01)
            line.setP2(QPointF(line.x2(), height));
        else if (line.y1() == line.y2() && line.y1() > band.height / 2)
            line.translate(0, height - band.height);
        // Offsets are added in millimetres and the point is scaled by k at the end.
        p.drawLine(QLineF(QPointF(kMargin + line.x1(), top + line.y1()) * k,
                          QPointF(kMargin + line.x2(), top + line.y2()) * k));
    }
    p.setPen(Qt::black);
    for (const ReportBand::Text& t : band.texts) {
        QFont f(family);
        f.setPointSizeF(t.points);
        f.setBold(t.bold);
        p.setFont(f);
        QString text = t.text;
        // Each text's {page} becomes the 1-based page number that RenderAll passes in.
        text.replace(QStringLiteral("{page}"), QString::number(page));
        QRectF box(kMargin + t.mm.x(), top + t.mm.y(), t.mm.width(), t.mm.height());
        // A wrapped text gets the band's full remaining height, so it is drawn within the grown
        // band.
        if (t.wrap) box.setHeight(height - t.mm.y());
        QRectF area = px(box, k);
        // A zero-width box takes the text's width plus 1 pixel, so it grows rightwards from its
        // left edge.
        if (t.mm.width() <= 0) area.setWidth(QFontMetricsF(f, p.device()).horizontalAdvance(text) + 1);
        // Never cut: a number a little wider than its box runs over the box's edges.
        p.drawText(area, int(t.align) | Qt::AlignTop | Qt::TextDontClip | (t.wrap ? Qt::TextWordWrap : 0), text);
    }
}

void BandedReport::Render(QPainter& p, qreal k, const std::function<void()>& newPage) const {
    RenderAll(p, k, newPage);
}

bool BandedReport::RenderAll(QPainter& p, qreal k, const std::function<void()>& newPage) const {
    const Layout l = Paginate(&p, k);
    if (l.stopped) return false;
    for (size_t n = 0; n < l.pages.size(); ++n) {
        // newPage is called before every page but the first, so the device's own first page is
        // used.
        if (n > 0) newPage();
        p.setPen(QPen(Qt::black, 0.3 * k));
        p.setBrush(Qt::NoBrush);
        p.drawRect(px(QRectF(kMargin, kMargin, kPageWidth - 2 * kMargin, kPrintable), k));
        qreal y = kMargin;
        DrawBand(p, k, pageHeader, y, int(n) + 1);
        y += pageHeader.height;
        DrawBand(p, k, columnHeader, y, int(n) + 1);
        y += columnHeader.height;
        for (int r : l.pages[n]) {
            DrawBand(p, k, detail(r), y, int(n) + 1);
            // Rows follow each other by the heights Paginate measured, the same heights that
            // decided the page breaks.
            y += l.heights[size_t(r)];
        }
        // The footer is pinned to the bottom of the printable area however full the page is.
        DrawBand(p, k, pageFooter, kMargin + kPrintable - pageFooter.height, int(n) + 1);
    }
    return true;
}

bool BandedReport::PrintOn(QPrinter& printer, QString* why) const {
    // Full-page mode puts the origin at the paper's edge, so the 10 mm margins are measured from
    // there.
    printer.setFullPage(true);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Portrait);
    QPainter p;
    if (!p.begin(&printer)) {
        if (why) *why = QStringLiteral("the printer cannot be opened");
        return false;
    }
    // k is the printer's dots per inch divided by 25.4 mm per inch; at 600 dpi that is about 23.6
    // pixels per millimetre.
    if (!RenderAll(p, printer.resolution() / 25.4, [&printer] { printer.newPage(); })) {
        // The painter is ended even when stopped, and the cleared reason lets callers tell a stop
        // from a printer that would not open.
        p.end();
        if (why) why->clear(); // stopped by the operator
        return false;
    }
    // The result of ending the painter decides whether the job counts as done.
    return p.end();
}

bool BandedReport::WritePdf(const QString& path, QString* why) const {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    return PrintOn(printer, why);
}

PreviewOutcome BandedReport::Preview(QWidget* owner, bool fitPage) const {
    return PrintPreview(owner, jobName, fitPage, false, [this](QPrinter* target) {
        QPainter p(target);
        // The preview supplies each printer to draw on, and the report is rendered at that
        // printer's resolution.
        Render(p, target->resolution() / 25.4, [target] { target->newPage(); });
    }, QStringLiteral("ReportPreview"));
}
