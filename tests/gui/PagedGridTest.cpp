#include "PagedGrid.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QFocusEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

/// Ten million rows that cost nothing: row r reads "r".
class Numbers : public QAbstractTableModel {
public:
    int rows = 10000000;
    int rowCount(const QModelIndex& = {}) const override { return rows; }
    int columnCount(const QModelIndex& = {}) const override { return 2; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid()) return {};
        return QString::number(index.row()) + (index.column() == 1 ? QStringLiteral("b") : QString());
    }
    void setRows(int n) {
        beginResetModel();
        rows = n;
        endResetModel();
    }
};

class PagedGridTest : public ::testing::Test {
protected:
    void SetUp() override {
        grid.setResultModel(&numbers);
        grid.verticalHeader()->setDefaultSectionSize(20);
        grid.resize(300, 230);
        grid.show();
        QApplication::processEvents();
    }
    /// The chosen rows as spans.
    std::vector<std::pair<int, int>> chosen() const { return grid.chosenRows().spans(); }
    /// The texts of the rows the view paints selected, from its own selection.
    std::vector<QString> paintedSelected() const {
        std::vector<QString> texts;
        for (int r = 0; r < grid.model()->rowCount(); ++r)
            if (grid.selectionModel()->isRowSelected(r, {})) texts.push_back(grid.model()->index(r, 0).data().toString());
        return texts;
    }
    void click(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        const QRect cell = grid.cellRect(row, 0);
        ASSERT_TRUE(cell.isValid()) << "row " << row << " is not in sight";
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, modifiers, cell.center());
    }
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(&grid, Qt::Key(key), modifiers); }

    Numbers numbers;
    PagedGrid grid;
};

} // namespace

TEST_F(PagedGridTest, TheViewHoldsTheRowsInSightOnlyAndScrollsOverTheWholeResult) {
    const int sight = grid.rowsInSight();
    ASSERT_GE(sight, 5);
    EXPECT_LE(grid.model()->rowCount(), sight + 1) << "ten million rows, a screenful in the view";
    EXPECT_LE(grid.verticalHeader()->count(), sight + 1);
    EXPECT_EQ(grid.verticalScrollBar()->maximum(), numbers.rows - sight);
    EXPECT_EQ(grid.model()->index(0, 1).data().toString(), QStringLiteral("0b"));

    grid.scrollToBottom();
    EXPECT_EQ(grid.topRow(), numbers.rows - sight);
    EXPECT_EQ(grid.model()->index(sight - 1, 0).data().toString(), QString::number(numbers.rows - 1));

    grid.verticalScrollBar()->setValue(5000000);
    EXPECT_EQ(grid.topRow(), 5000000);
    EXPECT_EQ(grid.model()->index(0, 0).data().toString(), QStringLiteral("5000000"));
    grid.doItemsLayout(); // the view lays its rows out again from the scroll bar, as after a reset
    EXPECT_EQ(grid.cellRect(5000000, 0).top(), 0) << "the top row at the top of the view";
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.cellRect(5000001, 0).center());
    EXPECT_EQ(grid.currentRow(), 5000001);

    // A wheel turn scrolls three rows, as any grid does.
    QWheelEvent wheel(QPointF(50, 50), grid.viewport()->mapToGlobal(QPointF(50, 50)), {}, QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(grid.viewport(), &wheel);
    EXPECT_EQ(grid.topRow(), 5000003);

    // Shorter and taller: the window follows the viewport, the top stays where it may.
    grid.resize(300, 400);
    QApplication::processEvents();
    EXPECT_GT(grid.rowsInSight(), sight);
    EXPECT_LE(grid.model()->rowCount(), grid.rowsInSight() + 1);
    EXPECT_EQ(grid.model()->index(0, 0).data().toString(), QStringLiteral("5000003"));

    // A result shorter than the view: all of it, no scrolling.
    numbers.setRows(3);
    EXPECT_EQ(grid.model()->rowCount(), 3);
    EXPECT_EQ(grid.verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(grid.topRow(), 0);
}

// Row numbers of the result (the audit window's) show whole at any row, not cut to the widths of
// the first rows in sight.
TEST_F(PagedGridTest, RowNumbersShowWholeWhereverTheGridScrolls) {
    numbers.setRows(12345);
    for (int top : {0, 9, 12345}) {
        grid.verticalScrollBar()->setValue(top);
        QApplication::processEvents();
        const QString last = grid.model()->headerData(grid.model()->rowCount() - 1, Qt::Vertical).toString();
        EXPECT_GE(grid.verticalHeader()->width(), grid.verticalHeader()->fontMetrics().horizontalAdvance(last) + 4)
            << last.toStdString();
    }
}

TEST_F(PagedGridTest, ClicksAndKeysChooseRowsOfTheResultAcrossScrolling) {
    QSignalSpy clicked(&grid, &PagedGrid::rowClicked);
    QSignalSpy current(&grid, &PagedGrid::currentRowChanged);
    const int sight = grid.rowsInSight();

    click(2);
    EXPECT_EQ(chosen(), (std::vector<std::pair<int, int>>{{2, 2}}));
    EXPECT_EQ(grid.currentRow(), 2);
    ASSERT_EQ(clicked.size(), 1);
    EXPECT_EQ(clicked[0][0].toInt(), 2);
    EXPECT_EQ(current.last()[0].toInt(), 2);
    click(4, Qt::ControlModifier);
    click(6, Qt::ShiftModifier);
    EXPECT_EQ(chosen(), (std::vector<std::pair<int, int>>{{2, 2}, {4, 6}}));
    click(5, Qt::ControlModifier);
    EXPECT_EQ(chosen(), (std::vector<std::pair<int, int>>{{2, 2}, {4, 4}, {6, 6}})) << "Ctrl takes a chosen row off";

    // The choice is the result's rows: scrolled away and back it is painted on the same rows.
    grid.verticalScrollBar()->setValue(4);
    EXPECT_EQ(paintedSelected(), (std::vector<QString>{QStringLiteral("4"), QStringLiteral("6")}));
    grid.verticalScrollBar()->setValue(1000);
    EXPECT_TRUE(paintedSelected().empty());
    EXPECT_EQ(grid.currentRow(), 5) << "the current row stays while out of sight";

    // Keys: a plain move chooses the row alone, Shift reaches out from it, far beyond the view.
    key(Qt::Key_Down);
    EXPECT_EQ(grid.currentRow(), 6);
    EXPECT_EQ(grid.topRow(), 6) << "the current row is brought into sight";
    EXPECT_EQ(chosen(), (std::vector<std::pair<int, int>>{{6, 6}}));
    key(Qt::Key_PageDown, Qt::ShiftModifier);
    key(Qt::Key_PageDown, Qt::ShiftModifier);
    EXPECT_EQ(chosen(), (std::vector<std::pair<int, int>>{{6, 6 + 2 * sight}}));
    key(Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(grid.chosenRows().count(), numbers.rows - 6);
    EXPECT_EQ(grid.topRow(), numbers.rows - sight);
    key(Qt::Key_Home);
    EXPECT_EQ(chosen(), (std::vector<std::pair<int, int>>{{0, 0}}));
    key(Qt::Key_Down, Qt::ControlModifier);
    key(Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(chosen(), (std::vector<std::pair<int, int>>{{0, 1}})) << "Ctrl moves, Ctrl+Space adds";
    key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(grid.chosenRows().count(), numbers.rows);
    EXPECT_EQ(paintedSelected().size(), size_t(grid.model()->rowCount()));

    // A new result starts over: nothing chosen, no current row.
    numbers.setRows(50);
    EXPECT_TRUE(grid.chosenRows().empty());
    EXPECT_EQ(grid.currentRow(), -1);
    EXPECT_EQ(current.last()[0].toInt(), -1);
    EXPECT_TRUE(paintedSelected().empty());
}

TEST_F(PagedGridTest, ADragPastTheLastRowInSightScrollsOnAndChoosesTheRowsItPasses) {
    const int height = grid.viewport()->height();
    QTest::mousePress(grid.viewport(), Qt::LeftButton, {}, grid.cellRect(1, 0).center());
    QMouseEvent below(QEvent::MouseMove, QPointF(20, height + 30), grid.viewport()->mapToGlobal(QPointF(20, height + 30)),
                      Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grid.viewport(), &below);
    QTest::qWait(400);
    const int reached = grid.currentRow();
    EXPECT_GT(grid.topRow(), 0) << "the grid scrolled on by itself";
    EXPECT_GE(reached, grid.rowsInSight());
    QTest::mouseRelease(grid.viewport(), Qt::LeftButton, {}, QPoint(20, height - 5));
    const int last = grid.currentRow();
    EXPECT_EQ(chosen(), (std::vector<std::pair<int, int>>{{1, last}}));
    QTest::qWait(150);
    EXPECT_EQ(grid.currentRow(), last) << "released: the scrolling stops";
}

TEST_F(PagedGridTest, TheCurrentRowStaysWhatTheOperatorMadeItWhateverTheViewDoesOnItsOwn) {
    QSignalSpy current(&grid, &PagedGrid::currentRowChanged);
    const int sight = grid.rowsInSight();
    ASSERT_NE(grid.viewport()->height() % 20, 0) << "the fixture needs a row in sight in part";
    const int partly = sight; // the row below the last whole one

    // The row in part clicked, then the end of the result: the window loses that row.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, QPoint(20, grid.viewport()->height() - 2));
    ASSERT_EQ(grid.currentRow(), partly);
    current.clear();
    grid.scrollToBottom();
    grid.verticalScrollBar()->setValue(numbers.rows / 2);
    EXPECT_EQ(grid.currentRow(), partly);
    EXPECT_TRUE(current.isEmpty());

    // The focus back from elsewhere (Tab, a closed box) with the current row out of sight.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason), in(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(&grid, &out);
    QApplication::sendEvent(&grid, &in);
    EXPECT_EQ(grid.currentRow(), partly);
    EXPECT_TRUE(current.isEmpty());

    // The row indicator chooses nothing behind the grid's back.
    const QRect indicator(0, grid.verticalHeader()->sectionViewportPosition(3), grid.verticalHeader()->width(), 20);
    QTest::mouseClick(grid.verticalHeader()->viewport(), Qt::LeftButton, {}, indicator.center());
    EXPECT_EQ(chosen(), (std::vector<std::pair<int, int>>{{partly, partly}}));
    EXPECT_EQ(grid.currentRow(), partly);
    EXPECT_TRUE(paintedSelected().empty());

    // A new result with no row current: the focus makes its top row current.
    numbers.setRows(40);
    QApplication::sendEvent(&grid, &out);
    QApplication::sendEvent(&grid, &in);
    EXPECT_EQ(grid.currentRow(), 0);
}
