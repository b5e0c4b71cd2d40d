#pragma once

#include "U_Global.h"

class DbQuery;

/// Outcome of reading the syspara row.
enum class SysParaLoad { Loaded, Empty, Failed };

/// Reads the first syspara row into `out` ("select * from syspara "). An empty table gives the
/// defaults (the photo folder being the program folder + "photo"); NULL numbers read as 0 and a
/// NULL path as empty text; a missing column fails with "Field 'x' not found" in `error`.
SysParaLoad LoadSysParaRow(DbQuery& q, TSysPara& out, QString* error);

/// Writes the six options and the photo folder into every syspara row with the one UPDATE.
bool SaveSysParaRow(DbQuery& q, const TSysPara& values, QString* error);

/// The defaults of an empty table.
TSysPara DefaultSysPara();

/// Reads the alert_settings row into `out`; a missing row gives the defaults. False with the
/// engine's text (then `out` is left as it was).
bool LoadAlertParaRow(DbQuery& q, TAlertPara& out, QString* error);
/// Writes the alert options into the alert_settings row.
bool SaveAlertParaRow(DbQuery& q, const TAlertPara& values, QString* error);
