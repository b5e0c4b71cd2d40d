/*
 * Builds the application object, font substitutes, Chinese translations and widget-based prompts
 * before handing control to TessaroMain, whose result is the exit code.
 */
#include "Entry.h"
#include "FixedPaths.h"
#include "Fonts.h"
#include "WidgetPrompts.h"

#include <QApplication>

int main(int argc, char** argv) {
    KeepNewFilesPrivate();
    QApplication app(argc, argv);
    InstallFontSubstitutes();
    if (!InstallChineseTranslations()) qWarning("Qt's Chinese translations are not installed");
    WidgetPrompts prompts;
    Prompts::install(&prompts);
    return TessaroMain();
}
