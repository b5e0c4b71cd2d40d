#pragma once

#include <QString>

class DbConnection;

/// The ID number of the i-th generated holder.
QString BenchHolderId(int i);
/// Fills an empty database: `holders` holders (with a 2 KB stand-in photo each), as many
/// blacklist entries, and `reads` reads spread evenly over the last 400 days.
bool FillBenchData(DbConnection& db, int reads, int holders);
