#include "U_splash.h"

#include "Placement.h"
#include "U_Global.h"
#include "Wait.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include <algorithm>

namespace {
TFrm_Splash* g_splash = nullptr;

QLabel* makeLabel(QWidget* parent, const char* name, int x, int y) {
    auto* l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->move(x, y);
    l->setAttribute(Qt::WA_TranslucentBackground);
    return l;
}
} // namespace

TFrm_Splash::TFrm_Splash(QWidget* parent) : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("Frm_Splash"));
    setFixedSize(421, 184);
    m_picture = DrawSplashPicture(size());
    Label1 = makeLabel(this, "Label1", 26, 26);
    Label2 = makeLabel(this, "Label2", 295, 113);
    Label3 = makeLabel(this, "Label3", 295, 130);
    Label4 = makeLabel(this, "Label4", 295, 147);
    QFont big(QString::fromUtf8("宋体"));
    big.setPixelSize(32);
    Label1->setFont(big);
    QFont small(QString::fromUtf8("宋体"));
    small.setPixelSize(12);
    for (QLabel* l : {Label2, Label3, Label4})
        l->setFont(small);
    FormCreate();
    CenterOnScreen(this);
}

void TFrm_Splash::FormCreate() {
    Label1->setText(QString::fromUtf8("第二代居民身份证验证系统"));
    Label2->setText(QString::fromUtf8("最后编译日期:"));
    Label3->setText(GetExeFileDate());
    Label4->setText(QString::fromUtf8("版本号:") + GetVersionString(QStringLiteral("FileVersion")));
    for (QLabel* l : {Label1, Label2, Label3, Label4}) {
        l->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
        l->adjustSize();
    }
}

void TFrm_Splash::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(rect(), m_picture);
}

QPixmap DrawSplashPicture(const QSize& size) {
    QPixmap pm(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, size.width(), size.height());
    sky.setColorAt(0, QColor(18, 58, 120));
    sky.setColorAt(1, QColor(8, 120, 160));
    p.fillRect(pm.rect(), sky);
    // A card lying at an angle, with a chip and a portrait frame.
    p.save();
    p.translate(size.width() * 0.16, size.height() * 0.58);
    p.rotate(-8);
    QPainterPath card;
    card.addRoundedRect(QRectF(0, 0, 150, 92), 10, 10);
    p.fillPath(card, QColor(255, 255, 255, 60));
    p.setPen(QPen(QColor(255, 255, 255, 150), 1.5));
    p.drawPath(card);
    p.fillRect(QRectF(14, 30, 22, 17), QColor(230, 190, 90, 200));
    p.drawRect(QRectF(104, 16, 34, 44));
    for (int i = 0; i < 4; ++i)
        p.drawLine(QPointF(46, 22 + 12 * i), QPointF(94 - 8 * (i % 2), 22 + 12 * i));
    p.restore();
    // Reader waves at the right.
    p.setPen(QPen(QColor(255, 255, 255, 70), 2));
    for (int r = 20; r <= 80; r += 15)
        p.drawArc(QRectF(230 - r, 150 - r, 2 * r, 2 * r), 20 * 16, 60 * 16);
    QRadialGradient glow(QPointF(size.width() - 40, 30), 80);
    glow.setColorAt(0, QColor(255, 255, 255, 70));
    glow.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(pm.rect(), glow);
    p.setPen(QPen(QColor(255, 255, 255, 90), 1));
    p.drawLine(QPointF(20, 100), QPointF(size.width() - 20, 100));
    return pm;
}

namespace {

// Only what the splash needs to be drawn: no input, nothing from sockets.
void PaintSplashEvents() {
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
    QApplication::sync();
}

} // namespace

void ShowSplash() {
    if (!g_splash) g_splash = new TFrm_Splash;
    g_splash->show();
    // The window system maps the window a moment later; a paint before that draws nothing, and
    // the pause after it would leave the splash a hole showing the desktop.
    QElapsedTimer mapping;
    mapping.start();
    while (g_splash->windowHandle() && !g_splash->windowHandle()->isExposed() && mapping.elapsed() < 1000) {
        PaintSplashEvents();
        QThread::msleep(5);
    }
    g_splash->repaint();
    PaintSplashEvents();
}

void SplashPause(int ms) {
    // In short slices, each followed by the splash's own paint events, so that it stays drawn
    // when something passes over it; input waits until the main window is there.
    constexpr int kSlice = 50;
    for (int left = ms; left > 0; left -= kSlice) {
        WaitMs(std::min(left, kSlice));
        if (g_splash) PaintSplashEvents();
    }
}

void HideSplash() {
    if (!g_splash) return;
    g_splash->hide();
    delete g_splash;
    g_splash = nullptr;
}

TFrm_Splash* CurrentSplash() {
    return g_splash;
}
