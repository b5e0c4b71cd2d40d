#pragma once

#include <QMainWindow>

class QLabel;
class QTimer;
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
    /// Reads the syspara row into SysPara: the empty-table warning and defaults, or the data
    /// layer's error and defaults.
    void LoadSysPara();

private:
    void FormCreate();
    QLabel* m_panel0;
    QLabel* m_panel1;
};
