/*
 * Paints the program's pictures with QPainter in code: the tool-bar glyphs, the application icon,
 * the main window's background and the About logo. Shapes are placed in fractions of the requested
 * size, so one routine serves every pixel size. Two helpers are shared by several pictures: a card
 * with a photo frame and text lines, and a fingerprint of nested arcs. Navy and teal run through
 * the icon's and the logo's gradients.
 */
#include "Artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

const QColor kNavy(22, 64, 128);
const QColor kTeal(10, 128, 160);

// A card with a portrait frame and text lines: the program's emblem.
void drawCard(QPainter& p, const QRectF& r, const QColor& body, const QColor& ink) {
    QPainterPath card;
    // The corner radius is 12 % of the height, and the pen is a sixteenth of the height but at
    // least 1 pixel.
    card.addRoundedRect(r, r.height() * 0.12, r.height() * 0.12);
    // fillPath paints the body without changing the painter's brush, so the outline and photo
    // frame below are filled only by whatever brush the caller set.
    p.fillPath(card, body);
    p.setPen(QPen(ink, qMax(1.0, r.height() / 16)));
    p.drawPath(card);
    // The photo frame starts 34 % of the width in from the right edge, is 24 % wide and 56 % high.
    const QRectF photo(r.right() - r.width() * 0.34, r.top() + r.height() * 0.18, r.width() * 0.24, r.height() * 0.56);
    p.drawRect(photo);
    // Three text lines sit at 28, 48 and 68 % of the height, each 6 % of the width shorter than
    // the one above, so they end at 50, 44 and 38 %.
    for (int i = 0; i < 3; ++i) {
        const qreal y = r.top() + r.height() * (0.28 + 0.2 * i);
        p.drawLine(QPointF(r.left() + r.width() * 0.1, y), QPointF(r.left() + r.width() * (0.5 - 0.06 * i), y));
    }
}

void drawFingerprint(QPainter& p, const QPointF& c, qreal r, const QColor& ink) {
    p.setPen(QPen(ink, qMax(1.0, r / 7), Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Four arcs have half-heights r/4, r/2, 3r/4 and r, each 0.8 times as wide as high. Qt counts
    // angles in sixteenths of a degree, so each arc starts at 200° and runs 220° clockwise to
    // −20°, leaving the bottom open.
    for (int i = 1; i <= 4; ++i) {
        const qreal k = r * i / 4.0;
        p.drawArc(QRectF(c.x() - k * 0.8, c.y() - k, k * 1.6, k * 2.0), 200 * 16, -220 * 16);
    }
}

QPixmap glyphPixmap(Glyph glyph, int s) {
    // The canvas is a transparent s × s square; every coordinate below is a fraction of w, so the
    // glyph scales with s.
    QPixmap pm(s, s);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = kNavy;
    const qreal w = s;
    switch (glyph) {
    case Glyph::Settings: {
        // The gear has eight teeth, each drawn at the top and then turned 45°, which brings the
        // rotation back to 0. The body and a white centre hole follow.
        p.translate(w / 2, w / 2);
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        for (int i = 0; i < 8; ++i) {
            p.drawRect(QRectF(-w * 0.07, -w * 0.46, w * 0.14, w * 0.2));
            p.rotate(45);
        }
        p.drawEllipse(QPointF(0, 0), w * 0.32, w * 0.32);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(0, 0), w * 0.13, w * 0.13);
        break;
    }
    case Glyph::Enrol:
        // A fingerprint with a green plus at the upper right; Verify draws the same fingerprint
        // with a tick.
        drawFingerprint(p, QPointF(w * 0.45, w * 0.55), w * 0.4, ink);
        p.setPen(QPen(QColor(30, 150, 60), w / 9));
        p.drawLine(QPointF(w * 0.78, w * 0.08), QPointF(w * 0.78, w * 0.4));
        p.drawLine(QPointF(w * 0.62, w * 0.24), QPointF(w * 0.94, w * 0.24));
        break;
    case Glyph::Verify:
        drawFingerprint(p, QPointF(w * 0.45, w * 0.55), w * 0.4, ink);
        p.setPen(QPen(QColor(30, 150, 60), w / 9, Qt::SolidLine, Qt::RoundCap));
        p.drawPolyline(
            QPolygonF({QPointF(w * 0.6, w * 0.22), QPointF(w * 0.73, w * 0.36), QPointF(w * 0.95, w * 0.08)}));
        break;
    case Glyph::Query:
        drawCard(p, QRectF(w * 0.04, w * 0.14, w * 0.7, w * 0.48), QColor(220, 235, 250), ink);
        p.setPen(QPen(ink, w / 10, Qt::SolidLine, Qt::RoundCap));
        // The lens is filled with translucent white, so the card shows faintly through it.
        p.setBrush(QColor(255, 255, 255, 200));
        p.drawEllipse(QPointF(w * 0.62, w * 0.62), w * 0.18, w * 0.18);
        p.drawLine(QPointF(w * 0.75, w * 0.75), QPointF(w * 0.93, w * 0.93));
        break;
    case Glyph::Statistics: {
        // Three bars on a base line, the tallest in the middle.
        p.setPen(Qt::NoPen);
        const QColor bars[] = {QColor(60, 130, 200), QColor(30, 150, 60), QColor(230, 140, 30)};
        const qreal heights[] = {0.45, 0.75, 0.3};
        for (int i = 0; i < 3; ++i) {
            p.setBrush(bars[i]);
            // Every bar's bottom lies at 0.88 w (0.88 − h + h), and the bars start 0.27 w apart;
            // the base line at 0.9 w lies just below them.
            p.drawRect(QRectF(w * (0.12 + 0.27 * i), w * (0.88 - heights[i]), w * 0.2, w * heights[i]));
        }
        p.setPen(QPen(ink, w / 16));
        p.drawLine(QPointF(w * 0.04, w * 0.9), QPointF(w * 0.96, w * 0.9));
        break;
    }
    case Glyph::Blacklist:
        // An inverted card with a dark body and light ink, and a red no-entry disc over its lower
        // right corner.
        drawCard(p, QRectF(w * 0.04, w * 0.2, w * 0.72, w * 0.5), QColor(60, 60, 60), QColor(230, 230, 230));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(210, 30, 30));
        p.drawEllipse(QPointF(w * 0.76, w * 0.74), w * 0.2, w * 0.2);
        p.setPen(QPen(Qt::white, w / 12));
        p.drawLine(QPointF(w * 0.66, w * 0.74), QPointF(w * 0.86, w * 0.74));
        break;
    case Glyph::Print:
        // Paper feeding in at the top, then the printer body, then a white output sheet drawn last
        // so it covers the body's lower part.
        p.setPen(QPen(ink, w / 14));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(w * 0.26, w * 0.06, w * 0.48, w * 0.3));
        p.setBrush(QColor(180, 200, 225));
        p.drawRoundedRect(QRectF(w * 0.06, w * 0.34, w * 0.88, w * 0.38), w * 0.06, w * 0.06);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(w * 0.26, w * 0.6, w * 0.48, w * 0.34));
        break;
    case Glyph::Help:
    case Glyph::About: {
        p.setPen(Qt::NoPen);
        // Help and About share one disc and differ only in its colour and the letter, whose pixel
        // size is 62 % of w.
        p.setBrush(glyph == Glyph::Help ? QColor(30, 150, 60) : kTeal);
        p.drawEllipse(QRectF(w * 0.06, w * 0.06, w * 0.88, w * 0.88));
        QFont f;
        f.setBold(true);
        f.setPixelSize(int(w * 0.62));
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRectF(0, 0, w, w), Qt::AlignCenter,
                   glyph == Glyph::Help ? QStringLiteral("?") : QStringLiteral("i"));
        break;
    }
    case Glyph::Exit:
        p.setPen(QPen(QColor(190, 40, 40), w / 9, Qt::SolidLine, Qt::RoundCap));
        // A power symbol: the arc starts at 120° and runs 300° to 60°, leaving a 60° gap at the
        // top for the vertical stroke.
        p.drawArc(QRectF(w * 0.14, w * 0.16, w * 0.72, w * 0.72), 120 * 16, 300 * 16);
        p.drawLine(QPointF(w * 0.5, w * 0.06), QPointF(w * 0.5, w * 0.48));
        break;
    }
    return pm;
}

} // namespace

QIcon GlyphIcon(Glyph glyph) {
    QIcon icon;
    // The 24- and 48-pixel renderings let the icon pick the nearer size instead of scaling a
    // single one.
    icon.addPixmap(glyphPixmap(glyph, 24));
    icon.addPixmap(glyphPixmap(glyph, 48));
    return icon;
}

QImage ApplicationIconImage(int s) {
    QImage image(s, s, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // A diagonal gradient runs from navy at the top left to teal at the bottom right, under a
    // square with corners rounded by 20 % of its side.
    QLinearGradient g(0, 0, s, s);
    g.setColorAt(0, kNavy);
    g.setColorAt(1, kTeal);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.2, s * 0.2);
    p.setBrush(Qt::NoBrush); // the card's outline and photo frame over its white body
    drawCard(p, QRectF(s * 0.12, s * 0.26, s * 0.76, s * 0.5), QColor(255, 255, 255, 220), kNavy);
    // The painter is ended before the image is returned, so the returned copy holds the finished
    // drawing.
    p.end();
    return image;
}

QIcon ApplicationIcon() {
    QIcon icon;
    // Each of the four icon sizes is drawn at its own size.
    for (int s : {16, 32, 48, 64}) icon.addPixmap(QPixmap::fromImage(ApplicationIconImage(s)));
    return icon;
}

QPixmap MainBackground(const QSize& size) {
    QPixmap pm(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // A vertical gradient from pale to light blue; fillRect covers the whole pixmap, which is not
    // cleared first.
    QLinearGradient g(0, 0, 0, size.height());
    g.setColorAt(0, QColor(232, 241, 250));
    g.setColorAt(1, QColor(200, 220, 240));
    p.fillRect(pm.rect(), g);
    // A faint card outline behind the holder's data.
    const QRectF card(18, 62, size.width() - 36, size.height() - 110);
    QPainterPath path;
    path.addRoundedRect(card, 18, 18);
    p.fillPath(path, QColor(255, 255, 255, 150));
    p.setPen(QPen(QColor(120, 160, 205), 1.5));
    p.drawPath(path);
    p.setPen(QPen(QColor(120, 160, 205, 90), 1));
    // Dashes are 40 pixels long, every 60 pixels, starting 30 pixels in and 10 pixels above the
    // card's bottom. For a 300-pixel width the card spans 18 to 282 and the dashes start at 48,
    // 108, 168 and 228.
    for (int x = int(card.left()) + 30; x < card.right(); x += 60)
        p.drawLine(QPointF(x, card.bottom() - 10), QPointF(x + 40, card.bottom() - 10));
    return pm;
}

QPixmap AboutLogo(const QSize& size) {
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, kNavy);
    g.setColorAt(1, kTeal);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), 10, 10);
    // The card is 56 % of the logo's height, centred vertically, and 76 % of its width, starting
    // at 12 %.
    const qreal h = size.height() * 0.56;
    drawCard(p, QRectF(size.width() * 0.12, (size.height() - h) / 2, size.width() * 0.76, h),
             QColor(255, 255, 255, 220), kNavy);
    return pm;
}
