#pragma once

#include <QFont>
#include <QLineF>
#include <QRectF>
#include <QString>

#include "PrintJob.h"

#include <functional>
#include <vector>

class QPainter;
class QPrinter;
class QWidget;

/// A small banded list report: page header, column header, one detail band per row and a page
/// footer, on A4 with 10 mm margins and a frame around the printable area, in millimetres.
struct ReportBand {
    struct Text {
        QRectF mm; ///< in the band; a zero width grows rightwards with the text
        QString text;
        qreal points = 10;
        bool bold = false;
        Qt::Alignment align = Qt::AlignLeft;
        bool wrap = false;
    };
    struct Rule {
        QLineF mm;
        qreal width = 0.2; ///< millimetres
    };
    qreal height = 0;
    std::vector<Text> texts;
    std::vector<Rule> rules;
};

class BandedReport {
public:
    QString family = QString::fromUtf8("宋体");
    ReportBand pageHeader, columnHeader, pageFooter; ///< "{page}" in a footer text is the page number
    int rows = 0;
    std::function<ReportBand(int row)> detail;
    bool printIfEmpty = true;
    QString jobName; ///< the job's name in the print queue
    /// Told every 1000 rows how many are laid out; false stops the report, which then has no
    /// pages and draws and prints nothing.
    std::function<bool(int done)> paginating;

    /// Pages the report takes.
    int PageCount() const;
    /// Draws every page on an open painter; `newPage` moves the device to the next page.
    void Render(QPainter& painter, qreal pxPerMm, const std::function<void()>& newPage) const;
    /// Writes the report as a PDF file (checks without a printer). False with the reason.
    bool WritePdf(const QString& path, QString* why) const;
    /// The modal preview, as wide as the screen and 60 pixels less high; `fitPage` zooms the
    /// whole page in, otherwise 100 %. Not shown when there is no default printer; the outcome
    /// also tells a job printed from it that its queue did not take.
    PreviewOutcome Preview(QWidget* owner, bool fitPage) const;

private:
    struct Layout {
        std::vector<std::vector<int>> pages; // detail rows of each page
        std::vector<qreal> heights;          // height of each detail band
        bool stopped = false;                // `paginating` stopped it
    };
    Layout Paginate(QPainter* measure, qreal pxPerMm) const;
    void DrawBand(QPainter& p, qreal pxPerMm, const ReportBand& band, qreal top, int page) const;
    qreal BandHeight(QPainter& p, qreal pxPerMm, const ReportBand& band) const;
    bool PrintOn(QPrinter& printer, QString* why) const;
    /// Render on a painter; false when `paginating` stopped it (nothing drawn).
    bool RenderAll(QPainter& painter, qreal pxPerMm, const std::function<void()>& newPage) const;
};
