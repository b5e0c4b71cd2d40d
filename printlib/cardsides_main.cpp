// Build step: draws the two card-side pictures of the page design as 24-bit BMP files.
#include "CardSides.h"
#include "Fonts.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    InstallFontSubstitutes();
    if (argc != 2) {
        std::fprintf(stderr, "usage: lumeno-cardsides OUTDIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    out.mkpath(QStringLiteral("."));
    const bool ok = DrawCardFront().save(out.filePath(QStringLiteral("card_front.bmp")), "BMP") &&
                    DrawCardBack().save(out.filePath(QStringLiteral("card_back.bmp")), "BMP");
    return ok ? 0 : 1;
}
