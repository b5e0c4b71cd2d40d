#include "FixedPaths.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The program and the device libraries run in one process; a fallback folder chosen by one of
// them is handed to the others through the environment.
const char* const kChosen = "TESSARO_PRIVATE_DIR";

// A folder only this user can reach: a real directory (not a link), ours, no access for others.
bool isPrivate(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

QString baseDir() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivate(runtime)) return QFile::decodeName(runtime);
    return QDir::tempPath();
}

} // namespace

QString PrivateTempDir() {
    const QString base = baseDir();
    const QByteArray dir = QFile::encodeName(QDir(base).filePath(QStringLiteral("tessaro-%1").arg(::geteuid())));
    if (isPrivate(dir) || (::mkdir(dir.constData(), 0700) == 0 && isPrivate(dir))) return QFile::decodeName(dir);

    // The name is taken by something that is not ours (a planted link, a foreign folder).
    const QByteArray chosen = qgetenv(kChosen);
    if (!chosen.isEmpty() && chosen.startsWith(dir + '-') && isPrivate(chosen)) return QFile::decodeName(chosen);
    QByteArray pattern = dir + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) return QString();
    qputenv(kChosen, pattern);
    return QFile::decodeName(pattern);
}

QString MapFixedPath(const QString& windowsPath) {
    const QString name = windowsPath.mid(windowsPath.lastIndexOf(QLatin1Char('\\')) + 1);
    const QString dir = PrivateTempDir();
    // Without a private folder the files go nowhere rather than somewhere others can reach.
    return dir.isEmpty() ? QString() : QDir(dir).filePath(name);
}

QString DataFolderFor(const QString& programDir) {
    const auto withSeparator = [](QString dir) {
        if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
        return dir;
    };
    const QByteArray chosen = qgetenv("TESSARO_DATA_DIR");
    if (!chosen.isEmpty()) return withSeparator(QDir(QFile::decodeName(chosen)).absolutePath());
    const QDir program(programDir);
    if (program.exists(QStringLiteral("database")) || !program.exists(QStringLiteral("installed")))
        return withSeparator(program.absolutePath());
    return withSeparator(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                         QStringLiteral("/tessaro"));
}

bool MakeDataFolder(const QString& dir) {
    if (QFileInfo(dir).isDir()) return true;
    return QDir().mkpath(dir) &&
           QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

bool MakeOwnerOnly(const QString& path) {
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void KeepNewFilesPrivate() {
    ::umask(077);
}

bool OpenPrivately(QSaveFile& f) {
    if (QFileInfo::exists(f.fileName())) MakeOwnerOnly(f.fileName());
    return f.open(QIODevice::WriteOnly);
}

void MakePersonalDataPrivate(const QString& dir) {
    for (const char* folder : {"Photo", "photo", "finger", "output", "database"})
        if (QFileInfo(dir + QLatin1String(folder)).isDir())
            QFile::setPermissions(dir + QLatin1String(folder),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (QFileInfo::exists(dir + QStringLiteral("Config.ini"))) MakeOwnerOnly(dir + QStringLiteral("Config.ini"));
}
