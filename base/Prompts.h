#pragma once

#include <QString>
#include <QStringList>

#include <functional>

/// Every message box and every file, save and folder dialog of the program goes through the
/// installed Prompts object, so that tests can answer them from a script instead of a person.
class Prompts {
public:
    enum class Icon { None, Information, Warning, Error, Question };

    virtual ~Prompts() = default;

    /// A box with one OK button; returns when it is closed.
    virtual void message(Icon icon, const QString& title, const QString& text) = 0;
    /// A box with OK and Cancel; true only when OK was pressed (closing the box is Cancel).
    virtual bool confirm(const QString& title, const QString& text) = 0;
    /// Open-file dialog; empty text when cancelled. `selectedFilter` receives the chosen filter.
    virtual QString openFile(const QString& caption, const QString& dir, const QString& filter,
                             QString* selectedFilter = nullptr) = 0;
    /// Save dialog; empty text when cancelled. `selectedFilter` carries in the initial filter and out the chosen one.
    virtual QString saveFile(const QString& caption, const QString& dir, const QString& filter,
                             QString* selectedFilter = nullptr) = 0;
    /// Folder-browse dialog; empty text when cancelled.
    virtual QString folder(const QString& caption, const QString& dir) = 0;

    /// The installed implementation. It is kept on the application object, so a library loaded
    /// into the program (the print library) shows its boxes through the program's prompts.
    /// Without one, the fallback set for this module answers (messages go to stderr and every
    /// question is cancelled unless another fallback was set).
    static Prompts& current();
    /// Installs `p` (not owned) and returns the one it replaces; nullptr restores the fallback.
    static Prompts* install(Prompts* p);
    /// The prompts used by this module when none is installed (not owned).
    static void setFallback(Prompts* p);
    /// While the program is being shut down from outside, no new box or dialog appears: messages
    /// go to stderr and every question is answered as cancelled.
    static void setClosing(bool closing);
    static bool closing();
};

/// Shows nothing while it is installed: every message is kept (its text, a line each) and every
/// question answered as cancelled. The desk prints automatically under it, so that a failed print
/// is told beside the desk instead of in a box that would hold the next read.
class PromptsKept : public Prompts {
public:
    PromptsKept();
    ~PromptsKept() override;
    PromptsKept(const PromptsKept&) = delete;
    PromptsKept& operator=(const PromptsKept&) = delete;
    void message(Icon icon, const QString& title, const QString& text) override;
    bool confirm(const QString& title, const QString& text) override;
    QString openFile(const QString& caption, const QString& dir, const QString& filter,
                     QString* selectedFilter) override;
    QString saveFile(const QString& caption, const QString& dir, const QString& filter,
                     QString* selectedFilter) override;
    QString folder(const QString& caption, const QString& dir) override;
    /// The messages' texts in their order.
    const QStringList& kept() const { return m_kept; }

private:
    QStringList m_kept;
    Prompts* m_replaced;
};
