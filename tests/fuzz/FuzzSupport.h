#pragma once

// Shared by the fuzz targets: a quiet process (no prompt reaches stderr) and a scratch file the
// input is written to, for the units that read files.

#include "Prompts.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <unistd.h>

namespace fuzz {

class QuietPrompts : public Prompts {
public:
    void message(Icon, const QString&, const QString&) override {}
    bool confirm(const QString&, const QString&) override { return false; }
    QString openFile(const QString&, const QString&, const QString&, QString*) override { return {}; }
    QString saveFile(const QString&, const QString&, const QString&, QString*) override { return {}; }
    QString folder(const QString&, const QString&) override { return {}; }
};

inline void quiet() {
    static QuietPrompts prompts;
    static bool installed = (Prompts::install(&prompts), true);
    (void)installed;
}

/// A file of this process's own under the temporary folder, holding `bytes`.
inline QString scratch(const char* name, const QByteArray& bytes) {
    const QString path =
        QDir::tempPath() + QStringLiteral("/tessaro-fuzz-%1-%2").arg(::getpid()).arg(QString::fromLatin1(name));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
    return path;
}

inline QByteArray bytes(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

} // namespace fuzz
