#pragma once

#include <QWidget>

class QLabel;

/// The start-up splash: borderless, 421 x 184, centred, a picture with four labels on top.
class TFrm_Splash : public QWidget {
    Q_OBJECT
public:
    explicit TFrm_Splash(QWidget* parent = nullptr);

    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void FormCreate();
    QPixmap m_picture;
};

/// Creates the splash, shows it and paints it at once.
void ShowSplash();
/// The splash's pause: `ms` milliseconds in which only the splash is painted again.
void SplashPause(int ms);
/// Hides and destroys the splash, if it exists.
void HideSplash();
/// The splash while it exists, else nullptr.
TFrm_Splash* CurrentSplash();

/// The picture the splash stretches over its client area, drawn here.
QPixmap DrawSplashPicture(const QSize& size);
