#pragma once

// A sqlite3 VFS for power-cut tests: it wraps the default (unix) VFS of the very SQLCipher library
// the program links, and is registered as the default, so the program's own open path
// (DbConnection::open, CCardUse) goes through it unchanged.
//
// While armed it records, for every database and write-ahead-log file, the content last made
// durable by an xSync of that file and the writes and truncations made since (they reach the
// real file at once, as they would reach the OS's page cache). At the cut moment the machine
// "loses power": that operation and every later write, truncation, sync or delete of a recorded
// file fail and change nothing. Once every connection is closed, cut() writes what a power cut
// may leave on the disk: the last synced content, then each later write kept, dropped, or torn
// (a prefix of whole 512-byte sectors), each truncation kept or dropped, in their order.
// The -shm file is not recorded: the first connection after a cut rebuilds it from the log.

#include <QString>

#include <cstdint>
#include <random>

namespace powercut {

/// What happened to the unsynced writes at a cut.
struct CutStats {
    int files = 0;
    int unsynced = 0; ///< writes and truncations not covered by a sync
    int kept = 0;
    int dropped = 0;
    int torn = 0;
    bool written = true; ///< every file was written back
};

class Vfs {
public:
    /// Registers the shim as the default VFS (once per process).
    static void install();

    /// Starts recording: the cut comes at the `atOperation`-th write, truncation or sync of any
    /// recorded file, or at the `atDbOperation`-th one of a main database file (in WAL mode the
    /// database file is written only by checkpoints); 0 leaves a criterion out.
    static void arm(std::uint64_t atOperation, std::uint64_t atDbOperation);
    /// The power is off: the cut moment has passed.
    static bool isOff();
    /// The cut came at a write, truncation or sync of a main database file (a checkpoint's).
    static bool cutAtDatabaseFile();
    /// After every connection was closed: writes what the disk keeps of each recorded file and
    /// stops recording. Later opens pass straight through (the machine has restarted).
    static CutStats cut(std::mt19937& random);
    /// Operations counted since arm().
    static std::uint64_t operations();
    static std::uint64_t dbOperations();
};

} // namespace powercut
