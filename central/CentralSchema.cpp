#include "CentralSchema.h"

#include "Pg.h"

#include <QRegularExpression>

const char* const kDeskRole = "tessaro_desk";
const char* const kBlacklistRole = "tessaro_blacklist_editor";
const char* const kBlacklistChannel = "tessaro_blacklist";

namespace {

// Reads are partitioned by the month of their reading time, so that the retention drops whole
// months; a read is keyed by its desk, the desk database it came from and its number there (and
// its time, which every key of a partitioned table must hold), so a push repeated after a crash
// stores nothing twice. Months are made as reads arrive (2000 to 2099); a time outside them lands
// in the default partition. A desk's columns `desk` are filled by the server from the login, never
// by the desk. ID numbers are kept upper-cased.
const char* const kSchema = R"SQL(
CREATE TABLE central_meta (
    id             text NOT NULL,
    schema_version integer NOT NULL
);
INSERT INTO central_meta(id, schema_version) VALUES (md5(random()::text || clock_timestamp()::text), 1);

CREATE TABLE desks (
    name         text PRIMARY KEY,
    created      timestamptz NOT NULL DEFAULT now(),
    last_contact timestamptz,
    pending      bigint NOT NULL DEFAULT 0
);

CREATE TABLE reads (
    desk     text NOT NULL DEFAULT session_user,
    source   text NOT NULL,
    local_id bigint NOT NULL,
    idcardno text NOT NULL,
    readtime timestamp NOT NULL,
    alerts   integer NOT NULL DEFAULT 0,
    detail   text,
    acknowledged timestamp,
    received timestamptz NOT NULL DEFAULT now()
) PARTITION BY RANGE (readtime);
CREATE TABLE reads_other PARTITION OF reads DEFAULT;
CREATE UNIQUE INDEX reads_key ON reads(desk, source, local_id, readtime);
CREATE INDEX reads_readtime ON reads(readtime);
CREATE INDEX reads_idcardno ON reads(idcardno);

CREATE TABLE holders (
    idcardno        text PRIMARY KEY,
    name            text,
    sex             text,
    nation_no       smallint,
    born            text,
    address         text,
    grantdept       text,
    usefullifebegin text,
    usefullifeend   text,
    photo           bytea,
    first_desk      text NOT NULL DEFAULT session_user,
    first_seen      timestamptz NOT NULL DEFAULT now()
);

-- The blacklist with a version on every change; a deleted entry stays as a tombstone so that
-- every desk learns of the deletion. Writers lock the table, so versions commit in order and a
-- desk that has applied version n has seen every change up to n.
CREATE SEQUENCE blacklist_version;
CREATE TABLE blacklist (
    idcardno   text PRIMARY KEY,
    name       text,
    settime    text,
    reserve    text,
    reason     text,
    enddate    text,
    deleted    boolean NOT NULL DEFAULT false,
    version    bigint NOT NULL,
    changed_by text NOT NULL DEFAULT session_user,
    changed_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX blacklist_version_index ON blacklist(version);

CREATE TABLE audit (
    desk     text NOT NULL DEFAULT session_user,
    source   text NOT NULL,
    local_id bigint NOT NULL,
    at       timestamp NOT NULL,
    os_user  text,
    action   text NOT NULL,
    rows     integer NOT NULL DEFAULT 0,
    ids      text,
    detail   text,
    PRIMARY KEY (desk, source, local_id)
);
CREATE INDEX audit_at ON audit(at);

CREATE FUNCTION tessaro_read_partition(month date) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE
    first date := date_trunc('month', month)::date;
    part text := 'reads_' || to_char(first, 'YYYY_MM');
BEGIN
    IF first < date '2000-01-01' OR first >= date '2100-01-01' OR to_regclass(part) IS NOT NULL THEN
        RETURN;
    END IF;
    PERFORM pg_advisory_xact_lock(hashtext('tessaro_read_partition'));
    IF to_regclass(part) IS NULL THEN
        EXECUTE format('CREATE TABLE %I PARTITION OF reads FOR VALUES FROM (%L) TO (%L)', part, first,
                       (first + interval '1 month')::date);
    END IF;
END $$;

-- An alert acknowledged at a desk after its read was sent; a desk reaches its own reads only.
CREATE FUNCTION tessaro_acknowledge(from_source text, id bigint, at timestamp) RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = public, pg_temp AS $$
    UPDATE reads SET acknowledged = at WHERE desk = session_user AND source = from_source AND local_id = id;
$$;

CREATE FUNCTION tessaro_contact(waiting bigint) RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = public, pg_temp AS $$
    UPDATE desks SET last_contact = now(), pending = waiting WHERE name = session_user;
$$;

DO $$ BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'tessaro_desk') THEN
        CREATE ROLE tessaro_desk NOLOGIN;
    END IF;
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'tessaro_blacklist_editor') THEN
        CREATE ROLE tessaro_blacklist_editor NOLOGIN;
    END IF;
END $$;

REVOKE ALL ON FUNCTION tessaro_read_partition(date), tessaro_contact(bigint),
                       tessaro_acknowledge(text, bigint, timestamp) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION tessaro_read_partition(date), tessaro_contact(bigint),
                          tessaro_acknowledge(text, bigint, timestamp) TO tessaro_desk;
GRANT USAGE ON SCHEMA public TO tessaro_desk;
GRANT SELECT ON central_meta, desks, reads, holders, blacklist TO tessaro_desk;
GRANT INSERT (source, local_id, idcardno, readtime, alerts, detail, acknowledged) ON reads TO tessaro_desk;
GRANT INSERT (idcardno, name, sex, nation_no, born, address, grantdept, usefullifebegin, usefullifeend, photo)
    ON holders TO tessaro_desk;
GRANT INSERT (source, local_id, at, os_user, action, rows, ids, detail) ON audit TO tessaro_desk;
-- Whole-table rights: the lock that orders the writers needs them.
GRANT INSERT, UPDATE ON blacklist TO tessaro_blacklist_editor;
GRANT USAGE ON SEQUENCE blacklist_version TO tessaro_blacklist_editor;
)SQL";

bool fail(PgConnection& db, QString* error) {
    if (error) *error = db.lastError();
    db.rollback();
    return false;
}

} // namespace

QString ReadPartitionName(const QDate& day) {
    return QStringLiteral("reads_%1_%2").arg(day.year(), 4, 10, QLatin1Char('0')).arg(day.month(), 2, 10, QLatin1Char('0'));
}

bool InitCentral(PgConnection& db, bool* already, QString* error) {
    *already = false;
    PgResult there = db.exec("SELECT to_regclass('central_meta') IS NOT NULL");
    if (!there.ok()) return fail(db, error);
    if (there.text(0, 0) == QLatin1String("t")) {
        *already = true;
        return true;
    }
    if (!db.begin() || !db.run(kSchema) || !db.commit()) return fail(db, error);
    return true;
}

bool ValidDeskName(const QString& name) {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z][A-Za-z0-9_]{0,62}$"));
    return re.match(name).hasMatch();
}

bool AddDesk(PgConnection& db, const QString& name, const QString& password, bool blacklistEditor, QString* error) {
    if (!ValidDeskName(name)) {
        if (error) *error = QStringLiteral("a desk name has letters, digits and _, begins with a letter and has at most 63");
        return false;
    }
    const QString role = db.quoteIdentifier(name);
    PgParams p;
    p.text(name);
    PgResult exists = db.exec("SELECT 1 FROM pg_roles WHERE rolname = $1", p);
    const QString hashed = db.encryptPassword(name, password);
    if (!exists.ok() || hashed.isEmpty() || !db.begin()) return fail(db, error);
    const QString login = QStringLiteral("%1 ROLE %2 LOGIN PASSWORD %3")
                              .arg(exists.rows() ? QStringLiteral("ALTER") : QStringLiteral("CREATE"), role,
                                   db.quoteLiteral(hashed));
    QString grants = QStringLiteral("GRANT %1 TO %2;").arg(QLatin1String(kDeskRole), role);
    grants += blacklistEditor ? QStringLiteral("GRANT %1 TO %2;").arg(QLatin1String(kBlacklistRole), role)
                              : QStringLiteral("REVOKE %1 FROM %2;").arg(QLatin1String(kBlacklistRole), role);
    if (!db.run(login) || !db.run(grants) ||
        !db.exec("INSERT INTO desks(name) VALUES ($1) ON CONFLICT (name) DO NOTHING", p).ok() || !db.commit())
        return fail(db, error);
    return true;
}

bool CentralStatusLines(PgConnection& db, QStringList* lines, QString* error) {
    PgResult meta = db.exec("SELECT id, schema_version, (SELECT count(*) FROM blacklist WHERE NOT deleted), "
                            "(SELECT coalesce(max(version), 0) FROM blacklist), (SELECT count(*) FROM holders) "
                            "FROM central_meta");
    if (!meta.ok()) return fail(db, error);
    *lines << QStringLiteral("central database %1, schema version %2").arg(meta.text(0, 0), meta.text(0, 1))
           << QStringLiteral("blacklist: %1 entries, version %2").arg(meta.text(0, 2), meta.text(0, 3))
           << QStringLiteral("holders: %1").arg(meta.text(0, 4));
    PgResult months = db.exec(
        "SELECT c.relname, (SELECT count(*) FROM reads r WHERE r.tableoid = c.oid) FROM pg_inherits i "
        "JOIN pg_class c ON c.oid = i.inhrelid WHERE i.inhparent = 'reads'::regclass ORDER BY c.relname");
    if (!months.ok()) return fail(db, error);
    for (int r = 0; r < months.rows(); ++r)
        *lines << QStringLiteral("reads %1: %2").arg(months.text(r, 0), months.text(r, 1));
    PgResult desks = db.exec(
        "SELECT d.name, coalesce(to_char(d.last_contact, 'YYYY-MM-DD HH24:MI:SS'), 'never'), d.pending, "
        "pg_has_role(d.name, 'tessaro_blacklist_editor', 'MEMBER') FROM desks d "
        "JOIN pg_roles r ON r.rolname = d.name ORDER BY d.name");
    if (!desks.ok()) return fail(db, error);
    for (int r = 0; r < desks.rows(); ++r)
        *lines << QStringLiteral("desk %1: last contact %2, %3 reads waiting%4")
                      .arg(desks.text(r, 0), desks.text(r, 1), desks.text(r, 2),
                           desks.text(r, 3) == QLatin1String("t") ? QStringLiteral(", may change the blacklist")
                                                                  : QString());
    return true;
}

bool PurgeCentral(PgConnection& db, int keepDays, QStringList* dropped, QString* error) {
    PgParams p;
    p.number(keepDays);
    // A month goes when its last day is older than the kept days.
    PgResult old = db.exec(
        "SELECT c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid "
        "WHERE i.inhparent = 'reads'::regclass AND c.relname ~ '^reads_[0-9]{4}_[0-9]{2}$' "
        "AND (to_date(substr(c.relname, 7), 'YYYY_MM') + interval '1 month')::date <= current_date - $1::integer "
        "ORDER BY c.relname",
        p);
    if (!old.ok() || !db.begin()) return fail(db, error);
    for (int r = 0; r < old.rows(); ++r) {
        const QString part = old.text(r, 0);
        if (!db.run(QStringLiteral("DROP TABLE %1").arg(db.quoteIdentifier(part)))) return fail(db, error);
        *dropped << part.mid(6, 4) + QLatin1Char('-') + part.mid(11, 2);
    }
    if (!db.run("DELETE FROM holders h WHERE NOT EXISTS (SELECT 1 FROM reads r WHERE r.idcardno = h.idcardno)") ||
        !db.commit())
        return fail(db, error);
    return true;
}
