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
