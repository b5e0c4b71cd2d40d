#include "OperatorsWindow.h"
#include "SignInWindow.h"
#include "FixedPaths.h"
#include "vek_mainpas.h"

#include "Artwork.h"
#include "BmpFile.h"
#include "DeskAlerts.h"
#include "DeskSession.h"
#include "HelpWindow.h"
#include "Placement.h"
#include "Privacy.h"
#include "Prompts.h"
#include "AuditWindow.h"
#include "StatsWindow.h"
#include "CentralDesk.h"
#include "CentralSync.h"
#include "ReadFlow.h"
#include "Schema.h"
#include "SysParaStore.h"
#include "U_CardUse.h"
#include "U_CodeTable.h"
#include "FailureText.h"
#include "U_DM.h"
#include "U_Global.h"
#include "U_about.h"
#include "Wait.h"
#include "WidgetPrompts.h"
#include "checkdata.h"
#include "u_black.h"
#include "u_fingerCheck.h"
#include "u_fingerCollect.h"
#include "u_syspara.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QKeyEvent>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QSoundEffect>
#include <QUrl>
#include <QScreen>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTime>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWindowStateChangeEvent>

#include <algorithm>

const char* const kApplicationTitle = "澄岳二代身份证阅读器系统软件";
const char* const kHelpWindowTitle = "澄岳二代身份证读卡验证软件使用说明";

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

constexpr int kClientWidth = 766;
constexpr int kClientHeight = 538;
constexpr int kToolBarHeight = 53;
// Nine buttons share the 766 pixels of the window: each as wide as its caption needs, at least
// this wide.
constexpr int kToolButtonMinWidth = 72;
constexpr int kPollAfterRead = 1100;
// A lookup that failed: neither the all-clear green nor the blacklist red.
const QColor kCheckFailedColour(255, 200, 0);
// The lines the alert list shows.
// The reader's sound for an alert (37 is the one of every read).
constexpr unsigned char kAlarmSoundCode = 38;

} // namespace

// ---- light and photo ----

TShapeLight::TShapeLight(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void TShapeLight::setColor(const QColor& c) {
    m_color = c;
    update();
}

void TShapeLight::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_color);
    p.drawEllipse(rect());
}

TPhotoImage::TPhotoImage(QWidget* parent) : QWidget(parent) {}

void TPhotoImage::setPhoto(const QImage& image) {
    m_pixmap = image.isNull() ? QPixmap() : QPixmap::fromImage(TransparentBackdrop(image));
    update();
}

void TPhotoImage::paintEvent(QPaintEvent*) {
    if (m_pixmap.isNull()) return;
    QPainter p(this);
    p.drawPixmap((width() - m_pixmap.width()) / 2, (height() - m_pixmap.height()) / 2, m_pixmap);
}

// ---- window ----

Tvek_mainfrm::Tvek_mainfrm(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("vek_mainfrm"));
    setWindowIcon(ApplicationIcon());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    Timer_ReadCard = new QTimer(this);
    Timer_ReadCard->setObjectName(QStringLiteral("Timer_ReadCard"));
    Timer_ReadCard->setSingleShot(true);
    connect(Timer_ReadCard, &QTimer::timeout, this, &Tvek_mainfrm::Timer_ReadCardTimer);
    tm_systemtime = new QTimer(this);
    tm_systemtime->setObjectName(QStringLiteral("tm_systemtime"));
    tm_systemtime->setInterval(1000);
    connect(tm_systemtime, &QTimer::timeout, this, &Tvek_mainfrm::tm_systemtimeTimer);
    PurgeTimer = new QTimer(this);
    PurgeTimer->setObjectName(QStringLiteral("PurgeTimer"));
    connect(PurgeTimer, &QTimer::timeout, this, &Tvek_mainfrm::PurgeTimerTimer);

    BuildDisplay();
    BuildCommands();
    setFixedSize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
    CenterOnScreen(this);
    FormCreate();
}

Tvek_mainfrm::~Tvek_mainfrm() {
    if (DM_Main) DM_Main->con1.setBeforeTransaction({});
    Timer_ReadCard->stop();
    tm_systemtime->stop();
    PurgeTimer->stop();
    delete m_session;
    delete CardUse;
    CardUse = nullptr;
}

void Tvek_mainfrm::BuildDisplay() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("Panel1"));
    setCentralWidget(central);
    Image1 = new QLabel(central);
    Image1->setObjectName(QStringLiteral("Image1"));
    const int height = kClientHeight - kToolBarHeight - 22;
    Image1->setGeometry(0, 0, kClientWidth, height);
    static_cast<QLabel*>(Image1)->setPixmap(MainBackground(QSize(kClientWidth, height)));

    QFont captionFont;
    captionFont.setPixelSize(14);
    captionFont.setBold(true);
    QFont valueFont;
    valueFont.setPixelSize(15);

    const struct Row {
        const char* caption;
        const char* captionName;
        QLabel** value;
        const char* valueName;
        int x, y, valueWidth, height;
    } rows[] = {
        {"姓名", "Label1", &l_name, "l_name", 40, 84, 260, 24},
        {"性别", "Label2", &l_sex, "l_sex", 40, 114, 80, 24},
        {"民族", "Label3", &l_nation, "l_nation", 200, 114, 120, 24},
        {"出生", "Label4", &l_born, "l_born", 40, 144, 260, 24},
        {"住址", "Label5", &l_address, "l_address", 40, 174, 380, 44},
        {"身份证号", "Label6", &l_idcardno, "l_idcardno", 40, 224, 260, 24},
        {"签发机关", "Label8", &l_grantdept, "l_grantdept", 40, 254, 380, 24},
        {"有效期限", "Label9", &L_userlife, "L_userlife", 40, 284, 260, 24},
        {"指纹信息", "Label7", &l_Finger, "l_Finger", 40, 314, 560, 24},
        {"追加信息", "Label10", &l_addinfo, "l_addinfo", 40, 344, 560, 24},
    };
    for (const Row& r : rows) {
        auto* caption = new QLabel(u(r.caption), central);
        caption->setObjectName(QLatin1String(r.captionName));
        caption->setFont(captionFont);
        caption->setStyleSheet(QStringLiteral("color: #1a4a8a;"));
        caption->setGeometry(r.x, r.y, 72, 24);
        auto* value = new QLabel(central);
        value->setObjectName(QLatin1String(r.valueName));
        value->setFont(valueFont);
        value->setGeometry(r.x + 76, r.y, r.valueWidth, r.height);
        value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        value->setWordWrap(r.height > 24);
        *r.value = value;
        if (QLatin1String(r.captionName) == QLatin1String("Label7")) Label7 = caption;
    }
    auto* photoCaption = new QLabel(u("照片"), central);
    photoCaption->setObjectName(QStringLiteral("Label11"));
    photoCaption->setFont(captionFont);
    photoCaption->setStyleSheet(QStringLiteral("color: #1a4a8a;"));
    photoCaption->setGeometry(520, 84, 40, 24);
    Img_Photo = new TPhotoImage(central);
    Img_Photo->setObjectName(QStringLiteral("Img_Photo"));
    Img_Photo->setGeometry(566, 84, 97, 136);

    ShapeLight = new TShapeLight(central);
    ShapeLight->setObjectName(QStringLiteral("ShapeLight"));
    ShapeLight->setGeometry(594, 250, 41, 41);
    ShapeLight->hide();
    lblMessage = new QLabel(u("警告：此黑名单信息!"), central);
    lblMessage->setObjectName(QStringLiteral("lblMessage"));
    QFont alarm;
    alarm.setPixelSize(24);
    alarm.setBold(true);
    lblMessage->setFont(alarm);
    lblMessage->setStyleSheet(QStringLiteral("color: red;"));
    lblMessage->setGeometry(200, 370, 400, 34);
    lblMessage->setAlignment(Qt::AlignCenter);
    lblMessage->hide();
    lblCheckFailed = new QLabel(central);
    lblCheckFailed->setObjectName(QStringLiteral("lblCheckFailed"));
    lblCheckFailed->setFont(alarm);
    lblCheckFailed->setStyleSheet(QStringLiteral("color: #b07800;"));
    lblCheckFailed->setGeometry(200, 370, 400, 34);
    lblCheckFailed->setAlignment(Qt::AlignCenter);
    lblCheckFailed->hide();
    // The store notice stays until a read is stored again, so an unrecorded read cannot go
    // unnoticed; the others belong to the card on screen.
    const struct {
        QLabel** label;
        const char* name;
        int y;
    } notices[] = {{&lblUnstored, "lblUnstored", 406},
                   {&lblCheckNotice, "lblCheckNotice", 424},
                   {&lblPhotoNotice, "lblPhotoNotice", 446}};
    for (const auto& n : notices) {
        auto* label = new QLabel(central);
        label->setObjectName(QLatin1String(n.name));
        label->setStyleSheet(QStringLiteral("color: red;"));
        label->setGeometry(20, n.y, 726, 15);
        label->setAlignment(Qt::AlignCenter);
        label->hide();
        *n.label = label;
    }
    lblCheckNotice->setStyleSheet(QStringLiteral("color: #b07800;"));
    // A failed automatic print, above the card where it covers nothing of it: a note, not a box,
    // so that the next card is read at once. It takes neither the focus nor the keyboard; its
    // 关闭 link or the next print that works takes it away.
    PrintNotice = new QLabel(central);
    PrintNotice->setObjectName(QStringLiteral("PrintNotice"));
    PrintNotice->setStyleSheet(QStringLiteral("color: #b00000;"));
    PrintNotice->setGeometry(20, 6, 726, 40);
    PrintNotice->setWordWrap(true);
    PrintNotice->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    PrintNotice->setTextFormat(Qt::RichText);
    PrintNotice->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    PrintNotice->setFocusPolicy(Qt::NoFocus);
    connect(PrintNotice, &QLabel::linkActivated, PrintNotice, &QWidget::hide);
    PrintNotice->hide();

    // The alerts beside the card: the most serious one in the warning's place, all of them in a
    // list under the light, and the acknowledgement when the options ask for one.
    lblAlert = new QLabel(central);
    lblAlert->setObjectName(QStringLiteral("lblAlert"));
    lblAlert->setFont(alarm);
    lblAlert->setGeometry(200, 370, 400, 34);
    lblAlert->setAlignment(Qt::AlignCenter);
    lblAlert->hide();
    lblAlerts = new QLabel(central);
    lblAlerts->setObjectName(QStringLiteral("lblAlerts"));
    QFont listFont;
    listFont.setPixelSize(13);
    lblAlerts->setFont(listFont);
    lblAlerts->setGeometry(440, 294, 302, 76);
    lblAlerts->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblAlerts->setWordWrap(true);
    lblAlerts->setTextFormat(Qt::RichText);
    lblAlerts->setAutoFillBackground(true);
    lblAlerts->setStyleSheet(
        QStringLiteral("QLabel { background: #fdfdfd; border: 1px solid #c8c8c8; padding: 1px 3px; }"));
    lblAlerts->hide();
    btnAcknowledge = new QPushButton(u("确认报警(空格)"), central);
    btnAcknowledge->setObjectName(QStringLiteral("btnAcknowledge"));
    btnAcknowledge->setGeometry(616, 372, 126, 30);
    btnAcknowledge->setFocusPolicy(Qt::NoFocus);
    btnAcknowledge->hide();
    connect(btnAcknowledge, &QPushButton::clicked, this, &Tvek_mainfrm::AcknowledgeAlert);
    // Space belongs to the alarm: it acknowledges one that waits and does nothing else, so a
    // second press during the blinks never reaches a button.
    AcknowledgeKey = new QShortcut(QKeySequence(Qt::Key_Space), this);
    AcknowledgeKey->setObjectName(QStringLiteral("AcknowledgeKey"));
    connect(AcknowledgeKey, &QShortcut::activated, this, &Tvek_mainfrm::AcknowledgeAlert);

    auto* status = statusBar();
    status->setObjectName(QStringLiteral("StatusBar1"));
    status->setSizeGripEnabled(false);
    const int widths[3] = {260, 240, 50};
    for (int i = 0; i < 3; ++i) {
        m_panels[i] = new QLabel(status);
        m_panels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        m_panels[i]->setMinimumWidth(widths[i]);
        if (i < 2) m_panels[i]->setFixedWidth(widths[i]);
        status->addWidget(m_panels[i], i == 2 ? 1 : 0);
    }
    lblPurge = new QLabel(status);
    lblPurge->setObjectName(QStringLiteral("lblPurge"));
    lblPurge->setMinimumWidth(72);
    status->addPermanentWidget(lblPurge);
    lblPurge->hide();
    lblCentral = new QLabel(status);
    lblCentral->setObjectName(QStringLiteral("lblCentral"));
    lblCentral->setAlignment(Qt::AlignCenter);
    status->addPermanentWidget(lblCentral);
    lblCentral->hide();
    lblOperator = new QLabel(status);
    lblOperator->setObjectName(QStringLiteral("lblOperator"));
    status->addPermanentWidget(lblOperator);
    lblOperator->hide();
}

void Tvek_mainfrm::BuildCommands() {
    auto action = [this](const char* name, const char* caption, const char* hint, Glyph glyph,
                         void (Tvek_mainfrm::*handler)()) {
        auto* a = new QAction(GlyphIcon(glyph), u(caption), this);
        a->setObjectName(QLatin1String(name));
        a->setToolTip(u(hint));
        a->setStatusTip(u(hint));
        a->setProperty("category", u("操作项"));
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    Act_SysConfig = action("Act_SysConfig", "系统参数配置(&S)", "系统参数配置", Glyph::Settings,
                           &Tvek_mainfrm::Act_SysConfigExecute);
    Act_Input = action("Act_Input", "指纹数据采集(&I)", "指纹数据采集", Glyph::Enrol, &Tvek_mainfrm::Act_InputExecute);
    Act_project =
        action("Act_project", "指纹数据比对(&P)", "指纹数据比对", Glyph::Verify, &Tvek_mainfrm::Act_projectExecute);
    Act_Query =
        action("Act_Query", "二代证刷卡查询(&C)", "二代证刷卡查询", Glyph::Query, &Tvek_mainfrm::Act_QueryExecute);
    Act_Stats =
        action("Act_Stats", "刷卡统计分析(&T)", "刷卡统计分析", Glyph::Statistics, &Tvek_mainfrm::Act_StatsExecute);
    Act_QueryBlack = action("Act_QueryBlack", "黑名单设置管理(&B)", "黑名单设置管理", Glyph::Blacklist,
                            &Tvek_mainfrm::Act_QueryBlackExecute);
    Act_print = action("Act_print", "打印信息(&P)", "", Glyph::Print, &Tvek_mainfrm::Act_printExecute);
    Act_Audit = action("Act_Audit", "操作审计(&U)", "操作审计", Glyph::Query, &Tvek_mainfrm::Act_AuditExecute);
    Act_Operators = action("Act_Operators", "操作员管理(&O)", "操作员管理", Glyph::Settings,
                           &Tvek_mainfrm::Act_OperatorsExecute);
    Act_unit = action("Act_unit", "帮助说明(&M)", "公司主页", Glyph::Help, &Tvek_mainfrm::Act_unitExecute);
    Act_About = action("Act_About", "版本信息(&A)", "版本信息", Glyph::About, &Tvek_mainfrm::Act_AboutExecute);
    Act_Exit = action("Act_Exit", "系统退出(&Q)", "系统退出", Glyph::Exit, &Tvek_mainfrm::Act_ExitExecute);
    Act_SignOut = action("Act_SignOut", "注销/切换操作员(&L)", "注销当前操作员，由下一位操作员登录", Glyph::Settings,
                         &Tvek_mainfrm::Act_SignOutExecute);
    Act_SignOut->setVisible(false); // only where operators sign in

    QMenu* system = menuBar()->addMenu(u("系统维护(&W)"));
    system->setObjectName(QStringLiteral("N1"));
    system->addActions({Act_SysConfig, Act_Operators, Act_SignOut, Act_Input, Act_project});
    system->addSeparator();
    system->addAction(Act_Exit);
    QMenu* records = menuBar()->addMenu(u("查询管理(&Y)"));
    records->setObjectName(QStringLiteral("N2"));
    records->addActions({Act_Query, Act_Stats, Act_QueryBlack});
    // The menu shows the print command under its own caption.
    auto* printItem = new QAction(Act_print->icon(), u("打印二代证信息(&P)"), this);
    printItem->setObjectName(QStringLiteral("N_print"));
    connect(printItem, &QAction::triggered, Act_print, &QAction::trigger);
    records->addAction(printItem);
    records->addAction(Act_Audit);
    QMenu* help = menuBar()->addMenu(u("系统帮助(&H)"));
    help->setObjectName(QStringLiteral("N3"));
    help->addAction(Act_unit);
    help->addAction(Act_About);
    help->actions().first()->setVisible(false);

    QToolBar* bar = m_toolBar = addToolBar(u("ToolBar1"));
    bar->setObjectName(QStringLiteral("ToolBar1"));
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setFixedHeight(kToolBarHeight);
    bar->setIconSize(QSize(24, 24));
    bar->toggleViewAction()->setEnabled(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    const struct {
        const char* caption;
        QAction* action;
    } buttons[] = {{"系统配置(&S)", Act_SysConfig},
                   {"指纹采集(&I)", Act_Input},
                   {"指纹比对(&P)", Act_project},
                   {"刷卡查询(&C)", Act_Query},
                   {"统计分析(&T)", Act_Stats},
                   {"黑名单管理(&B)", Act_QueryBlack},
                   {nullptr, Act_print},
                   {nullptr, Act_About},
                   {nullptr, Act_Exit}};
    int n = 0;
    for (const auto& b : buttons) {
        auto* button = new QToolButton(bar);
        button->setObjectName(QStringLiteral("ToolButton%1").arg(++n));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIcon(b.action->icon());
        button->setText(b.caption ? u(b.caption) : b.action->text());
        button->setFixedSize(qMax(kToolButtonMinWidth, button->sizeHint().width()), 48);
        button->setToolTip(b.action->toolTip());
        button->setEnabled(b.action->isEnabled());
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus); // the keyboard's Space is the alarm's
        connect(button, &QToolButton::clicked, b.action, &QAction::trigger);
        connect(b.action, &QAction::enabledChanged, button, &QToolButton::setEnabled);
        bar->addWidget(button);
    }
}

void Tvek_mainfrm::FormCreate() {
    SetProcessTextFormats();
    ClearDisplay();
    setWindowTitle(u(kApplicationTitle));
    LoadSysPara();
    CardUse = new CCardUse;
    CardUse->AppHandle = uintptr_t(winId());
    m_session = new DeskSession(*CardUse);
    connect(m_session, &DeskSession::polling, this, &Tvek_mainfrm::Polling);
    connect(m_session, &DeskSession::decided, this, &Tvek_mainfrm::Decided);
    connect(m_session, &DeskSession::polled, this, &Tvek_mainfrm::Polled);
    connect(m_session, &DeskSession::purged, this, &Tvek_mainfrm::Purged);
    // A records command's transaction (behind a window that reads on) waits for the read in flight,
    // whose store would otherwise wait for the command and fail; no poll starts while it holds.
    if (DM_Main) DM_Main->con1.setBeforeTransaction([this] { WaitForPoll(); });
    connect(m_session, &DeskSession::acknowledgeFailed, this, [this](const QString& why) {
        ShowNotice(lblUnstored, u("报警确认未能存入数据库：") + DbFailureText(why));
    });
    PhotoDir = DataDir() + QStringLiteral("Photo/");
    FingerDir = DataDir() + QStringLiteral("finger/");
    QDir().mkpath(PhotoDir);
    QDir().mkpath(FingerDir);
    MakePersonalDataPrivate(DataDir());
    Timer_ReadCard->setInterval(kPollAfterRead);
    Timer_ReadCard->start();
    tm_systemtime->start();
    // The day's purge, if any, begins once the window is up.
    PurgeTimer->setInterval(0);
    PurgeTimer->start();
    StartCentral();
    // With operators on, who works here signs in once the window is up, in a box beside the desk:
    // the reader polls and alarms meanwhile.
    Act_SignOut->setVisible(PrivacyPara.operatorLogin);
    ShowOperator();
    if (PrivacyPara.operatorLogin) QTimer::singleShot(0, this, [this] { LockDesk(LockReason::Start); });
    m_lastInput.start();
    qApp->installEventFilter(this);
}

bool Tvek_mainfrm::eventFilter(QObject* watched, QEvent* e) {
    // Space belongs to a waiting alarm in every window of the desk, whatever has the focus (the
    // sign-in box's password, a box's button): it acknowledges, and the key goes nowhere else.
    if (e->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(e);
        if (key->key() == Qt::Key_Space && !(key->modifiers() & ~Qt::KeypadModifier) && AlertPending()) {
            m_lastInput.restart();
            AcknowledgeAlert();
            return true;
        }
    }
    // A window under the lock's cover takes no input: no key, shortcut, click or wheel reaches it.
    if (Locked() && watched->isWidgetType()) {
        switch (e->type()) {
        case QEvent::ShortcutOverride: // taken here, so that no shortcut of the window fires
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel: {
            QWidget* window = static_cast<QWidget*>(watched)->window();
            for (const QPointer<QWidget>& cover : m_lockCovers)
                if (cover && cover->window() == window) {
                    e->accept();
                    return true;
                }
            break;
        }
        default:
            break;
        }
    }
    switch (e->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::Wheel:
        m_lastInput.restart();
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, e);
}

void Tvek_mainfrm::CheckIdle(qint64 idleMs) {
    if (!PrivacyPara.operatorLogin || PrivacyPara.idleLockSeconds <= 0 || CurrentOperator.name.isEmpty() || Locked())
        return;
    if (idleMs >= qint64(PrivacyPara.idleLockSeconds) * 1000) LockDesk(LockReason::Idle);
}


void Tvek_mainfrm::LockDesk(LockReason why) {
    if (Locked()) return;
    CurrentOperator = SignedIn();
    ShowOperator();
    // Reading never waits for the lock: a window that has it paused goes out of the way.
    QPointer<QWidget> closed;
    if (m_pausedFor) {
        if (m_pausedForReader) {
            closed = m_pausedFor;
            // The settings, operators and fingerprint windows use the reader or the card on screen:
            // they close, with every box over them, and reading resumes once they have. Edits not
            // yet saved in the settings are kept for its next opening.
            if (auto* settings = qobject_cast<Tsysparafrm*>(m_pausedFor.data())) {
                const QVariantMap now = settings->Fields();
                m_settingsDraft = now != settings->loaded ? now : QVariantMap();
            }
            Prompts::setClosing(true); // until the window is gone: no new box waits for anybody
            CloseModalWindows(m_pausedFor);
        } else {
            // A records window or the About box reads on behind its cover, no longer modal, so
            // that an alarm comes in front of it.
            QWidget* window = m_pausedFor;
            window->hide();
            window->setWindowModality(Qt::NonModal);
            window->setWindowFlags((window->windowFlags() & ~Qt::WindowType_Mask) | Qt::Window);
            window->show();
            m_readingBehind = window;
            m_lockResumed = true;
            ResumeReading();
        }
    }
    // The records windows go out of sight under a cover (hiding a window that runs its own loop
    // would end it); the main window stays, with the card and any alarm, and its commands off.
    m_lockCovers.clear();
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != this && top->isVisible() && top->objectName() != QLatin1String("signinfrm")) {
            auto* cover = new QLabel(u("已锁定"), top);
            cover->setObjectName(QStringLiteral("lockcover"));
            cover->setAlignment(Qt::AlignCenter);
            cover->setAutoFillBackground(true);
            cover->setGeometry(top->rect());
            cover->show();
            cover->raise();
            m_lockCovers << cover;
        }
    m_hiddenBeforeLock = !isVisible();
    if (m_hiddenBeforeLock) show();
    // Not modal, so an alarm comes in front and is acknowledged as ever; beside a modal window,
    // its child, so that it takes input.
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && (modal == closed || !modal->isVisible())) modal = nullptr; // going with the lock
    auto* box = new TSignInfrm(modal ? modal : this, false);
    box->setModal(false);
    m_lockBox = box;
    // A box that goes with its parent window while nobody has signed in is put up again.
    connect(box, &QObject::destroyed, this, [this] {
        QTimer::singleShot(0, this, [this] {
            if (!Locked() && CurrentOperator.name.isEmpty() && PrivacyPara.operatorLogin && !m_closePending &&
                !m_closing)
                LockDesk(LockReason::SignedOut);
        });
    });
    UpdateCommands();
    if (why == LockReason::Idle) box->l_what->setText(u("空闲已锁定，请重新登录"));
    if (why == LockReason::SignedOut) box->l_what->setText(u("已注销，请下一位操作员登录"));
    connect(box, &QDialog::accepted, this, [this, box] {
        CurrentOperator = box->who;
        box->deleteLater();
        Unlock();
    });
    if (why == LockReason::Start) {
        // Nobody signed in at start: the program ends.
        connect(box, &QDialog::rejected, this, [this, box] {
            box->deleteLater();
            m_lockBox = nullptr;
            close();
        });
    } else {
        box->cancelbtn->hide(); // the lock stays until somebody signs in
        connect(box, &QDialog::rejected, box, [box] { QTimer::singleShot(0, box, [box] { box->show(); }); });
    }
    // Over the main window's menus and tool bar (off while locked), clear of the card, its number
    // and its alarm; where the screen has no room above the window, as high as it has.
    constexpr int kTitleBar = 28;
    const int cardTop = centralWidget()->mapToGlobal(QPoint(0, 58)).y();
    const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect();
    box->move(frameGeometry().right() - box->width() - 12,
              std::max(screen.isNull() ? 0 : screen.top(), cardTop - box->height() - kTitleBar));
    box->show();
}

void Tvek_mainfrm::Unlock() {
    m_lockBox = nullptr;
    for (const QPointer<QWidget>& cover : m_lockCovers) delete cover.data();
    m_lockCovers.clear();
    UpdateCommands();
    ShowOperator();
    if (m_hiddenBeforeLock && m_readingBehind) hide();
    m_lastInput.restart();
}

void Tvek_mainfrm::UpdateCommands() {
    const bool on = !Locked() && m_readingBehind.isNull();
    menuBar()->setEnabled(on);
    m_toolBar->setEnabled(on);
}

void Tvek_mainfrm::ShowOperator() {
    lblOperator->setVisible(PrivacyPara.operatorLogin);
    if (!PrivacyPara.operatorLogin) return;
    lblOperator->setText(CurrentOperator.name.isEmpty()
                             ? u("未登录")
                             : u("操作员：%1（%2）").arg(CurrentOperator.name, RoleName(CurrentOperator.role)));
    FitStatusBar();
}

void Tvek_mainfrm::Act_SignOutExecute() {
    LockDesk(LockReason::SignedOut);
}

void Tvek_mainfrm::ShowCentralStatus(const CentralStatus& status) {
    lblCentral->setText(status.text());
    lblCentral->setToolTip(status.error);
    lblCentral->show();
    FitStatusBar();
}

void Tvek_mainfrm::StartCentral() {
    const QByteArray server = CentralConnectionString(DataDir());
    SetCentralServer(server, CentralInsecureAllowed(DataDir()));
    if (server.isEmpty()) return;
    lblCentral->setText(u("中心未连接"));
    // Two lines, the state and what waits, so the clock beside it keeps its room; the status bar
    // grows by a line only where a central server is configured.
    lblCentral->setMinimumHeight(2 * lblCentral->fontMetrics().height());
    lblCentral->show();
    m_sync = new CentralSync(server, DatabasePath(DataDir()), this);
    connect(m_sync, &CentralSync::statusChanged, this, &Tvek_mainfrm::ShowCentralStatus);
    m_sync->start();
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
        WarningBox(u("系统运行参数为空，系统将按默认参数运行！"));
        break;
    case SysParaLoad::Failed:
        ErrorBox(DbFailureText(error));
        SysPara = DefaultSysPara();
        break;
    }
    // The alert and privacy options; when they cannot be read they stay as they come (every
    // check beyond the blacklist off, everything kept, nothing masked).
    error.clear();
    AlertPara = TAlertPara();
    PrivacyPara = TPrivacyPara();
    if (!LoadAlertParaRow(DM_Main->ADOQuery1, AlertPara, &error) ||
        !LoadPrivacyParaRow(DM_Main->ADOQuery1, PrivacyPara, &error))
        ErrorBox(DbFailureText(error));
}

void Tvek_mainfrm::PurgeTimerTimer() {
    // The session purges between its polls. A records window's command holds the database: the
    // purge waits for it like the reader; and while a child window has reading paused (the
    // settings window among them, which changes the retention) it waits too.
    if (!m_session || m_purgeInFlight || m_paused || RecordsCommandRunning()) return;
    m_purgeInFlight = true;
    const int keepDays = PrivacyPara.keepDays, auditKeepDays = PrivacyPara.auditKeepDays;
    const bool keepUnsent = CentralConfigured(); // what the central server has not had stays
    QMetaObject::invokeMethod(m_session, [this, keepDays, auditKeepDays, keepUnsent, by = AuditOperatorName()] {
        const AuditAs as(by);
        m_session->PurgeStep(keepDays, auditKeepDays, keepUnsent);
    });
}

void Tvek_mainfrm::Purged(const PurgeState& state) {
    m_purgeInFlight = false;
    m_purgeRunning = state.running;
    // Two short lines beside the central state ("保留期已到" over "N 条待发送").
    lblPurge->setText(QString(state.text).replace(u("保留期已到 "), u("保留期已到\n")));
    lblPurge->setToolTip(state.tip);
    lblPurge->setVisible(!state.text.isEmpty());
    FitStatusBar();
    PurgeTimer->setInterval(state.interval);
}

void Tvek_mainfrm::ShowReaderStatus() {
    // "请刷卡" would tell the operator nothing is pending while an alarm waits for them.
    SetPanel(0, QLatin1Char(' ') + (AlertPending() ? u("报警待确认，请按空格键") : m_readerStatus));
}

QString Tvek_mainfrm::PanelText(int panel) const {
    return m_panelTexts[panel];
}

void Tvek_mainfrm::SetPanel(int panel, const QString& text) {
    m_panelTexts[panel] = text;
    // The clock's room is kept for its whole text: its tick only changes the text.
    if (panel == 2)
        m_panels[2]->setText(text);
    else
        FitStatusBar();
}

void Tvek_mainfrm::FitStatusBar() {
    // The clock keeps its whole text, and the central and purge states theirs (short lines, at
    // most kStateWidth); the reader's two panels share the rest, each at most its own width of
    // 260 and 240, a text too long for it cut with the whole in its tip.
    constexpr int kStateWidth = 210;
    const QFontMetrics metrics(m_panels[2]->font());
    m_panels[2]->setMinimumWidth(metrics.horizontalAdvance(u(" 当前时间:0000-00-00 00:00:00 ")) + 8);
    int states = 0;
    for (QLabel* state : {lblOperator, lblPurge, lblCentral}) {
        if (state->isHidden()) continue;
        int widest = 0;
        for (const QString& line : state->text().split(QLatin1Char('\n')))
            widest = std::max(widest, metrics.horizontalAdvance(line));
        state->setFixedWidth(std::min(widest + 20, kStateWidth)); // clear of the window's edge
        states += state->width() + 8;
    }
    const int room = std::max(0, width() - m_panels[2]->minimumWidth() - states - 24);
    const int widths[2] = {std::min(260, room * 260 / 500), std::min(240, room - std::min(260, room * 260 / 500))};
    for (int i = 0; i < 3; ++i) {
        QLabel* panel = m_panels[i];
        if (i < 2) panel->setFixedWidth(widths[i]);
        const QString shown = i < 2 ? metrics.elidedText(m_panelTexts[i], Qt::ElideRight, widths[i] - 4) : m_panelTexts[i];
        panel->setText(shown);
        panel->setToolTip(shown == m_panelTexts[i] ? QString() : m_panelTexts[i].trimmed());
    }
}

void Tvek_mainfrm::ClearDisplay() {
    for (QLabel* l :
         {l_name, l_sex, l_nation, l_born, l_address, l_idcardno, l_grantdept, L_userlife, l_Finger, l_addinfo})
        l->clear();
    Img_Photo->setPhoto(QImage());
    lblMessage->hide();
    ShapeLight->hide();
    for (QLabel* notice : {lblCheckFailed, lblCheckNotice, lblPhotoNotice, lblAlert, lblAlerts})
        notice->hide();
    EndAlertWait();
    if (m_session) m_session->Cleared();
    QCoreApplication::processEvents();
}

void Tvek_mainfrm::SetStatusBar(const QString& a, const QString& b) {
    SetPanel(0, QLatin1Char(' ') + a);
    SetPanel(1, QLatin1Char(' ') + b);
    QCoreApplication::processEvents();
}

Tvek_mainfrm::Busy::Busy(Tvek_mainfrm* w) : m_w(w) {
    ++m_w->m_busy;
}

Tvek_mainfrm::Busy::~Busy() {
    if (--m_w->m_busy == 0 && m_w->m_closePending) QTimer::singleShot(0, m_w, &QWidget::close);
}

void Tvek_mainfrm::Timer_ReadCardTimer() {
    // A records window's command holds the database while its progress shows: a read now would
    // wait for it and then fail to be stored. The card stays on the reader and is read after: the
    // tick looks again (behind a records window that reads on, no resume would start it).
    Timer_ReadCard->stop();
    if (RecordsCommandRunning()) {
        Timer_ReadCard->start();
        return;
    }
    if (!CardUse || !m_session || m_pollInFlight) return;
    // The session reads, decides, stores and files the photo on its thread; the window paints.
    m_pollInFlight = true;
    QMetaObject::invokeMethod(m_session, &DeskSession::Poll);
}

bool Tvek_mainfrm::RecordsCommandRunning() {
    return DM_Main && DM_Main->con1.openTransactions() > 0;
}

bool Tvek_mainfrm::WaitForPoll() {
    // Sleeps between events instead of spinning, which would take the session's core; the timer
    // wakes the wait now and then, so it ends after 30 s whatever comes.
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.start(100);
    while ((m_pollInFlight || m_showing || m_purgeInFlight) && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return !m_pollInFlight && !m_purgeInFlight;
}

void Tvek_mainfrm::Polling(const QString& status, const QString& connection) {
    m_readerStatus = status;
    ShowReaderStatus();
    SetPanel(1, QLatin1Char(' ') + connection);
}

void Tvek_mainfrm::Decided(const ReadOutcome& o) {
    const Busy busy(this); // its box runs an event loop: a close waits for it
    m_showing = true;
    if (!o.alerts.isEmpty() || o.alarm != ReadAlarm::Clear) BringAlarmToFront();
    // Without a database the notices under the card say so and how to mend it: no box holds the
    // next read.
    ShowCard(o);
    m_showing = false;
    // The poll's end came while a box let events in: it is taken now, after the read it ends.
    if (m_pollEnded) {
        const PollResult r = *m_pollEnded;
        m_pollEnded.reset();
        Polled(r);
    }
}

void Tvek_mainfrm::Polled(const PollResult& r) {
    if (m_showing) {
        m_pollEnded = std::make_unique<PollResult>(r);
        return;
    }
    const Busy busy(this);
    m_pollInFlight = false;
    if (!r.status.isEmpty() || !r.connection.isEmpty()) Polling(r.status, r.connection);
    if (r.read) {
        ShowNotice(lblPhotoNotice, r.photoNotice);
        if (m_sync) m_sync->wake();
        // The read log open behind the desk shows the new read.
        if (auto* log = qobject_cast<Tcheckdatafrm*>(m_readingBehind.data())) log->NewReadsStored();
    }
    // The next poll is due whatever the print below does.
    Timer_ReadCard->setInterval(r.interval);
    if (!m_paused && CardUse) Timer_ReadCard->start();
    if (r.failed) {
        Label7->setText(u("指纹情况"));
    } else if (r.read && SysPara.is_autoPrint == 1 && CardUse) {
        // Behind a records window that reads on, a hidden main window stays hidden.
        const bool keepHidden = m_readingBehind && !isVisible();
        hide();
        QStringList failed;
        {
            // A failed print is told in the note beside the desk, not in boxes: a box would hold
            // the next card, a listed one too, until somebody answered it.
            const PromptsKept kept;
            CardUse->PrintCard(1);
            failed = kept.kept();
        }
        if (!keepHidden) show();
        ShowPrintNotice(failed);
    }
}

void Tvek_mainfrm::ShowPrintNotice(const QStringList& texts) {
    if (texts.isEmpty()) {
        PrintNotice->hide(); // the printer works again
        return;
    }
    QStringList lines;
    for (const QString& t : texts) lines << QString(t).replace(QLatin1Char('\n'), QLatin1Char(' ')).toHtmlEscaped();
    PrintNotice->setText(u("%1 %2 自动打印失败：").arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")),
                                                 l_name->text().toHtmlEscaped()) +
                         lines.join(u("；")) + QStringLiteral(" &nbsp;<a href=\"close\">%1</a>").arg(u("关闭")));
    PrintNotice->show();
}

void Tvek_mainfrm::ShowNotice(QLabel* label, const QString& text) {
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

void Tvek_mainfrm::ShowCard(const ReadOutcome& o) {
    const CardTexts& t = o.texts;
    l_name->setText(t.name);
    l_sex->setText(t.sex);
    l_nation->setText(t.nation);
    l_born->setText(t.born);
    l_address->setText(t.address);
    l_idcardno->setText(t.idcardno);
    l_grantdept->setText(t.grantdept);
    L_userlife->setText(t.userlife);
    l_Finger->setText(t.finger);
    l_addinfo->setText(t.addinfo);
    // A photo that cannot be loaded leaves the area empty, never the previous holder's face.
    Img_Photo->setPhoto(o.photo);
    ShowNotice(lblUnstored, o.storeNotice);
    ShowNotice(lblCheckFailed, o.alarm == ReadAlarm::CheckFailed ? u("黑名单检查失败") : QString());
    ShowNotice(lblCheckNotice, o.checkNotice);

    // Every alert in its colour, whole: the lines wrap and the box grows (LayOutAlerts).
    EndAlertWait();
    QStringList lines;
    for (const DeskAlert& a : o.alerts)
        lines << QStringLiteral("<span style=\"color:%1\"><b>%2</b></span>")
                     .arg(AlertColour(a.kind).name(), a.line().toHtmlEscaped());
    m_alertLines = lines.join(QStringLiteral("<br>"));
    LayOutAlerts(m_alertLines);
    lblAlerts->setToolTip(AlertSummary(o.alerts));
    lblAlerts->setVisible(!o.alerts.isEmpty());
    // The most serious finding decides the light: the blacklist, a lookup that failed (it may
    // hide a listed holder), then the other alerts in their order.
    const DeskAlert* top = o.alerts.isEmpty() || o.alarm == ReadAlarm::CheckFailed ? nullptr : &o.alerts.first();
    if (o.waitsForAck) btnAcknowledge->show();
    if (!o.alerts.isEmpty()) SoundAlarm();
    if (o.alarm == ReadAlarm::Listed) {
        SetLight(Qt::red);
        // Waiting for the operator, the warning and the light stay after the blinking.
        if (o.waitsForAck) {
            lblMessage->show();
            ShapeLight->show();
        }
    } else if (o.alarm == ReadAlarm::CheckFailed) {
        SetLight(kCheckFailedColour);
    } else if (top) {
        SetLight(AlertColour(top->kind));
        lblAlert->setText(top->text);
        lblAlert->setStyleSheet(QStringLiteral("color: %1;").arg(AlertColour(top->kind).name()));
        lblAlert->show();
    } else {
        SetLight(QColor(0, 255, 0));
    }
}

void Tvek_mainfrm::LayOutAlerts(const QString& html) {
    // The box beside the light takes 76 pixels; more text makes it grow down to the window's
    // foot, with the big warning and the acknowledge button moved out of its way to the left,
    // and only if even that is too little does the type get smaller.
    constexpr int kLeft = 440, kTop = 294, kWidth = 302, kHeight = 76, kBottom = 460;
    QFont font = lblAlerts->font();
    lblAlerts->setText(html);
    int height = kHeight;
    for (int pixels = 13; pixels >= 10; --pixels) {
        font.setPixelSize(pixels);
        lblAlerts->setFont(font);
        height = std::max(kHeight, lblAlerts->heightForWidth(kWidth));
        if (height <= kBottom - kTop) break;
    }
    lblAlerts->setGeometry(kLeft, kTop, kWidth, std::min(height, kBottom - kTop));
    const bool grown = height > kHeight;
    for (QLabel* warning : {lblMessage, lblCheckFailed, lblAlert})
        warning->setGeometry(grown ? QRect(20, 370, 280, 34) : QRect(200, 370, 400, 34));
    btnAcknowledge->setGeometry(grown ? QRect(306, 372, 126, 30) : QRect(616, 372, 126, 30));
}

void Tvek_mainfrm::EndAlertWait() {
    btnAcknowledge->hide();
}

bool Tvek_mainfrm::AlertPending() const {
    return m_session && m_session->AlertPending();
}

void Tvek_mainfrm::AcknowledgeAlert() {
    // Nothing waits: Space and the button do nothing.
    if (!m_session || !m_session->Acknowledge(AuditOperatorName())) return;
    EndAlertWait();
    ShowReaderStatus();
    // What the operator did stays beside the alerts while the card is shown.
    LayOutAlerts(m_alertLines + QStringLiteral("<br><span style=\"color:#008000\"><b>%1</b></span>")
                                    .arg(u("已确认 ") + QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))));
    // The card stays, aged: the alarm goes and the display is cleared 26 seconds later.
    lblAlert->hide();
    if (!m_session->CheckFailedShown()) SetLight(Qt::white);
}

void Tvek_mainfrm::SoundAlarm() {
    if (AlertPara.sound == TAlertPara::ReaderSound) {
        if (CardUse) CardUse->SendSound(kAlarmSoundCode);
    } else if (AlertPara.sound == TAlertPara::ComputerSound) {
        if (!m_sound) {
            m_sound = new QSoundEffect(this);
            m_sound->setObjectName(QStringLiteral("AlarmSound"));
            m_sound->setSource(QUrl::fromLocalFile(AppDir() + QStringLiteral("alarm.wav")));
        }
        m_sound->play();
    }
}

void Tvek_mainfrm::SetLight(const QColor& colour) {
    ShapeLight->setColor(colour);
    if (colour == QColor(Qt::red)) {
        for (int i = 0; i < 3; ++i) {
            lblMessage->show();
            ShapeLight->show();
            repaint();
            WaitMs(500);
            lblMessage->hide();
            ShapeLight->hide();
            if (i < 2) {
                repaint();
                WaitMs(500);
            }
        }
        return;
    }
    lblMessage->hide();
    lblAlert->hide();
    ShapeLight->show();
    repaint();
}

void Tvek_mainfrm::tm_systemtimeTimer() {
    CheckIdle(m_lastInput.elapsed());
    QCoreApplication::processEvents();
    SetPanel(2, u(" 当前时间:") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                         QLatin1Char(' '));
    // An alert waiting for the operator holds the card and its alarm as they are.
    if (!m_session) return;
    switch (m_session->Age()) {
    case DeskSession::Ageing::White:
        SetLight(Qt::white);
        break;
    case DeskSession::Ageing::Clear:
        ClearDisplay();
        break;
    case DeskSession::Ageing::Nothing:
        break;
    }
}

void Tvek_mainfrm::PauseReading(const QString& why) {
    WaitForPoll();
    Timer_ReadCard->stop();
    m_paused = true;
    ClearDisplay();
    // Reading is paused, the reader no less connected than the last poll found it.
    SetPanel(0, QLatin1Char(' ') + (why.isEmpty() ? u("读卡已暂停") : u("读卡已暂停（%1窗口打开）").arg(why)));
    QCoreApplication::processEvents();
}

void Tvek_mainfrm::ResumeReading() {
    m_paused = false;
    ClearDisplay();
    lblMessage->hide();
    ShapeLight->hide();
    ShowReaderStatus();
    QCoreApplication::processEvents();
    Timer_ReadCard->start();
}

bool Tvek_mainfrm::CardShown() const {
    return CardUse && !CARD_FIELD(CardUse->CardData, IDCardNo).isEmpty() && !l_name->text().trimmed().isEmpty();
}

void Tvek_mainfrm::RunChildWindow(QWidget* window, bool hideMain, bool readOn) {
    const Busy busy(this);
    // A records window or the About box lets reading go on when the desk asks for it; the settings
    // and fingerprint windows use the reader and the card on screen, so reading stops for them.
    const bool reading = readOn && AlertPara.readOn;
    // A reader that has not answered for half a minute is still the session's: no window that
    // could use it opens beside it.
    if (!reading && !WaitForPoll()) {
        delete window;
        SetStatusBar(u("读卡器无响应"), PanelText(1).trimmed());
        return;
    }
    if (hideMain) hide();
    if (reading) {
        // Neither held above the main window nor modal (a window manager keeps a modal window
        // over the others of its program), so that an alarm comes in front of it and is
        // acknowledged there at once; the main window's commands stay off meanwhile.
        window->setWindowFlags((window->windowFlags() & ~Qt::WindowType_Mask) | Qt::Window);
        m_readingBehind = window;
        UpdateCommands();
        SetStatusBar(u("查询窗口已打开，继续读卡"), PanelText(1).trimmed());
    } else {
        PauseReading(window->windowTitle());
        window->setWindowModality(Qt::ApplicationModal);
        // The lock takes it out of reading's way (LockDesk).
        m_pausedFor = window;
        m_pausedForReader = !readOn;
    }
    window->setAttribute(Qt::WA_DeleteOnClose);
    {
        // A loop of its own rather than the dialog's: the lock may take the window's modality away
        // while it stays open. A dialog answered hides without closing: it ends the wait too.
        QPointer<QWidget> open(window);
        QEventLoop loop;
        connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
        if (auto* dialog = qobject_cast<QDialog*>(window)) connect(dialog, &QDialog::finished, &loop, &QEventLoop::quit);
        window->show();
        // Its first showing lets events in (the read log's query): it may have closed already.
        if (open && open->isVisible()) loop.exec();
        delete open.data();
    }
    m_pausedFor = nullptr;
    if (Prompts::closing() && !m_closePending) Prompts::setClosing(false); // the lock closed it
    if (reading || m_lockResumed) {
        m_lockResumed = false;
        m_readingBehind = nullptr;
        UpdateCommands();
    } else {
        ResumeReading();
    }
    if (hideMain) show();
}

void Tvek_mainfrm::BringAlarmToFront() {
    // An alarm while a records window reads on: the main window comes over it, which stays as it is.
    if (!m_readingBehind) return;
    show();
    raise();
    activateWindow();
    // Shown before the alarm is painted: a window not yet mapped would lose the first blinks.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void Tvek_mainfrm::Act_SysConfigExecute() {
    const Busy busy(this); // the approval box runs an event loop: a close waits for it
    AdminGate gate(this, u("系统配置"));
    if (!gate.ok()) return;
    auto* settings = new Tsysparafrm(this);
    settings->draft = m_settingsDraft; // what the lock closed the window on last time
    m_settingsDraft.clear();
    RunChildWindow(settings, false);
}

void Tvek_mainfrm::Act_InputExecute() {
    WaitForPoll();
    if (CardShown()) RunChildWindow(new TfingerCollectfrm(this), false);
}

void Tvek_mainfrm::Act_projectExecute() {
    WaitForPoll();
    if (CardShown()) RunChildWindow(new TfingerCheckfrm(this), false);
}

void Tvek_mainfrm::Act_QueryExecute() {
    RunChildWindow(new Tcheckdatafrm(this), true, true);
}

void Tvek_mainfrm::Act_StatsExecute() {
    RunChildWindow(new TStatsfrm(this), true, true);
}

void Tvek_mainfrm::Act_QueryBlackExecute() {
    RunChildWindow(new Tfrm_black(this), true, true);
}

void Tvek_mainfrm::Act_OperatorsExecute() {
    const Busy busy(this); // the approval box runs an event loop: a close waits for it
    AdminGate gate(this, u("操作员管理"));
    if (gate.ok()) RunChildWindow(new TOperatorsfrm(this), false);
}

void Tvek_mainfrm::Act_AuditExecute() {
    const Busy busy(this); // the approval box runs an event loop: a close waits for it
    AdminGate gate(this, u("操作审计"));
    if (gate.ok()) RunChildWindow(new TAuditfrm(this), true, true);
}

void Tvek_mainfrm::Act_printExecute() {
    const Busy busy(this);
    WaitForPoll();
    if (CardShown()) CardUse->PrintCard(0);
}

QWidget* Tvek_mainfrm::FindHelpWindow() {
    QWidget* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle().trimmed() == u(kHelpWindowTitle)) found = w;
    return found;
}

void Tvek_mainfrm::Act_unitExecute() {
    if (QWidget* help = FindHelpWindow()) {
        help->show();
        help->raise();
        help->activateWindow();
        return;
    }
    // A missing help file shows nothing.
    if (auto* help = THelpWindow::Open(AppDir() + QStringLiteral("dodarar.edi"), u(kHelpWindowTitle))) help->show();
}

void Tvek_mainfrm::Act_AboutExecute() {
    RunChildWindow(new TFrm_about(this), false, true);
}

void Tvek_mainfrm::Act_ExitExecute() {
    close();
}

void Tvek_mainfrm::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) &&
        QSystemTrayIcon::isSystemTrayAvailable())
        QTimer::singleShot(0, this, &Tvek_mainfrm::MinimiseToTray);
}

void Tvek_mainfrm::MinimiseToTray() {
    // The window goes into the notification area instead of the task bar; polling goes on.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    hide();
    if (!TrayIcon) {
        TrayIcon = new QSystemTrayIcon(ApplicationIcon(), this);
        TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
        TrayIcon->setToolTip(u("澄岳电子读卡软件"));
        connect(TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) RestoreFromTray();
        });
    }
    TrayIcon->show();
}

void Tvek_mainfrm::RestoreFromTray() {
    if (TrayIcon) TrayIcon->hide();
    show();
    raise();
    activateWindow();
}

void Tvek_mainfrm::closeEvent(QCloseEvent* e) {
    if (m_busy > 0) {
        // A child window, box or preview is open over work of this window: close those first,
        // with every further question answered as cancelled; the window closes when that work
        // has returned.
        m_closePending = true;
        Prompts::setClosing(true);
        // The boxes first, each as its cancel, so that the work under them unwinds; the windows
        // once it has (a window closed from inside its own box's loop would be freed under it).
        CloseModalWindows();
        QTimer::singleShot(0, this, [this] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w != this && w->isVisible()) w->close();
        });
        e->ignore();
        return;
    }
    Timer_ReadCard->stop();
    tm_systemtime->stop();
    PurgeTimer->stop(); // a purge stopped between batches goes on at the next start
    if (QWidget* help = FindHelpWindow()) help->close();
    WaitForPoll();
    delete m_session; // its thread ends once the poll in flight has
    m_session = nullptr;
    delete CardUse;
    CardUse = nullptr;
    if (TrayIcon) TrayIcon->hide();
    m_closing = true;
    delete m_lockBox.data(); // nobody signs in any more
    Prompts::setClosing(false);
    e->accept();
}

TSignInfrm* Tvek_mainfrm::LockBox() const {
    return m_lockBox;
}
