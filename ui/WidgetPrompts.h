#pragma once

#include "Prompts.h"

/// The real prompts: application-modal Qt message boxes and dialogs.
class WidgetPrompts : public Prompts {
public:
    void message(Icon icon, const QString& title, const QString& text) override;
    bool confirm(const QString& title, const QString& text) override;
    QString openFile(const QString& caption, const QString& dir, const QString& filter,
                     QString* selectedFilter) override;
    QString saveFile(const QString& caption, const QString& dir, const QString& filter,
                     QString* selectedFilter) override;
    QString folder(const QString& caption, const QString& dir) override;
};

class QWidget;

/// Closes the open modal windows from the top down, each as its cancel would (a dialog is
/// rejected), down to and with `downTo`, which closes even when it is not the top one or not
/// modal; with none given, every modal window closes.
void CloseModalWindows(QWidget* downTo = nullptr);
