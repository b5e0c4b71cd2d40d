/*
 * Lays out the card-information page as named elements placed in millimetres on an A4 sheet, fills
 * them from a PageContent and draws them onto any painter. The constructor builds every element
 * once with fixed geometry, and Fill then changes only the text, the photo and the visibility of
 * the two result labels, finding each element by name. Render scales the millimetre boxes by a
 * pixels-per-millimetre factor, so the image, PDF, printer and preview outputs share one layout
 * and differ only in device and factor.
 */
#include "rep_testpas.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

namespace {

// Every element's left edge gets this margin, so a field's l is measured from the band's left edge
// rather than the paper's.
constexpr qreal kMargin = 10.0;
constexpr qreal kHeaderTop = 10.0;
// The title band starts where the header band ends: 10 mm down plus the header's 51.6 mm height
// gives 61.6 mm.
constexpr qreal kTitleTop = 61.6;

QString u(const char* s) {
    return QString::fromUtf8(s);
}

// Converts band-relative millimetres to paper millimetres. For l_name (l 28, t 9 in the title
// band), the box corner lands 38 mm from the paper's left edge and 70.6 mm from its top.
Trep_testfrm::Element text(const char* name, qreal bandTop, qreal l, qreal t, qreal w, qreal h, const char* family,
                           qreal points, bool bold, bool autoSize, bool whiteBack, const QString& content = {}) {
    Trep_testfrm::Element e;
    e.name = QLatin1String(name);
    e.kind = Trep_testfrm::Element::Text;
    e.mm = QRectF(kMargin + l, bandTop + t, w, h);
    e.family = u(family);
    e.points = points;
    e.bold = bold;
    e.autoSize = autoSize;
    e.whiteBack = whiteBack;
    e.text = content;
    return e;
}

// The top is always taken from kTitleTop, so pictures belong to the title band only. An image left
// empty draws nothing.
Trep_testfrm::Element picture(const char* name, qreal l, qreal t, qreal w, qreal h, const QImage& image = {}) {
    Trep_testfrm::Element e;
    e.name = QLatin1String(name);
    e.kind = Trep_testfrm::Element::Picture;
    e.mm = QRectF(kMargin + l, kTitleTop + t, w, h);
    e.image = image;
    return e;
}

} // namespace

Trep_testfrm::Trep_testfrm() {
    // Page header band: the title, the rule and the print time.
    m_elements << text("QRLabel1", kHeaderTop, 72.0, 14.8, 43.9, 10.8, "宋体", 24, true, true, true, u("身份证信息"));
    // Render draws a Line element across the box's full width through its vertical centre, here 10
    // + 34.4 + 4.35 = 48.75 mm down.
    Element rule;
    rule.name = QStringLiteral("QRShape1");
    rule.kind = Element::Line;
    rule.mm = QRectF(kMargin, kHeaderTop + 34.4, 190.0, 8.7);
    m_elements << rule;
    m_elements << text("l_print", kHeaderTop, 150.0, 32.8, 31.5, 4.5, "Arial", 10, false, true, true);

    // Title band: the two card sides with the holder's data over them, then the result line.
    m_elements << picture("QRImage1", 12.7, 2.1, 78.6, 46.8, CardFrontPicture());
    // The holder fields share the font, the 3.4 mm height and a transparent background; only
    // position, width and autoSize vary.
    const struct {
        const char* name;
        qreal l, t, w;
        bool autoSize;
    } fields[] = {{"l_name", 28.0, 9.0, 6.6, true},        {"l_sex", 28.0, 14.6, 6.6, true},
                  {"l_nation", 45.0, 14.6, 6.6, true},     {"l_year", 28.0, 20.4, 6.6, true},
                  {"l_month", 40.7, 20.4, 3.4, true},      {"l_date", 47.6, 20.4, 3.4, true},
                  {"l_address", 28.0, 26.5, 35.7, false},  {"l_address1", 28.0, 30.4, 35.7, false},
                  {"l_address2", 28.0, 34.4, 35.7, false}, {"l_cardno", 38.6, 40.7, 44.7, false}};
    for (const auto& f : fields)
        m_elements << text(f.name, kTitleTop, f.l, f.t, f.w, 3.4, "黑体", 9, false, f.autoSize, false);
    m_elements << picture("QRImage2", 64.8, 8.2, 23.0, 27.0);
    m_elements << picture("QRImage3", 96.8, 2.1, 78.6, 46.8, CardBackPicture());
    m_elements << text("l_dept", kTitleTop, 128.1, 35.5, 41.3, 3.4, "黑体", 9, false, false, false);
    m_elements << text("l_period", kTitleTop, 128.1, 41.5, 41.3, 3.4, "黑体", 9, false, false, false);
    // Both result labels are visible by default, but Fill sets them to resultVisible, so they show
    // only when the content asks for them.
    m_elements << text("l_result", kTitleTop, 58.5, 65.6, 56.4, 7.9, "宋体", 22, true, true, true);
    m_elements << text("l_resultVal", kTitleTop, 113.5, 65.6, 16.1, 7.9, "宋体", 22, true, true, true);
}

Trep_testfrm::Element* Trep_testfrm::find(const QString& name) {
    for (Element& e : m_elements)
        if (e.name == name) return &e;
    return nullptr;
}

void Trep_testfrm::Fill(const PageContent& c) {
    const struct {
        const char* name;
        const QString& value;
    } texts[] = {{"l_print", c.print},         {"l_name", c.name},          {"l_sex", c.sex},
                 {"l_nation", c.nation},       {"l_year", c.year},          {"l_month", c.month},
                 {"l_date", c.date},           {"l_address", c.address[0]}, {"l_address1", c.address[1]},
                 {"l_address2", c.address[2]}, {"l_cardno", c.cardno},      {"l_dept", c.dept},
                 {"l_period", c.period},       {"l_result", c.result},      {"l_resultVal", c.resultVal}};
    // Each name here must be one the constructor creates, because find's result is dereferenced
    // without a check.
    for (const auto& t : texts)
        find(QLatin1String(t.name))->text = t.value;
    find(QStringLiteral("QRImage2"))->image = c.photo;
    find(QStringLiteral("l_result"))->visible = c.resultVisible;
    find(QStringLiteral("l_resultVal"))->visible = c.resultVisible;
}

void Trep_testfrm::Render(QPainter& p, qreal pxPerMm) const {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // At 10 pixels a millimetre, the l_name box at 38 mm, 70.6 mm starts at pixel 380, 706.
    auto px = [pxPerMm](const QRectF& mm) {
        return QRectF(mm.left() * pxPerMm, mm.top() * pxPerMm, mm.width() * pxPerMm, mm.height() * pxPerMm);
    };
    // The bands' white background.
    p.fillRect(px(QRectF(kMargin, kHeaderTop, 190.0, 51.6 + 80.4 + 4.2)), Qt::white);
    // Elements are drawn in list order, so the fields and the photo, added after the card-front
    // picture, appear on top of it.
    for (const Element& e : m_elements) {
        if (!e.visible) continue;
        const QRectF box = px(e.mm);
        switch (e.kind) {
        case Element::Picture:
            if (!e.image.isNull()) p.drawImage(box, e.image);
            break;
        case Element::Line: {
            p.setPen(QPen(Qt::black, 0.5 * pxPerMm));
            const qreal y = box.center().y();
            p.drawLine(QPointF(box.left(), y), QPointF(box.right(), y));
            break;
        }
        case Element::Text: {
            QFont font(e.family);
            font.setPointSizeF(e.points);
            font.setBold(e.bold);
            p.setFont(font);
            const QFontMetricsF metrics(font, p.device());
            QRectF area = box;
            // With autoSize the box takes the text's own advance as its width, so the white
            // background covers exactly the text, however long it is.
            if (e.autoSize) area.setWidth(metrics.horizontalAdvance(e.text));
            // Every box is one line high: a text a little wider than its box runs on past the
            // right edge rather than wrapping into a second line that the box would hide.
            area.setHeight(qMax(area.height(), metrics.height()));
            if (e.whiteBack) p.fillRect(area, Qt::white);
            p.setPen(Qt::black);
            p.drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, e.text);
            break;
        }
        }
    }
    p.restore();
}

QImage Trep_testfrm::RenderImage() const {
    // At 10 pixels a millimetre the paper becomes 2100 by 2970 pixels; 10000 dots a metre stores
    // that density (254 dots an inch) in the saved file.
    QImage image(int(kPaperWidth * 10), int(kPaperHeight * 10), QImage::Format_RGB888);
    image.fill(Qt::white);
    image.setDotsPerMeterX(10000);
    image.setDotsPerMeterY(10000);
    QPainter p(&image);
    Render(p, 10.0);
    p.end();
    return image;
}

bool Trep_testfrm::PrintOn(QPrinter& printer, QString* why) const {
    // Full-page mode puts the painter's origin at the paper's corner, which Render's coordinates
    // assume; otherwise the page would shift by the printer's margins.
    printer.setFullPage(true);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setCopyCount(1);
    printer.setDuplex(QPrinter::DuplexNone);
    printer.setPrintRange(QPrinter::AllPages);
    QPainter p;
    if (!p.begin(&printer)) {
        if (why) *why = QStringLiteral("the printer cannot be opened");
        return false;
    }
    // Converts dots an inch to pixels a millimetre: a 600 dpi device gives 600 / 25.4, about 23.6.
    Render(p, printer.resolution() / 25.4);
    // An error the printer reports only after drawing still makes the print fail.
    const bool ok = p.end() && printer.printerState() != QPrinter::Error;
    if (!ok && why) *why = QStringLiteral("the printer reported an error");
    return ok;
}

PrintOutcome Trep_testfrm::PrintToDefaultPrinter(const QString& jobName) const {
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    // A missing default printer is passed on as an empty name, and an outcome that is not ok
    // returns before any QPrinter is built.
    const PrintOutcome ready = QueueReady(info.isNull() ? QString() : info.printerName());
    if (!ready.ok) return ready;
    QPrinter printer(info, QPrinter::HighResolution);
    printer.setDocName(jobName);
    QString why;
    if (!PrintOn(printer, &why))
        return PrintOutcome::Failed(QString::fromUtf8("打印机无法输出：") + info.printerName());
    return JobTaken(info.printerName());
}

bool Trep_testfrm::PrintToPdf(const QString& path, QString* why) const {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    return PrintOn(printer, why);
}

PrintOutcome Trep_testfrm::Preview(QWidget* owner, const QString& jobName) const {
    // The preview calls this to repaint the page on whatever printer it supplies. Only the print
    // part of the preview's result is returned.
    return PrintPreview(owner, jobName, true, true, [this](QPrinter* target) {
        target->setCopyCount(1);
        target->setDuplex(QPrinter::DuplexNone);
        QPainter p(target);
        Render(p, target->resolution() / 25.4);
    }, QStringLiteral("PreviewDialog")).print;
}

QImage CardFrontPicture() {
    return QImage(QStringLiteral(":/lumeno/card_front.bmp"));
}
QImage CardBackPicture() {
    return QImage(QStringLiteral(":/lumeno/card_back.bmp"));
}
