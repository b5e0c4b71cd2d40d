#pragma once

#include "ReadLog.h"

#include <QString>

#include <functional>
#include <vector>

class DbConnection;
class DbQuery;

// The blacklist: its entries, the exchange files and adding an entry when absent.

struct BlackEntry {
    QString idcardno, name, setTime, reserve;
};

/// "select * from  blackIdcardinfo order by Idcardno"; false with the engine's text.
bool LoadBlacklist(DbConnection& db, std::vector<BlackEntry>& out, QString* error);

/// Adds the entry and sets the holder's flag unless the number is listed already. 1 added,
/// 0 already listed, -1 a database error (in `error`).
int AddIfAbsent(DbQuery& q, const QString& id, const QString& name, QString* error);

/// The blacklist window's check of an ID number (trimmed) before it goes on the blacklist: the
/// warning the window shows ("身份证号不应为空请输入！", "身份证号有效位数应为18位，请重新输入！"),
/// or empty when the number passes. A number passes with 18 characters, each a digit or one of
/// X, x and v (what the window's ID box takes). The imports skip the numbers that fail.
QString BlacklistIdProblem(const QString& id);

/// A data line of the text exchange format: split at the first ",", both sides trimmed.
struct ExchangeLine {
    bool ok = false; ///< false when the line has no ","
    QString id, name;
};
ExchangeLine SplitExchangeLine(const QString& line);

/// The outcome of an import.
struct ImportCount {
    bool structureOk = false;
    bool unreadable = false; ///< a spreadsheet file that could not be read
    int total = 0;
    int imported = 0;
    int skipped = 0; ///< entries whose ID number fails BlacklistIdProblem, not added
    QString lastId;  ///< the last ID number added
    QString error;   ///< a database or file error that ended the import
};

/// Adds one entry: 1 added, 0 listed already, -1 failed with the error given back.
using BlacklistAdder = std::function<int(const QString& id, const QString& name, QString* error)>;

/// Reads a text exchange file (GBK, header "身份证号,姓名") line by line and hands every data
/// line to `add`. A file with a line longer than any exchange line is refused (structureOk
/// false) before anything is handed on.
ImportCount ImportBlacklistText(const QString& path, const BlacklistAdder& add,
                                const std::function<void(int)>& progress = {});
/// Reads a spreadsheet exchange file (.xlsx or .xls, first sheet, header cells "身份证号" and
/// "姓名") and hands rows 2 to the last used row to `add`. A file that cannot be read is
/// `unreadable`; one past the reader's bounds is refused like a wrong structure; neither hands
/// anything on.
ImportCount ImportBlacklistSheet(const QString& path, const BlacklistAdder& add,
                                 const std::function<void(int)>& progress = {});

/// Writes the entries (by position) to a text or .xlsx exchange file; the number written or -1.
int ExportBlacklist(const std::vector<BlackEntry>& entries, const std::vector<int>& rows, ExportFormat format,
                    const QString& path, QString* why);
