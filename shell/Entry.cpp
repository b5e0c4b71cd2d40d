#include "Entry.h"

#include "InstanceLock.h"
#include "Prompts.h"
#include "FailureText.h"
#include "U_DM.h"
#include "U_Global.h"
#include "U_splash.h"
#include "Wait.h"
#include "vek_mainpas.h"

#include <QApplication>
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
    if (!DM_Main->DataModuleCreate(&error))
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
