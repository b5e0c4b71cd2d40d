#pragma once

#include <QWidget>

class QTextBrowser;

/// The program's help window: shows the shipped help page under the given title.
class THelpWindow : public QWidget {
    Q_OBJECT
public:
    /// A new help window showing the page at `path`, or nullptr when there is no such file.
    static THelpWindow* Open(const QString& path, const QString& title);
    QTextBrowser* browser() const { return m_browser; }

private:
    THelpWindow(const QString& html, const QString& title);
    QTextBrowser* m_browser;
};
