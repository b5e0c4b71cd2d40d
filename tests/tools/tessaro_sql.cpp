// tessaro-sql FILE SQL: runs statements on an existing database file through the program's own
// SQLCipher and prints each result row as its values joined by "|" (NULL as nothing), as the
// sqlite3 shell's list mode does. The file is opened with the key that opens it (its installation
// key, else the fixed key of earlier versions), unless SQL begins with a key of its own
// ("PRAGMA key='...'; select ..."). For tests and technicians; it never creates a file.

#include "DatabaseKey.h"
#include "Db.h"

#include <QString>

#include <sqlite3.h>

#include <cstring>

#include <cstdio>

namespace {

int printRow(void*, int columns, char** values, char**) {
    for (int c = 0; c < columns; ++c)
        std::printf("%s%s", c ? "|" : "", values[c] ? values[c] : "");
    std::printf("\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tessaro-sql FILE SQL\n");
        return 2;
    }
    sqlite3* db = nullptr;
    DbConnection keyed;
    if (std::strncmp(argv[2], "PRAGMA key", 10) != 0) {
        QString key;
        bool fixed = false;
        if (!OpenWithItsKey(keyed, QString::fromLocal8Bit(argv[1]), &key, &fixed)) {
            std::fprintf(stderr, "tessaro-sql: %s\n", keyed.lastError().toLocal8Bit().constData());
            return 1;
        }
        db = keyed.handle();
    } else if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "tessaro-sql: %s\n", db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return 1;
    }
    sqlite3_busy_timeout(db, 5000);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, argv[2], printRow, nullptr, &error);
    if (rc != SQLITE_OK) std::fprintf(stderr, "tessaro-sql: %s\n", error ? error : sqlite3_errstr(rc));
    sqlite3_free(error);
    if (!keyed.isOpen()) sqlite3_close(db);
    return rc == SQLITE_OK ? 0 : 1;
}
