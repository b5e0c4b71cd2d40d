#pragma once

#include "PageFill.h"
#include "PrintJob.h"

#include <QFont>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QVector>

class QPainter;
class QPrinter;
class QWidget;

/// The card-information page: an A4 sheet with three bands and the elements laid on them, all
/// in millimetres. Never shown itself; it renders onto a painter, a preview, a printer or an image.
class Trep_testfrm {
public:
    struct Element {
        QString name;
        enum Kind { Text, Picture, Line } kind = Text;
        QRectF mm;      ///< on the paper: left and top from the paper's corner, width, height
        QString family; ///< "宋体", "黑体", "Arial"
        qreal points = 9;
        bool bold = false;
        bool autoSize = false;  ///< grows rightwards to the width of its text
        bool whiteBack = false; ///< paints a white background behind its text
        QString text;
        QImage image;
        bool visible = true;
    };

    static constexpr qreal kPaperWidth = 210.0;
    static constexpr qreal kPaperHeight = 297.0;

    Trep_testfrm();
    /// Puts the card's content into the page's elements.
    void Fill(const PageContent& content);
    Element* find(const QString& name);
    const QVector<Element>& elements() const { return m_elements; }

    /// Draws the page with `pxPerMm` device pixels a millimetre, the paper's corner at (0, 0).
    void Render(QPainter& painter, qreal pxPerMm) const;
    /// The page as an image of the paper's size in tenths of a millimetre (2100 x 2970).
    QImage RenderImage() const;
    /// Prints on the default printer as the job `jobName`; the outcome says why not when there
    /// is none, its queue refuses or did not take the job, or it is stopped.
    PrintOutcome PrintToDefaultPrinter(const QString& jobName) const;
    /// Writes the page to a PDF file (for checks without a printer).
    bool PrintToPdf(const QString& path, QString* why) const;
    /// The modal preview: as wide as the screen, 60 pixels less high, the whole page fitted.
    /// Without a default printer its print command writes a PDF file. The outcome tells a job
    /// printed from it that its queue did not take.
    PrintOutcome Preview(QWidget* owner, const QString& jobName) const;

private:
    bool PrintOn(QPrinter& printer, QString* why) const;
    QVector<Element> m_elements;
};

/// The two card-side pictures (496 x 313) the page design carries.
QImage CardFrontPicture();
QImage CardBackPicture();
