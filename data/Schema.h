#pragma once

#include <QString>

class DbConnection;

/// The database password.
extern const char* const kDatabaseKey;

/// database/AdosRrhsbmFk.db under the given program folder (which ends in a separator).
QString DatabasePath(const QString& programDir);

/// Creates the five tables with their keys and indexes, the nation rows of the code table and
/// the one syspara row with the defaults, the photo folder being `photoDir`. On a new, empty file.
bool CreateSchema(DbConnection& db, const QString& photoDir, QString* error);
