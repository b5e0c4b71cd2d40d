#include "Entry.h"

#include "InstanceLock.h"
#include "Prompts.h"
#include "FailureText.h"
#include "Schema.h"
#include "U_DM.h"
#include "U_Global.h"
#include "U_splash.h"
#include "Wait.h"
#include "vek_mainpas.h"

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QPointer>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_termPipe[2] = {-1, -1};

void onTerminate(int) {
    const char c = 't';
    (void)!::write(g_termPipe[1], &c, 1);
}

/// SIGTERM closes the main window as the exit command does, so a desk shut down from outside
/// still ends cleanly.
void closeOnTerminate(QWidget* mainWindow) {
    if (g_termPipe[0] < 0 && ::pipe2(g_termPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(g_termPipe[0], QSocketNotifier::Read, mainWindow);
    QPointer<QWidget> target(mainWindow);
    QObject::connect(notifier, &QSocketNotifier::activated, mainWindow, [target] {
        char c;
        while (::read(g_termPipe[0], &c, 1) > 0) {
        }
        if (target) target->close();
    });
    struct sigaction sa {};
    sa.sa_handler = onTerminate;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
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

} // namespace

int TessaroMain() {
    if (!AcquireInstanceLock(QStringLiteral("vekIDcard"))) {
        Prompts::current().message(Prompts::Icon::Warning, QString::fromUtf8("系统警告"),
                                   QString::fromUtf8("澄岳二代证读卡验证软件已经运行"));
        return 0;
    }
    SetProcessTextFormats();

    ShowSplash();
    WaitMs(2000);
    HideSplash();

    QCoreApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
    DM_Main = new TDM_Main;
    QString error;
    if (!PrepareDataFolder(&error))
        Prompts::current().message(Prompts::Icon::Error, QString::fromUtf8(kApplicationTitle), error);
    else if (!DM_Main->DataModuleCreate(&error))
        Prompts::current().message(Prompts::Icon::Error, QString::fromUtf8(kApplicationTitle), DbFailureText(error));
    // Only the exit command, closing the main window and SIGTERM end the program: a box that
    // closes while the main window is hidden (records windows, the notification area) does not.
    QApplication::setQuitOnLastWindowClosed(false);
    auto* mainWindow = new Tvek_mainfrm;
    mainWindow->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(mainWindow, &QObject::destroyed, qApp, &QCoreApplication::quit);
    closeOnTerminate(mainWindow);
    mainWindow->show();
    const int code = QApplication::exec();
    delete DM_Main;
    DM_Main = nullptr;
    return code;
}
