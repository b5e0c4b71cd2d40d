#include "PagedGrid.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

/// The rows in sight: row r of the window is row top + r of the result.
class PagedGrid::Window : public QAbstractTableModel {
public:
    explicit Window(PagedGrid* grid) : QAbstractTableModel(grid), m_grid(grid) {}

    int rows = 0;

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : rows; }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() || !m_grid->m_source ? 0 : m_grid->m_source->columnCount();
    }
    QVariant data(const QModelIndex& index, int role) const override {
        const QAbstractItemModel* source = m_grid->m_source;
        if (!source || !index.isValid()) return {};
        return source->data(source->index(m_grid->m_top + index.row(), index.column()), role);
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        const QAbstractItemModel* source = m_grid->m_source;
        if (!source) return QAbstractTableModel::headerData(section, orientation, role);
        return source->headerData(orientation == Qt::Vertical ? m_grid->m_top + section : section, orientation, role);
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        const QAbstractItemModel* source = m_grid->m_source;
        if (!source || !index.isValid()) return Qt::NoItemFlags;
        return source->flags(source->index(m_grid->m_top + index.row(), index.column()));
    }

    /// `count` rows in sight, all of them showing other rows of the result than before.
    void show(int count) {
        if (count > rows) {
            beginInsertRows({}, rows, count - 1);
            rows = count;
            endInsertRows();
        } else if (count < rows) {
            beginRemoveRows({}, count, rows - 1);
            rows = count;
            endRemoveRows();
        }
        if (rows == 0) return;
        emit dataChanged(index(0, 0), index(rows - 1, std::max(0, columnCount() - 1)));
        emit headerDataChanged(Qt::Vertical, 0, rows - 1);
    }
    void beginReset() { beginResetModel(); }
    void endReset(int count) {
        rows = count;
        endResetModel();
    }
    void horizontalTitlesChanged(int first, int last) { emit headerDataChanged(Qt::Horizontal, first, last); }

private:
    PagedGrid* m_grid;
};

PagedGrid::PagedGrid(QWidget* parent) : QTableView(parent), m_window(new Window(this)) {
    setModel(m_window);
    setSelectionBehavior(SelectRows);
    setSelectionMode(ExtendedSelection);
    setVerticalScrollMode(ScrollPerItem);
    setAutoScroll(false);         // the grid scrolls itself; the view's own scrolling knows the window only
    setTabKeyNavigation(false);   // Tab leaves the grid
    // Rows of one height, which the scrolling counts on; the row indicator shows, it chooses nothing
    // (the table view would choose the window's rows through it).
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setSectionsClickable(false);
    m_scrollTimer.setInterval(50);
    connect(&m_scrollTimer, &QTimer::timeout, this, [this] {
        // Past an edge the rows come faster the farther the pointer is.
        const int height = viewport()->height();
        if (m_dragY < 0)
            setTop(m_top - 1 - (-m_dragY) / rowHeight());
        else if (m_dragY >= height)
            setTop(m_top + 1 + (m_dragY - height) / rowHeight());
        dragTo();
    });
}

PagedGrid::~PagedGrid() = default;

void PagedGrid::setResultModel(QAbstractItemModel* model) {
    if (m_source) disconnect(m_source, nullptr, this, nullptr);
    m_window->beginReset();
    m_source = model;
    if (model) {
        // Rows or columns that come or go make another result, as a reset does.
        for (auto about : {&QAbstractItemModel::rowsAboutToBeInserted, &QAbstractItemModel::rowsAboutToBeRemoved,
                           &QAbstractItemModel::columnsAboutToBeInserted, &QAbstractItemModel::columnsAboutToBeRemoved})
            connect(model, about, this, [this] { m_window->beginReset(); });
        for (auto done : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved,
                          &QAbstractItemModel::columnsInserted, &QAbstractItemModel::columnsRemoved})
            connect(model, done, this, &PagedGrid::sourceReset);
        connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] { m_window->beginReset(); });
        connect(model, &QAbstractItemModel::layoutChanged, this, &PagedGrid::sourceReset);
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { m_window->beginReset(); });
        connect(model, &QAbstractItemModel::modelReset, this, &PagedGrid::sourceReset);
        connect(model, &QAbstractItemModel::dataChanged, this, [this] { m_window->show(m_window->rows); });
        connect(model, &QAbstractItemModel::headerDataChanged, this,
                [this](Qt::Orientation orientation, int first, int last) {
                    if (orientation == Qt::Horizontal) m_window->horizontalTitlesChanged(first, last);
                });
        connect(model, &QObject::destroyed, this, [this] {
            m_window->beginReset();
            m_source = nullptr;
            sourceReset();
        });
    }
    sourceReset();
}

void PagedGrid::sourceReset() {
    m_top = 0;
    m_chosen = RowSpans();
    m_base = RowSpans();
    m_anchor = -1;
    m_adding = true;
    m_dragging = false;
    m_pressed = -1;
    m_scrollTimer.stop();
    {
        // The view's own current row follows the reset; the grid's is set below.
        const QScopedValueRollback<bool> inner(m_inner, true);
        m_window->endReset(windowRowsAt(0));
    }
    const bool had = m_current >= 0;
    m_current = -1;
    fitRowNumbers();
    syncScrollBar();
    syncSelection();
    if (had) emit currentRowChanged(-1);
}

int PagedGrid::resultRows() const {
    return m_source ? m_source->rowCount() : 0;
}

int PagedGrid::rowHeight() const {
    return std::max(1, verticalHeader()->defaultSectionSize());
}

int PagedGrid::rowsInSight() const {
    return std::max(1, viewport()->height() / rowHeight());
}

int PagedGrid::windowRowsAt(int top) const {
    const int partly = (std::max(0, viewport()->height()) + rowHeight() - 1) / rowHeight(); // the last one in part
    return std::clamp(resultRows() - top, 0, std::max(1, partly));
}

int PagedGrid::rowAtY(int y) const {
    const int r = rowAt(y);
    return r < 0 ? -1 : m_top + r;
}

void PagedGrid::setTop(int top) {
    top = std::clamp(top, 0, std::max(0, resultRows() - rowsInSight()));
    m_top = top;
    {
        // A row that leaves the window takes the view's current index along.
        const QScopedValueRollback<bool> inner(m_inner, true);
        m_window->show(windowRowsAt(top));
    }
    headerAtTop();
    syncScrollBar();
    syncSelection();
    viewport()->update();
}

void PagedGrid::fitRowNumbers() {
    // The view measures its row numbers on the rows in sight, which the window renumbers as it
    // scrolls: the header is made as wide as the result's last number, so that none is cut. A
    // header of fixed width (a row indicator without numbers) stays as it is.
    QHeaderView* header = verticalHeader();
    if (header->isHidden() || !m_source || header->maximumWidth() < QWIDGETSIZE_MAX) return;
    const QString last = m_source->headerData(std::max(0, resultRows() - 1), Qt::Vertical).toString();
    const int width = header->fontMetrics().horizontalAdvance(last) + 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin) + 4;
    if (header->minimumWidth() == width) return;
    header->setMinimumWidth(width);
    updateGeometries();
}

void PagedGrid::headerAtTop() {
    if (verticalHeader()->offset() == 0) return;
    verticalHeader()->setOffset(0);
    viewport()->update();
}

void PagedGrid::syncScrollBar() {
    QScrollBar* bar = verticalScrollBar();
    const QScopedValueRollback<bool> inner(m_inner, true);
    const int sight = rowsInSight();
    bar->setRange(0, std::max(0, resultRows() - sight));
    bar->setPageStep(sight);
    bar->setSingleStep(1);
    bar->setValue(m_top);
}

void PagedGrid::syncSelection() {
    QItemSelectionModel* selection = selectionModel();
    if (!selection) return;
    const int rows = m_window->rows;
    const int columns = m_window->columnCount();
    QItemSelection painted;
    if (rows > 0 && columns > 0) {
        const auto& spans = m_chosen.spans();
        auto it = std::lower_bound(spans.begin(), spans.end(), m_top,
                                   [](const std::pair<int, int>& s, int row) { return s.second < row; });
        for (; it != spans.end() && it->first < m_top + rows; ++it)
            painted.select(m_window->index(std::max(it->first, m_top) - m_top, 0),
                           m_window->index(std::min(it->second, m_top + rows - 1) - m_top, columns - 1));
    }
    const QScopedValueRollback<bool> inner(m_inner, true);
    selection->select(painted, QItemSelectionModel::ClearAndSelect);
    const bool inSight = m_current >= m_top && m_current < m_top + rows;
    selection->setCurrentIndex(inSight ? m_window->index(m_current - m_top, 0) : QModelIndex(),
                               QItemSelectionModel::NoUpdate);
}

void PagedGrid::setCurrent(int row) {
    const bool changed = row != m_current;
    m_current = row;
    syncSelection();
    if (changed) emit currentRowChanged(row);
}

void PagedGrid::setCurrentRow(int row) {
    row = std::clamp(row, -1, resultRows() - 1);
    if (row >= 0) scrollToRow(row);
    m_anchor = row; // a Shift+click goes on from here
    m_base = m_chosen;
    m_adding = true;
    setCurrent(row);
}

void PagedGrid::chooseOnly(int row) {
    if (row < 0 || row >= resultRows()) return;
    startChoice(row, Qt::NoModifier);
    scrollToRow(row);
    setCurrent(row);
}

void PagedGrid::chooseRows(int first, int last) {
    RowSpans rows;
    rows.add(first, last);
    chooseRows(rows);
}

void PagedGrid::chooseRows(const RowSpans& rows) {
    for (const auto& span : rows.spans())
        m_chosen.add(std::max(0, span.first), std::min(span.second, resultRows() - 1));
    m_base = m_chosen;
    syncSelection();
}

void PagedGrid::clearChoice() {
    m_chosen = RowSpans();
    m_base = RowSpans();
    m_anchor = m_current;
    m_adding = true;
    syncSelection();
}

void PagedGrid::selectAll() {
    m_chosen = RowSpans::All(resultRows());
    m_base = m_chosen;
    syncSelection();
}

void PagedGrid::scrollToRow(int row) {
    if (row < m_top)
        setTop(row);
    else if (row >= m_top + rowsInSight())
        setTop(row - rowsInSight() + 1);
}

QRect PagedGrid::cellRect(int row, int column) const {
    if (row < m_top || row >= m_top + m_window->rows) return {};
    return visualRect(m_window->index(row - m_top, column));
}

void PagedGrid::doItemsLayout() {
    QTableView::doItemsLayout();
    headerAtTop();
}

void PagedGrid::updateGeometries() {
    // The view sets the scroll bar for the window's rows: the grid sets it back.
    const QScopedValueRollback<bool> inner(m_inner, true);
    QTableView::updateGeometries();
    headerAtTop();
    syncScrollBar();
}

void PagedGrid::scrollContentsBy(int dx, int dy) {
    if (dx != 0) QTableView::scrollContentsBy(dx, 0); // the window itself never moves in the view
    if (dy != 0 && !m_inner) setTop(verticalScrollBar()->value());
}

void PagedGrid::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (m_inner || !index.isValid() || index.model() != m_window) return;
    const int row = m_top + index.row();
    {
        // The view's own scrolling, for the columns.
        const QScopedValueRollback<bool> inner(m_inner, true);
        QTableView::scrollTo(index, hint);
    }
    syncScrollBar();
    scrollToRow(row);
}

void PagedGrid::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    setTop(m_top); // the window follows the viewport's height
}

void PagedGrid::startChoice(int row, Qt::KeyboardModifiers modifiers) {
    if ((modifiers & Qt::ShiftModifier) && m_anchor >= 0) {
        extendChoice(row);
        return;
    }
    m_base = m_chosen;
    m_adding = (modifiers & Qt::ControlModifier) ? !m_chosen.contains(row) : true;
    if (!(modifiers & Qt::ControlModifier)) m_base = RowSpans();
    m_anchor = row;
    extendChoice(row);
}

void PagedGrid::extendChoice(int row) {
    if (m_anchor < 0) m_anchor = row;
    m_chosen = m_base;
    if (m_adding)
        m_chosen.add(std::min(m_anchor, row), std::max(m_anchor, row));
    else
        m_chosen.remove(std::min(m_anchor, row), std::max(m_anchor, row));
    syncSelection();
}

void PagedGrid::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    setFocus(Qt::MouseFocusReason);
    const int y = event->position().toPoint().y();
    m_pressed = rowAtY(y);
    if (m_pressed < 0) return;
    startChoice(m_pressed, event->modifiers());
    setCurrent(m_pressed);
    m_dragging = true;
    m_dragY = y;
}

void PagedGrid::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging || !(event->buttons() & Qt::LeftButton)) { // released where the grid did not see it
        m_dragging = false;
        m_scrollTimer.stop();
        return;
    }
    m_dragY = event->position().toPoint().y();
    // Past the top or bottom the timer scrolls on, at its own pace however the pointer moves.
    const bool outside = m_dragY < 0 || m_dragY >= viewport()->height();
    if (outside && !m_scrollTimer.isActive())
        m_scrollTimer.start();
    else if (!outside)
        m_scrollTimer.stop();
    dragTo();
}

void PagedGrid::dragTo() {
    if (!m_dragging || resultRows() == 0) {
        m_scrollTimer.stop();
        return;
    }
    const int height = viewport()->height();
    int row = rowAtY(std::clamp(m_dragY, 0, std::max(0, height - 1)));
    if (row < 0) row = m_dragY < 0 ? m_top : resultRows() - 1; // below the last row
    row = std::min(row, m_top + rowsInSight() - 1);
    extendChoice(row);
    setCurrent(row);
}

void PagedGrid::mouseReleaseEvent(QMouseEvent* event) {
    m_scrollTimer.stop();
    m_dragging = false;
    const int pressed = m_pressed;
    m_pressed = -1;
    if (event->button() == Qt::LeftButton && pressed >= 0 && rowAtY(event->position().toPoint().y()) == pressed)
        emit rowClicked(pressed);
}

void PagedGrid::mouseDoubleClickEvent(QMouseEvent*) {
    // The first click of the two chose the row; the second one changes nothing (a Ctrl+double-click
    // would otherwise take back what its first click did).
}

void PagedGrid::focusInEvent(QFocusEvent* event) {
    {
        // The view makes its first row current when it has none in sight.
        const QScopedValueRollback<bool> inner(m_inner, true);
        QTableView::focusInEvent(event);
    }
    // A row current already stays so, in sight or not; without one, the top row becomes current,
    // except on a click, which chooses its own.
    if (m_current < 0 && event->reason() != Qt::MouseFocusReason && m_window->rows > 0)
        setCurrent(m_top);
    else
        syncSelection();
}

void PagedGrid::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    if (event->matches(QKeySequence::Copy)) { // the current cell's text
        QTableView::keyPressEvent(event);
        return;
    }
    const int total = resultRows();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool none = m_current < 0;
    int to = 0;
    switch (event->key()) {
    case Qt::Key_Up:
        to = none ? 0 : m_current - 1;
        break;
    case Qt::Key_Down:
        to = none ? 0 : m_current + 1;
        break;
    case Qt::Key_PageUp:
        to = none ? 0 : m_current - rowsInSight();
        break;
    case Qt::Key_PageDown:
        to = none ? 0 : m_current + rowsInSight();
        break;
    case Qt::Key_Home:
        to = 0;
        break;
    case Qt::Key_End:
        to = total - 1;
        break;
    case Qt::Key_Left:
    case Qt::Key_Right:
        horizontalScrollBar()->triggerAction(event->key() == Qt::Key_Left ? QAbstractSlider::SliderSingleStepSub
                                                                           : QAbstractSlider::SliderSingleStepAdd);
        return;
    case Qt::Key_Space: // Ctrl+Space takes the current row off or adds it; Space adds it
        if (m_current >= 0 && ((modifiers & Qt::ControlModifier) || !m_chosen.contains(m_current)))
            startChoice(m_current, Qt::ControlModifier);
        return;
    default:
        event->ignore(); // Esc, Enter, Tab and the rest are the window's
        return;
    }
    if (total == 0) return;
    to = std::clamp(to, 0, total - 1);
    if (modifiers & Qt::ShiftModifier) {
        if (m_anchor < 0) startChoice(none ? to : m_current, Qt::NoModifier);
        extendChoice(to);
    } else if (!(modifiers & Qt::ControlModifier)) { // Ctrl moves the current row alone
        startChoice(to, Qt::NoModifier);
    }
    scrollToRow(to);
    setCurrent(to);
}
