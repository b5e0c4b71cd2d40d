/*
 * Open reads the whole file as UTF-8 and, only when the file opens, builds a top-level window
 * whose text browser renders it as HTML with external links not opened. The window deletes itself
 * when closed.
 */
#include "HelpWindow.h"

#include "Artwork.h"

#include <QFile>
#include <QTextBrowser>
#include <QVBoxLayout>

THelpWindow* THelpWindow::Open(const QString& path, const QString& title) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return nullptr;
    return new THelpWindow(QString::fromUtf8(f.readAll()), title);
}

THelpWindow::THelpWindow(const QString& html, const QString& title) : QWidget(nullptr, Qt::Window) {
    setObjectName(QStringLiteral("HelpWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    setWindowIcon(ApplicationIcon());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_browser = new QTextBrowser(this);
    m_browser->setOpenExternalLinks(false);
    m_browser->setHtml(html);
    layout->addWidget(m_browser);
    resize(720, 560);
}
