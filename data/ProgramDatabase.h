#pragma once

#include "Schema.h"

#include <QString>
#include <QStringList>

#include <atomic>

class DbConnection;

/// How a connection of the program takes the database file.
enum class SchemaUse {
    /// The first connection (the data module's at start-up) and the database tool: a file in
    /// SQLCipher 3's format is converted to the current format, and a file of an older schema
    /// version is brought to the program's, each after a backup copy beside the file.
    Upgrade,
    /// Every later connection: only a file of the program's own schema version is taken.
    RequireCurrent,
};

/// What an upgrading open found and did.
struct UpgradeReport {
    bool converted = false; ///< the file was in SQLCipher 3's format and is in the current one now
    int fromVersion = 0;    ///< the schema version found (a file numbered 0 that holds the five tables is 1)
    int toVersion = 0;      ///< the schema version the file has now
    QStringList backups;    ///< the backup copies made
    /// The file had the fixed key of earlier versions and has an installation key now, and so do
    /// its backup copies.
    bool rekeyed = false;
};

/// Lets another thread follow a long conversion or upgrade (a backup copy and the steps over a
/// log of millions of reads take minutes) and stop it.
struct UpgradeWatch {
    enum Stage { Opening, Converting, Copying, Upgrading };
    std::atomic<int> stage{Opening};
    std::atomic<int> percent{-1};     ///< of the backup copy being made; -1 while not known
    std::atomic<int> copied{0};       ///< the furthest a copy got, in percent (100 once one was made)
    std::atomic<int> reached{1 << Opening}; ///< every stage entered, a bit each (1 << stage)
    /// Enters `s`: the stage a watcher sees now, and kept among those reached.
    void enter(Stage s) {
        stage = s;
        reached |= 1 << s;
    }
    std::atomic<bool> cancel{false};  ///< set by the watcher: the copy and the upgrade stop
    /// Whether the open failed because `cancel` stopped it (the file is then as it was).
    std::atomic<bool> cancelled{false};
};

/// Opens the program's database at `path` with the program's key for `use` and applies the
/// connection settings. False with the reason in `error` (English, with the engine's text where
/// it gave one) and the connection closed; the file is then as it was: a file newer than the
/// program, of another key or format, or without the program's tables is never written, and a
/// conversion or upgrade that fails part-way is undone and leaves no backup behind.
/// An upgrade runs every step after the file's version in one transaction. Backups are named
/// `<file>.bak-sqlcipher3` and `<file>.bak-<version>` (`.2`, `.3` ... added when taken) and
/// keep the file's owner and permissions. `watch`, when given, follows the work and may stop the
/// backup copy and the upgrade (not the conversion, which the engine does in one go); a stopped
/// upgrade is undone like a failed one.
bool OpenProgramDatabase(DbConnection& db, const QString& path, SchemaUse use, QString* error,
                         UpgradeReport* report = nullptr, const SchemaSteps& steps = ProgramSchemaSteps(),
                         UpgradeWatch* watch = nullptr);

/// The backup copies beside the database file `path` ("<file>.bak-…", without their journals).
QStringList BackupCopies(const QString& path);
