#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

class PgConnection;

// The central database of several desks: its tables, roles and upkeep, as the tool
// tessaro-central sets them up. Run as the database's owner.

/// The central schema version this program writes and reads.
constexpr int kCentralSchemaVersion = 4;

/// The group roles: every desk, and the desks that may change the blacklist.
extern const char* const kDeskRole;
extern const char* const kBlacklistRole;
/// The channel a blacklist change is announced on.
extern const char* const kBlacklistChannel;

/// Creates the tables, functions and group roles in the connected database (one transaction).
/// A database set up already is left as it is (`*already` true). False with the server's text.
/// `version` below this program's makes the database an older program made (for trying upgrades).
bool InitCentral(PgConnection& db, bool* already, QString* error, int version = kCentralSchemaVersion);

/// Brings a central database made by an older program to this program's version, in one
/// transaction, its data kept; `from` gets the version it had (this one: nothing to do). False
/// with the server's text (a newer version than this program's is refused).
bool UpgradeCentral(PgConnection& db, int* from, QString* error);

/// A desk's login role: letters, digits and "_", beginning with a letter, at most 63.
bool ValidDeskName(const QString& name);

/// Adds a desk: a login role `name` with `password`, a member of the desk role (and of the
/// blacklist role when `blacklistEditor`), and its row in the desks table. A desk there already
/// gets the new password and rights. False with the server's text.
bool AddDesk(PgConnection& db, const QString& name, const QString& password, bool blacklistEditor, QString* error);

/// The state of the central database in lines of text: the desks with their last contact and
/// reads, the blacklist's size and version, the months of reads kept.
bool CentralStatusLines(PgConnection& db, QStringList* lines, QString* error);

/// Drops the months of reads that ended `keepDays` days ago or earlier, whole partitions, and the
/// holders no read names any more. `dropped` gets the months dropped ("2026-01").
bool PurgeCentral(PgConnection& db, int keepDays, QStringList* dropped, QString* error);

/// The name of the partition of the month that `day` lies in ("reads_2026_12").
QString ReadPartitionName(const QDate& day);

/// Makes in `dir` a small certificate authority (ca.key, ca.crt) and the central server's key and
/// certificate signed by it (server.key, server.crt) for the names or addresses `hosts` desks use,
/// with the openssl tool; the keys readable by their owner only. False with the reason.
bool MakeCentralCertificates(const QString& dir, const QStringList& hosts, QString* error);
