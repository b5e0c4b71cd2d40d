#pragma once

#include <QString>

class DbConnection;

// Each database file has a random key of its own, kept outside the data folder in a key file of
// the installation, and the engine takes it as it is: no connection derives a key. Files made
// before kept the fixed key of earlier versions (kDatabaseKey); they still open, and the upgrade
// at the next start gives them (and their backup copies) an installation key, unless the site
// keeps the fixed key ([Database] FixedKey=1 in Config.ini). Data without its key is lost.

/// The id of the database file at `path`: its first 16 bytes (the salt the engine keeps in the
/// clear) in hex; empty when the file has none yet.
QString DatabaseId(const QString& path);

/// Where the key of database `id` is kept: the file TESSARO_KEY_FILE names when it is set, else
/// $XDG_CONFIG_HOME/tessaro/keys/<id>.key (XDG_CONFIG_HOME by default ~/.config).
QString KeyFilePath(const QString& id);

/// Whether the data folder of the database at `path` keeps the fixed key ([Database] FixedKey=1).
bool FixedKeyKept(const QString& path);

/// The installation key of the database at `path` as the engine takes it (x'key salt'), or empty
/// when its key file is missing or holds no key.
QString InstallationKey(const QString& path);
/// The fixed key of earlier versions for the file at `path`: derived once per process and file
/// and handed on raw, so that only the first connection pays the derivation.
QString FixedKey(const QString& path);
/// The key that opens the database at `path`: its installation key, else the fixed key.
QString DatabaseKey(const QString& path);

/// Opens the file at `path` for inspection (DbConnection::openToInspect) with the key that opens
/// it: its installation key (or the new one of a rekey cut short, which then takes its place),
/// else the fixed key. `key` gets the key, `fixed` whether it was the fixed one. False with the
/// connection's error (SQLITE_NOTADB when no key opens it).
bool OpenWithItsKey(DbConnection& db, const QString& path, QString* key, bool* fixed);

/// A key for a database about to be made: random, with the salt the file will get, kept in its
/// key file before it is returned (a key file named by TESSARO_KEY_FILE that holds a key already
/// gives its key). Empty with `error` when no key file can be written.
QString NewDatabaseKey(QString* error);

/// Gives the open database `db` of the file `path` an installation key: a new one when `fresh`,
/// else the one its key file holds already (made when there is none). The key file is written
/// before the engine rekeys, beside the old one until the rekey is done. The rekey is done only
/// when a connection of its own reads the file with the new key (of `compatibility`) and no old
/// key opens it; otherwise it is false with `error`, the key file is as it was and `db` is closed
/// (it could go on writing with the new key into a file that has the old one).
bool RekeyDatabase(DbConnection& db, const QString& path, bool fresh, QString* error, int compatibility = 0);

/// The installation key of `path` written as a recovery code: 64 hex digits in groups of four.
QString RecoveryCode(const QString& path, QString* error);
/// Writes the key file of the database at `path` again from its recovery code, once the code is
/// proved to open the file. False with `error`.
bool RecoverDatabaseKey(const QString& path, const QString& code, QString* error);
