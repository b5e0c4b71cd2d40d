#pragma once

#include "BlacklistDates.h"
#include "Db.h"
#include "PageCache.h"
#include "ReadLog.h"
#include "RowSpans.h"

#include <QString>

#include <functional>
#include <vector>

// The blacklist: its entries, the exchange files and adding an entry when absent.

struct BlackEntry {
    QString idcardno, name, setTime, reserve;
    QString reason;  ///< why the number is listed, may be empty
    QString endDate; ///< "yyyy-MM-dd" after which the entry no longer alarms, empty for none
};

/// The blacklist "select * from  blackIdcardinfo order by Idcardno", counted at once and
/// fetched a page at a time as its rows are asked for.
class BlacklistPages {
public:
    /// False with the engine's text.
    bool Load(DbConnection& db, QString* error);
    int size() const { return m_pages.size(); }
    bool empty() const { return size() == 0; }
    /// Entry `i`; one that cannot be fetched reads as empty and error() tells why.
    const BlackEntry& at(int i) const { return m_pages.at(i); }
    /// The position of the ID number (letter case ignored), -1 when it is not listed or the
    /// lookup failed (with the engine's text in `error`).
    int PositionOf(const QString& id, QString* error) const;
    const QString& error() const { return m_pages.error(); }
    int fetches() const { return m_pages.fetches(); }

private:
    DbConnection* m_db = nullptr;
    PageCache<BlackEntry> m_pages;
};

/// The blacklist window's check of an ID number (trimmed) before it goes on the blacklist: the
/// warning the window shows ("身份证号不应为空请输入！", "身份证号有效位数应为18位，请重新输入！"),
/// or empty when the number passes. A number passes with 18 characters, each a digit or one of
/// X, x and v (what the window's ID box takes).
QString BlacklistIdProblem(const QString& id);
/// Whether an import takes the number: one the window would take, or an old number of 15 digits
/// (lists kept for years hold them). The imports skip the others.
bool BlacklistImportTakes(const QString& id);

/// The columns of an exchange file: the ID number and the name, then optionally "原因" and
/// "截止日期" (in either order).
struct ExchangeColumns {
    int reason = -1, endDate = -1; ///< their places, -1 when absent
    int count() const { return 2 + (reason >= 0) + (endDate >= 0); }
};

/// A data line of the text exchange format: with two columns split at the first "," (the name
/// may hold commas), with more at every ","; each field trimmed.
struct ExchangeLine {
    bool ok = false; ///< false when the line has no ","
    QString id, name, reason, endDate;
};
ExchangeLine SplitExchangeLine(const QString& line, const ExchangeColumns& columns = {});

/// The outcome of an import.
struct ImportCount {
    bool structureOk = false;
    bool unreadable = false; ///< a spreadsheet file that could not be read
    bool neitherEncoding = false; ///< a text file neither in GBK nor in UTF-8
    int total = 0;
    int imported = 0;
    int skipped = 0;      ///< entries whose ID number fails BlacklistIdProblem, not added
    int badCheck = 0;     ///< entries added whose number's check character or birth date is wrong
    int badEndDate = 0;   ///< entries added without their end date, which was no date
    QString lastId;       ///< the last ID number added
    QString error;        ///< a database or file error that ended the import
    bool stopped = false; ///< the progress stopped it
};

/// Adds one entry (its end date stored or empty): 1 added, 0 listed already, -1 failed with the
/// error given back.
using BlacklistAdder = std::function<int(const ExchangeLine& entry, QString* error)>;
/// Told every 1000 entries how many were read; false stops the import (what was added stays
/// unless the caller rolls it back).
using ImportProgress = std::function<bool(int done)>;

/// Reads a text exchange file (GBK, or UTF-8 with or without a byte-order mark: `neitherEncoding`
/// when it is neither; header "身份证号,姓名", optionally followed by ",原因" and
/// ",截止日期") line by line and hands every data line to `add`. A file with a line longer than any exchange line is refused (structureOk
/// false) before anything is handed on.
ImportCount ImportBlacklistText(const QString& path, const BlacklistAdder& add, const ImportProgress& progress = {});
/// Reads a spreadsheet exchange file (.xlsx or .xls, first sheet, header cells "身份证号" and
/// "姓名", optionally "原因" and "截止日期" after them) and hands rows 2 to the last used row to `add`. A file that cannot be read is
/// `unreadable`; one past the reader's bounds is refused like a wrong structure; neither hands
/// anything on.
ImportCount ImportBlacklistSheet(const QString& path, const BlacklistAdder& add, const ImportProgress& progress = {});

/// Entry `row` of a list.
using BlackEntryAt = std::function<BlackEntry(int row)>;
/// Writes the chosen entries to a text or .xlsx exchange file, with the columns "原因" and
/// "截止日期" when `withReasons`; the number written, or -1 with the reason (none when
/// `progress` stopped it), `path` left as it was.
int ExportBlacklist(const BlackEntryAt& entry, const RowSpans& rows, ExportFormat format, const QString& path,
                    QString* why, const ExportProgress& progress = {}, bool withReasons = false,
                    const PersonMask& mask = {});
/// Whether any entry of the blacklist has a reason or an end date; false with the engine's text
/// in `error` when that cannot be told.
bool BlacklistHasReasons(DbConnection& db, QString* error);

/// The blacklist window's search: the entries whose ID number, name and remark begin with the
/// texts given (an empty text matches all), each as "idcardno, name, reserve" in the database's
/// order; empty with the engine's text in `error` when the query failed.
QStringList SearchBlacklist(DbConnection& db, const QString& id, const QString& name, const QString& remark,
                            QString* error);
