/*
 * Sets up the records windows' grids, paints their "select all" state, writes the count line and
 * filters the keys typed into ID boxes. The functions share no state: each works only on the
 * widget or event it is handed.
 */
#include "RecordsGrid.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTableView>

void SetUpRecordsGrid(QTableView* grid, QAbstractItemModel* model, const int* chars, int columns) {
    grid->setModel(model);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid->verticalHeader()->setDefaultSectionSize(20);
    grid->verticalHeader()->setFixedWidth(12);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    const int charWidth = grid->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    // `chars` must hold at least `columns` entries. Each width is characters times the width of
    // '0', plus 8 pixels: 18 characters at 7 px give 134 px.
    for (int c = 0; c < columns; ++c)
        grid->setColumnWidth(c, chars[c] * charWidth + 8);
}

void PaintAllSelected(QTableView* grid, bool all) {
    // The real selection is cleared so that only the palette shows the rows as chosen. Colours
    // come from the application's palette for the grid, so passing false restores the normal look.
    grid->clearSelection();
    QPalette palette = grid->palette();
    const QPalette standard = QApplication::palette(grid);
    palette.setColor(QPalette::Base, standard.color(all ? QPalette::Highlight : QPalette::Base));
    palette.setColor(QPalette::Text, standard.color(all ? QPalette::Base : QPalette::Text));
    grid->setPalette(palette);
}

QString CountText(int total, int selected) {
    return QString::fromUtf8(" 提示：合计记录：") + QString::number(total) + QString::fromUtf8(" 笔，选定记录 ") +
           QString::number(selected) + QString::fromUtf8(" 笔");
}

bool DiscardIdKey(QEvent* event, const QString& letters) {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    if (key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) return false;
    if (text.isEmpty()) return false; // arrows and the like type nothing
    // True means discard. isDigit also accepts digits of other scripts, so only ASCII digits pass.
    // Any text longer than one character, such as a composed input, is discarded.
    return !(text.size() == 1 && ((text[0].isDigit() && text[0].unicode() < 128) || letters.contains(text[0])));
}
