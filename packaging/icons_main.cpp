// tessaro-icons DIR SIZE...: writes the program's icon as DIR/<SIZE>x<SIZE>/apps/tessaro.png for
// the menu entry of the package (the icon theme's layout).
#include "Artwork.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: tessaro-icons DIR SIZE...\n");
        return 2;
    }
    for (const QString& text : args.mid(1)) {
        bool ok = false;
        const int size = text.toInt(&ok);
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(args[0]).arg(size);
        if (!ok || size < 8 || size > 1024 || !QDir().mkpath(dir) ||
            !ApplicationIconImage(size).save(dir + QStringLiteral("/tessaro.png"), "PNG")) {
            std::fprintf(stderr, "tessaro-icons: cannot write the %s-pixel icon\n", qPrintable(text));
            return 1;
        }
    }
    return 0;
}
