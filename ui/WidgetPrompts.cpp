#include "WidgetPrompts.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>

namespace {

QMessageBox::Icon boxIcon(Prompts::Icon icon) {
    switch (icon) {
    case Prompts::Icon::None:
        return QMessageBox::NoIcon;
    case Prompts::Icon::Information:
        return QMessageBox::Information;
    case Prompts::Icon::Warning:
        return QMessageBox::Warning;
    case Prompts::Icon::Error:
        return QMessageBox::Critical;
    case Prompts::Icon::Question:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// The window a box belongs to. Right after a file dialog closes no window is active yet, so
// the open modal window, or else the program's main window, is taken: a box never goes without
// a parent.
QWidget* owner() {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (QWidget* active = QApplication::activeWindow()) return active;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QMainWindow")) return w;
    return nullptr;
}

// A box is at least as wide as its title needs in the title bar, beside the window manager's
// buttons, so that a short text ("报表输出出错") never leaves the title clipped.
void FitTitle(QMessageBox& box) {
    const int width = box.fontMetrics().horizontalAdvance(box.windowTitle()) * 3 / 2 + 150;
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

} // namespace

void WidgetPrompts::message(Icon icon, const QString& title, const QString& text) {
    QMessageBox box(boxIcon(icon), title, text, QMessageBox::Ok, owner());
    box.setWindowModality(Qt::ApplicationModal);
    FitTitle(box);
    box.exec();
}

bool WidgetPrompts::confirm(const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Ok | QMessageBox::Cancel, owner());
    box.setWindowModality(Qt::ApplicationModal);
    FitTitle(box);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

QString WidgetPrompts::openFile(const QString& caption, const QString& dir, const QString& filter,
                                QString* selectedFilter) {
    // A filter reads as its description alone ("文本文件（.txt）"); its patterns still apply.
    return QFileDialog::getOpenFileName(owner(), caption, dir, filter, selectedFilter,
                                        QFileDialog::HideNameFilterDetails);
}

QString WidgetPrompts::saveFile(const QString& caption, const QString& dir, const QString& filter,
                                QString* selectedFilter) {
    // The caller asks about overwriting itself, with its own words.
    return QFileDialog::getSaveFileName(owner(), caption, dir, filter, selectedFilter,
                                        QFileDialog::DontConfirmOverwrite | QFileDialog::HideNameFilterDetails);
}

QString WidgetPrompts::folder(const QString& caption, const QString& dir) {
    return QFileDialog::getExistingDirectory(owner(), caption, dir);
}

void CloseModalWindows(QWidget* downTo) {
    const auto cancel = [](QWidget* w) {
        if (auto* dialog = qobject_cast<QDialog*>(w))
            dialog->reject();
        else
            w->close();
    };
    for (int guard = 0; guard < 16; ++guard) {
        QWidget* top = QApplication::activeModalWidget();
        if (!top) break;
        cancel(top);
        if (top == downTo) break;
    }
    if (downTo && downTo->isVisible()) cancel(downTo);
}
