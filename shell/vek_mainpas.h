#pragma once

#include <QMainWindow>

class QLabel;
class QTimer;
class CIDCard;

/// The reader object of the running program; lives from main-window creation to its closing.
extern CIDCard* CardUse;

extern const char* const kApplicationTitle;

/// Main window: polls the card reader and shows the card read.
class Tvek_mainfrm : public QMainWindow {
    Q_OBJECT
public:
    explicit Tvek_mainfrm(QWidget* parent = nullptr);
    ~Tvek_mainfrm() override;

    QTimer* Timer_ReadCard;
    QLabel* l_name;
    QLabel* l_idcardno;

    void Timer_ReadCardTimer();
    void SetStatusBar(const QString& a, const QString& b);

private:
    void FormCreate();
    QLabel* m_panel0;
    QLabel* m_panel1;
};
