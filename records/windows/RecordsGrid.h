#pragma once

#include "RowSpans.h"

#include <QString>

#include <functional>
#include <initializer_list>
#include <memory>

class BandedReport;
class QAbstractItemModel;
class QDialog;
class QLineEdit;
class QProgressDialog;
class QPushButton;
class QWidget;
class QTableView;
class PagedGrid;
class QCheckBox;

// What the read-log and blacklist windows' grids have in common.

/// A read-only grid of whole rows with several selectable and fixed row heights. Column c is
/// `chars[c]` characters wide where the grid has the room; where it has not, the columns share
/// the grid's width in the same proportions, none narrower than its title or than
/// `fitTexts[c]` (a text the column must show whole; null for the title alone), so that every
/// column can be seen without scrolling. The last column takes what is left.
void SetUpRecordsGrid(PagedGrid* grid, QAbstractItemModel* model, const int* chars, const char* const* fitTexts,
                      int columns);
/// "选择全部记录": the grid painted as if every row were selected (its own choice cleared), or
/// back to normal.
void PaintAllSelected(PagedGrid* grid, bool all);
/// After the chosen rows were deleted nothing is chosen: "选择全部记录" goes off and the grid is
/// painted as usual (an empty grid left in the selection's colour looked chosen).
void ChooseNone(QCheckBox* all, PagedGrid* grid);
/// " 提示：合计记录：N 笔，选定记录 M 笔".
QString CountText(int total, int selected);
/// An ID box: of the characters typed or pasted into it only the digits and `letters` are
/// taken; every other key (Tab, Delete, Backspace, Enter, Esc, arrows, Home, End, Ctrl+A,
/// Ctrl+C, ...) works as in any box.
void FilterIdBox(QLineEdit* box, const QString& letters);
/// One of a window's row of push buttons: where it is kept, its object name, its caption and
/// what it does (null: it closes the window).
struct WindowButton {
    QPushButton** button;
    const char* name;
    const char* text;
    std::function<void()> click;
};
/// Places the buttons 108 x 32 in a row from (x, y), `step` pixels apart.
void PlaceButtons(QDialog* window, std::initializer_list<WindowButton> buttons, int x, int y, int step);
/// No push button of the window is a default button, so Enter in a box presses none.
void NoDefaultButtons(QDialog* window);

/// The progress of a long command: a modal dialog with a cancel button, for `total` rows (0 when
/// the total is not known: the label then counts the rows done), shown only when `shown`.
class CommandProgress {
public:
    CommandProgress(QWidget* owner, const QString& label, int total, bool shown);
    ~CommandProgress();
    /// Shows `done` of the total; false once the operator cancelled or the program is closing.
    bool step(int done);

private:
    std::unique_ptr<QProgressDialog> m_dialog;
    QString m_label;
    bool m_cancelled = false;
};

/// The printed list of a records window in its preview (the whole page in view with `fitPage`),
/// its pages laid out under a cancellable progress when `showProgress`; the warning when there is
/// no printer. `fetchError` tells why a row could not be fetched: the list stops then, and the
/// reason is shown once the preview is closed. True when the preview was shown whole.
bool PrintList(QWidget* window, BandedReport& report, bool fitPage, bool showProgress,
               const std::function<QString()>& fetchError);
