#pragma once

#include <QString>

#include <string>
#include <vector>

class DbConnection;

/// The fixed key of the files of earlier versions (see DatabaseKey.h).
extern const char* const kDatabaseKey;

/// database/AdosRrhsbmFk.db under the given data folder (which ends in a separator).
QString DatabasePath(const QString& dataDir);

/// One additive change of the schema: new tables, new columns with defaults, new indexes. Its
/// statements run inside the upgrade's one transaction, so they must not commit on their own.
struct SchemaStep {
    int version;     ///< the schema version a file has once this step ran
    const char* sql; ///< the statements, separated by semicolons
};
using SchemaSteps = std::vector<SchemaStep>;

/// The program's steps after version 1 (the five tables as the database tool first made them),
/// in order: the step to version n stands at index n - 2.
const SchemaSteps& ProgramSchemaSteps();
/// The version a file has after every step: 1 + the number of steps.
int SchemaVersion(const SchemaSteps& steps = ProgramSchemaSteps());

/// Statements that make the per-day summaries (reads by day and hour, each day's holders, each
/// day's alerts) again from the reads: for a file whose reads were written with the triggers off.
QString RebuildReadSummariesSql();

/// The statements of version 1: the five tables with their keys and indexes.
QString BaseSchemaSql();

/// Creates the five tables with their keys and indexes, runs every step, numbers the file with
/// the program's schema version and adds the nation rows of the code table and the one syspara
/// row with the defaults, the photo folder being `photoDir`. On a new, empty file.
bool CreateSchema(DbConnection& db, const QString& photoDir, QString* error);

/// An audit entry's fields as its chain value takes them, written for the row `row` (an SQL
/// expression; the chain value is tessaro_sha256(the previous entry's value || these)).
std::string AuditFieldsOf(const char* row);

