/*
 * Centres a window on the primary screen's available area and builds a two-label status bar.
 */
#include "Placement.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QStatusBar>

void CenterOnScreen(QWidget* window) {
    // With no primary screen the window stays where it is.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
}

QLabel* TwoPanelStatusBar(QStatusBar* bar, int firstWidth) {
    bar->setSizeGripEnabled(false);
    auto* first = new QLabel(bar);
    first->setFixedWidth(firstWidth);
    auto* second = new QLabel(bar);
    second->setObjectName(QStringLiteral("StatusPanel1"));
    bar->addWidget(first);
    bar->addWidget(second, 1);
    return second;
}
