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
    if (QCoreApplication* app = QCoreApplication::instance())
        return reinterpret_cast<Prompts*>(app->property(kProperty).value<quintptr>());
    return g_current;
}

} // namespace

Prompts& Prompts::current() {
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

PromptsBefore::PromptsBefore(std::function<void()> before)
    : m_before(std::move(before)), m_inner(Prompts::current()), m_replaced(Prompts::install(this)) {}

PromptsBefore::~PromptsBefore() {
    Prompts::install(m_replaced);
}

void PromptsBefore::message(Icon icon, const QString& title, const QString& text) {
    m_before();
    m_inner.message(icon, title, text);
}

bool PromptsBefore::confirm(const QString& title, const QString& text) {
    m_before();
    return m_inner.confirm(title, text);
}

QString PromptsBefore::openFile(const QString& caption, const QString& dir, const QString& filter,
                                QString* selectedFilter) {
    m_before();
    return m_inner.openFile(caption, dir, filter, selectedFilter);
}

QString PromptsBefore::saveFile(const QString& caption, const QString& dir, const QString& filter,
                                QString* selectedFilter) {
    m_before();
    return m_inner.saveFile(caption, dir, filter, selectedFilter);
}

QString PromptsBefore::folder(const QString& caption, const QString& dir) {
    m_before();
    return m_inner.folder(caption, dir);
}
