// The print library's one entry.

#include "CardPrintRecord.h"
#include "Fonts.h"
#include "PageFill.h"
#include "Prompts.h"
#include "WidgetPrompts.h"
#include "FixedPaths.h"
#include "rep_testpas.h"

#include <QApplication>
#include <QThread>
#include <QWidget>

#include <cstdio>

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

// `cause` is the operator's line under the box's own text, when the printer is what failed.
int fail(const QString& why, const QString& cause = {}) {
    // Each failure goes both to standard error and to a warning box, and callers return its -1 as
    // the entry's result.
    std::fprintf(stderr, "Lumeno: %s\n", why.toLocal8Bit().constData());
    Prompts::current().message(Prompts::Icon::Warning, u("操作警告"),
                               cause.isEmpty() ? u("报表输出出错") : u("报表输出出错\n") + cause);
    return -1;
}

int fail(const PrintOutcome& printed) {
    // A failed print puts its cause in the log line and also under the box's text.
    return fail(printed.cause, printed.cause);
}

} // namespace

// C linkage and default visibility export the function under its plain name. It returns 0 when the
// page was output, and -1 after a box has explained why.
extern "C" __attribute__((visibility("default"))) int PrintCardmes(uintptr_t AppHandle, CardPrintRecord CardInfo,
                                                                   unsigned char Mode) {
    // Boxes go through the host's prompts; a host without any gets real message boxes.
    WidgetPrompts widgetPrompts;
    Prompts::setFallback(&widgetPrompts);
    // Declared after widgetPrompts, so it is destroyed first, clearing the fallback on every
    // return or exception before the object it points to goes away.
    struct ResetFallback {
        ~ResetFallback() { Prompts::setFallback(nullptr); }
    } reset;
    try {
        // A zero handle gives the preview no owner.
        QWidget* owner = AppHandle ? QWidget::find(WId(AppHandle)) : nullptr;
        InstallFontSubstitutes();
        PageContent content;
        QString why;
        if (!FillPage(CardInfo, Mode, content, &why)) return fail(why);
        Trep_testfrm page;
        page.Fill(content);
        const QString jobName = u("Tessaro 证件信息 ") + content.name;
        switch (OutputOf(Mode)) {
        case PageOutput::Print:
            if (const PrintOutcome printed = page.PrintToDefaultPrinter(jobName); !printed.ok) return fail(printed);
            break;
        case PageOutput::Image: {
            QThread::msleep(1000);
            // An empty mapped path counts as a failure, just like a failed save or a failed
            // permission change.
            const QString path = MapFixedPath(QStringLiteral("c:\\testPage.bmp"));
            if (path.isEmpty() || !page.RenderImage().save(path, "BMP") || !MakeOwnerOnly(path))
                return fail(QStringLiteral("cannot write %1").arg(path));
            Prompts::current().message(Prompts::Icon::None, u("操作提示"), u("报表输出已做好准备"));
            break;
        }
        case PageOutput::Preview:
            if (const PrintOutcome printed = page.Preview(owner, jobName); !printed.ok) return fail(printed);
            break;
        }
        return 0;
    } catch (const std::exception& e) {
        return fail(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return fail(QStringLiteral("unexpected failure"));
    }
}
