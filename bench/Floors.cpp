#include "Floors.h"

#include "Db.h"

#include <sqlite3.h>
#include <xlsxwriter.h>

#include <cstdio>

// sqlite3_open_v2 can hand back a handle even when opening fails, so it is closed here and m_db is
// cleared; ok() then reports false.
RawDb::RawDb(const std::string& path, const std::string& key) {
    if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close(m_db);
        m_db = nullptr;
        return;
    }
    sqlite3_busy_timeout(m_db, 5000);
    const std::string keySql = KeyPragma(QString::fromStdString(key)).toStdString();
    if (!exec(keySql.c_str()) || !exec("SELECT count(*) FROM sqlite_master;") || !exec(kConnectionSettings)) {
        sqlite3_close(m_db);
        m_db = nullptr;
    }
}

// sqlite3_close_v2 accepts a null handle, so a failed open needs no check here.
RawDb::~RawDb() {
    sqlite3_close_v2(m_db);
}

bool RawDb::exec(const char* sql) {
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

struct Stmt {
    sqlite3_stmt* s = nullptr;
    Stmt(RawDb& db, const std::string& sql) { sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &s, nullptr); }
    ~Stmt() { sqlite3_finalize(s); }
    // With SQLITE_STATIC, sqlite keeps a pointer to v's bytes, so v must stay alive until run()
    // has stepped.
    void text(int i, const std::string& v) { sqlite3_bind_text(s, i, v.data(), int(v.size()), SQLITE_STATIC); }
    // Rows stepped (-1 on an error); every column of every row is read.
    long run() {
        long rows = 0;
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            for (int c = 0, n = sqlite3_column_count(s); c < n; ++c)
                (void)sqlite3_column_text(s, c);
            ++rows;
        }
        // Reset lets the statement be stepped again. Bindings survive a reset, so the next call
        // only rebinds what changes.
        sqlite3_reset(s);
        // A select that yields 3 rows returns 3, and an insert returns 0. An error after some rows
        // still returns -1.
        return rc == SQLITE_DONE ? rows : -1;
    }
};

long RawSelect(RawDb& db, const std::string& sql, const std::vector<std::string>& params) {
    Stmt st(db, sql);
    if (!st.s) return -1;
    // Parameters are 1-based: params[0] binds to ?1.
    for (size_t i = 0; i < params.size(); ++i)
        st.text(int(i + 1), params[i]);
    return st.run();
}

RawStore::RawStore(RawDb& db)
    : m_db(db), m_holder(new Stmt(db, "select idcardno,finger1,finger2 from idcardinfo where idcardno=?")),
      m_black(new Stmt(db, "select idcardno from BlackIdCardInfo where idcardno=?")),
      m_insert(new Stmt(db, "insert into idcardinfo(idcardno,name,sex,nation_no,born,address,grantdept,"
                            "usefulLifeBegin,usefulLifeEnd,blackflag,Photo) values(?,?,?,?,?,?,?,?,?,?,?)")),
      m_read(new Stmt(db, "insert into idcardwater(idcardno,readtime) values(?,?)")) {}

RawStore::~RawStore() {
    for (Stmt* s : {m_holder, m_black, m_insert, m_read})
        delete s;
}

// The lookups return a row count, so any existing holder, any listed number or a lookup error (-1)
// ends the call with false before a transaction opens. BEGIN IMMEDIATE takes the write lock up
// front, so any wait happens at the start and not between the two inserts.
bool RawStore::store(const std::string& id, const std::string& photo, const std::string& now) {
    m_holder->text(1, id);
    m_black->text(1, id);
    if (m_holder->run() != 0 || m_black->run() != 0 || !m_db.exec("BEGIN IMMEDIATE;")) return false;
    const std::string fields[] = {
        id, "持证人", "男", "1", "1980-01-01", "北京市东城区某街道某号", "北京市公安局", "20100101", "20300101", "否"};
    for (int i = 0; i < 10; ++i)
        m_insert->text(i + 1, fields[i]);
    // The photo is bound as a blob in column 11 and must outlive the insert's run() below.
    sqlite3_bind_blob(m_insert->s, 11, photo.data(), int(photo.size()), SQLITE_STATIC);
    m_read->text(1, id);
    m_read->text(2, now);
    const bool ok = m_insert->run() == 0 && m_read->run() == 0;
    // The result is true only when both inserts and the commit succeed. On a failed insert the
    // transaction is rolled back and false is returned.
    return m_db.exec(ok ? "COMMIT;" : "ROLLBACK;") && ok;
}

long RawImport(RawDb& db, const std::vector<std::pair<std::string, std::string>>& entries, const std::string& now) {
    Stmt insert(db, "insert or ignore into blackIdcardInfo(idcardno,name,settime) values(?,?,?)");
    Stmt flag(db, "update IdcardInfo set blackflag=? where idcardno=?");
    const std::string yes = "是";
    if (!db.exec("BEGIN IMMEDIATE;")) return -1;
    long added = 0;
    for (const auto& [id, name] : entries) {
        insert.text(1, id);
        insert.text(2, name);
        insert.text(3, now);
        if (insert.run() != 0) break;
        // With "insert or ignore", a number already listed changes no row, so its holder is not
        // flagged again and it is not counted. Three entries with one already listed return 2.
        if (sqlite3_changes(db.handle()) == 0) continue;
        flag.text(1, yes);
        flag.text(2, id);
        if (flag.run() != 0) break;
        ++added;
    }
    return db.exec("COMMIT;") ? added : -1;
}

bool RawXlsx(const std::string& path, const std::vector<std::vector<std::string>>& rows,
             const std::vector<double>& widths) {
    lxw_workbook_options options{};
    // In constant-memory mode rows must be written in order, top to bottom, which the loop below
    // does.
    options.constant_memory = LXW_TRUE;
    lxw_workbook* book = workbook_new_opt(path.c_str(), &options);
    if (!book) return false;
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    lxw_format* bold = workbook_add_format(book);
    format_set_bold(bold);
    format_set_align(bold, LXW_ALIGN_CENTER);
    // "@" is the text number format, so long ID numbers are kept as text instead of being turned
    // into numbers.
    format_set_num_format(bold, "@");
    lxw_format* text = workbook_add_format(book);
    format_set_num_format(text, "@");
    worksheet_set_row(sheet, 0, LXW_DEF_ROW_HEIGHT, bold);
    for (size_t c = 0; c < widths.size(); ++c)
        worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), widths[c], c == 0 ? text : nullptr);
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c)
            worksheet_write_string(sheet, lxw_row_t(r), lxw_col_t(c), rows[r][c].c_str(),
                                   r == 0 ? bold : (c == 0 ? text : nullptr));
    // The file is only written out when the workbook is closed, so this is the one place a write
    // error appears.
    return workbook_close(book) == LXW_NO_ERROR;
}

bool RawWrite(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The file is closed even after a short write, and the result is true only if the write was
    // complete and the close succeeded.
    return std::fclose(f) == 0 && ok;
}
