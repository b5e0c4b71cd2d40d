#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <vector>

struct lxw_workbook;
struct StatsView;

// Writing the exchange files of the records windows.

/// Values of data row `i`.
using SheetRow = std::function<QStringList(int i)>;
/// Told now and then, and once more before the file takes its place, how many rows are done;
/// false stops the writer, which then leaves `path` as it was and gives no reason.
using SheetProgress = std::function<bool(int done)>;

/// What the operator reads when an export cannot be written, in Chinese with the system's text.
QString CannotWriteText(const QString& path, const QString& reason);

// Both writers write a new file beside `path` and put it in the place of `path` only once it is
// whole: when they fail, a file that was there is left as it was, and nothing else is left.

/// How a text file's fields stand: as they are (the read log's and blacklist's formats, whose
/// fields hold no commas), or quoted as RFC 4180 has it when they hold a comma, a quote or a line
/// break, so that every line has the same columns.
enum class TextFields { AsTheyAre, Quoted };

/// Writes a header line and `count` data lines as a text file in GBK, fields joined by ",",
/// lines ended by CR LF. False with the reason.
bool WriteGbkText(const QString& path, const QStringList& header, int count, const SheetRow& row, QString* why,
                  const SheetProgress& progress = {}, TextFields fields = TextFields::AsTheyAre);

/// Writes an .xlsx workbook: the header in row 1 (bold, centred), data from row 2, every cell
/// as text, column 1 in the text format "@", the given column widths. False with the reason.
bool WriteXlsx(const QString& path, const QStringList& header, const QVector<double>& widths, int count,
               const SheetRow& row, QString* why, const SheetProgress& progress = {});

/// Writes the workbook that `fill` makes; `fill` returns false to stop, which leaves `path` as it
/// was and gives no reason. `constantMemory`: each row goes out as it is written (then the
/// charts of the book carry no copy of their data). Each of the first `sheets` sheets is checked
/// to be whole before the file takes the place of `path`.
bool WriteWorkbook(const QString& path, bool constantMemory, int sheets, const std::function<bool(lxw_workbook*)>& fill,
                   QString* why);

/// Writes the statistics' views as an .xlsx workbook: a sheet a view with `heading` (what was
/// counted, over which days) above its table, and the view's chart as a chart of the workbook
/// drawn from the table's cells. False with the reason.
bool WriteStatsXlsx(const QString& path, const std::vector<StatsView>& views, const QString& heading, QString* why);
