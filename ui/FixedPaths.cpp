/*
 * Keeps the name after the last backslash (all of it without one) in the temp directory.
 */
#include "FixedPaths.h"

#include <QDir>

QString MapFixedPath(const QString& windowsPath) {
    const QString name = windowsPath.mid(windowsPath.lastIndexOf(QLatin1Char('\\')) + 1);
    return QDir(QDir::tempPath()).filePath(name);
}
