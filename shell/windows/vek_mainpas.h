#pragma once

#include <QDate>
#include <QMainWindow>
#include <QPixmap>
#include <QElapsedTimer>
#include <QPointer>
#include <QVariantMap>

#include "VekIDCardAPI.h"

struct CentralStatus;

#include <memory>

class CentralSync;
class DeskSession;
struct PollResult;
struct PurgeState;
struct ReadOutcome;

class QAction;
class QPushButton;
class QShortcut;
class QSoundEffect;
class QLabel;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QToolBar;
class TSignInfrm;
class QToolButton;
class QWidget;

extern const char* const kApplicationTitle;
extern const char* const kHelpWindowTitle;

/// A circular light without outline.
class TShapeLight : public QWidget {
    Q_OBJECT
public:
    explicit TShapeLight(QWidget* parent);
    void setColor(const QColor& c);
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor m_color = Qt::white;
};

/// The holder's photo, centred in its area, drawn with its transparent colour left out.
class TPhotoImage : public QWidget {
    Q_OBJECT
public:
    explicit TPhotoImage(QWidget* parent);
    /// Shows `image` with the colour of its pixel (5, 5) transparent; a null image clears it.
    void setPhoto(const QImage& image);
    const QPixmap& pixmap() const { return m_pixmap; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPixmap m_pixmap;
};

/// The main window: polls the card reader, shows, stores and checks each card read.
class Tvek_mainfrm : public QMainWindow {
    Q_OBJECT
public:
    explicit Tvek_mainfrm(QWidget* parent = nullptr);
    ~Tvek_mainfrm() override;

    // Display
    QLabel *l_name, *l_sex, *l_nation, *l_born, *l_address, *l_idcardno, *l_grantdept, *L_userlife, *l_Finger,
        *l_addinfo;
    QLabel* Label7;
    TPhotoImage* Img_Photo;
    TShapeLight* ShapeLight;
    QLabel* lblMessage;
    QLabel* lblUnstored;    ///< shown while the last read could not be stored
    QLabel* lblCheckFailed; ///< "黑名单检查失败" while a card whose lookup failed is shown
    QLabel* lblCheckNotice; ///< why that lookup failed
    QLabel* lblPhotoNotice; ///< why the photo could not be loaded or its file written
    QLabel* lblAlert;       ///< the most serious alert other than the blacklist, in its colour
    QLabel* lblAlerts;      ///< every alert of the card on screen, one line each
    QPushButton* btnAcknowledge; ///< "确认报警(空格)" while an alert waits for the operator
    QShortcut* AcknowledgeKey;   ///< Space: acknowledges an alert that waits, else nothing
    QWidget* Image1;
    QTimer* Timer_ReadCard;
    QTimer* tm_systemtime;
    QTimer* PurgeTimer;  ///< the retention purge: a batch per tick while it runs, a look a minute otherwise
    QLabel* lblPurge;    ///< the purge's progress in the status bar while it runs
    QLabel* lblCentral;  ///< the central server's connection and the reads waiting, when one is configured
    QLabel* lblOperator; ///< who is signed in ("操作员：张三", "未登录"), when operators sign in
    /// A failed automatic print, told above the card (a note that takes neither the keyboard nor
    /// the reading loop).
    QLabel* PrintNotice;

    // Commands
    QAction *Act_SysConfig, *Act_Input, *Act_project, *Act_Query, *Act_Stats, *Act_QueryBlack, *Act_print, *Act_unit, *Act_About,
        *Act_Exit, *Act_Audit, *Act_Operators;
    QAction* Act_SignOut; ///< "注销/切换操作员": the desk locks until somebody signs in, when operators sign in
    QSystemTrayIcon* TrayIcon = nullptr;

    /// Text of a status-bar panel (0 reader status, 1 connection, 2 clock).
    QString PanelText(int panel) const;
    /// The central server's state in the status bar: two short lines beside the clock.
    void ShowCentralStatus(const CentralStatus& status);

    void ClearDisplay();
    void SetStatusBar(const QString& a, const QString& b);
    /// Fills the labels, the photo and the notices from a decided read and lights up.
    void ShowCard(const ReadOutcome& outcome);
    /// The desk's session, which reads, decides and stores on its own thread.
    DeskSession* Session() const { return m_session; }
    /// Lets events through until the poll (or purge step) handed to the session has ended (at most
    /// 30 s): the card-use object is the window's again. False when it has not ended by then.
    bool WaitForPoll();
    void SetLight(const QColor& colour);
    /// Whether an alert on screen waits for the operator ("报警需确认"): it stays, with its light,
    /// and the card is not aged, until acknowledged or the next card is read.
    bool AlertPending() const;
    /// The operator acknowledges the alert on screen: the time is stored with its read, the alarm
    /// goes and the card ages from now on.
    void AcknowledgeAlert();
    /// Sounds the alarm as the alert options say: the program's sound file or the reader's sound.
    void SoundAlarm();
    /// Reads the syspara row into SysPara: the empty-table warning and defaults, or the data
    /// layer's error and defaults.
    void LoadSysPara();
    /// Stops polling and empties the display while the window named `why` (its title) is open.
    void PauseReading(const QString& why = QString());
    void ResumeReading();

    void Timer_ReadCardTimer();
    void tm_systemtimeTimer();
    /// Hands the desk session a step of the retention purge: the day's start when the settings keep
    /// reads or audit entries for a limited time and it has not run today, a batch while it runs.
    void PurgeTimerTimer();
    bool PurgeRunning() const { return m_purgeRunning; }

    void Act_SysConfigExecute();
    void Act_InputExecute();
    void Act_projectExecute();
    void Act_QueryExecute();
    void Act_StatsExecute();
    void Act_QueryBlackExecute();
    void Act_AuditExecute();
    void Act_OperatorsExecute();
    void Act_printExecute();
    void Act_unitExecute();
    void Act_AboutExecute();
    void Act_ExitExecute();
    void Act_SignOutExecute();

    /// The help window, found by its title among the top-level windows (the last one wins).
    static QWidget* FindHelpWindow();
    /// Whether a card is on the screen: a trimmed ID number in the card and a trimmed name shown.
    bool CardShown() const;
    /// Hides the window and shows the notification-area icon; a left click on it brings the window back.
    void MinimiseToTray();
    void RestoreFromTray();

    /// With operators on and the set idle minutes past since the last key or mouse input (`idleMs`),
    /// locks the desk (LockDesk).
    void CheckIdle(qint64 idleMs);
    /// Why the desk waits for somebody to sign in.
    enum class LockReason { Start, Idle, SignedOut };
    /// Nobody is signed in until somebody signs in in the box beside the main window (neither modal
    /// nor above the alarm): the records windows are covered, the main window's commands are off,
    /// and a window that had reading paused is out of the way (the settings, operators and
    /// fingerprint windows closed, the settings' unsaved edits kept as a draft; a records window
    /// reads on behind its cover). Reading and alarms go on; an acknowledgement is audited as
    /// "未登录". At start, cancelling the box ends the program.
    void LockDesk(LockReason why);
    bool Locked() const { return !m_lockBox.isNull(); }
    /// The box of the locked desk, null when nobody needs to sign in.
    TSignInfrm* LockBox() const;

protected:
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void FormCreate();
    void BuildDisplay();
    void BuildCommands();
    static void ShowNotice(QLabel* label, const QString& text);
    /// Shows a child window and returns once it closed, optionally hiding the main window meanwhile. Polling pauses
    /// around it, unless `readOn` (a records window, the About box) and the desk reads on
    /// ("查询窗口打开时继续读卡").
    void RunChildWindow(QWidget* window, bool hideMain, bool readOn = false);
    /// Brings the main window over a records window that reads on, for an alarm.
    void BringAlarmToFront();
    QPointer<QWidget> m_readingBehind; ///< the records window open while reading goes on
    QString m_alertLines; ///< the alerts of the card on screen, as the box shows them
    QToolBar* m_toolBar = nullptr;
    void Unlock();
    /// The menus and tool bar on, unless the desk is locked or a records window reads on.
    void UpdateCommands();
    void ShowOperator();
    /// Tells a failed automatic print (the texts its boxes would have shown) in the print note.
    void ShowPrintNotice(const QStringList& texts);
    QPointer<QWidget> m_pausedFor; ///< the child window that has reading paused
    bool m_pausedForReader = false; ///< it uses the reader or the card on screen (closed by the lock)
    bool m_lockResumed = false;     ///< the lock let reading go on behind it
    QVariantMap m_settingsDraft;    ///< the settings window's unsaved edits when the lock closed it
    QElapsedTimer m_lastInput;              ///< since the last key or mouse input anywhere in the program
    QPointer<TSignInfrm> m_lockBox;         ///< the sign-in box while the desk is locked
    QList<QPointer<QWidget>> m_lockCovers;  ///< what the lock put over the records windows
    bool m_hiddenBeforeLock = false;

    QLabel* m_panels[3];
    QString m_panelTexts[3]; ///< the panels' whole texts (a panel too narrow shows them cut)
    void SetPanel(int panel, const QString& text);
    void FitStatusBar();

    /// Work of the window that runs a nested event loop (a tick, a child window, a preview): the
    /// window must outlive it, so a close asked for meanwhile waits until the last one ends.
    class Busy {
    public:
        explicit Busy(Tvek_mainfrm* w);
        ~Busy();

    private:
        Tvek_mainfrm* m_w;
    };
    int m_busy = 0;
    bool m_closePending = false;
    bool m_closing = false; ///< the window has accepted its close
    DeskSession* m_session = nullptr;
    bool m_pollInFlight = false; ///< a poll was handed to the session and has not ended
    bool m_paused = false;       ///< a child window has polling paused
    bool m_showing = false;      ///< a decided read is being painted (its boxes may let events in)
    std::unique_ptr<PollResult> m_pollEnded; ///< the end of a poll that came while painting
    /// A records window's command holds a transaction on the data module's connection (its
    /// progress lets events through): reads and purge batches wait for it.
    static bool RecordsCommandRunning();
    void Polling(const QString& status, const QString& connection);
    void ShowReaderStatus();
    QString m_readerStatus; ///< what the reader's last poll said
    void Decided(const ReadOutcome& outcome);
    void Polled(const PollResult& result);
    QSoundEffect* m_sound = nullptr;
    CentralSync* m_sync = nullptr; ///< the sync worker, when a central server is configured
    void StartCentral();
    bool m_purgeInFlight = false; ///< a purge step was handed to the session and has not ended
    bool m_purgeRunning = false;  ///< the day's purge is under way
    void Purged(const PurgeState& state);
    /// The acknowledgement button goes.
    void EndAlertWait();
    /// Puts `html` (the alerts, one a line) in the alerts box, sized so that all of it shows.
    void LayOutAlerts(const QString& html);
};
