#pragma once

// Floors: the same work done with the bare libraries, measured in the same run on the same data,
// so every figure can be read against what the engine itself costs.

#include <string>
#include <vector>

/// A connection through the bare SQLCipher C API, opened as the program opens its database
/// (key, and the program's kConnectionSettings: WAL, the same synchronous setting; busy timeout).
class RawDb {
public:
    RawDb(const std::string& path, const std::string& key);
    ~RawDb();
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;
    bool ok() const { return m_db != nullptr; }
    bool exec(const char* sql);
    struct sqlite3* handle() const {
        return m_db;
    }

private:
    struct sqlite3* m_db = nullptr;
};

/// Runs a select with text parameters, reading every column of every row. Returns the row count
/// (-1 on an error).
long RawSelect(RawDb& db, const std::string& sql, const std::vector<std::string>& params);

/// Stores new holders with their first read the way the card-use service does: holder lookup,
/// blacklist lookup, then holder and read inserted in one transaction; statements prepared once.
class RawStore {
public:
    explicit RawStore(RawDb& db);
    ~RawStore();
    /// False on an error.
    bool store(const std::string& id, const std::string& photo, const std::string& now);

private:
    RawDb& m_db;
    struct Stmt* m_holder;
    struct Stmt* m_black;
    struct Stmt* m_insert;
    struct Stmt* m_read;
};

/// Adds the entries to the blacklist the way the import does (insert unless listed, flag the
/// holder of a number added), in one transaction. Returns the number added (-1 on an error).
long RawImport(RawDb& db, const std::vector<std::pair<std::string, std::string>>& entries, const std::string& now);

/// Writes the cells (first row the header, bold and centred) to an .xlsx file with libxlsxwriter.
bool RawXlsx(const std::string& path, const std::vector<std::vector<std::string>>& rows,
             const std::vector<double>& widths);

/// Writes the bytes with one fwrite.
bool RawWrite(const std::string& path, const std::string& bytes);
