/*
 * Registers a SQLite VFS named "powercut" as the default, passing every call to the previous
 * default VFS while recording what the disk would lose in a power cut. Main databases, WAL files
 * and main journals opened while armed are tracked under the current arm() generation. Each
 * successful write or truncation is kept as pending, and each successful sync folds the pending
 * list into the file's synced image. powered() counts these operations and turns the power off at
 * the armed count; after that they, and deletes of tracked files, fail with I/O errors. cut()
 * rebuilds each file from its synced image plus a random fate for each pending write, and disarms.
 * The order is install, arm, run and close the connections, then cut.
 */
#include "PowerCutVfs.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace powercut {
namespace {

/// A write (or a truncation) that no sync of its file has covered yet.
struct Pending {
    // Distinguishes a truncation (offset is the new size, data empty) from a write of data at
    // offset.
    bool truncate = false;
    sqlite3_int64 offset = 0; ///< the new size of a truncation
    std::string data;
};

/// What is known of one recorded file: the content its last sync made durable, and what came after.
struct Recorded {
    // synced is the content assumed durable; pending holds later changes in the order they
    // succeeded.
    std::string synced;
    std::vector<Pending> pending;
};

// The single shared state; every member is read and written only with mutex held.
struct State {
    std::mutex mutex;
    sqlite3_vfs* real = nullptr;
    // Only while armed are new opens tracked; cut() clears it.
    bool armed = false;
    bool off = false;
    // Whether the operation that cut the power was on a main database file.
    bool offAtDb = false;
    // Bumped by each arm(), so files opened under an earlier arm stop being recorded.
    unsigned generation = 0;
    // The cut thresholds (0 turns each off) and the running counts of powered operations on all
    // tracked files and on database files alone.
    std::uint64_t atOperation = 0, atDbOperation = 0, operations = 0, dbOperations = 0;
    // Keyed by the path SQLite passed to xOpen.
    std::map<std::string, Recorded> files;
};

State g;

/// The shim's file: the real (unix) file follows it in the same allocation.
struct File {
    // base comes first so the sqlite3_file* SQLite hands back can be cast to File*.
    sqlite3_file base;
    sqlite3_file* real = nullptr;
    std::string path;        ///< set for database, log and journal files
    bool db = false;         ///< a main database file
    unsigned generation = 0; ///< the arm() this file is recorded under (0: not recorded)
};

sqlite3_file* realOf(sqlite3_file* f) {
    return reinterpret_cast<File*>(f)->real;
}

// A missing file reads as an empty string.
std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Applies only the first `length` bytes of a write, growing the content with zeros. E.g. size
// 4096, a 1024-byte write at 4096 with length 512 gives size 4608 with 512 new bytes copied.
void apply(std::string& content, const Pending& p, size_t length) {
    if (p.truncate) {
        content.resize(size_t(p.offset), '\0');
        return;
    }
    const size_t end = size_t(p.offset) + length;
    if (content.size() < end) content.resize(end, '\0');
    std::memcpy(&content[size_t(p.offset)], p.data.data(), length);
}

/// The recorded state of a file, or null when it is not recorded now. Caller holds the mutex.
Recorded* recorded(File* f) {
    // Also null after cut(), since armed is then false.
    if (!g.armed || f->generation == 0 || f->generation != g.generation) return nullptr;
    auto it = g.files.find(f->path);
    return it == g.files.end() ? nullptr : &it->second;
}

/// Counts a write, truncation or sync of a recorded file; false once the power is off (this
/// operation included when it is the cut moment). Caller holds the mutex.
bool powered(File* f) {
    // Once off, counting stops and every later operation is refused.
    if (g.off) return false;
    ++g.operations;
    if (f->db) ++g.dbOperations;
    // E.g. arm(0, 7): the seventh database-file operation trips the cut and is itself not
    // performed.
    if ((g.atOperation && g.operations >= g.atOperation) ||
        (g.atDbOperation && f->db && g.dbOperations >= g.atDbOperation)) {
        g.off = true;
        g.offAtDb = f->db;
        return false;
    }
    return true;
}

// ---- io methods: everything passes to the real file; writes, truncations and syncs are recorded ----

int xClose(sqlite3_file* file) {
    File* f = reinterpret_cast<File*>(file);
    // The real file is closed only if its open installed methods; the File was made with placement
    // new, so it is destroyed by hand.
    const int rc = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
    f->~File();
    return rc;
}

int xRead(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
    return realOf(f)->pMethods->xRead(realOf(f), buffer, amount, offset);
}

int xWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    File* f = reinterpret_cast<File*>(file);
    std::lock_guard<std::mutex> lock(g.mutex);
    Recorded* r = recorded(f);
    // A refused write never reaches the real file, so the disk stays as it was.
    if (r && !powered(f)) return SQLITE_IOERR_WRITE;
    const int rc = f->real->pMethods->xWrite(f->real, buffer, amount, offset);
    // Only successful writes to tracked files are recorded; others pass straight through.
    if (r && rc == SQLITE_OK)
        r->pending.push_back({false, offset, std::string(static_cast<const char*>(buffer), size_t(amount))});
    return rc;
}

int xTruncate(sqlite3_file* file, sqlite3_int64 size) {
    File* f = reinterpret_cast<File*>(file);
    std::lock_guard<std::mutex> lock(g.mutex);
    Recorded* r = recorded(f);
    if (r && !powered(f)) return SQLITE_IOERR_TRUNCATE;
    const int rc = f->real->pMethods->xTruncate(f->real, size);
    if (r && rc == SQLITE_OK) r->pending.push_back({true, size, {}});
    return rc;
}

int xSync(sqlite3_file* file, int flags) {
    File* f = reinterpret_cast<File*>(file);
    std::lock_guard<std::mutex> lock(g.mutex);
    Recorded* r = recorded(f);
    if (r && !powered(f)) return SQLITE_IOERR_FSYNC;
    const int rc = f->real->pMethods->xSync(f->real, flags);
    if (r && rc == SQLITE_OK) {
        // Pending changes are folded in their order, so the synced image matches the real file
        // after the sync; other files' pending lists are untouched.
        for (const Pending& p : r->pending)
            apply(r->synced, p, p.data.size());
        r->pending.clear();
    }
    return rc;
}

int xFileSize(sqlite3_file* f, sqlite3_int64* size) {
    return realOf(f)->pMethods->xFileSize(realOf(f), size);
}
int xLock(sqlite3_file* f, int level) {
    return realOf(f)->pMethods->xLock(realOf(f), level);
}
int xUnlock(sqlite3_file* f, int level) {
    return realOf(f)->pMethods->xUnlock(realOf(f), level);
}
int xCheckReservedLock(sqlite3_file* f, int* out) {
    return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out);
}
int xFileControl(sqlite3_file* f, int op, void* arg) {
    return realOf(f)->pMethods->xFileControl(realOf(f), op, arg);
}
int xSectorSize(sqlite3_file* f) {
    return realOf(f)->pMethods->xSectorSize(realOf(f));
}
int xDeviceCharacteristics(sqlite3_file* f) {
    return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f));
}
int xShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    return realOf(f)->pMethods->xShmMap(realOf(f), page, size, extend, out);
}
int xShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return realOf(f)->pMethods->xShmLock(realOf(f), offset, n, flags);
}
void xShmBarrier(sqlite3_file* f) {
    realOf(f)->pMethods->xShmBarrier(realOf(f));
}
int xShmUnmap(sqlite3_file* f, int deleteFlag) {
    return realOf(f)->pMethods->xShmUnmap(realOf(f), deleteFlag);
}
int xFetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
    // Real files below version 3 have no memory mapping; reporting no page makes SQLite fall back
    // to xRead.
    if (realOf(f)->pMethods->iVersion < 3) {
        *out = nullptr;
        return SQLITE_OK;
    }
    return realOf(f)->pMethods->xFetch(realOf(f), offset, amount, out);
}
int xUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) {
    if (realOf(f)->pMethods->iVersion < 3) return SQLITE_OK;
    return realOf(f)->pMethods->xUnfetch(realOf(f), offset, p);
}

// Declares version 3 so the shared-memory and fetch methods are used.
const sqlite3_io_methods kMethods = {3,
                                     xClose,
                                     xRead,
                                     xWrite,
                                     xTruncate,
                                     xSync,
                                     xFileSize,
                                     xLock,
                                     xUnlock,
                                     xCheckReservedLock,
                                     xFileControl,
                                     xSectorSize,
                                     xDeviceCharacteristics,
                                     xShmMap,
                                     xShmLock,
                                     xShmBarrier,
                                     xShmUnmap,
                                     xFetch,
                                     xUnfetch};

// ---- the VFS: opens wrap the real file; deletes of recorded files are refused once the power is off ----

// SQLite hands out 8-byte aligned memory; the real file starts at the next multiple of 8.
constexpr int kFileBytes = int((sizeof(File) + 7) / 8 * 8);

int vOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    // SQLite's memory for the file holds the File first and the real file after it, as sized by
    // szOsFile.
    File* f = new (file) File();
    f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kFileBytes);
    const int rc = g.real->xOpen(g.real, name, f->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        f->~File();
        // A null pMethods tells SQLite there is nothing to close after a failed open.
        file->pMethods = nullptr;
        return rc;
    }
    f->base.pMethods = &kMethods;
    // Temporary files and shared memory are never recorded.
    if (name && (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL))) {
        f->path = name;
        f->db = (flags & SQLITE_OPEN_MAIN_DB) != 0;
        std::lock_guard<std::mutex> lock(g.mutex);
        // A path already recorded keeps its image, so reopening a file does not make its unsynced
        // writes durable.
        if (g.armed) {
            f->generation = g.generation;
            // What is on the disk when recording starts (or when the file is created) is durable.
            if (!g.files.count(f->path)) g.files[f->path].synced = readWhole(f->path);
        }
    }
    return SQLITE_OK;
}

int vDelete(sqlite3_vfs*, const char* name, int syncDir) {
    std::lock_guard<std::mutex> lock(g.mutex);
    // Once the power is off, deleting a tracked file is refused, so a log or journal survives the
    // cut; a successful delete drops the record, so cut() does not recreate the file.
    const bool isRecorded = g.armed && name && g.files.count(name);
    if (isRecorded && g.off) return SQLITE_IOERR_DELETE;
    const int rc = g.real->xDelete(g.real, name, syncDir);
    if (isRecorded && rc == SQLITE_OK) g.files.erase(name);
    return rc;
}

int vAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    return g.real->xAccess(g.real, name, flags, out);
}
int vFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return g.real->xFullPathname(g.real, name, n, out);
}
void* vDlOpen(sqlite3_vfs*, const char* name) {
    return g.real->xDlOpen(g.real, name);
}
void vDlError(sqlite3_vfs*, int n, char* out) {
    g.real->xDlError(g.real, n, out);
}
void (*vDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return g.real->xDlSym(g.real, handle, symbol);
}
void vDlClose(sqlite3_vfs*, void* handle) {
    g.real->xDlClose(g.real, handle);
}
int vRandomness(sqlite3_vfs*, int n, char* out) {
    return g.real->xRandomness(g.real, n, out);
}
int vSleep(sqlite3_vfs*, int microseconds) {
    return g.real->xSleep(g.real, microseconds);
}
int vCurrentTime(sqlite3_vfs*, double* out) {
    return g.real->xCurrentTime(g.real, out);
}
int vGetLastError(sqlite3_vfs*, int n, char* out) {
    // The real VFS may leave this method null.
    return g.real->xGetLastError ? g.real->xGetLastError(g.real, n, out) : 0;
}
int vCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
    return g.real->xCurrentTimeInt64(g.real, out);
}
int vSetSystemCall(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr p) {
    return g.real->xSetSystemCall(g.real, name, p);
}
sqlite3_syscall_ptr vGetSystemCall(sqlite3_vfs*, const char* name) {
    return g.real->xGetSystemCall(g.real, name);
}
const char* vNextSystemCall(sqlite3_vfs*, const char* name) {
    return g.real->xNextSystemCall(g.real, name);
}

// Static storage, since SQLite keeps the pointer after registration.
sqlite3_vfs g_shim;

} // namespace

// Runs once per process; the version is capped at 3 because the shim fills no later members, and
// szOsFile adds the shim's part to the real file's size.
void Vfs::install() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_initialize();
        g.real = sqlite3_vfs_find(nullptr);
        g_shim = sqlite3_vfs{};
        g_shim.iVersion = g.real->iVersion < 3 ? g.real->iVersion : 3;
        g_shim.szOsFile = kFileBytes + g.real->szOsFile;
        g_shim.mxPathname = g.real->mxPathname;
        g_shim.zName = "powercut";
        g_shim.xOpen = vOpen;
        g_shim.xDelete = vDelete;
        g_shim.xAccess = vAccess;
        g_shim.xFullPathname = vFullPathname;
        g_shim.xDlOpen = vDlOpen;
        g_shim.xDlError = vDlError;
        g_shim.xDlSym = vDlSym;
        g_shim.xDlClose = vDlClose;
        g_shim.xRandomness = vRandomness;
        g_shim.xSleep = vSleep;
        g_shim.xCurrentTime = vCurrentTime;
        g_shim.xGetLastError = vGetLastError;
        if (g_shim.iVersion >= 2) g_shim.xCurrentTimeInt64 = vCurrentTimeInt64;
        if (g_shim.iVersion >= 3) {
            g_shim.xSetSystemCall = vSetSystemCall;
            g_shim.xGetSystemCall = vGetSystemCall;
            g_shim.xNextSystemCall = vNextSystemCall;
        }
        sqlite3_vfs_register(&g_shim, 1);
    });
}

// Clearing files and bumping the generation means files opened before this call are no longer
// recorded, even if still open; a threshold of 0 never trips.
void Vfs::arm(std::uint64_t atOperation, std::uint64_t atDbOperation) {
    std::lock_guard<std::mutex> lock(g.mutex);
    g.armed = true;
    g.off = false;
    g.offAtDb = false;
    ++g.generation;
    g.atOperation = atOperation;
    g.atDbOperation = atDbOperation;
    g.operations = 0;
    g.dbOperations = 0;
    g.files.clear();
}

bool Vfs::isOff() {
    std::lock_guard<std::mutex> lock(g.mutex);
    return g.off;
}

bool Vfs::cutAtDatabaseFile() {
    std::lock_guard<std::mutex> lock(g.mutex);
    return g.off && g.offAtDb;
}

std::uint64_t Vfs::operations() {
    std::lock_guard<std::mutex> lock(g.mutex);
    return g.operations;
}

std::uint64_t Vfs::dbOperations() {
    std::lock_guard<std::mutex> lock(g.mutex);
    return g.dbOperations;
}

// For each file, starts from its synced image and gives every pending change a fate: dropped,
// kept, or torn. Truncations and writes under 1024 bytes are only dropped or kept. A torn write
// keeps whole 512-byte sectors: a 4096-byte write is 8 sectors, and random() % 8 = 3 keeps its
// first 1536 bytes (0 keeps none).
CutStats Vfs::cut(std::mt19937& random) {
    std::lock_guard<std::mutex> lock(g.mutex);
    CutStats stats;
    for (const auto& [path, r] : g.files) {
        ++stats.files;
        std::string content = r.synced;
        for (const Pending& p : r.pending) {
            ++stats.unsynced;
            const size_t sectors = p.data.size() / 512;
            const unsigned choice = p.truncate || sectors < 2 ? random() % 2 : random() % 3;
            if (choice == 0) {
                ++stats.dropped;
            } else if (choice == 1) {
                ++stats.kept;
                apply(content, p, p.data.size());
            } else {
                // Torn: the first whole sectors reached the disk, the rest did not.
                ++stats.torn;
                apply(content, p, 512 * (random() % sectors));
            }
        }
        // The file is rewritten outside SQLite with O_TRUNC, so the disk holds exactly the
        // computed image.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        size_t done = 0;
        if (fd >= 0) {
            while (done < content.size()) {
                const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
                if (n <= 0) break;
                done += size_t(n);
            }
            ::close(fd);
        }
        // written goes false when any file could not be opened or fully written.
        if (fd < 0 || done != content.size()) stats.written = false;
    }
    // Disarmed with the power back on: later opens are not recorded and operations pass through.
    g.files.clear();
    g.armed = false;
    g.off = false;
    return stats;
}

} // namespace powercut
