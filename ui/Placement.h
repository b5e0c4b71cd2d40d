#pragma once

#include <QLatin1String>
#include <QWidget>

class QLabel;
class QStatusBar;

/// Names a control (its object name, which tests find it by) and puts it at a fixed place.
template <typename W> W* Place(W* w, const char* name, int x, int y, int width, int height) {
    w->setObjectName(QLatin1String(name));
    w->setGeometry(x, y, width, height);
    return w;
}

/// Moves a window to the middle of the primary screen.
void CenterOnScreen(QWidget* window);

/// A status bar at the bottom of a fixed-size window with a first panel of `firstWidth` pixels
/// and a second one, named "StatusPanel1", that takes the rest. Returns the second panel.
QLabel* TwoPanelStatusBar(QStatusBar* bar, int firstWidth);
