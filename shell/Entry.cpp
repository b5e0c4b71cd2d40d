#include "Entry.h"

#include "InstanceLock.h"
#include "Prompts.h"
#include "FailureText.h"
#include "ProgramDatabase.h"
#include "Schema.h"
#include "U_DM.h"
#include "U_Global.h"
#include "U_splash.h"
#include "Wait.h"
#include "WidgetPrompts.h"
#include "vek_mainpas.h"

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QPointer>
#include <QProgressDialog>
#include <QSocketNotifier>

#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_termPipe[2] = {-1, -1};

void onTerminate(int) {
    const char c = 't';
    (void)!::write(g_termPipe[1], &c, 1);
}

/// From here on SIGTERM is noted in a pipe that the window thread reads: before the main window
/// exists (the splash, the database's open or upgrade) it ends the start-up quietly, afterwards it
/// closes the main window as the exit command does, so a desk shut down from outside still ends
/// cleanly.
void catchTerminate() {
    if (g_termPipe[0] >= 0 || ::pipe2(g_termPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = onTerminate;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
}

bool g_terminated = false;
QPointer<QWidget> g_mainWindow; // once it is up, SIGTERM closes it as the exit command does

/// Whether SIGTERM has come.
bool terminateCame() {
    char c;
    while (g_termPipe[0] >= 0 && ::read(g_termPipe[0], &c, 1) > 0)
        g_terminated = true;
    return g_terminated;
}

/// SIGTERM while a box of the start-up is open (the database's, the reader's configuration's):
/// the box closes and no other comes, so that start-up ends quietly at its next step; with the
/// main window up, the window closes.
void watchTerminate() {
    static bool watching = false;
    if (g_termPipe[0] < 0 || watching) return;
    watching = true;
    auto* notifier = new QSocketNotifier(g_termPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        if (!terminateCame()) return;
        if (g_mainWindow) {
            g_mainWindow->close();
            return;
        }
        Prompts::setClosing(true);
        CloseModalWindows();
    });
}

/// A packaged program's first start on an empty data folder: the database is made as a desk's
/// first one always is, by tessaro-dbinit beside the program. False (and the tool's words) when
/// it could not be made; a data folder that already has a database folder is left as it is.
bool PrepareDataFolder(QString* error) {
    const QString data = DataDir();
    if (data == AppDir() || QFileInfo::exists(data + QStringLiteral("database"))) return true;
    QProcess tool;
    tool.start(AppDir() + QStringLiteral("tessaro-dbinit"), {data});
    const bool finished = tool.waitForFinished(60000);
    if (finished && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0) return true;
    if (!finished) tool.kill();
    const QString detail = finished ? QString::fromLocal8Bit(tool.readAllStandardError()).trimmed() : tool.errorString();
    *error = QString::fromUtf8("无法建立数据库 %1，请检查数据文件夹是否可写、磁盘是否已满。\n（%2）")
                 .arg(DatabasePath(data), detail);
    return false;
}

/// A data folder without its database (a program folder copied elsewhere, say): what is missing
/// and how to make it.
QString MissingDatabaseText(const QString& data) {
    QString tool = AppDir() + QStringLiteral("tessaro-dbinit");
    if (data != AppDir()) tool += QLatin1Char(' ') + data;
    return QString::fromUtf8("找不到数据库文件：%1\n请运行 %2 建立数据库，然后重新启动本程序。\n"
                             "在此之前读卡不会被保存，也无法检查黑名单。")
        .arg(DatabasePath(data), tool);
}

enum class Opened { Yes, Failed, Cancelled, Terminated };

/// Opens the data module's connection beside the window thread. A file of an earlier version is
/// copied and upgraded first, which over a log of millions of reads takes minutes: meanwhile a
/// progress dialog says what is being done and lets the operator stop it (the file then stays as
/// it was). A plain open shows nothing. SIGTERM stops an upgrade as 取消 does.
Opened OpenDatabase(QString* error) {
    UpgradeWatch watch;
    bool terminated = false;
    std::future<bool> opened = std::async(std::launch::async, [&] { return DM_Main->DataModuleCreate(error, &watch); });
    std::unique_ptr<QProgressDialog> dialog;
    int shown = UpgradeWatch::Opening;
    // The wait ends as soon as the open does: a plain open at start-up loses no time here.
    while (opened.wait_for(std::chrono::milliseconds(15)) != std::future_status::ready) {
        if (terminateCame()) {
            terminated = true;
            watch.cancel = true;
        }
        const int stage = watch.stage;
        if (stage != shown && !watch.cancel) {
            shown = stage;
            if (!dialog) {
                dialog = std::make_unique<QProgressDialog>();
                dialog->setObjectName(QStringLiteral("UpgradeProgress"));
                // Its own title: the main window's is the one the desk's scripts wait for.
                dialog->setWindowTitle(QString::fromUtf8("数据库升级"));
                dialog->setCancelButtonText(QString::fromUtf8("取消"));
                dialog->setMinimumDuration(0);
                dialog->setAutoClose(false);
                dialog->setAutoReset(false);
                dialog->setMinimumWidth(420);
            }
            dialog->setLabelText(QString::fromUtf8(stage == UpgradeWatch::Copying      ? "正在备份数据库，备份后升级数据库…"
                                                   : stage == UpgradeWatch::Converting ? "正在转换数据库格式，请稍候…"
                                                                                       : "正在升级数据库，请稍候…"));
            dialog->show();
        }
        if (dialog && !watch.cancel) {
            const int percent = watch.percent;
            if (percent < 0) {
                dialog->setRange(0, 0); // the engine does not say how far it is: a busy bar
            } else {
                dialog->setRange(0, 100);
                dialog->setValue(percent);
            }
            if (dialog->wasCanceled()) watch.cancel = true;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    const bool ok = opened.get();
    dialog.reset();
    if (terminated || terminateCame()) return Opened::Terminated;
    if (watch.cancelled) return Opened::Cancelled;
    return ok ? Opened::Yes : Opened::Failed;
}

} // namespace

int TessaroMain() {
    if (!AcquireInstanceLock(QStringLiteral("vekIDcard"))) {
        Prompts::current().message(Prompts::Icon::Warning, QString::fromUtf8("系统警告"),
                                   QString::fromUtf8("澄岳二代证读卡验证软件已经运行"));
        return 0;
    }
    SetProcessTextFormats();
    catchTerminate();
    watchTerminate();
    g_terminated = false;
    // After a shutdown from outside, the boxes of whatever runs next show again.
    struct ShowBoxesAfter {
        ~ShowBoxesAfter() { Prompts::setClosing(false); }
    } showBoxesAfter;
    // The data module and its checkpoints go with the start-up or the run, however it ends.
    const auto end = [](int code) {
        BackgroundCheckpoints::Stop();
        delete DM_Main;
        DM_Main = nullptr;
        return code;
    };

    ShowSplash();
    SplashPause(2000);
    HideSplash();

    QCoreApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
    // Only the exit command, closing the main window and SIGTERM end the program: a box that
    // closes while the main window is hidden (records windows, the notification area, the
    // upgrade's progress before the main window) does not.
    QApplication::setQuitOnLastWindowClosed(false);
    DM_Main = new TDM_Main;
    // The database's checkpoints go to a thread of their own, so no commit here waits for one.
    BackgroundCheckpoints::Start(DatabasePath(DataDir()));
    QString error;
    if (!PrepareDataFolder(&error)) {
        Prompts::current().message(Prompts::Icon::Error, QString::fromUtf8(kApplicationTitle), error);
    } else {
        switch (OpenDatabase(&error)) {
        case Opened::Yes:
            break;
        case Opened::Failed:
            Prompts::current().message(Prompts::Icon::Error, QString::fromUtf8(kApplicationTitle),
                                       QFileInfo::exists(DatabasePath(DataDir())) ? DbFailureText(error)
                                                                                  : MissingDatabaseText(DataDir()));
            break;
        case Opened::Cancelled:
            Prompts::current().message(Prompts::Icon::Information, QString::fromUtf8(kApplicationTitle),
                                       QString::fromUtf8("数据库升级已取消，数据库保持原样。程序将退出，下次启动时再升级。"));
            [[fallthrough]];
        case Opened::Terminated: // the desk is being shut down: no box waits for anyone
            return end(0);
        }
    }
    auto* mainWindow = terminateCame() ? nullptr : new Tvek_mainfrm;
    if (!mainWindow || terminateCame()) {
        // Shut down from outside while a start-up box was open: no window comes up.
        delete mainWindow;
        return end(0);
    }
    mainWindow->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(mainWindow, &QObject::destroyed, qApp, &QCoreApplication::quit);
    g_mainWindow = mainWindow;
    mainWindow->show();
    return end(QApplication::exec());
}
