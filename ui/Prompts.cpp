#include "Prompts.h"

#include <cstdio>

namespace {

class StderrPrompts : public Prompts {
public:
    void message(Icon, const QString& title, const QString& text) override {
        std::fprintf(stderr, "[%s] %s\n", title.toLocal8Bit().constData(), text.toLocal8Bit().constData());
    }
    bool confirm(const QString& title, const QString& text) override {
        message(Icon::Question, title, text);
        // With nobody to answer, every confirmation counts as declined, and the file and folder
        // choices come back empty as if cancelled.
        return false;
    }
    QString openFile(const QString&, const QString&, const QString&, QString*) override { return {}; }
    QString saveFile(const QString&, const QString&, const QString&, QString*) override { return {}; }
    QString folder(const QString&, const QString&) override { return {}; }
};

StderrPrompts g_fallback;
Prompts* g_current = nullptr;

} // namespace

// Installing nullptr brings back the stderr fallback.
Prompts& Prompts::current() { return g_current ? *g_current : g_fallback; }

Prompts* Prompts::install(Prompts* p) {
    Prompts* old = g_current;
    // Only the pointer is kept; the caller owns the object and must keep it alive while it is
    // installed.
    g_current = p;
    return old;
}
