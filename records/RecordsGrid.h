#pragma once

#include <QString>

class QAbstractItemModel;
class QEvent;
class QTableView;

// What the read-log and blacklist windows' grids have in common.

/// A read-only grid of whole rows with several selectable, fixed row heights and column widths
/// in characters; it never resizes to its contents.
void SetUpRecordsGrid(QTableView* grid, QAbstractItemModel* model, const int* chars, int columns);
/// "选择全部记录": the grid painted as if every row were selected, or back to normal.
void PaintAllSelected(QTableView* grid, bool all);
/// " 提示：合计记录：N 笔，选定记录 M 笔".
QString CountText(int total, int selected);
/// Whether a key event for an ID box is to be discarded: only digits, `letters`, Backspace and
/// Enter (and keys that type nothing, such as the arrows) pass.
bool DiscardIdKey(QEvent* event, const QString& letters);
