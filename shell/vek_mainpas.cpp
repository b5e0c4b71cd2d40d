/*
 * Builds the main window, which polls the card reader on a single-shot timer and shows the last
 * card's name and number. The constructor lays out the labels and two status panels. FormCreate
 * then loads the system parameters, makes the CCardUse and the photo and fingerprint folders, and
 * starts the first poll. Each tick stops the timer, reads once, updates the panels, saves a read
 * that has a number, and restarts the timer, so ticks never overlap. The destructor stops the
 * timer before deleting CardUse.
 */
#include "vek_mainpas.h"

#include "Prompts.h"
#include "SysParaStore.h"
#include "U_CardUse.h"
#include "U_DM.h"
#include "U_Global.h"

#include <QApplication>
#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>

const char* const kApplicationTitle = "澄岳二代身份证阅读器系统软件";

Tvek_mainfrm::Tvek_mainfrm(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("vek_mainfrm"));
    auto* central = new QWidget(this);
    auto* form = new QFormLayout(central);
    l_name = new QLabel(central);
    l_name->setObjectName(QStringLiteral("l_name"));
    l_idcardno = new QLabel(central);
    l_idcardno->setObjectName(QStringLiteral("l_idcardno"));
    form->addRow(QString::fromUtf8("姓名"), l_name);
    form->addRow(QString::fromUtf8("身份证号"), l_idcardno);
    setCentralWidget(central);
    m_panel0 = new QLabel(this);
    m_panel1 = new QLabel(this);
    statusBar()->addWidget(m_panel0, 0);
    statusBar()->addWidget(m_panel1, 1);
    resize(766, 538);

    Timer_ReadCard = new QTimer(this);
    Timer_ReadCard->setObjectName(QStringLiteral("Timer_ReadCard"));
    // Single-shot and restarted at the end of each tick, so the next read is timed from the end of
    // the previous one, not its start.
    Timer_ReadCard->setSingleShot(true);
    connect(Timer_ReadCard, &QTimer::timeout, this, &Tvek_mainfrm::Timer_ReadCardTimer);
    FormCreate();
}

Tvek_mainfrm::~Tvek_mainfrm() {
    Timer_ReadCard->stop();
    delete CardUse;
    CardUse = nullptr;
}

void Tvek_mainfrm::FormCreate() {
    SetProcessTextFormats();
    setWindowTitle(QString::fromUtf8(kApplicationTitle));
    LoadSysPara();
    CardUse = new CCardUse;
    PhotoDir = AppDir() + QStringLiteral("Photo/");
    FingerDir = AppDir() + QStringLiteral("finger/");
    QDir().mkpath(PhotoDir);
    QDir().mkpath(FingerDir);
    // The first poll comes 1100 ms after creation; each tick chooses the interval that follows it.
    Timer_ReadCard->start(1100);
}

void Tvek_mainfrm::LoadSysPara() {
    if (!DM_Main || !DM_Main->con1.isOpen()) {
        // The failed opening was reported at start-up; run with the defaults.
        SysPara = DefaultSysPara();
        return;
    }
    QString error;
    switch (LoadSysParaRow(DM_Main->ADOQuery1, SysPara, &error)) {
    case SysParaLoad::Loaded:
        break;
    case SysParaLoad::Empty:
        WarningBox(QString::fromUtf8("系统运行参数为空，系统将按默认参数运行！"));
        break;
    case SysParaLoad::Failed:
        ErrorBox(error);
        SysPara = DefaultSysPara();
        break;
    }
}

// Each panel gets a leading space; processEvents repaints them at once, so the text is shown
// before a read that runs on this same thread.
void Tvek_mainfrm::SetStatusBar(const QString& a, const QString& b) {
    m_panel0->setText(QLatin1Char(' ') + a);
    m_panel1->setText(QLatin1Char(' ') + b);
    QApplication::processEvents();
}

void Tvek_mainfrm::Timer_ReadCardTimer() {
    Timer_ReadCard->stop();
    const QString port = QString::fromUtf8("连接") + CardUse->PortType + QString::number(CardUse->Port);
    SetStatusBar(QString::fromUtf8("读卡中…"), port + QString::fromUtf8("读卡器中…"));
    // Stays 200 ms after a failure (-1), any result other than 0, or an exception before the
    // assignment below; a result of 0 waits 1100 ms.
    int interval = 200;
    try {
        const int r = CardUse->ReadCard();
        if (r == -1) {
            SetStatusBar(CardUse->StatusText, port + QString::fromUtf8("读卡器失败"));
        } else {
            SetStatusBar(CardUse->StatusText, port + QString::fromUtf8("读卡器成功"));
            if (r == 0) {
                interval = 1100;
                // Only a card with a number is saved, but the labels show whatever was read.
                if (!CARD_FIELD(CardUse->CardData, IDCardNo).isEmpty())
                    CardUse->SaveRead();
                l_name->setText(CARD_FIELD(CardUse->CardData, Name));
                l_idcardno->setText(CARD_FIELD(CardUse->CardData, IDCardNo));
            }
        }
    } catch (...) {
        // A broken card or photo ends this tick only; polling goes on.
    }
    // Reached on every path, including after an exception, so polling never stops.
    Timer_ReadCard->start(interval);
}
