#include "U_DM.h"

#include "Schema.h"
#include "U_Global.h"

TDM_Main* DM_Main = nullptr;

TDM_Main::TDM_Main() : ADOQuery1(con1), ADOQuery2(con1) {}

bool TDM_Main::DataModuleCreate(QString* error) {
    if (con1.open(DatabasePath(AppDir()), QString::fromLatin1(kDatabaseKey))) return true;
    if (error) *error = con1.lastError();
    return false;
}
