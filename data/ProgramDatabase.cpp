#include "ProgramDatabase.h"

#include <algorithm>

#include "DatabaseKey.h"
#include "Db.h"
#include "Schema.h"

#include <QDir>

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/// The format of the files that earlier versions of the program made (SQLCipher 3: 1024-byte
/// pages, PBKDF2-HMAC-SHA1 with 64,000 iterations, HMAC-SHA1).
constexpr int kOldFormat = 3;

bool existsOrLink(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

/// `base`, or the first of `base.2`, `base.3` ... that is free: a backup never replaces another.
QString freeName(const QString& base) {
    QString name = base;
    for (int n = 2; existsOrLink(name); ++n)
        name = base + QLatin1Char('.') + QString::number(n);
    return name;
}

/// Gives a file that was made anew in place of (or as a copy of) the database the owner and
/// permissions the database had: a copy of personal data stays as private as the original, and a
/// file made by root for the desk's user does not lock that user out.
void keepOwnerAndMode(const QString& path, const struct stat& was) {
    const QByteArray p = QFile::encodeName(path);
    if (::geteuid() == 0) (void)!::chown(p.constData(), was.st_uid, was.st_gid);
    ::chmod(p.constData(), was.st_mode & 07777);
}

/// Makes a rename in `folder` survive a power cut.
void syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

void removeWithJournals(const QString& path) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

/// Copies what is committed in the open database (its write-ahead log included) to `target`,
/// in the format `compatibility` names and with the same key, through the engine's backup. The
/// copy is made under a temporary name and takes `target` only once it is whole and synced.
bool backupTo(DbConnection& db, const QString& target, const QString& key, int compatibility, const struct stat& was,
              UpgradeWatch* watch, QString* why) {
    const QString part = target + QStringLiteral(".part");
    removeWithJournals(part);
    sqlite3* dest = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(part).constData(), &dest,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(dest, KeyPragma(key, compatibility).toUtf8().constData(), nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_backup* backup = sqlite3_backup_init(dest, "main", db.handle(), "main");
        if (!backup) {
            rc = sqlite3_errcode(dest);
        } else {
            // A thousand pages (4 MB) at a time, so that a watcher sees the copy grow and can stop it.
            do {
                rc = sqlite3_backup_step(backup, 1000);
                const int total = sqlite3_backup_pagecount(backup);
                if (watch && total > 0) {
                    watch->percent = int(qint64(total - sqlite3_backup_remaining(backup)) * 100 / total);
                    watch->copied = std::max(watch->copied.load(), watch->percent.load());
                }
                if (rc == SQLITE_OK && watch && watch->cancel) rc = SQLITE_INTERRUPT;
            } while (rc == SQLITE_OK);
            if (rc == SQLITE_DONE) rc = SQLITE_OK;
            const int finish = sqlite3_backup_finish(backup);
            if (rc == SQLITE_OK) rc = finish;
        }
    }
    const QString text = rc == SQLITE_INTERRUPT ? QStringLiteral("cancelled")
                                                : QString::fromUtf8(dest ? sqlite3_errmsg(dest) : sqlite3_errstr(rc));
    sqlite3_close(dest);
    if (rc == SQLITE_OK) keepOwnerAndMode(part, was);
    if (rc != SQLITE_OK || !QFile::rename(part, target)) {
        removeWithJournals(part);
        *why = QStringLiteral("cannot write the backup copy %1: %2")
                   .arg(target, rc != SQLITE_OK ? text : QStringLiteral("cannot rename %1").arg(part));
        return false;
    }
    syncFolder(QFileInfo(target).absolutePath());
    return true;
}

enum class Conversion { NotOldFormat, Converted, Failed };

/// Converts a file of SQLCipher 3 to the current format in place, after a backup copy in the old
/// format. The engine writes the converted database beside the file and renames it over the
/// file only when whole.
Conversion convertOldFormat(const QString& path, const QString& key, UpgradeReport* done, UpgradeWatch* watch,
                            QString* why) {
    struct stat was {};
    if (::stat(QFile::encodeName(path).constData(), &was) != 0) return Conversion::NotOldFormat;
    QString backup;
    {
        DbConnection old;
        if (!old.openToInspect(path, key, kOldFormat)) return Conversion::NotOldFormat;
        backup = freeName(path + QStringLiteral(".bak-sqlcipher3"));
        if (watch) watch->enter(UpgradeWatch::Copying);
        if (!backupTo(old, backup, key, kOldFormat, was, watch, why)) return Conversion::Failed;
    }
    if (watch) {
        watch->enter(UpgradeWatch::Converting);
        watch->percent = -1;
    }
    QByteArray status;
    QString text;
    sqlite3* raw = nullptr;
    // The engine attaches the converted copy with the flags of this connection, so they must allow
    // creating a file.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &raw,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) == SQLITE_OK &&
        sqlite3_exec(raw, KeyPragma(key).toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK) {
        sqlite3_stmt* migrate = nullptr;
        if (sqlite3_prepare_v2(raw, "PRAGMA cipher_migrate;", -1, &migrate, nullptr) == SQLITE_OK &&
            sqlite3_step(migrate) == SQLITE_ROW)
            status = reinterpret_cast<const char*>(sqlite3_column_text(migrate, 0));
        sqlite3_finalize(migrate);
    }
    if (raw) text = QString::fromUtf8(sqlite3_errmsg(raw));
    sqlite3_close(raw);
    keepOwnerAndMode(path, was);
    if (status == "0") {
        done->converted = true;
        done->backups << backup;
        return Conversion::Converted;
    }
    // The backup is kept only when the file was changed after all; a file still in the old format
    // gets a fresh backup at the next try, so failing tries do not fill the disk with copies.
    DbConnection still;
    if (still.openToInspect(path, key, kOldFormat)) {
        still.close();
        removeWithJournals(backup);
    } else {
        done->backups << backup;
    }
    *why = QStringLiteral("conversion from the SQLCipher 3 format failed (%1)")
               .arg(status.isEmpty() ? text : QStringLiteral("status %1").arg(QString::fromLatin1(status)));
    return Conversion::Failed;
}

/// The schema version of an open file: its user_version, where a file numbered 0 (as files
/// were made before versions were counted) is version 1 when it holds the five tables.
bool schemaVersionOf(DbConnection& db, int* version, QString* why) {
    DbQuery q(db);
    q.setSql(QStringLiteral("PRAGMA user_version"));
    if (!q.open() || q.rowCount() != 1) {
        *why = q.lastError();
        return false;
    }
    *version = q.value(0, 0).toInt();
    if (*version != 0) return true;
    q.setSql(QStringLiteral("select count(*) from sqlite_master where type = 'table' and lower(name) in "
                            "('idcardinfo', 'idcardwater', 'nation_mes', 'blackidcardinfo', 'syspara')"));
    if (!q.open()) {
        *why = q.lastError();
        return false;
    }
    if (q.value(0, 0).toInt() != 5) {
        *why = QStringLiteral("the database does not hold the program's tables");
        return false;
    }
    *version = 1;
    return true;
}

/// Brings an open file from `version` to the last step's, after a backup copy; all steps and the
/// new number in one transaction.
bool upgradeSchema(DbConnection& db, const QString& path, const QString& key, int version, const SchemaSteps& steps,
                   UpgradeReport* done, UpgradeWatch* watch, QString* why) {
    struct stat was {};
    if (::stat(QFile::encodeName(path).constData(), &was) != 0) {
        *why = QStringLiteral("cannot read the attributes of %1").arg(path);
        return false;
    }
    const QString backup = freeName(path + QStringLiteral(".bak-%1").arg(version));
    if (watch) watch->enter(UpgradeWatch::Copying);
    if (!backupTo(db, backup, key, 0, was, watch, why)) return false;
    bool ok = false;
    if (watch) {
        watch->enter(UpgradeWatch::Upgrading);
        watch->percent = -1;
        // The engine asks now and then whether to go on: a cancel interrupts the statement running.
        sqlite3_progress_handler(
            db.handle(), 10000, [](void* w) { return static_cast<UpgradeWatch*>(w)->cancel ? 1 : 0; }, watch);
    }
    {
        DbConnection::Transaction t(db);
        ok = t.ok();
        for (const SchemaStep& step : steps)
            if (ok && step.version > version) ok = db.execScript(QString::fromUtf8(step.sql));
        ok = ok && db.execScript(QStringLiteral("PRAGMA user_version = %1;").arg(SchemaVersion(steps))) && t.commit();
        if (!ok) *why = db.lastErrorCode() == SQLITE_INTERRUPT ? QStringLiteral("cancelled") : db.lastError();
    }
    sqlite3_progress_handler(db.handle(), 0, nullptr, nullptr);
    if (!ok) {
        // Rolled back: the file is as it was and the copy of it is not needed.
        removeWithJournals(backup);
        return false;
    }
    done->backups << backup;
    done->toVersion = SchemaVersion(steps);
    return true;
}

/// Gives a file that had the fixed key an installation key, after a backup copy (when this open
/// made none), then every backup copy of it that the fixed key still opens, so that no copy stays
/// readable with the fixed key.
bool rekeyWithBackups(DbConnection& db, const QString& path, const QString& key, UpgradeReport* done,
                      UpgradeWatch* watch, QString* why) {
    if (done->backups.isEmpty()) {
        struct stat was {};
        if (::stat(QFile::encodeName(path).constData(), &was) != 0) {
            *why = QStringLiteral("cannot read the attributes of %1").arg(path);
            return false;
        }
        const QString backup = freeName(path + QStringLiteral(".bak-fixedkey"));
        if (watch) watch->enter(UpgradeWatch::Copying);
        if (!backupTo(db, backup, key, 0, was, watch, why)) return false;
        done->backups << backup;
    }
    if (!RekeyDatabase(db, path, false, why)) return false;
    for (const QString& copy : BackupCopies(path)) {
        DbConnection c;
        int format = 0;
        if (!c.openToInspect(copy, FixedKey(copy))) {
            format = kOldFormat;
            if (!c.openToInspect(copy, QString::fromLatin1(kDatabaseKey), format)) continue; // not a copy with the fixed key
        }
        if (!RekeyDatabase(c, copy, false, why, format)) return false;
    }
    done->rekeyed = true;
    return true;
}

} // namespace

QStringList BackupCopies(const QString& path) {
    const QFileInfo file(path);
    QStringList out;
    for (const QString& name : file.absoluteDir().entryList({file.fileName() + QStringLiteral(".bak-*")}, QDir::Files)) {
        if (name.endsWith(QLatin1String("-wal")) || name.endsWith(QLatin1String("-shm")) ||
            name.endsWith(QLatin1String("-journal")) || name.endsWith(QLatin1String(".part")))
            continue;
        out << file.absoluteDir().absoluteFilePath(name);
    }
    return out;
}

bool OpenProgramDatabase(DbConnection& db, const QString& path, SchemaUse use, QString* error, UpgradeReport* report,
                         const SchemaSteps& steps, UpgradeWatch* watch) {
    UpgradeReport done;
    auto refuse = [&](const QString& why) {
        db.close();
        if (watch) watch->cancelled = watch->cancel.load() && why.endsWith(QLatin1String("cancelled"));
        if (error) *error = why;
        if (report) *report = done;
        return false;
    };
    // Nothing is written to the file until its format, key and version have been checked.
    QString key;
    bool fixed = false;
    if (!OpenWithItsKey(db, path, &key, &fixed)) {
        if (use != SchemaUse::Upgrade || db.lastErrorCode() != SQLITE_NOTADB) return refuse(db.lastError());
        const QString notCurrent = db.lastError();
        QString why;
        Conversion converted = Conversion::NotOldFormat;
        // A file of SQLCipher 3 has the fixed key, or an installation key given to its backup copy.
        for (const QString& old : {InstallationKey(path), QString::fromLatin1(kDatabaseKey)})
            if (!old.isEmpty() && converted == Conversion::NotOldFormat)
                converted = convertOldFormat(path, old, &done, watch, &why);
        switch (converted) {
        case Conversion::NotOldFormat:
            return refuse(notCurrent);
        case Conversion::Failed:
            return refuse(QStringLiteral("database upgrade failed: %1").arg(why));
        case Conversion::Converted:
            break;
        }
        if (!OpenWithItsKey(db, path, &key, &fixed)) return refuse(db.lastError());
    }
    const int current = SchemaVersion(steps);
    int version = 0;
    QString why;
    if (!schemaVersionOf(db, &version, &why)) return refuse(why);
    done.fromVersion = done.toVersion = version;
    if (version > current)
        return refuse(QStringLiteral("the database's schema version %1 is newer than this program's (%2)")
                          .arg(version)
                          .arg(current));
    if (version < current) {
        if (use != SchemaUse::Upgrade)
            return refuse(QStringLiteral("the database's schema version %1 is older than this program's (%2) and "
                                         "was not upgraded")
                              .arg(version)
                              .arg(current));
        if (!upgradeSchema(db, path, key, version, steps, &done, watch, &why))
            return refuse(QStringLiteral("database upgrade failed: %1").arg(why));
    }
    if (fixed && use == SchemaUse::Upgrade && !FixedKeyKept(path) &&
        !rekeyWithBackups(db, path, key, &done, watch, &why))
        return refuse(QStringLiteral("database upgrade failed: %1").arg(why));
    if (!db.applySettings()) return refuse(db.lastError());
    if (report) *report = done;
    return true;
}
