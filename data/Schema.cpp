#include "Schema.h"

#include "Db.h"
#include "U_CodeTable.h"

const char* const kDatabaseKey = "AdosRrhsbmFk";

QString DatabasePath(const QString& programDir) {
    return programDir + QStringLiteral("database/AdosRrhsbmFk.db");
}

namespace {

// Text comparisons of ID numbers ignore letter case, as the desks have always had them.
const char* const kTables = R"SQL(
CREATE TABLE idcardinfo (
    idcardno        VARCHAR(20) NOT NULL COLLATE NOCASE,
    name            VARCHAR(32),
    sex             VARCHAR(4),
    nation_no       SMALLINT,
    born            VARCHAR(15),
    address         VARCHAR(140),
    grantdept       VARCHAR(60),
    usefulLifeBegin VARCHAR(15),
    usefulLifeEnd   VARCHAR(15),
    blackflag       VARCHAR(2),
    photo           BLOB,
    finger1         VARCHAR(255),
    finger2         VARCHAR(255)
);
CREATE UNIQUE INDEX idcardinfo_idcardno ON idcardinfo(idcardno);
-- Everything the read-log lists show of a holder, so listing them never reads the rows with
-- their photos.
CREATE INDEX idcardinfo_list ON idcardinfo(idcardno, blackflag, name, address, sex, grantdept, born,
                                           usefulLifeBegin, usefulLifeEnd, nation_no);

CREATE TABLE idcardwater (
    serialno  INTEGER PRIMARY KEY AUTOINCREMENT,
    idcardno  VARCHAR(20) COLLATE NOCASE,
    readtime  DATETIME
);
CREATE INDEX idcardwater_readtime ON idcardwater(readtime);
CREATE INDEX idcardwater_idcardno ON idcardwater(idcardno);

CREATE TABLE nation_mes (
    nation_no INTEGER,
    nation    VARCHAR(50)
);
CREATE UNIQUE INDEX nation_mes_nation_no ON nation_mes(nation_no);

CREATE TABLE blackIdcardInfo (
    IdCardNo VARCHAR(20) NOT NULL COLLATE NOCASE,
    Name     VARCHAR(30),
    setTime  VARCHAR(30),
    reserve  VARCHAR(100)
);
CREATE UNIQUE INDEX blackIdcardInfo_IdCardNo ON blackIdcardInfo(IdCardNo);

CREATE TABLE syspara (
    is_autoInput  INTEGER,
    is_Project    INTEGER,
    is_autoPrint  INTEGER,
    is_PhotoSave  INTEGER,
    is_Bmp        INTEGER,
    is_checkcom   INTEGER,
    is_idandname  INTEGER,
    photoSavepath VARCHAR(255),
    savedays      INTEGER,
    dateform      INTEGER,
    Longperiod    INTEGER
);
)SQL";

} // namespace

QString BaseSchemaSql() {
    return QString::fromUtf8(kTables);
}

const SchemaSteps& ProgramSchemaSteps() {
    // A feature that stores something new appends its step here: {2, "CREATE TABLE ...; ALTER
    // TABLE idcardwater ADD COLUMN ... DEFAULT ...;"}, then {3, ...}. Steps only add; the five
    // tables keep their columns, so older exchange files and peers still fit.
    static const SchemaSteps steps = {
        // 2: the reads of each day, kept by the database itself, so that the read log counts a
        // range and finds its n-th read without going through the reads. A read without a time
        // counts under the empty day, which no range takes in.
        {2, R"SQL(
-- The holders' list index, which the read log's pages name; files of the earliest versions lack it.
CREATE INDEX IF NOT EXISTS idcardinfo_list ON idcardinfo(idcardno, blackflag, name, address, sex, grantdept, born,
                                                         usefulLifeBegin, usefulLifeEnd, nation_no);
CREATE TABLE read_days (
    day   TEXT PRIMARY KEY,
    reads INTEGER NOT NULL
) WITHOUT ROWID;
INSERT INTO read_days(day, reads)
    SELECT coalesce(substr(readtime, 1, 10), ''), count(*) FROM idcardwater GROUP BY 1;
CREATE TRIGGER read_days_insert AFTER INSERT ON idcardwater BEGIN
    INSERT INTO read_days(day, reads) VALUES (coalesce(substr(NEW.readtime, 1, 10), ''), 1)
        ON CONFLICT(day) DO UPDATE SET reads = reads + 1;
END;
CREATE TRIGGER read_days_delete AFTER DELETE ON idcardwater BEGIN
    UPDATE read_days SET reads = reads - 1 WHERE day = coalesce(substr(OLD.readtime, 1, 10), '');
END;
CREATE TRIGGER read_days_update AFTER UPDATE OF readtime ON idcardwater BEGIN
    UPDATE read_days SET reads = reads - 1 WHERE day = coalesce(substr(OLD.readtime, 1, 10), '');
    INSERT INTO read_days(day, reads) VALUES (coalesce(substr(NEW.readtime, 1, 10), ''), 1)
        ON CONFLICT(day) DO UPDATE SET reads = reads + 1;
END;
)SQL"},
        // 3: desk alerts. Blacklist entries get an optional reason and end date; a read's alerts
        // (a bit set) are kept beside it with the time they were acknowledged, and go with it;
        // the alert options have their own one-row table, everything off.
        {3, R"SQL(
ALTER TABLE blackIdcardInfo ADD COLUMN reason VARCHAR(100);
ALTER TABLE blackIdcardInfo ADD COLUMN endDate VARCHAR(10);
CREATE TABLE read_alerts (
    serialno     INTEGER PRIMARY KEY,
    alerts       INTEGER NOT NULL,
    detail       VARCHAR(400),
    acknowledged DATETIME
);
CREATE TRIGGER read_alerts_delete AFTER DELETE ON idcardwater BEGIN
    DELETE FROM read_alerts WHERE serialno = OLD.serialno;
END;
CREATE TABLE alert_settings (
    check_number   INTEGER NOT NULL DEFAULT 0,
    check_validity INTEGER NOT NULL DEFAULT 0,
    check_minor    INTEGER NOT NULL DEFAULT 0,
    minor_age      INTEGER NOT NULL DEFAULT 18,
    need_ack       INTEGER NOT NULL DEFAULT 0,
    sound          INTEGER NOT NULL DEFAULT 0
);
INSERT INTO alert_settings DEFAULT VALUES;
)SQL"},
        // 4: personal data. How long reads and the audit trail are kept (reads for ever, as
        // before), masking, the desk's name; the audit trail, which the database keeps from
        // being changed and lets go only of entries older than their retention; and the files of
        // purged holders still to be removed, written with the purge that frees them.
        {4, R"SQL(
CREATE TABLE privacy_settings (
    keep_days       INTEGER NOT NULL DEFAULT 0,
    audit_keep_days INTEGER NOT NULL DEFAULT 1095,
    mask_exports    INTEGER NOT NULL DEFAULT 0,
    desk_name       VARCHAR(60) NOT NULL DEFAULT ''
);
INSERT INTO privacy_settings DEFAULT VALUES;
CREATE TABLE auditlog (
    id      INTEGER PRIMARY KEY AUTOINCREMENT,
    at      DATETIME NOT NULL,
    os_user VARCHAR(64),
    desk    VARCHAR(60),
    action  VARCHAR(20) NOT NULL,
    rows    INTEGER NOT NULL DEFAULT 0,
    ids     TEXT,
    detail  TEXT
);
CREATE INDEX auditlog_at ON auditlog(at);
CREATE TRIGGER auditlog_no_update BEFORE UPDATE ON auditlog BEGIN
    SELECT RAISE(ABORT, 'the audit trail cannot be changed');
END;
CREATE TRIGGER auditlog_no_delete BEFORE DELETE ON auditlog
    WHEN NOT ((SELECT coalesce(max(audit_keep_days), 0) FROM privacy_settings) > 0 AND
              OLD.at < (SELECT datetime('now', 'localtime', '-' || max(audit_keep_days) || ' days')
                        FROM privacy_settings))
BEGIN
    SELECT RAISE(ABORT, 'the audit trail cannot be changed');
END;
CREATE TABLE purge_files (
    idcardno VARCHAR(20) PRIMARY KEY COLLATE NOCASE,
    name     VARCHAR(32)
) WITHOUT ROWID;
)SQL"},
        // 5: several desks. This database's own name among the desks' databases (the central
        // key of its reads, with the desk), the central database the marks below belong to, and
        // how far it has sent its reads, acknowledgements (by their time) and audit entries and
        // applied the central blacklist.
        {5, R"SQL(
CREATE TABLE sync_state (
    source            TEXT NOT NULL,
    central_id        TEXT NOT NULL DEFAULT '',
    pushed_read       INTEGER NOT NULL DEFAULT 0,
    pushed_ack        TEXT NOT NULL DEFAULT '',
    pushed_ack_serial INTEGER NOT NULL DEFAULT 0,
    pushed_audit      INTEGER NOT NULL DEFAULT 0,
    blacklist_version INTEGER NOT NULL DEFAULT 0
);
INSERT INTO sync_state(source) VALUES (lower(hex(randomblob(8))));
)SQL"},
    };
    return steps;
}

int SchemaVersion(const SchemaSteps& steps) {
    return 1 + int(steps.size());
}

bool CreateSchema(DbConnection& db, const QString& photoDir, QString* error) {
    DbConnection::Transaction t(db);
    bool ok = t.ok() && db.execScript(BaseSchemaSql());
    for (const SchemaStep& step : ProgramSchemaSteps())
        ok = ok && db.execScript(QString::fromUtf8(step.sql));
    ok = ok && db.execScript(QStringLiteral("PRAGMA user_version = %1;").arg(SchemaVersion()));
    DbQuery nation(db);
    nation.setSql(QStringLiteral("insert into nation_mes(nation_no,nation) values(:p1,:p2)"));
    for (int code = 1; ok && code <= 100; ++code) {
        const QString name = QString::fromUtf8(NationName(code));
        if (name.isEmpty()) continue;
        nation.setParams({code, name});
        ok = nation.exec();
    }
    DbQuery para(db);
    para.setSql(QStringLiteral(
        "insert into syspara(is_autoInput,is_Project,is_autoPrint,is_PhotoSave,is_Bmp,is_checkcom,is_idandname,"
        "photoSavepath,savedays,dateform,Longperiod) values(1,0,0,0,1,1,0,:p1,400,0,0)"));
    para.setParam(0, photoDir);
    ok = ok && para.exec() && t.commit();
    if (!ok && error)
        *error = !nation.lastError().isEmpty() ? nation.lastError()
                 : !para.lastError().isEmpty() ? para.lastError()
                                               : db.lastError();
    return ok;
}
