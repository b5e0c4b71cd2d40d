#pragma once

#include "Db.h"

struct UpgradeWatch;

/// The data module: the shared connection `con1` and its two general statements, ADOQuery1 for
/// the syspara row and ADOQuery2 for the records windows' single statements.
class TDM_Main {
public:
    TDM_Main();
    DbConnection con1;
    DbQuery ADOQuery1;
    DbQuery ADOQuery2;

    /// Opens con1 on the program's database. Being the program's first connection, it converts
    /// a file of an older format or schema version, after a backup copy. False with the reason in
    /// `error` (a file newer than the program included); the connection then stays closed and the
    /// program runs on. `watch` follows a long upgrade from another thread and may stop it.
    bool DataModuleCreate(QString* error, UpgradeWatch* watch = nullptr);
};

/// The data module of the running program (created at start-up before the main window).
extern TDM_Main* DM_Main;
