/*
 * Creates the data module, whose two statements share con1, and opens con1 on the data folder's
 * database with schema upgrade.
 */
#include "U_DM.h"

#include "ProgramDatabase.h"
#include "U_Global.h"

TDM_Main* DM_Main = nullptr;

TDM_Main::TDM_Main() : ADOQuery1(con1), ADOQuery2(con1) {}

bool TDM_Main::DataModuleCreate(QString* error, UpgradeWatch* watch) {
    return OpenProgramDatabase(con1, DatabasePath(DataDir()), SchemaUse::Upgrade, error, nullptr, ProgramSchemaSteps(),
                               watch);
}
