#pragma once

#include "RowSpans.h"

#include <QTableView>
#include <QTimer>

class QAbstractItemModel;

/// A grid over a result of any size. The view itself holds only the rows in sight, a window onto
/// the result's model, and the chosen rows are kept as spans of the result: ten million rows
/// cost what a screenful does. The scroll bar runs over the whole result; a click, Ctrl+click,
/// Shift+click, a drag (scrolling on past the edges), the arrow and page keys, Home, End, Space
/// and Ctrl+A choose rows as in any grid. Rows are the result model's rows throughout.
class PagedGrid : public QTableView {
    Q_OBJECT
public:
    explicit PagedGrid(QWidget* parent = nullptr);
    ~PagedGrid() override;

    /// The result's model; its resets start the grid over at the top with nothing chosen.
    void setResultModel(QAbstractItemModel* model);
    QAbstractItemModel* resultModel() const { return m_source; }
    /// Rows of the result.
    int resultRows() const;
    /// The row at the top of the view.
    int topRow() const { return m_top; }
    /// Rows the view shows whole (at least one).
    int rowsInSight() const;
    /// The current row, -1 when there is none.
    int currentRow() const { return m_current; }
    /// Makes `row` current and brings it into sight; the chosen rows stay as they are.
    void setCurrentRow(int row);
    const RowSpans& chosenRows() const { return m_chosen; }
    /// `row` alone chosen and current, in sight: what a click on it does.
    void chooseOnly(int row);
    /// Adds rows first..last to the chosen ones.
    void chooseRows(int first, int last);
    /// Adds these rows to the chosen ones, all at once.
    void chooseRows(const RowSpans& rows);
    void clearChoice();
    /// Every row of the result chosen (Ctrl+A).
    void selectAll() override;
    /// Scrolls as little as brings `row` whole into sight.
    void scrollToRow(int row);
    /// Where the cell of a result row is in the viewport; empty while the row is out of sight.
    QRect cellRect(int row, int column) const;
    void doItemsLayout() override;

signals:
    void currentRowChanged(int row);
    /// A row pressed and released with the left button.
    void rowClicked(int row);

protected:
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    class Window;
    /// The result row under a y of the viewport, -1 below the last one.
    int rowAtY(int y) const;
    int rowHeight() const;
    /// Rows the window holds with `top` at the top: those in sight, the last one perhaps in part.
    int windowRowsAt(int top) const;
    /// The top row as asked, within what the result and the view allow; the window's rows, the
    /// scroll bar and the painted selection follow.
    void setTop(int top);
    void syncScrollBar();
    /// The row header's offset back at 0: the view sets it from the scroll bar, which counts the
    /// result's rows, not the window's.
    void headerAtTop();
    void fitRowNumbers();
    void syncSelection();
    void setCurrent(int row);
    /// Starts a choice at `row`: alone (plain), toggled (Ctrl) or from the anchor (Shift).
    void startChoice(int row, Qt::KeyboardModifiers modifiers);
    /// The choice from the anchor to `row`, on top of what was chosen before it began.
    void extendChoice(int row);
    /// The drag's choice reaching the row under the pointer (the edge row while it is past one).
    void dragTo();
    void sourceReset();

    QAbstractItemModel* m_source = nullptr;
    Window* m_window;
    int m_top = 0;
    int m_current = -1;
    RowSpans m_chosen;
    RowSpans m_base;     ///< what was chosen before the current choice began
    int m_anchor = -1;   ///< where the current choice began
    bool m_adding = true; ///< the current choice adds rows (false: a Ctrl choice that takes them off)
    bool m_dragging = false;
    int m_pressed = -1;
    int m_dragY = 0;
    bool m_inner = false; ///< the grid itself moves the scroll bar or the view's selection
    QTimer m_scrollTimer;
};
