#include "Entry.h"

#include "InstanceLock.h"
#include "Prompts.h"
#include "U_DM.h"
#include "U_Global.h"
#include "U_splash.h"
#include "Wait.h"
#include "vek_mainpas.h"

#include <QApplication>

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
        Prompts::current().message(Prompts::Icon::Error, QString::fromUtf8(kApplicationTitle), error);
    auto* mainWindow = new Tvek_mainfrm;
    mainWindow->setAttribute(Qt::WA_DeleteOnClose);
    mainWindow->show();
    const int code = QApplication::exec();
    delete DM_Main;
    DM_Main = nullptr;
    return code;
}
