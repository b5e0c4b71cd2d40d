/*
 * Paints the two sides of the card as 496 x 313 RGB images that carry no personal data. blankCard
 * gives each side its base: a rounded card with a diagonal gradient in the side's tint and 26 wavy
 * lines clipped to the card's outline. DrawCardFront and DrawCardBack paint on that base, and both
 * use caption, which sets the font size from the height of a pixel box and spreads the characters
 * evenly across its width. The back also gets an emblem, a two-line title and a band of hills.
 */
#include "CardSides.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace {

constexpr int kWidth = 496;
constexpr int kHeight = 313;
const QColor kCaption(40, 110, 170);

// Turns the UTF-8 literals in this file into QStrings.
QString u(const char* s) {
    return QString::fromUtf8(s);
}

// A pale card with rounded corners and a fine wave pattern.
QImage blankCard(const QColor& tint) {
    QImage img(kWidth, kHeight, QImage::Format_RGB888);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // Inset by 2 pixels, which leaves a white margin and room for the outline stroke.
    card.addRoundedRect(QRectF(2, 2, kWidth - 4, kHeight - 4), 22, 22);
    QLinearGradient g(0, 0, kWidth, kHeight);
    g.setColorAt(0, tint.lighter(112));
    g.setColorAt(1, tint);
    p.fillPath(card, g);
    // Clipping keeps the waves inside the rounded corners. It is turned off again before the
    // outline is drawn, so the whole stroke width shows.
    p.setClipPath(card);
    p.setPen(QPen(QColor(170, 200, 225, 110), 1));
    for (int k = 0; k < 26; ++k) {
        QPainterPath wave;
        for (int x = 0; x <= kWidth; x += 4) {
            // Wave k runs along y = 12k, moved by up to 12 pixels. The 26 base lines, at 0 to 300,
            // cover the 313 pixel height.
            const qreal y = 12 * k + 8 * qSin(x / 23.0 + k * 0.7) + 4 * qSin(x / 9.0);
            if (x == 0)
                wave.moveTo(x, y);
            else
                wave.lineTo(x, y);
        }
        p.drawPath(wave);
    }
    p.setClipping(false);
    p.setPen(QPen(QColor(150, 180, 210), 1.5));
    p.drawPath(card);
    return img;
}

// A caption fitted to its pixel box (x1..x2, y1..y2, inclusive).
void caption(QPainter& p, const char* text, int x1, int y1, int x2, int y2) {
    QFont f(u("黑体"));
    // The pixel size is the box height: for example 49..62 gives 14 pixels.
    f.setPixelSize(y2 - y1 + 1);
    p.setFont(f);
    p.setPen(kCaption);
    const QRect box(x1, y1, x2 - x1 + 1, y2 - y1 + 1);
    const QString t = u(text);
    // Spread the characters over the box, as the card prints them.
    const int n = int(t.size());
    // A single character has nothing to spread, so it is centred in the box.
    if (n <= 1) {
        p.drawText(box, Qt::AlignCenter | Qt::TextDontClip, t);
        return;
    }
    // The first character's cell starts at the left edge and the last one's ends at the right.
    // Example: "姓名" in 42..79 is 38 wide with 14 px cells, so step = (38 - 14) / 1 = 24, and the
    // cells are 42..55 and 66..79.
    const qreal step = (box.width() - f.pixelSize()) / qreal(n - 1);
    for (int i = 0; i < n; ++i)
        p.drawText(QRectF(box.left() + i * step, box.top(), f.pixelSize(), box.height()), Qt::AlignCenter, t.mid(i, 1));
}

} // namespace

QImage DrawCardFront() {
    QImage img = blankCard(QColor(232, 242, 236));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    caption(p, "姓名", 42, 49, 79, 62);
    caption(p, "性别", 42, 87, 80, 100);
    caption(p, "民族", 154, 87, 191, 100);
    caption(p, "出生", 42, 125, 80, 138);
    caption(p, "年", 154, 125, 165, 138);
    caption(p, "月", 201, 125, 211, 138);
    caption(p, "日", 248, 125, 257, 138);
    caption(p, "住址", 42, 166, 80, 179);
    caption(p, "公民身份号码", 42, 262, 149, 277);
    return img;
}

QImage DrawCardBack() {
    QImage img = blankCard(QColor(236, 240, 248));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Emblem of our own: a red disc in a golden ring with a single star.
    const QPointF c(76, 81);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(214, 170, 60));
    p.drawEllipse(c, 44, 44);
    p.setBrush(QColor(200, 30, 40));
    p.drawEllipse(c, 36, 36);
    QPolygonF star;
    for (int i = 0; i < 10; ++i) {
        // The points alternate between radius 22 and radius 9, 36 degrees apart, starting straight
        // above the centre, which gives a five-pointed star.
        const qreal r = i % 2 ? 9.0 : 22.0;
        const qreal a = -M_PI / 2 + i * M_PI / 5;
        star << c + QPointF(r * qCos(a), r * qSin(a));
    }
    p.setBrush(QColor(240, 200, 80));
    p.drawPolygon(star);
    // The card title to the emblem's right.
    QFont big(u("黑体"));
    big.setPixelSize(38);
    big.setBold(true);
    p.setFont(big);
    p.setPen(QColor(30, 30, 30));
    p.drawText(QRect(153, 32, 305, 48), Qt::AlignCenter, u("中华人民共和国"));
    big.setPixelSize(44);
    // The larger second title line gets 8 pixels of extra letter spacing.
    big.setLetterSpacing(QFont::AbsoluteSpacing, 8);
    p.setFont(big);
    p.drawText(QRect(153, 82, 305, 49), Qt::AlignCenter, u("居民身份证"));
    // A pale range of hills across the lower half.
    QPainterPath hills;
    hills.moveTo(0, 230);
    // The ridge lies around y 205 and moves up and down by at most 28 pixels. The path then closes
    // along y 250, so only a band is filled.
    for (int x = 0; x <= kWidth; x += 8)
        hills.lineTo(x, 205 - 18 * qSin(x / 60.0) - 10 * qSin(x / 23.0 + 1.3));
    hills.lineTo(kWidth, 250);
    hills.lineTo(0, 250);
    hills.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(190, 210, 232, 120));
    p.drawPath(hills);
    caption(p, "签发机关", 122, 227, 184, 241);
    caption(p, "有效期限", 122, 267, 184, 281);
    return img;
}
