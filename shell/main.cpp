#include "Entry.h"
#include "Fonts.h"
#include "WidgetPrompts.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    InstallFontSubstitutes();
    WidgetPrompts prompts;
    Prompts::install(&prompts);
    return TessaroMain();
}
