/*
 * Keeps the simulated devices' state as files in one folder: INI files for the reader, the last
 * card read and the scanner, plus an event log that only grows. Each load and save opens its file
 * afresh through QSettings, so a change written by another process shows up at the next call, and
 * keys missing from a file fall back to the struct defaults. stateDir resolves the folder and
 * creates it on every call. The default folder is worked out once per process. scannerHolder
 * combines the scanner state with the reader state and the card file.
 */
#include "SimState.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

#include "FixedPaths.h"
#include "SimCard.h"

#include <dlfcn.h>

namespace sim {

namespace {
QString moduleDir() {
    Dl_info info{};
    // dladdr on a function of this module gives the file of the library or program that contains
    // it, so the folder follows the module and not the process's working folder.
    if (dladdr(reinterpret_cast<void*>(&moduleDir), &info) && info.dli_fname)
        return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
    return QDir::currentPath();
}

QString statePath(const char* name) {
    return QDir(stateDir()).filePath(QLatin1String(name));
}
} // namespace

QString stateDir() {
    // A set but empty variable counts as unset.
    const QByteArray env = qgetenv("TESSARO_SIMDEVICE_DIR");
    QString dir = QFile::decodeName(env);
    if (env.isEmpty()) {
        // Beside the program's data: the program folder in a development build, the user's data
        // folder for a packaged program, whose folder is not the user's to write.
        // Decided and made once, as the program does: a package removed under a running program
        // must not move its devices' state, and the polling tick asks for this folder each time.
        static const QString data = [] {
            const QString folder = DataFolderFor(moduleDir());
            MakeDataFolder(folder);
            return folder;
        }();
        dir = data + QStringLiteral("simdevice-state");
    }
    // The folder is made on every call, so one removed between calls is back before the next read
    // or write.
    QDir().mkpath(dir);
    return dir;
}

ReaderState loadReader() {
    ReaderState s;
    QSettings ini(statePath("reader.ini"), QSettings::IniFormat);
    s.attached = ini.value("attached", s.attached).toBool();
    s.port = ini.value("port", s.port).toInt();
    s.card = ini.value("card").toString();
    // The default 0 equals seen.ini's default, so a card recorded with placement 0 counts as
    // already read by Vek_StartFindIDCard.
    s.placement = ini.value("placement", 0).toLongLong();
    s.sam = ini.value("sam", s.sam).toString();
    return s;
}

bool saveReader(const ReaderState& s) {
    QSettings ini(statePath("reader.ini"), QSettings::IniFormat);
    // Booleans are stored as 1 or 0, which toBool reads back as true or false.
    ini.setValue("attached", s.attached ? 1 : 0);
    ini.setValue("port", s.port);
    ini.setValue("card", s.card);
    ini.setValue("placement", s.placement);
    ini.setValue("sam", s.sam);
    // sync writes the file now, so status() reports a failed write and the other process sees the
    // change at once.
    ini.sync();
    return ini.status() == QSettings::NoError;
}

ReaderSeen loadSeen() {
    ReaderSeen s;
    QSettings ini(statePath("seen.ini"), QSettings::IniFormat);
    s.placement = ini.value("placement", 0).toLongLong();
    s.baud = ini.value("baud", s.baud).toUInt();
    return s;
}

void saveSeen(const ReaderSeen& s) {
    QSettings ini(statePath("seen.ini"), QSettings::IniFormat);
    // No sync here: the values reach the file when the QSettings object is destroyed at the end of
    // the function, and no error is reported.
    ini.setValue("placement", s.placement);
    ini.setValue("baud", s.baud);
}

ScannerState loadScanner() {
    ScannerState s;
    QSettings ini(statePath("scanner.ini"), QSettings::IniFormat);
    s.finger = ini.value("finger", 0).toInt();
    s.holder = ini.value("holder").toString();
    s.other = ini.value("other", false).toBool();
    s.quality = ini.value("quality", s.quality).toInt();
    s.failInit = ini.value("failInit", false).toBool();
    s.failDesc = ini.value("failDesc", false).toBool();
    s.failEnd = ini.value("failEnd", false).toBool();
    s.beginResult = ini.value("beginResult", 1).toInt();
    return s;
}

bool saveScanner(const ScannerState& s) {
    QSettings ini(statePath("scanner.ini"), QSettings::IniFormat);
    ini.setValue("finger", s.finger);
    ini.setValue("holder", s.holder);
    ini.setValue("other", s.other ? 1 : 0);
    ini.setValue("quality", s.quality);
    ini.setValue("failInit", s.failInit ? 1 : 0);
    ini.setValue("failDesc", s.failDesc ? 1 : 0);
    ini.setValue("failEnd", s.failEnd ? 1 : 0);
    ini.setValue("beginResult", s.beginResult);
    ini.sync();
    return ini.status() == QSettings::NoError;
}

// Example: holder empty and a card lying on the reader gives that card's idNumber; with other set,
// holder "A" becomes "someone else than A". With no holder and no card, the result is empty.
QString scannerHolder(const ScannerState& s) {
    QString holder = s.holder;
    if (holder.isEmpty()) {
        const QString card = loadReader().card;
        if (!card.isEmpty()) holder = loadCard(card).idNumber;
    }
    return s.other ? QStringLiteral("someone else than ") + holder : holder;
}

void logEvent(const QString& line) {
    QFile f(statePath("events.log"));
    // If the log cannot be opened, the line is dropped without notice.
    if (f.open(QIODevice::Append | QIODevice::Text)) f.write((line + QLatin1Char('\n')).toUtf8());
}

QStringList events() {
    QFile f(statePath("events.log"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    // SkipEmptyParts drops the empty piece after the final newline.
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool writeFileAtomic(const QString& path, const QByteArray& data) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    // Card photos and fingerprint blocks are personal data: for the owner only.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // commit moves the temporary file into place only after every byte has been written; after a
    // short write commit is not called, and the target file keeps its old contents.
    return f.write(data) == data.size() && f.commit();
}

} // namespace sim
