/*
 * Routes every box and dialog to one Prompts object. install keeps the pointer in a static and,
 * when an application object exists, as a property on it, so every module sharing that application
 * finds the same one. current prefers the installed object, then this module's fallback; while
 * closing it always answers through stderr. PromptsKept installs itself on construction and puts
 * back what it replaced on destruction, so such objects must be destroyed in the reverse order of
 * their creation.
 */
#include "Prompts.h"

#include <QCoreApplication>
#include <QVariant>

#include <cstdio>

namespace {

class StderrPrompts : public Prompts {
public:
    void message(Icon, const QString& title, const QString& text) override {
        std::fprintf(stderr, "[%s] %s\n", title.toLocal8Bit().constData(), text.toLocal8Bit().constData());
    }
    bool confirm(const QString& title, const QString& text) override {
        message(Icon::Question, title, text);
        // Returning false is the cancelled answer, so nothing the program asks goes ahead
        // unattended.
        return false;
    }
    QString openFile(const QString&, const QString&, const QString&, QString*) override { return {}; }
    QString saveFile(const QString&, const QString&, const QString&, QString*) override { return {}; }
    QString folder(const QString&, const QString&) override { return {}; }
};

StderrPrompts g_stderr;
Prompts* g_fallback = &g_stderr;
Prompts* g_current = nullptr;
bool g_closing = false;
const char* const kProperty = "tessaro.prompts";

Prompts* installed() {
    // Without the property the variant converts to 0, which becomes nullptr and sends current() to
    // the fallback.
    if (QCoreApplication* app = QCoreApplication::instance())
        return reinterpret_cast<Prompts*>(app->property(kProperty).value<quintptr>());
    return g_current;
}

} // namespace

Prompts& Prompts::current() {
    // Checked first, so a box cannot appear during shutdown even when a fallback other than stderr
    // was set.
    if (g_closing) return g_stderr;
    Prompts* p = installed();
    return p ? *p : *g_fallback;
}

Prompts* Prompts::install(Prompts* p) {
    Prompts* old = installed();
    g_current = p;
    if (QCoreApplication* app = QCoreApplication::instance())
        app->setProperty(kProperty, QVariant::fromValue(reinterpret_cast<quintptr>(p)));
    return old;
}

void Prompts::setFallback(Prompts* p) {
    g_fallback = p ? p : &g_stderr;
}

void Prompts::setClosing(bool closing) {
    g_closing = closing;
}

bool Prompts::closing() {
    return g_closing;
}

// install(this) runs in the initialiser, so m_replaced holds the previous object before the body
// runs.
PromptsKept::PromptsKept() : m_replaced(Prompts::install(this)) {}

PromptsKept::~PromptsKept() {
    Prompts::install(m_replaced);
}

void PromptsKept::message(Icon, const QString& title, const QString& text) {
    // The log keeps what a box would have said.
    std::fprintf(stderr, "[%s] %s\n", title.toLocal8Bit().constData(), text.toLocal8Bit().constData());
    // Only the text is kept; the title goes to stderr alone.
    m_kept << text;
}

bool PromptsKept::confirm(const QString& title, const QString& text) {
    message(Icon::Question, title, text);
    return false;
}

QString PromptsKept::openFile(const QString&, const QString&, const QString&, QString*) {
    return {};
}

QString PromptsKept::saveFile(const QString&, const QString&, const QString&, QString*) {
    return {};
}

QString PromptsKept::folder(const QString&, const QString&) {
    return {};
}
