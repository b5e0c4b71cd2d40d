#include "Schema.h"

#include "Db.h"
#include "U_CodeTable.h"

#include <QHash>
#include <QRegularExpression>

#include <functional>
#include <string>

const char* const kDatabaseKey = "AdosRrhsbmFk";

QString DatabasePath(const QString& dataDir) {
    return dataDir + QStringLiteral("database/AdosRrhsbmFk.db");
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

// The reads of each day, by day; what step 2 fills from the reads already stored.
const char* const kFillReadDays = R"SQL(
INSERT INTO read_days(day, reads)
    SELECT coalesce(substr(readtime, 1, 10), ''), count(*) FROM idcardwater GROUP BY 1;
)SQL";

// The statistics' summaries of step 6, filled from the reads already stored: reads by day and
// hour, each holder once a day with what the card gave, and the reads of each day by their set
// of alerts. In day_holders, DAYNUM{t} is the day of a reading time as the number yyyymmdd;
// HOLDER{n} a number as one integer, 17 digits and the check character (X as 10) times 11, or
// for a number not so formed its text in capitals; CARD{b} the card data of the holder row b
// (born yyyymmdd, 0 when unknown) * 1024 + (nation + 1, 0 when none) * 4 + sex (男 0, 女 1, else 2).
const char* const kFillReadStats = R"SQL(
INSERT INTO read_hours(day, hour, reads)
    SELECT coalesce(substr(readtime, 1, 10), ''), coalesce(cast(substr(readtime, 12, 2) AS INTEGER), 0), count(*)
    FROM idcardwater GROUP BY 1, 2;
INSERT INTO day_holders(day, holder, reads, card)
    SELECT r.day, r.holder, r.reads, CARD{b}
    FROM (SELECT DAYNUM{readtime} AS day, HOLDER{idcardno} AS holder, min(idcardno) AS idcardno, count(*) AS reads
          FROM idcardwater GROUP BY 1, 2) r
    LEFT JOIN idcardinfo b ON b.idcardno = r.idcardno;
INSERT INTO alert_days(day, alerts, reads)
    SELECT coalesce(substr(w.readtime, 1, 10), ''), a.alerts, count(*)
    FROM read_alerts a LEFT JOIN idcardwater w ON w.serialno = a.serialno GROUP BY 1, 2;
)SQL";

// How a read counts in the summaries, written for the row R (NEW when it comes, OLD when it goes).
const char* const kReadCounted = R"SQL(
    INSERT INTO read_hours(day, hour, reads)
        VALUES (coalesce(substr(R.readtime, 1, 10), ''), coalesce(cast(substr(R.readtime, 12, 2) AS INTEGER), 0), 1)
        ON CONFLICT(day, hour) DO UPDATE SET reads = reads + 1;
    INSERT INTO day_holders(day, holder, reads, card)
        SELECT DAYNUM{R.readtime}, HOLDER{R.idcardno}, 1, CARD{b}
        FROM (SELECT 1) LEFT JOIN idcardinfo b ON b.idcardno = R.idcardno WHERE 1
        ON CONFLICT(day, holder) DO UPDATE SET reads = reads + 1;
    INSERT INTO alert_days(day, alerts, reads)
        SELECT coalesce(substr(R.readtime, 1, 10), ''), alerts, 1 FROM read_alerts WHERE serialno = R.serialno
        ON CONFLICT(day, alerts) DO UPDATE SET reads = reads + 1;
)SQL";
const char* const kReadUncounted = R"SQL(
    UPDATE read_hours SET reads = reads - 1
        WHERE day = coalesce(substr(R.readtime, 1, 10), '')
          AND hour = coalesce(cast(substr(R.readtime, 12, 2) AS INTEGER), 0);
    UPDATE day_holders SET reads = reads - 1 WHERE day = DAYNUM{R.readtime} AND holder = HOLDER{R.idcardno};
    DELETE FROM day_holders WHERE day = DAYNUM{R.readtime} AND holder = HOLDER{R.idcardno} AND reads <= 0;
    UPDATE alert_days SET reads = reads - 1
        WHERE day = coalesce(substr(R.readtime, 1, 10), '')
          AND alerts = (SELECT alerts FROM read_alerts WHERE serialno = R.serialno);
)SQL";

/// The statements with DAYNUM{}, HOLDER{} and CARD{} written out.
std::string Expand(const std::string& sql) {
    const auto born = [](const QString& b) {
        return QStringLiteral("replace(replace(replace(%1.born, '-', ''), '.', ''), '/', '')").arg(b);
    };
    const QHash<QString, std::function<QString(const QString&)>> forms = {
        {QStringLiteral("DAYNUM"),
         [](const QString& t) {
             return QStringLiteral("coalesce(cast(replace(substr(%1, 1, 10), '-', '') AS INTEGER), 0)").arg(t);
         }},
        {QStringLiteral("HOLDER"),
         [](const QString& n) {
             return QStringLiteral(
                        "(CASE WHEN length(%1) = 18 AND substr(%1, 1, 17) NOT GLOB '*[^0-9]*' AND substr(%1, 18) GLOB "
                        "'[0-9Xx]' THEN cast(substr(%1, 1, 17) AS INTEGER) * 11 + (CASE WHEN substr(%1, 18) IN ('X', "
                        "'x') THEN 10 ELSE cast(substr(%1, 18) AS INTEGER) END) ELSE upper(coalesce(%1, '')) END)")
                 .arg(n);
         }},
        {QStringLiteral("CARD"),
         [&born](const QString& b) {
             return QStringLiteral("((CASE WHEN length(%2) = 8 AND %2 NOT GLOB '*[^0-9]*' THEN cast(%2 AS INTEGER) ELSE "
                                   "0 END) * 1024 + (CASE WHEN %1.nation_no IS NULL THEN 0 WHEN %1.nation_no BETWEEN 0 "
                                   "AND 253 THEN %1.nation_no + 1 ELSE 255 END) * 4 + (CASE %1.sex WHEN '男' THEN 0 "
                                   "WHEN '女' THEN 1 ELSE 2 END))")
                 .arg(b, born(b));
         }},
    };
    QString text = QString::fromStdString(sql);
    static const QRegularExpression form(QStringLiteral("(DAYNUM|HOLDER|CARD)\\{([^}]*)\\}"));
    for (QRegularExpressionMatch m = form.match(text); m.hasMatch(); m = form.match(text))
        text.replace(m.capturedStart(), m.capturedLength(), forms[m.captured(1)](m.captured(2)));
    return text.toStdString();
}

std::string ForRow(const char* body, const char* row) {
    return QString::fromUtf8(body).replace(QStringLiteral("R."), QString::fromLatin1(row) + QLatin1Char('.')).toStdString();
}

/// Step 6: the summaries, filled, and the triggers that keep them as reads, alerts and holders
/// come, change and go.
std::string StatisticsStep() {
    return Expand(std::string(R"SQL(
CREATE TABLE read_hours (
    day   TEXT NOT NULL,
    hour  INTEGER NOT NULL,
    reads INTEGER NOT NULL,
    PRIMARY KEY (day, hour)
) WITHOUT ROWID;
CREATE TABLE day_holders (
    day    INTEGER NOT NULL,
    holder NOT NULL,
    reads  INTEGER NOT NULL,
    card   INTEGER NOT NULL,
    PRIMARY KEY (day, holder)
) WITHOUT ROWID;
CREATE INDEX day_holders_holder ON day_holders(holder);
CREATE TABLE alert_days (
    day    TEXT NOT NULL,
    alerts INTEGER NOT NULL,
    reads  INTEGER NOT NULL,
    PRIMARY KEY (day, alerts)
) WITHOUT ROWID;
)SQL") + kFillReadStats +
           // A read's alerts go before the read does, so that their day is still known.
           "DROP TRIGGER read_alerts_delete;\n"
           "CREATE TRIGGER read_alerts_delete BEFORE DELETE ON idcardwater BEGIN\n"
           "    DELETE FROM read_alerts WHERE serialno = OLD.serialno;\nEND;\n"
           "CREATE TRIGGER read_stats_insert AFTER INSERT ON idcardwater BEGIN" +
           ForRow(kReadCounted, "NEW") +
           "END;\n"
           "CREATE TRIGGER read_stats_delete AFTER DELETE ON idcardwater BEGIN" +
           ForRow(kReadUncounted, "OLD") +
           "END;\n"
           "CREATE TRIGGER read_stats_update AFTER UPDATE OF readtime, idcardno ON idcardwater BEGIN" +
           ForRow(kReadUncounted, "OLD") + ForRow(kReadCounted, "NEW") + R"SQL(END;
CREATE TRIGGER alert_days_insert AFTER INSERT ON read_alerts BEGIN
    INSERT INTO alert_days(day, alerts, reads)
        SELECT coalesce((SELECT substr(readtime, 1, 10) FROM idcardwater WHERE serialno = NEW.serialno), ''),
               NEW.alerts, 1 WHERE 1
        ON CONFLICT(day, alerts) DO UPDATE SET reads = reads + 1;
END;
CREATE TRIGGER alert_days_delete AFTER DELETE ON read_alerts BEGIN
    UPDATE alert_days SET reads = reads - 1
        WHERE day = coalesce((SELECT substr(readtime, 1, 10) FROM idcardwater WHERE serialno = OLD.serialno), '')
          AND alerts = OLD.alerts;
END;
CREATE TRIGGER alert_days_update AFTER UPDATE OF serialno, alerts ON read_alerts BEGIN
    UPDATE alert_days SET reads = reads - 1
        WHERE day = coalesce((SELECT substr(readtime, 1, 10) FROM idcardwater WHERE serialno = OLD.serialno), '')
          AND alerts = OLD.alerts;
    INSERT INTO alert_days(day, alerts, reads)
        SELECT coalesce((SELECT substr(readtime, 1, 10) FROM idcardwater WHERE serialno = NEW.serialno), ''),
               NEW.alerts, 1 WHERE 1
        ON CONFLICT(day, alerts) DO UPDATE SET reads = reads + 1;
END;
-- A holder's card data follows the holder: written after the reads, changed, or gone.
CREATE TRIGGER day_holders_holder_insert AFTER INSERT ON idcardinfo BEGIN
    UPDATE day_holders SET card = CARD{NEW} WHERE holder = HOLDER{NEW.idcardno};
END;
CREATE TRIGGER day_holders_holder_update AFTER UPDATE OF idcardno, sex, nation_no, born ON idcardinfo BEGIN
    UPDATE day_holders SET card = 2 WHERE holder = HOLDER{OLD.idcardno};
    UPDATE day_holders SET card = CARD{NEW} WHERE holder = HOLDER{NEW.idcardno};
END;
CREATE TRIGGER day_holders_holder_delete AFTER DELETE ON idcardinfo BEGIN
    UPDATE day_holders SET card = 2 WHERE holder = HOLDER{OLD.idcardno};
END;
)SQL");
}

} // namespace

QString BaseSchemaSql() {
    return QString::fromUtf8(kTables);
}

QString RebuildReadSummariesSql() {
    return QStringLiteral("DELETE FROM read_days; DELETE FROM read_hours; DELETE FROM day_holders; "
                          "DELETE FROM alert_days;") +
           QString::fromUtf8(kFillReadDays) + QString::fromStdString(Expand(kFillReadStats));
}

/// An audit entry's fields as the chain takes them, for the row R: each as an SQL literal
/// (quote()), so that no two entries' texts run together alike.
const char* const kAuditFields =
    "quote(R.at)||','||quote(R.os_user)||','||quote(R.operator)||','||quote(R.desk)||','||quote(R.action)||','||"
    "quote(R.rows)||','||quote(R.ids)||','||quote(R.detail)||','||quote(R.items)";

std::string AuditFieldsOf(const char* row) {
    return QString::fromLatin1(kAuditFields).replace(QStringLiteral("R."), QLatin1String(row) + QLatin1Char('.')).toStdString();
}

const SchemaSteps& ProgramSchemaSteps() {
    static const std::string statistics = StatisticsStep();
    static const std::string readDays = std::string(R"SQL(
-- The holders' list index, which the read log's pages name; files of the earliest versions lack it.
CREATE INDEX IF NOT EXISTS idcardinfo_list ON idcardinfo(idcardno, blackflag, name, address, sex, grantdept, born,
                                                         usefulLifeBegin, usefulLifeEnd, nation_no);
CREATE TABLE read_days (
    day   TEXT PRIMARY KEY,
    reads INTEGER NOT NULL
) WITHOUT ROWID;
)SQL") + kFillReadDays + R"SQL(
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
)SQL";
    // A feature that stores something new appends its step here: {2, "CREATE TABLE ...; ALTER
    // TABLE idcardwater ADD COLUMN ... DEFAULT ...;"}, then {3, ...}. Steps only add; the five
    // tables keep their columns, so older exchange files and peers still fit.
    static const std::string auditChain = std::string(R"SQL(
ALTER TABLE auditlog ADD COLUMN operator VARCHAR(32);
ALTER TABLE auditlog ADD COLUMN items TEXT;
ALTER TABLE auditlog ADD COLUMN chain TEXT;
DROP TRIGGER auditlog_no_update;
CREATE TEMP TABLE audit_chain AS
    WITH RECURSIVE c(id, chain) AS (
        SELECT a.id, tessaro_sha256()SQL") + AuditFieldsOf("a") + R"SQL() FROM auditlog a
        WHERE a.id = (SELECT min(id) FROM auditlog)
        UNION ALL
        SELECT a.id, tessaro_sha256(c.chain || )SQL" + AuditFieldsOf("a") + R"SQL() FROM c
        JOIN auditlog a ON a.id = (SELECT min(id) FROM auditlog WHERE id > c.id))
    SELECT id, chain FROM c;
UPDATE auditlog SET chain = (SELECT chain FROM temp.audit_chain c WHERE c.id = auditlog.id);
DROP TABLE temp.audit_chain;
-- An entry gets its chain value once, as it is written; nothing else of it ever changes.
CREATE TRIGGER auditlog_chain AFTER INSERT ON auditlog BEGIN
    UPDATE auditlog SET chain = tessaro_sha256(
        coalesce((SELECT chain FROM auditlog WHERE id < NEW.id ORDER BY id DESC LIMIT 1), '') || )SQL" +
                                              AuditFieldsOf("NEW") + R"SQL()
    WHERE id = NEW.id;
END;
CREATE TRIGGER auditlog_no_update BEFORE UPDATE ON auditlog
    WHEN OLD.chain IS NOT NULL OR NEW.chain IS NULL OR
         (NEW.id, NEW.at, NEW.os_user, NEW.operator, NEW.desk, NEW.action, NEW.rows, NEW.ids, NEW.detail, NEW.items)
         IS NOT (OLD.id, OLD.at, OLD.os_user, OLD.operator, OLD.desk, OLD.action, OLD.rows, OLD.ids, OLD.detail, OLD.items)
BEGIN
    SELECT RAISE(ABORT, 'the audit trail cannot be changed');
END;
-- Where the chain begins: the value of the last entry let go of ('' while none was), so that the
-- first entry kept is checked as well as the others.
CREATE TABLE audit_anchor (id INTEGER NOT NULL, chain TEXT NOT NULL);
INSERT INTO audit_anchor VALUES (0, '');
CREATE TRIGGER auditlog_anchor AFTER DELETE ON auditlog BEGIN
    UPDATE audit_anchor SET id = OLD.id, chain = coalesce(OLD.chain, '') WHERE OLD.id > id;
END;
-- Entries go only when older than their retention, and never before a year.
DROP TRIGGER auditlog_no_delete;
CREATE TRIGGER auditlog_no_delete BEFORE DELETE ON auditlog
    WHEN NOT ((SELECT coalesce(max(audit_keep_days), 0) FROM privacy_settings) > 0 AND
              OLD.at < (SELECT datetime('now', 'localtime', '-' || max(max(audit_keep_days), 365) || ' days')
                        FROM privacy_settings))
BEGIN
    SELECT RAISE(ABORT, 'the audit trail cannot be changed');
END;
UPDATE privacy_settings SET audit_keep_days = 365 WHERE audit_keep_days BETWEEN 1 AND 364;
CREATE TRIGGER privacy_audit_keep BEFORE UPDATE OF audit_keep_days ON privacy_settings
    WHEN NEW.audit_keep_days BETWEEN 1 AND 364 OR NEW.audit_keep_days < 0
BEGIN
    SELECT RAISE(ABORT, 'the audit trail is kept a year at least');
END;
)SQL";
    static const SchemaSteps steps = {
        // 2: the reads of each day, kept by the database itself, so that the read log counts a
        // range and finds its n-th read without going through the reads. A read without a time
        // counts under the empty day, which no range takes in.
        {2, readDays.c_str()},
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
        // 6: the statistics' summaries: reads by day and hour, the holders of each day with their
        // card data, the alerts of each day, kept by the database as reads come and go.
        {6, statistics.c_str()},
        // 7: reading goes on while a records window is open, when the desk asks for it.
        {7, "ALTER TABLE alert_settings ADD COLUMN read_on INTEGER NOT NULL DEFAULT 0;"},
        // 8: an audit trail that cannot be changed or thinned unseen: the operator beside the
        // system user, every number an entry concerns with its name (`items`, a line each), each
        // entry's SHA-256 chain value over the one before and its own fields (the entries there
        // are chained in order), and no retention under a year.
        {8, auditChain.c_str()},
        // 9: operators who sign in, when the desk asks for it: their names, roles and Argon2id
        // password hashes, with the wrong tries in a row and the end of a lock.
        {9, R"SQL(
CREATE TABLE operators (
    name         VARCHAR(32) PRIMARY KEY COLLATE NOCASE,
    role         INTEGER NOT NULL DEFAULT 0,
    hash         TEXT NOT NULL,
    failed       INTEGER NOT NULL DEFAULT 0,
    locked_until TEXT,
    created      TEXT NOT NULL
);
ALTER TABLE privacy_settings ADD COLUMN operator_login INTEGER NOT NULL DEFAULT 0;
ALTER TABLE privacy_settings ADD COLUMN idle_lock_seconds INTEGER NOT NULL DEFAULT 600;
)SQL"},
        // 10: enrolment compares a finger the card holds with the card's before keeping it, when
        // the desk asks for it.
        {10, "ALTER TABLE alert_settings ADD COLUMN enrol_card_check INTEGER NOT NULL DEFAULT 0;"},
        // 11: the wrong tries of names no operator has, counted and locked as an operator's are,
        // so that the answers to a sign-in tell no names apart.
        {11, R"SQL(
CREATE TABLE signin_failures (
    name         VARCHAR(32) PRIMARY KEY COLLATE NOCASE,
    failed       INTEGER NOT NULL DEFAULT 0,
    locked_until TEXT
);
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
