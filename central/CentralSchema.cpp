/*
 * Creates, upgrades and administers the central PostgreSQL database that desks sync with. The
 * schema is kept as SQL text: a base script for version 1 and one upgrade step per later version,
 * each step ending by writing its own number into central_meta. InitCentral runs the base and the
 * steps on an empty database, and UpgradeCentral runs only the steps past the stored number; each
 * call uses a single transaction. AddDesk, CentralStatusLines and PurgeCentral work on a schema
 * that already exists and report failures through fail, which hands back the connection's error
 * and rolls back. MakeCentralCertificates stands apart: it runs the openssl tool to make a
 * certificate authority and a server certificate in a folder.
 */
#include "CentralSchema.h"

#include "Pg.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

// Group role that AddDesk makes every desk login a member of. The SQL text writes the same name
// literally in its grants and in its tessaro_is checks, so the two spellings must stay equal;
// changing only this one would grant desks a role that the functions never test for.
const char* const kDeskRole = "tessaro_desk";
// Role that lets a desk change the central blacklist. tessaro_blacklist_write tests the session's
// membership in it, AddDesk grants or revokes it, and CentralStatusLines tests it by its literal
// name, so every spelling must agree.
const char* const kBlacklistRole = "tessaro_blacklist_editor";
// Notification channel that every central blacklist write raises through pg_notify, under the same
// literal name in the SQL. A session listening on this name hears of a change when the writing
// transaction commits, not before.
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

// Version 2: no desk writes a table; every write is a function that runs as the owner, checks
// what its caller may do and fills what the caller must not choose (the desk, versions, who
// changed an entry and when). Reads that no month takes are refused and counted instead of filling
// a default partition; the central holder is the latest card seen by any desk; the audit trail
// only grows; a blacklist change writes its central audit line in its own transaction.
const char* const kToVersion2 = R"SQL(
ALTER TABLE reads DETACH PARTITION reads_other;
ALTER TABLE reads_other RENAME TO reads_refused;
DO $$ DECLARE m date; BEGIN
    FOR m IN SELECT DISTINCT date_trunc('month', readtime)::date FROM reads_refused
             WHERE readtime >= '2000-01-01' AND readtime < '2100-01-01' LOOP
        PERFORM tessaro_read_partition(m);
    END LOOP;
END $$;
INSERT INTO reads SELECT * FROM reads_refused WHERE readtime >= '2000-01-01' AND readtime < '2100-01-01'
    ON CONFLICT DO NOTHING;
DELETE FROM reads_refused WHERE readtime >= '2000-01-01' AND readtime < '2100-01-01';
ALTER TABLE reads ADD COLUMN photo_digest text;
ALTER TABLE desks ADD COLUMN refused bigint NOT NULL DEFAULT 0;

-- A photo per holder and version, kept while a read or the holder names it.
CREATE TABLE holder_photos (
    idcardno text NOT NULL,
    digest   text NOT NULL,
    photo    bytea NOT NULL,
    PRIMARY KEY (idcardno, digest)
);
INSERT INTO holder_photos SELECT idcardno, md5(photo), photo FROM holders WHERE photo IS NOT NULL;
ALTER TABLE holders ADD COLUMN photo_digest text, ADD COLUMN seen_at timestamp, ADD COLUMN seen_desk text;
UPDATE holders SET photo_digest = md5(photo) WHERE photo IS NOT NULL;
UPDATE holders h SET seen_at = r.last, seen_desk = h.first_desk
    FROM (SELECT idcardno, max(readtime) AS last FROM reads GROUP BY 1) r WHERE r.idcardno = h.idcardno;
UPDATE reads r SET photo_digest = h.photo_digest FROM holders h WHERE h.idcardno = r.idcardno;
ALTER TABLE holders DROP COLUMN photo;

CREATE SEQUENCE central_audit_id;

CREATE FUNCTION tessaro_is(role text) RETURNS boolean
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp AS $$
    SELECT pg_has_role(session_user, role, 'MEMBER');
$$;

-- A desk's reads: the desk is the login, each month is made here as reads arrive (a month the
-- purge dropped since comes back), a time outside 2000-2099 is counted, not stored. Returns how
-- many were refused.
CREATE FUNCTION tessaro_push_reads(src text, ids bigint[], cards text[], times timestamp[], alert_sets integer[],
                                   details text[], acks timestamp[], digests text[]) RETURNS integer
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE
    m date;
    n_refused integer;
BEGIN
    IF NOT tessaro_is('tessaro_desk') THEN
        RAISE EXCEPTION 'permission denied: % is not a desk', session_user USING ERRCODE = '42501';
    END IF;
    FOR m IN SELECT DISTINCT date_trunc('month', t)::date FROM unnest(times) t
             WHERE t >= '2000-01-01' AND t < '2100-01-01' LOOP
        PERFORM tessaro_read_partition(m);
    END LOOP;
    INSERT INTO reads(desk, source, local_id, idcardno, readtime, alerts, detail, acknowledged, photo_digest)
    SELECT session_user, src, r.i, upper(r.c), r.t, coalesce(r.a, 0), r.d, r.k, r.g
    FROM unnest(ids, cards, times, alert_sets, details, acks, digests) AS r(i, c, t, a, d, k, g)
    WHERE r.t >= '2000-01-01' AND r.t < '2100-01-01' AND r.i IS NOT NULL AND r.c IS NOT NULL
    ON CONFLICT DO NOTHING;
    SELECT count(*) INTO n_refused FROM unnest(ids, cards, times) AS r(i, c, t)
        WHERE r.t IS NULL OR r.t < '2000-01-01' OR r.t >= '2100-01-01' OR r.i IS NULL OR r.c IS NULL;
    IF n_refused > 0 THEN
        UPDATE desks SET refused = desks.refused + n_refused WHERE name = session_user;
    END IF;
    RETURN n_refused;
END $$;

-- Holders as a desk last read them: the central row is the latest card seen by any desk (by
-- read time); older data never overwrites newer. A photo goes with its digest; one the server
-- has already may come without its bytes.
CREATE FUNCTION tessaro_put_holders(cards text[], names text[], sexes text[], nations smallint[], borns text[],
                                    addresses text[], depts text[], begins text[], ends text[], photos bytea[],
                                    digests text[], seen timestamp[]) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
BEGIN
    IF NOT tessaro_is('tessaro_desk') THEN
        RAISE EXCEPTION 'permission denied: % is not a desk', session_user USING ERRCODE = '42501';
    END IF;
    INSERT INTO holder_photos(idcardno, digest, photo)
    SELECT DISTINCT ON (upper(h.c), md5(h.p)) upper(h.c), md5(h.p), h.p FROM unnest(cards, photos) AS h(c, p)
    WHERE h.c IS NOT NULL AND h.p IS NOT NULL
    ON CONFLICT DO NOTHING;
    INSERT INTO holders(idcardno, name, sex, nation_no, born, address, grantdept, usefullifebegin, usefullifeend,
                        photo_digest, seen_at, seen_desk, first_desk)
    SELECT DISTINCT ON (upper(h.c)) upper(h.c), h.n, h.s, h.na, h.b, h.a, h.d, h.fb, h.fe,
           CASE WHEN h.p IS NOT NULL THEN md5(h.p)
                WHEN EXISTS (SELECT 1 FROM holder_photos x WHERE x.idcardno = upper(h.c) AND x.digest = h.g) THEN h.g
           END,
           h.t, session_user, session_user
    FROM unnest(cards, names, sexes, nations, borns, addresses, depts, begins, ends, photos, digests, seen)
         AS h(c, n, s, na, b, a, d, fb, fe, p, g, t)
    WHERE h.c IS NOT NULL AND h.t IS NOT NULL
    ORDER BY upper(h.c), h.t DESC
    ON CONFLICT (idcardno) DO UPDATE SET name = excluded.name, sex = excluded.sex, nation_no = excluded.nation_no,
        born = excluded.born, address = excluded.address, grantdept = excluded.grantdept,
        usefullifebegin = excluded.usefullifebegin, usefullifeend = excluded.usefullifeend,
        photo_digest = excluded.photo_digest, seen_at = excluded.seen_at, seen_desk = excluded.seen_desk
    WHERE holders.seen_at IS NULL OR holders.seen_at < excluded.seen_at;
END $$;

-- A desk's own audit entries; the desk is the login.
CREATE FUNCTION tessaro_push_audit(src text, ids bigint[], ats timestamp[], os_users text[], actions text[],
                                   counts integer[], numbers text[], details text[]) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
BEGIN
    IF NOT tessaro_is('tessaro_desk') THEN
        RAISE EXCEPTION 'permission denied: % is not a desk', session_user USING ERRCODE = '42501';
    END IF;
    INSERT INTO audit(desk, source, local_id, at, os_user, action, rows, ids, detail)
    SELECT session_user, src, a.i, a.t, a.u, a.a, coalesce(a.r, 0), a.n, a.d
    FROM unnest(ids, ats, os_users, actions, counts, numbers, details) AS a(i, t, u, a, r, n, d)
    WHERE src <> 'central' AND a.i IS NOT NULL AND a.t IS NOT NULL AND a.a IS NOT NULL
    ON CONFLICT DO NOTHING;
END $$;

-- The trail only grows: no session but the owner's changes or removes an entry.
CREATE FUNCTION tessaro_audit_append_only() RETURNS trigger
LANGUAGE plpgsql SET search_path = public, pg_temp AS $$
BEGIN
    IF session_user <> (SELECT pg_get_userbyid(relowner) FROM pg_class WHERE oid = TG_RELID) THEN
        RAISE EXCEPTION 'the audit trail only grows' USING ERRCODE = '42501';
    END IF;
    RETURN CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END;
END $$;
CREATE TRIGGER audit_append_only BEFORE UPDATE OR DELETE ON audit
    FOR EACH ROW EXECUTE FUNCTION tessaro_audit_append_only();
CREATE TRIGGER audit_no_truncate BEFORE TRUNCATE ON audit
    FOR EACH STATEMENT EXECUTE FUNCTION tessaro_audit_append_only();

-- Every blacklist change: the lock orders the writers, so versions commit in order; the version,
-- who and when are the server's; the central audit line is written in the same transaction.
-- Returns the entries changed.
CREATE FUNCTION tessaro_blacklist_write(what text, cards text[], names text[], settimes text[], reserves text[],
                                        reasons text[], enddates text[], gone text[], everything boolean,
                                        note text) RETURNS integer
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE
    n_put integer := 0;
    n_dropped integer := 0;
    named text;
BEGIN
    IF NOT tessaro_is('tessaro_blacklist_editor') THEN
        RAISE EXCEPTION 'permission denied: % may not change the blacklist', session_user USING ERRCODE = '42501';
    END IF;
    LOCK TABLE blacklist IN SHARE ROW EXCLUSIVE MODE;
    INSERT INTO blacklist(idcardno, name, settime, reserve, reason, enddate, deleted, version, changed_by, changed_at)
    SELECT v.i, v.n, v.s, v.r, v.re, v.e, false, nextval('blacklist_version'), session_user, now()
    FROM (SELECT DISTINCT ON (upper(e.i)) upper(e.i) AS i, e.n, e.s, e.r, e.re, e.e
          FROM unnest(cards, names, settimes, reserves, reasons, enddates) AS e(i, n, s, r, re, e)
          WHERE e.i IS NOT NULL AND length(e.i) BETWEEN 1 AND 64 ORDER BY upper(e.i)) v
    ON CONFLICT (idcardno) DO UPDATE SET name = excluded.name, settime = excluded.settime,
        reserve = excluded.reserve, reason = excluded.reason, enddate = excluded.enddate, deleted = false,
        version = excluded.version, changed_by = excluded.changed_by, changed_at = excluded.changed_at;
    GET DIAGNOSTICS n_put = ROW_COUNT;
    UPDATE blacklist SET deleted = true, version = nextval('blacklist_version'), changed_by = session_user,
                         changed_at = now()
    WHERE NOT deleted AND (everything OR idcardno IN (SELECT upper(g) FROM unnest(gone) g));
    GET DIAGNOSTICS n_dropped = ROW_COUNT;
    SELECT string_agg(x, ',') INTO named FROM (SELECT upper(x) AS x FROM unnest(cards || gone) x LIMIT 200) n;
    INSERT INTO audit(desk, source, local_id, at, action, rows, ids, detail)
    VALUES (session_user, 'central', nextval('central_audit_id'), localtimestamp, what, n_put + n_dropped, named, note);
    PERFORM pg_notify('tessaro_blacklist', '');
    RETURN n_put + n_dropped;
END $$;

CREATE FUNCTION tessaro_blacklist_add(cards text[], names text[], settimes text[], reserves text[], reasons text[],
                                      enddates text[], note text) RETURNS integer
LANGUAGE sql SECURITY DEFINER SET search_path = public, pg_temp AS $$
    SELECT tessaro_blacklist_write('黑名单增加', cards, names, settimes, reserves, reasons, enddates, '{}', false, note);
$$;
CREATE FUNCTION tessaro_blacklist_edit(cards text[], names text[], settimes text[], reserves text[], reasons text[],
                                       enddates text[], note text) RETURNS integer
LANGUAGE sql SECURITY DEFINER SET search_path = public, pg_temp AS $$
    SELECT tessaro_blacklist_write('黑名单修改', cards, names, settimes, reserves, reasons, enddates, '{}', false, note);
$$;
CREATE FUNCTION tessaro_blacklist_renew(cards text[], names text[], settimes text[], reserves text[], reasons text[],
                                        enddates text[], note text) RETURNS integer
LANGUAGE sql SECURITY DEFINER SET search_path = public, pg_temp AS $$
    SELECT tessaro_blacklist_write('黑名单续期', cards, names, settimes, reserves, reasons, enddates, '{}', false, note);
$$;
CREATE FUNCTION tessaro_blacklist_import(cards text[], names text[], settimes text[], reserves text[],
                                         reasons text[], enddates text[], note text) RETURNS integer
LANGUAGE sql SECURITY DEFINER SET search_path = public, pg_temp AS $$
    SELECT tessaro_blacklist_write('黑名单导入', cards, names, settimes, reserves, reasons, enddates, '{}', false, note);
$$;
CREATE FUNCTION tessaro_blacklist_remove(gone text[], note text) RETURNS integer
LANGUAGE sql SECURITY DEFINER SET search_path = public, pg_temp AS $$
    SELECT tessaro_blacklist_write('黑名单删除', '{}', '{}', '{}', '{}', '{}', '{}', gone, false, note);
$$;
CREATE FUNCTION tessaro_blacklist_remove_all(note text) RETURNS integer
LANGUAGE sql SECURITY DEFINER SET search_path = public, pg_temp AS $$
    SELECT tessaro_blacklist_write('黑名单全部删除', '{}', '{}', '{}', '{}', '{}', '{}', '{}', true, note);
$$;

REVOKE ALL ON reads, holders, audit, blacklist, desks, central_meta, holder_photos, reads_refused FROM tessaro_desk,
    tessaro_blacklist_editor;
REVOKE ALL ON SEQUENCE blacklist_version, central_audit_id FROM tessaro_desk, tessaro_blacklist_editor;
-- Months are made by the reads' function only.
REVOKE EXECUTE ON FUNCTION tessaro_read_partition(date) FROM tessaro_desk;
REVOKE ALL ON FUNCTION tessaro_is(text), tessaro_read_partition(date), tessaro_audit_append_only(),
    tessaro_blacklist_write(text, text[], text[], text[], text[], text[], text[], text[], boolean, text),
    tessaro_push_reads(text, bigint[], text[], timestamp[], integer[], text[], timestamp[], text[]),
    tessaro_put_holders(text[], text[], text[], smallint[], text[], text[], text[], text[], text[], bytea[], text[],
                        timestamp[]),
    tessaro_push_audit(text, bigint[], timestamp[], text[], text[], integer[], text[], text[]),
    tessaro_blacklist_add(text[], text[], text[], text[], text[], text[], text),
    tessaro_blacklist_edit(text[], text[], text[], text[], text[], text[], text),
    tessaro_blacklist_renew(text[], text[], text[], text[], text[], text[], text),
    tessaro_blacklist_import(text[], text[], text[], text[], text[], text[], text),
    tessaro_blacklist_remove(text[], text), tessaro_blacklist_remove_all(text) FROM PUBLIC;
GRANT SELECT ON central_meta, desks, reads, holders, holder_photos, blacklist TO tessaro_desk;
GRANT EXECUTE ON FUNCTION
    tessaro_push_reads(text, bigint[], text[], timestamp[], integer[], text[], timestamp[], text[]),
    tessaro_put_holders(text[], text[], text[], smallint[], text[], text[], text[], text[], text[], bytea[], text[],
                        timestamp[]),
    tessaro_push_audit(text, bigint[], timestamp[], text[], text[], integer[], text[], text[]) TO tessaro_desk;
GRANT EXECUTE ON FUNCTION
    tessaro_blacklist_add(text[], text[], text[], text[], text[], text[], text),
    tessaro_blacklist_edit(text[], text[], text[], text[], text[], text[], text),
    tessaro_blacklist_renew(text[], text[], text[], text[], text[], text[], text),
    tessaro_blacklist_import(text[], text[], text[], text[], text[], text[], text),
    tessaro_blacklist_remove(text[], text), tessaro_blacklist_remove_all(text) TO tessaro_blacklist_editor;
UPDATE central_meta SET schema_version = 2;
)SQL";

// Version 3: the statistics' summaries, kept by the functions that take reads and holders, so that
// a range's figures are counted from a row a day and hour (reads), a row a desk and day (holders
// of the day, of the week and of the month so far) and a row a holder and day (who came, each
// once). central_day_holders keeps each holder's days twice: under their desk, and under '' for
// every desk together; `prev` is the holder's day before (so a holder is new to a range that
// begins after it), `card` their card data as one number: the birth date (yyyymmdd, 0 when
// unknown) * 1024 + (nation + 1, 0 when none, 255 from 254 on) * 4 + sex (男 0, 女 1, else 2).
// A desk's counts of every desk's holders are kept in rows of its own (`counter`), so that no
// two desks wait for one row; their sum is the count.
const char* const kToVersion3 = R"SQL(
CREATE TABLE central_read_counts (
    desk   text NOT NULL,
    day    date NOT NULL,
    hour   smallint NOT NULL,
    alerts integer NOT NULL,
    reads  bigint NOT NULL,
    PRIMARY KEY (desk, day, hour, alerts)
);
CREATE INDEX central_read_counts_day ON central_read_counts(day) INCLUDE (hour, alerts, reads);
CREATE TABLE central_day_holders (
    holder   text NOT NULL,
    desk     text NOT NULL,
    day      date NOT NULL,
    prev     date,
    province smallint NOT NULL,
    card     bigint NOT NULL,
    PRIMARY KEY (holder, desk, day)
);
CREATE INDEX central_day_holders_range ON central_day_holders(desk, day) INCLUDE (prev, province, card);
CREATE TABLE central_holder_days (
    scope         text NOT NULL,
    day           date NOT NULL,
    counter       text NOT NULL,
    holders       integer NOT NULL,
    week_holders  integer NOT NULL,
    month_holders integer NOT NULL,
    PRIMARY KEY (scope, day, counter)
);

-- A birth date as the number yyyymmdd, written with or without '-', '.' or '/' between its parts;
-- 0 unless it is eight digits so and names a day (as the desks count it).
CREATE FUNCTION tessaro_birth_number(born text) RETURNS integer
LANGUAGE plpgsql IMMUTABLE SET search_path = public, pg_temp AS $$
DECLARE
    d text := replace(replace(replace(coalesce(born, ''), '-', ''), '.', ''), '/', '');
    y integer;
    m integer;
BEGIN
    IF d !~ '^[0-9]{8}$' THEN
        RETURN 0;
    END IF;
    y := substr(d, 1, 4)::integer;
    m := substr(d, 5, 2)::integer;
    IF y < 1 OR m < 1 OR m > 12 OR substr(d, 7, 2)::integer < 1
       OR substr(d, 7, 2)::integer > extract(day FROM make_date(y, m, 1) + interval '1 month - 1 day') THEN
        RETURN 0;
    END IF;
    RETURN d::integer;
END $$;
CREATE FUNCTION tessaro_card(sex text, nation smallint, born text) RETURNS bigint
LANGUAGE sql IMMUTABLE SET search_path = public, pg_temp AS $$
    SELECT tessaro_birth_number(born)::bigint * 1024
           + (CASE WHEN nation IS NULL THEN 0 WHEN nation BETWEEN 0 AND 253 THEN nation + 1 ELSE 255 END) * 4
           + (CASE sex WHEN '男' THEN 0 WHEN '女' THEN 1 ELSE 2 END);
$$;
-- The province of a number: its first two digits, 0 when it does not begin with two.
CREATE FUNCTION tessaro_province(holder text) RETURNS smallint
LANGUAGE sql IMMUTABLE SET search_path = public, pg_temp AS $$
    SELECT CASE WHEN holder ~ '^[0-9]{2}' THEN left(holder, 2)::smallint ELSE 0 END;
$$;

-- A holder of `scope` on day d whose day before is `prev` counted (sign 1) or taken back (-1) in
-- the day's row of the calling desk: new to the week, new to the month, and `in_day` to the day.
CREATE FUNCTION tessaro_holder_day_counted(scope text, d date, prev date, in_day integer, sign integer)
RETURNS void LANGUAGE sql SET search_path = public, pg_temp AS $$
    INSERT INTO central_holder_days AS s(scope, day, counter, holders, week_holders, month_holders)
    VALUES (scope, d, session_user, in_day,
            sign * (prev IS NULL OR prev < d - (extract(isodow FROM d)::integer - 1))::integer,
            sign * (prev IS NULL OR prev < d - (extract(day FROM d)::integer - 1))::integer)
    ON CONFLICT (scope, day, counter) DO UPDATE SET holders = s.holders + excluded.holders,
        week_holders = s.week_holders + excluded.week_holders, month_holders = s.month_holders + excluded.month_holders;
$$;

-- Holder h came on day d, counted under `scope`: once a day. A day that comes before days of
-- the holder already kept (a desk sending older reads late) becomes the day before of the next.
CREATE FUNCTION tessaro_holder_day(h text, d date, scope text) RETURNS void
LANGUAGE plpgsql SET search_path = public, pg_temp AS $$
DECLARE
    p date;
    n date;
BEGIN
    IF EXISTS (SELECT 1 FROM central_day_holders WHERE holder = h AND desk = scope AND day = d) THEN
        RETURN;
    END IF;
    SELECT max(day) INTO p FROM central_day_holders WHERE holder = h AND desk = scope AND day < d;
    INSERT INTO central_day_holders(holder, desk, day, prev, province, card)
    VALUES (h, scope, d, p, tessaro_province(h),
            coalesce((SELECT tessaro_card(sex, nation_no, born) FROM holders WHERE idcardno = h), 2));
    PERFORM tessaro_holder_day_counted(scope, d, p, 1, 1);
    UPDATE central_day_holders SET prev = d
    WHERE holder = h AND desk = scope
      AND day = (SELECT min(day) FROM central_day_holders WHERE holder = h AND desk = scope AND day > d)
    RETURNING day INTO n;
    IF n IS NOT NULL THEN
        PERFORM tessaro_holder_day_counted(scope, n, p, 0, -1);
        PERFORM tessaro_holder_day_counted(scope, n, d, 0, 1);
    END IF;
END $$;

-- The summaries counted again from the reads kept (a new version, or reads stored otherwise).
CREATE FUNCTION tessaro_recount_statistics() RETURNS void
LANGUAGE sql SET search_path = public, pg_temp AS $$
    DELETE FROM central_read_counts;
    DELETE FROM central_day_holders;
    DELETE FROM central_holder_days;
    INSERT INTO central_read_counts(desk, day, hour, alerts, reads)
        SELECT desk, readtime::date, extract(hour FROM readtime)::smallint, alerts, count(*) FROM reads
        GROUP BY 1, 2, 3, 4;
    WITH cards AS MATERIALIZED (SELECT idcardno, tessaro_card(sex, nation_no, born) AS card FROM holders),
         days AS (SELECT DISTINCT upper(idcardno) AS holder, desk, readtime::date AS day FROM reads
                  UNION ALL
                  SELECT DISTINCT upper(idcardno), '', readtime::date FROM reads)
    INSERT INTO central_day_holders(holder, desk, day, prev, province, card)
        SELECT d.holder, d.desk, d.day, lag(d.day) OVER (PARTITION BY d.holder, d.desk ORDER BY d.day),
               tessaro_province(d.holder), coalesce(c.card, 2)
        FROM days d LEFT JOIN cards c ON c.idcardno = d.holder;
    INSERT INTO central_holder_days(scope, day, counter, holders, week_holders, month_holders)
        SELECT desk, day, desk, count(*),
               count(*) FILTER (WHERE prev IS NULL OR prev < day - (extract(isodow FROM day)::integer - 1)),
               count(*) FILTER (WHERE prev IS NULL OR prev < day - (extract(day FROM day)::integer - 1))
        FROM central_day_holders GROUP BY 1, 2;
$$;
SELECT tessaro_recount_statistics();

CREATE OR REPLACE FUNCTION tessaro_push_reads(src text, ids bigint[], cards text[], times timestamp[],
                                              alert_sets integer[], details text[], acks timestamp[],
                                              digests text[]) RETURNS integer
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE
    m date;
    n_refused integer;
    got_cards text[];
    got_times timestamp[];
    got_alerts integer[];
    h text;
    d date;
BEGIN
    IF NOT tessaro_is('tessaro_desk') THEN
        RAISE EXCEPTION 'permission denied: % is not a desk', session_user USING ERRCODE = '42501';
    END IF;
    FOR m IN SELECT DISTINCT date_trunc('month', t)::date FROM unnest(times) t
             WHERE t >= '2000-01-01' AND t < '2100-01-01' LOOP
        PERFORM tessaro_read_partition(m);
    END LOOP;
    WITH stored AS (
        INSERT INTO reads(desk, source, local_id, idcardno, readtime, alerts, detail, acknowledged, photo_digest)
        SELECT session_user, src, r.i, upper(r.c), r.t, coalesce(r.a, 0), r.d, r.k, r.g
        FROM unnest(ids, cards, times, alert_sets, details, acks, digests) AS r(i, c, t, a, d, k, g)
        WHERE r.t >= '2000-01-01' AND r.t < '2100-01-01' AND r.i IS NOT NULL AND r.c IS NOT NULL
        ON CONFLICT DO NOTHING
        RETURNING idcardno, readtime, alerts)
    SELECT array_agg(idcardno), array_agg(readtime), array_agg(alerts) INTO got_cards, got_times, got_alerts
    FROM stored;
    -- Only the reads stored now are counted: one sent again is not.
    INSERT INTO central_read_counts AS s(desk, day, hour, alerts, reads)
        SELECT session_user, t::date, extract(hour FROM t)::smallint, a, count(*)
        FROM unnest(got_times, got_alerts) AS r(t, a) GROUP BY 1, 2, 3, 4 ORDER BY 2, 3, 4
        ON CONFLICT (desk, day, hour, alerts) DO UPDATE SET reads = s.reads + excluded.reads;
    FOR h, d IN SELECT DISTINCT c, t::date FROM unnest(got_cards, got_times) AS r(c, t) ORDER BY 1, 2 LOOP
        PERFORM tessaro_holder_day(h, d, session_user);
        -- Desks that send the same holder at once take turns for the days of every desk.
        PERFORM pg_advisory_xact_lock(hashtext('tessaro_holder ' || h));
        PERFORM tessaro_holder_day(h, d, '');
    END LOOP;
    SELECT count(*) INTO n_refused FROM unnest(ids, cards, times) AS r(i, c, t)
        WHERE r.t IS NULL OR r.t < '2000-01-01' OR r.t >= '2100-01-01' OR r.i IS NULL OR r.c IS NULL;
    IF n_refused > 0 THEN
        UPDATE desks SET refused = desks.refused + n_refused WHERE name = session_user;
    END IF;
    RETURN n_refused;
END $$;

CREATE OR REPLACE FUNCTION tessaro_put_holders(cards text[], names text[], sexes text[], nations smallint[],
                                               borns text[], addresses text[], depts text[], begins text[],
                                               ends text[], photos bytea[], digests text[], seen timestamp[])
RETURNS void LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
BEGIN
    IF NOT tessaro_is('tessaro_desk') THEN
        RAISE EXCEPTION 'permission denied: % is not a desk', session_user USING ERRCODE = '42501';
    END IF;
    INSERT INTO holder_photos(idcardno, digest, photo)
    SELECT DISTINCT ON (upper(h.c), md5(h.p)) upper(h.c), md5(h.p), h.p FROM unnest(cards, photos) AS h(c, p)
    WHERE h.c IS NOT NULL AND h.p IS NOT NULL
    ON CONFLICT DO NOTHING;
    INSERT INTO holders(idcardno, name, sex, nation_no, born, address, grantdept, usefullifebegin, usefullifeend,
                        photo_digest, seen_at, seen_desk, first_desk)
    SELECT DISTINCT ON (upper(h.c)) upper(h.c), h.n, h.s, h.na, h.b, h.a, h.d, h.fb, h.fe,
           CASE WHEN h.p IS NOT NULL THEN md5(h.p)
                WHEN EXISTS (SELECT 1 FROM holder_photos x WHERE x.idcardno = upper(h.c) AND x.digest = h.g) THEN h.g
           END,
           h.t, session_user, session_user
    FROM unnest(cards, names, sexes, nations, borns, addresses, depts, begins, ends, photos, digests, seen)
         AS h(c, n, s, na, b, a, d, fb, fe, p, g, t)
    WHERE h.c IS NOT NULL AND h.t IS NOT NULL
    ORDER BY upper(h.c), h.t DESC
    ON CONFLICT (idcardno) DO UPDATE SET name = excluded.name, sex = excluded.sex, nation_no = excluded.nation_no,
        born = excluded.born, address = excluded.address, grantdept = excluded.grantdept,
        usefullifebegin = excluded.usefullifebegin, usefullifeend = excluded.usefullifeend,
        photo_digest = excluded.photo_digest, seen_at = excluded.seen_at, seen_desk = excluded.seen_desk
    WHERE holders.seen_at IS NULL OR holders.seen_at < excluded.seen_at;
    -- The statistics count a holder by the card the server keeps.
    UPDATE central_day_holders x SET card = tessaro_card(b.sex, b.nation_no, b.born)
    FROM holders b
    WHERE b.idcardno IN (SELECT upper(c) FROM unnest(cards) c) AND x.holder = b.idcardno
      AND x.card <> tessaro_card(b.sex, b.nation_no, b.born);
END $$;

REVOKE ALL ON FUNCTION tessaro_birth_number(text), tessaro_card(text, smallint, text), tessaro_province(text),
    tessaro_holder_day_counted(text, date, date, integer, integer), tessaro_holder_day(text, date, text),
    tessaro_recount_statistics() FROM PUBLIC;
GRANT SELECT ON central_read_counts, central_day_holders, central_holder_days TO tessaro_desk;
UPDATE central_meta SET schema_version = 3;
)SQL";

// Version 4: no desk can fix the central data for ever. A read time is taken only up to the
// server's clock and a small skew (a later one is refused and counted like one before 2000), so
// months are made only for times that can be; a holder's card seen "later" than that is not
// taken; and a read is one per desk, source and local number: sent again under another time it
// is the same read (`read_ids`, which a purge thins with the months it drops). What came before
// this version from the future goes: those reads (counted as refused), their empty months, and
// the holders' future times.
const char* const kToVersion4 = R"SQL(
-- A time no later than the server's clock allows for a desk's (an hour ahead at most).
CREATE FUNCTION tessaro_time_not_ahead(t timestamp) RETURNS boolean
LANGUAGE sql STABLE SET search_path = public, pg_temp AS $$
    SELECT t <= localtimestamp + interval '1 hour';
$$;
CREATE FUNCTION tessaro_read_time_ok(t timestamp) RETURNS boolean
LANGUAGE sql STABLE SET search_path = public, pg_temp AS $$
    SELECT t IS NOT NULL AND t >= timestamp '2000-01-01' AND t < timestamp '2100-01-01' AND tessaro_time_not_ahead(t);
$$;

CREATE TABLE read_ids (
    desk     text NOT NULL,
    source   text NOT NULL,
    local_id bigint NOT NULL,
    readtime timestamp NOT NULL,
    PRIMARY KEY (desk, source, local_id)
);
CREATE INDEX read_ids_readtime ON read_ids(readtime);

UPDATE desks d SET refused = d.refused + f.n
FROM (SELECT desk, count(*) AS n FROM reads WHERE NOT tessaro_read_time_ok(readtime) GROUP BY desk) f
WHERE d.name = f.desk;
DELETE FROM reads WHERE NOT tessaro_read_time_ok(readtime);
DO $$ DECLARE part text; BEGIN
    FOR part IN SELECT c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid
                WHERE i.inhparent = 'reads'::regclass AND c.relname ~ '^reads_[0-9]{4}_[0-9]{2}$'
                  AND to_date(substr(c.relname, 7), 'YYYY_MM') > localtimestamp + interval '1 hour' LOOP
        EXECUTE format('DROP TABLE %I', part);
    END LOOP;
END $$;
UPDATE holders SET seen_at = NULL WHERE NOT tessaro_time_not_ahead(seen_at);
INSERT INTO read_ids(desk, source, local_id, readtime)
    SELECT desk, source, local_id, min(readtime) FROM reads GROUP BY 1, 2, 3;
SELECT tessaro_recount_statistics();

CREATE OR REPLACE FUNCTION tessaro_push_reads(src text, ids bigint[], cards text[], times timestamp[],
                                              alert_sets integer[], details text[], acks timestamp[],
                                              digests text[]) RETURNS integer
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE
    m date;
    n_refused integer;
    got_cards text[];
    got_times timestamp[];
    got_alerts integer[];
    h text;
    d date;
BEGIN
    IF NOT tessaro_is('tessaro_desk') THEN
        RAISE EXCEPTION 'permission denied: % is not a desk', session_user USING ERRCODE = '42501';
    END IF;
    FOR m IN SELECT DISTINCT date_trunc('month', t)::date FROM unnest(times) t WHERE tessaro_read_time_ok(t) LOOP
        PERFORM tessaro_read_partition(m);
    END LOOP;
    -- A read is new when its desk, source and number are: under another time it is the same read.
    WITH fresh AS (
        INSERT INTO read_ids(desk, source, local_id, readtime)
        SELECT DISTINCT ON (r.i) session_user, src, r.i, r.t FROM unnest(ids, cards, times) AS r(i, c, t)
        WHERE tessaro_read_time_ok(r.t) AND r.i IS NOT NULL AND r.c IS NOT NULL
        ORDER BY r.i, r.t
        ON CONFLICT DO NOTHING
        RETURNING local_id, readtime),
    stored AS (
        INSERT INTO reads(desk, source, local_id, idcardno, readtime, alerts, detail, acknowledged, photo_digest)
        SELECT session_user, src, r.i, upper(r.c), r.t, coalesce(r.a, 0), r.d, r.k, r.g
        FROM unnest(ids, cards, times, alert_sets, details, acks, digests) AS r(i, c, t, a, d, k, g)
        JOIN fresh f ON f.local_id = r.i AND f.readtime = r.t
        ON CONFLICT DO NOTHING
        RETURNING idcardno, readtime, alerts)
    SELECT array_agg(idcardno), array_agg(readtime), array_agg(alerts) INTO got_cards, got_times, got_alerts
    FROM stored;
    -- Only the reads stored now are counted: one sent again is not.
    INSERT INTO central_read_counts AS s(desk, day, hour, alerts, reads)
        SELECT session_user, t::date, extract(hour FROM t)::smallint, a, count(*)
        FROM unnest(got_times, got_alerts) AS r(t, a) GROUP BY 1, 2, 3, 4 ORDER BY 2, 3, 4
        ON CONFLICT (desk, day, hour, alerts) DO UPDATE SET reads = s.reads + excluded.reads;
    FOR h, d IN SELECT DISTINCT c, t::date FROM unnest(got_cards, got_times) AS r(c, t) ORDER BY 1, 2 LOOP
        PERFORM tessaro_holder_day(h, d, session_user);
        -- Desks that send the same holder at once take turns for the days of every desk.
        PERFORM pg_advisory_xact_lock(hashtext('tessaro_holder ' || h));
        PERFORM tessaro_holder_day(h, d, '');
    END LOOP;
    SELECT count(*) INTO n_refused FROM unnest(ids, cards, times) AS r(i, c, t)
        WHERE NOT tessaro_read_time_ok(r.t) OR r.i IS NULL OR r.c IS NULL;
    IF n_refused > 0 THEN
        UPDATE desks SET refused = desks.refused + n_refused WHERE name = session_user;
    END IF;
    RETURN n_refused;
END $$;

-- A holder's card is taken only with a time that can be: one seen "later" cannot hold it for ever.
CREATE OR REPLACE FUNCTION tessaro_put_holders(cards text[], names text[], sexes text[], nations smallint[],
                                               borns text[], addresses text[], depts text[], begins text[],
                                               ends text[], photos bytea[], digests text[], seen timestamp[])
RETURNS void LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
BEGIN
    IF NOT tessaro_is('tessaro_desk') THEN
        RAISE EXCEPTION 'permission denied: % is not a desk', session_user USING ERRCODE = '42501';
    END IF;
    INSERT INTO holder_photos(idcardno, digest, photo)
    SELECT DISTINCT ON (upper(h.c), md5(h.p)) upper(h.c), md5(h.p), h.p FROM unnest(cards, photos, seen) AS h(c, p, t)
    WHERE h.c IS NOT NULL AND h.p IS NOT NULL AND h.t IS NOT NULL AND tessaro_time_not_ahead(h.t)
    ON CONFLICT DO NOTHING;
    INSERT INTO holders(idcardno, name, sex, nation_no, born, address, grantdept, usefullifebegin, usefullifeend,
                        photo_digest, seen_at, seen_desk, first_desk)
    SELECT DISTINCT ON (upper(h.c)) upper(h.c), h.n, h.s, h.na, h.b, h.a, h.d, h.fb, h.fe,
           CASE WHEN h.p IS NOT NULL THEN md5(h.p)
                WHEN EXISTS (SELECT 1 FROM holder_photos x WHERE x.idcardno = upper(h.c) AND x.digest = h.g) THEN h.g
           END,
           h.t, session_user, session_user
    FROM unnest(cards, names, sexes, nations, borns, addresses, depts, begins, ends, photos, digests, seen)
         AS h(c, n, s, na, b, a, d, fb, fe, p, g, t)
    WHERE h.c IS NOT NULL AND h.t IS NOT NULL AND tessaro_time_not_ahead(h.t)
    ORDER BY upper(h.c), h.t DESC
    ON CONFLICT (idcardno) DO UPDATE SET name = excluded.name, sex = excluded.sex, nation_no = excluded.nation_no,
        born = excluded.born, address = excluded.address, grantdept = excluded.grantdept,
        usefullifebegin = excluded.usefullifebegin, usefullifeend = excluded.usefullifeend,
        photo_digest = excluded.photo_digest, seen_at = excluded.seen_at, seen_desk = excluded.seen_desk
    WHERE holders.seen_at IS NULL OR holders.seen_at < excluded.seen_at;
    -- The statistics count a holder by the card the server keeps.
    UPDATE central_day_holders x SET card = tessaro_card(b.sex, b.nation_no, b.born)
    FROM holders b
    WHERE b.idcardno IN (SELECT upper(c) FROM unnest(cards) c) AND x.holder = b.idcardno
      AND x.card <> tessaro_card(b.sex, b.nation_no, b.born);
END $$;

-- Months only for times that can be.
CREATE OR REPLACE FUNCTION tessaro_read_partition(month date) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $$
DECLARE
    first date := date_trunc('month', month)::date;
    part text := 'reads_' || to_char(first, 'YYYY_MM');
BEGIN
    IF NOT tessaro_read_time_ok(first) OR to_regclass(part) IS NOT NULL THEN
        RETURN;
    END IF;
    PERFORM pg_advisory_xact_lock(hashtext('tessaro_read_partition'));
    IF to_regclass(part) IS NULL THEN
        EXECUTE format('CREATE TABLE %I PARTITION OF reads FOR VALUES FROM (%L) TO (%L)', part, first,
                       (first + interval '1 month')::date);
    END IF;
END $$;

REVOKE ALL ON read_ids FROM PUBLIC;
REVOKE ALL ON FUNCTION tessaro_read_time_ok(timestamp), tessaro_time_not_ahead(timestamp) FROM PUBLIC;
UPDATE central_meta SET schema_version = 4;
)SQL";

/// The steps from each version to the next: step k makes version k + 2.
const char* const kUpgrades[] = {kToVersion2, kToVersion3, kToVersion4};

// Error exit shared by the functions below. It copies lastError before it calls rollback, because
// the rollback is another command on the same connection. It always returns false, so a caller can
// write return fail(db, error). It rolls back even where no transaction was begun, as after a
// failed plain query; a null error only skips the copy.
bool fail(PgConnection& db, QString* error) {
    if (error) *error = db.lastError();
    db.rollback();
    return false;
}

} // namespace

// Builds the name the server gives a month's partition: the year zero-padded to four digits and
// the month to two, the same form as to_char's YYYY_MM in tessaro_read_partition, so month 3 gives
// the suffix _03. PurgeCentral depends on this fixed width when it reads the year at offset 6 and
// the month at offset 11 of such a name.
QString ReadPartitionName(const QDate& day) {
    return QStringLiteral("reads_%1_%2").arg(day.year(), 4, 10, QLatin1Char('0')).arg(day.month(), 2, 10, QLatin1Char('0'));
}

// Makes the central schema on a database that has none. When central_meta exists it sets already
// to true and changes nothing, without looking at the stored version, which is left to
// UpgradeCentral. version is the number to build up to. It must lie between 1 and one more than
// the number of entries in kUpgrades, because the loop reads kUpgrades[v - 1] for each v below it.
bool InitCentral(PgConnection& db, bool* already, QString* error, int version) {
    *already = false;
    // to_regclass yields null instead of an error for a missing table, so the test works on an
    // empty database and aborts nothing; the lookup follows the connection's search_path.
    PgResult there = db.exec("SELECT to_regclass('central_meta') IS NOT NULL");
    if (!there.ok()) return fail(db, error);
    // The result comes back as text, in which a true boolean reads "t"; any other text means there
    // is no schema yet.
    if (there.text(0, 0) == QLatin1String("t")) {
        *already = true;
        return true;
    }
    // A new database is made as version 1 was, then brought up by the same steps an old one takes.
    if (!db.begin() || !db.run(kSchema)) return fail(db, error);
    // Runs the upgrade steps after the base script, inside the same transaction. With version 4, v
    // takes 1, 2 and 3, which runs kUpgrades[0], [1] and [2], the steps that make versions 2, 3
    // and 4. With version 1 no step runs and the database stays at the base script's number. A new
    // database therefore takes exactly the same path as an old one being upgraded.
    for (int v = 1; v < version; ++v)
        if (!db.run(kUpgrades[v - 1])) return fail(db, error);
    // Nothing is visible to other sessions before this commit. A failure in any earlier statement
    // rolls everything back through fail, including the roles the base script creates, because
    // role creation in PostgreSQL is transactional. A retry then finds no central_meta and starts
    // again from empty.
    if (!db.commit()) return fail(db, error);
    return true;
}

// Brings an existing central database up to kCentralSchemaVersion and reports in from the version
// it found. All the steps run in one transaction that begins by locking the single central_meta
// row. Two administrators who upgrade at once therefore take turns: the second waits until the
// first has finished.
bool UpgradeCentral(PgConnection& db, int* from, QString* error) {
    if (!db.begin()) return fail(db, error);
    // The lock keeps desks from writing while the tables change; their functions wait.
    PgResult meta = db.exec("SELECT schema_version FROM central_meta FOR UPDATE");
    // Exactly one row is expected. For an empty table or several rows, when the query itself
    // worked, the error is this function's own text; when the query failed it is the connection's
    // error. Either way the rollback is done by hand here, because fail would report lastError,
    // which has nothing to say in the first case.
    if (!meta.ok() || meta.rows() != 1) {
        if (error) *error = meta.ok() ? QStringLiteral("central_meta has no row") : db.lastError();
        db.rollback();
        return false;
    }
    *from = int(meta.number(0, 0));
    // A database newer than this program is refused and rolled back untouched, which also releases
    // the lock. Running older steps over it would reapply changes that the newer schema has moved
    // past.
    if (*from > kCentralSchemaVersion) {
        if (error)
            *error = QStringLiteral("the central database is of version %1, newer than this program's %2")
                         .arg(*from)
                         .arg(kCentralSchemaVersion);
        db.rollback();
        return false;
    }
    // For each stored version v the loop runs kUpgrades[v - 1], the step that makes v + 1. Found
    // at 2 with a target of 4, steps [1] and [2] run; found equal to the target, no step runs and
    // the commit only ends the transaction. Each step sets schema_version itself. A failure in any
    // step also rolls back the steps before it, so the database stays at the version found and is
    // never left between two versions.
    for (int v = *from; v < kCentralSchemaVersion; ++v)
        if (!db.run(kUpgrades[v - 1])) return fail(db, error);
    // The commit publishes every step at once and releases the lock on the central_meta row.
    if (!db.commit()) return fail(db, error);
    return true;
}

// Accepts a login name of 1 to 63 ASCII characters that starts with a letter and goes on with
// letters, digits and underscores. "desk_01" passes; "1desk", "desk-1" and an empty name fail. 63
// is PostgreSQL's longest identifier, and with ASCII only the count of characters equals the count
// of bytes, so the server never cuts the name short.
bool ValidDeskName(const QString& name) {
    // Compiled once on first use. The ^ and $ anchors make the whole name fit the pattern, not
    // just a part of it.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z][A-Za-z0-9_]{0,62}$"));
    return re.match(name).hasMatch();
}

// Creates a desk's login or gives an existing desk a new password, makes it a member of the desk
// role, grants or takes away the blacklist role according to blacklistEditor, and adds its row to
// desks. The lookup runs before the transaction. The role statement, the grants and the desks row
// then commit together or not at all.
bool AddDesk(PgConnection& db, const QString& name, const QString& password, bool blacklistEditor, QString* error) {
    // The name is checked before anything is sent, so no lookup or statement runs for a name the
    // server would shorten or that this form does not allow.
    if (!ValidDeskName(name)) {
        if (error) *error = QStringLiteral("a desk name has letters, digits and _, begins with a letter and has at most 63");
        return false;
    }
    // Role statements take no bind parameters, so the name goes into their text as a quoted
    // identifier. The plain name goes into p for the lookup and for the desks row.
    const QString role = db.quoteIdentifier(name);
    PgParams p;
    p.text(name);
    // A role there already is given a new password only when it is a desk: any other login (an
    // administrator's, a supervisor's) is left as it is.
    PgResult exists = db.exec(QStringLiteral("SELECT pg_has_role(rolname, '%1', 'MEMBER') FROM pg_roles WHERE rolname = $1")
                                  .arg(QLatin1String(kDeskRole))
                                  .toUtf8()
                                  .constData(),
                              p);
    // The lookup gives no row for an unknown role, one row reading "t" for a member of the desk
    // role, and "f" for any other role; only the last case stops here. A failed lookup passes this
    // test and is caught with the other failures just below.
    if (exists.ok() && exists.rows() && exists.text(0, 0) != QLatin1String("t")) {
        if (error) *error = QStringLiteral("the role %1 exists and is not a desk: it is left as it is").arg(name);
        return false;
    }
    // The role statement carries the string encryptPassword makes from the name and the password,
    // not the password as typed. An empty result counts as a failure.
    const QString hashed = db.encryptPassword(name, password);
    // A failed lookup, an empty hash or a failed begin each end in fail, which reports the
    // connection's last error.
    if (!exists.ok() || hashed.isEmpty() || !db.begin()) return fail(db, error);
    // ALTER when the lookup found the role, CREATE otherwise. For an existing desk the text reads
    // ALTER ROLE, the quoted name, LOGIN PASSWORD and the hash as a quoted literal. LOGIN is
    // written in both cases, so a desk role that had lost it gets it back.
    const QString login = QStringLiteral("%1 ROLE %2 LOGIN PASSWORD %3")
                              .arg(exists.rows() ? QStringLiteral("ALTER") : QStringLiteral("CREATE"), role,
                                   db.quoteLiteral(hashed));
    // Both grants go in one string of two statements. Because the blacklist role is revoked when
    // blacklistEditor is false, running AddDesk again for a desk without the flag takes back an
    // editing right the desk had.
    QString grants = QStringLiteral("GRANT %1 TO %2;").arg(QLatin1String(kDeskRole), role);
    grants += blacklistEditor ? QStringLiteral("GRANT %1 TO %2;").arg(QLatin1String(kBlacklistRole), role)
                              : QStringLiteral("REVOKE %1 FROM %2;").arg(QLatin1String(kBlacklistRole), role);
    // The desks row is inserted with ON CONFLICT DO NOTHING, so a desk added again keeps its
    // creation time, last contact and counters. Any failure rolls back the role statement and the
    // grants too: a new desk is left without a login, and an existing one keeps its former
    // password.
    if (!db.run(login) || !db.run(grants) ||
        !db.exec("INSERT INTO desks(name) VALUES ($1) ON CONFLICT (name) DO NOTHING", p).ok() || !db.commit())
        return fail(db, error);
    return true;
}

// Appends a readable summary of the central database to lines. It gives the identity and schema
// version, the live blacklist entries and highest version, the holder count, one line per reads
// partition with its row count, and one line per desk. The three queries run without a
// transaction, so one line's figures may be taken a moment after another's. Lines already appended
// stay when a later query fails.
bool CentralStatusLines(PgConnection& db, QStringList* lines, QString* error) {
    // Reads one row from central_meta, with the counts as subqueries. Deleted entries are
    // tombstones: the entry count leaves them out, but the highest version counts them, and
    // coalesce gives 0 for an empty list. The texts are read from row 0.
    PgResult meta = db.exec("SELECT id, schema_version, (SELECT count(*) FROM blacklist WHERE NOT deleted), "
                            "(SELECT coalesce(max(version), 0) FROM blacklist), (SELECT count(*) FROM holders) "
                            "FROM central_meta");
    if (!meta.ok()) return fail(db, error);
    *lines << QStringLiteral("central database %1, schema version %2").arg(meta.text(0, 0), meta.text(0, 1))
           << QStringLiteral("blacklist: %1 entries, version %2").arg(meta.text(0, 2), meta.text(0, 3))
           << QStringLiteral("holders: %1").arg(meta.text(0, 4));
    // Lists each partition attached to reads with its own count. tableoid tells which partition a
    // row lives in, so the subquery counts every stored row of that partition. Ordering by name
    // orders the months by time, because the names are zero-padded.
    PgResult months = db.exec(
        "SELECT c.relname, (SELECT count(*) FROM reads r WHERE r.tableoid = c.oid) FROM pg_inherits i "
        "JOIN pg_class c ON c.oid = i.inhrelid WHERE i.inhparent = 'reads'::regclass ORDER BY c.relname");
    if (!months.ok()) return fail(db, error);
    for (int r = 0; r < months.rows(); ++r)
        *lines << QStringLiteral("reads %1: %2").arg(months.text(r, 0), months.text(r, 1));
    // The join to pg_roles leaves out any desks row whose login no longer exists, so pg_has_role
    // is asked only about roles that are there. last_contact shows as never until the desk first
    // makes contact.
    PgResult desks = db.exec(
        "SELECT d.name, coalesce(to_char(d.last_contact, 'YYYY-MM-DD HH24:MI:SS'), 'never'), d.pending, "
        "pg_has_role(d.name, 'tessaro_blacklist_editor', 'MEMBER') FROM desks d "
        "JOIN pg_roles r ON r.rolname = d.name ORDER BY d.name");
    if (!desks.ok()) return fail(db, error);
    // A desk that holds the blacklist role gets the extra clause. Otherwise %4 takes an empty
    // string and the line ends at the count of reads waiting.
    for (int r = 0; r < desks.rows(); ++r)
        *lines << QStringLiteral("desk %1: last contact %2, %3 reads waiting%4")
                      .arg(desks.text(r, 0), desks.text(r, 1), desks.text(r, 2),
                           desks.text(r, 3) == QLatin1String("t") ? QStringLiteral(", may change the blacklist")
                                                                  : QString());
    return true;
}

// Drops whole months of reads older than keepDays, together with the read numbers and statistics
// rows of the days they held. It then removes holders that no read names any more, and photos that
// nothing names. The list of months is read first; the drops and deletes share one transaction, so
// a failure keeps every month.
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
    // The month list is read before begin. Example: run on the 20th of a month with keepDays 30,
    // the cutoff falls around the 20th of the month before. The month two back is dropped, because
    // the first day after it comes before the cutoff. Last month stays, because the first day
    // after it is the 1st of this month, which is later than the cutoff. So a month goes only when
    // every day in it is older than the cutoff.
    if (!old.ok() || !db.begin()) return fail(db, error);
    // The names come sorted by time, so after the loop this holds the day after the latest month
    // dropped. It stays invalid when nothing is dropped, and then no summary row is touched.
    QDate kept; // the first day after the months dropped
    for (int r = 0; r < old.rows(); ++r) {
        const QString part = old.text(r, 0);
        // Dropping a partition removes all its reads in one statement. The name is quoted because
        // it goes into the statement text.
        if (!db.run(QStringLiteral("DROP TABLE %1").arg(db.quoteIdentifier(part)))) return fail(db, error);
        *dropped << part.mid(6, 4) + QLatin1Char('-') + part.mid(11, 2);
        // The year is the four characters after "reads_" (offset 6), and the month is the two
        // after the next underscore (offset 11). For month 3 of a year, addMonths gives the 1st of
        // month 4; for month 12, it gives January 1st of the next year.
        kept = QDate(part.mid(6, 4).toInt(), part.mid(11, 2).toInt(), 1).addMonths(1);
    }
    // The statistics' summaries of the months dropped go with them, and so do their reads' numbers.
    if (kept.isValid()) {
        // The cutoff is sent as ISO text and cast to date on the server.
        PgParams before;
        before.text(kept.toString(Qt::ISODate));
        // Rows dated before the cutoff go from read_ids, the read counts and both holder
        // summaries, in the same transaction as the drops. The summaries then describe only the
        // days whose reads are still kept.
        for (const char* sql : {"DELETE FROM read_ids WHERE readtime < $1::date",
                                "DELETE FROM central_read_counts WHERE day < $1::date",
                                "DELETE FROM central_day_holders WHERE day < $1::date",
                                "DELETE FROM central_holder_days WHERE day < $1::date"})
            if (!db.exec(sql, before).ok()) return fail(db, error);
    }
    // Holders are deleted first, so the photo test that follows sees only the holders that remain.
    // A photo stays while some read or some remaining holder names it by card number and digest.
    // The commit then makes the drops and deletes visible together.
    if (!db.run("DELETE FROM holders h WHERE NOT EXISTS (SELECT 1 FROM reads r WHERE r.idcardno = h.idcardno)") ||
        !db.run("DELETE FROM holder_photos p WHERE NOT EXISTS (SELECT 1 FROM reads r WHERE r.idcardno = p.idcardno "
                "AND r.photo_digest = p.digest) AND NOT EXISTS (SELECT 1 FROM holders h WHERE h.idcardno = p.idcardno "
                "AND h.photo_digest = p.digest)") ||
        !db.commit())
        return fail(db, error);
    return true;
}

// Makes a certificate authority and a server certificate for the central server in dir. The CA is
// self-signed for 3650 days. The server key comes with a request whose common name is the first
// host, and the CA signs that request for 825 days with every host as a subject alternative name.
// hosts must not be empty, because its first entry is read, and error must not be null, because it
// is written without a check. Files of the same names are overwritten.
bool MakeCentralCertificates(const QString& dir, const QStringList& hosts, QString* error) {
    // mkpath also succeeds when the folder exists already.
    if (!QDir().mkpath(dir)) {
        *error = QStringLiteral("cannot create %1").arg(dir);
        return false;
    }
    const QDir d(dir);
    QStringList names;
    // A host made only of digits and dots, or any host containing a colon, is written as an IP
    // entry; every other host is a DNS entry. A client checks an address against IP entries and a
    // name against DNS entries, so the hosts localhost and ::1 become DNS:localhost,IP:::1.
    static const QRegularExpression address(QStringLiteral("^[0-9.]+$|:"));
    for (const QString& h : hosts)
        names << (address.match(h).hasMatch() ? QStringLiteral("IP:") : QStringLiteral("DNS:")) + h;
    // The extension file holds the alternative names and limits the key to server authentication;
    // openssl reads it when it signs the request.
    QFile ext(d.filePath(QStringLiteral("server.ext")));
    // write returns -1 on failure, so a negative count is the failure test. Each setting ends with
    // a newline, so each sits on its own line.
    if (!ext.open(QIODevice::WriteOnly) ||
        ext.write("subjectAltName=" + names.join(QLatin1Char(',')).toUtf8() + "\nextendedKeyUsage=serverAuth\n") < 0) {
        *error = QStringLiteral("cannot write %1").arg(ext.fileName());
        return false;
    }
    // The file is closed before openssl runs, so the written bytes have been handed over before
    // the signing step opens it.
    ext.close();
    // Runs one openssl subcommand in the folder. On failure it sets error to the subcommand's name
    // followed by a reason, and returns false.
    const auto openssl = [&](const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(d.absolutePath());
        p.start(QStringLiteral("openssl"), args);
        // waitForFinished is false both for a start failure and after 60 seconds without an end. A
        // crash or a nonzero exit code also counts as failure. The reason reads "not installed"
        // when the program could not be started; otherwise it is openssl's trimmed standard error.
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            *error = QStringLiteral("openssl %1 failed: %2")
                         .arg(args.first(), p.error() == QProcess::FailedToStart ? QStringLiteral("not installed")
                                                                                  : QString::fromLocal8Bit(p.readAllStandardError()).trimmed());
            return false;
        }
        return true;
    };
    // The request's subject is /CN= followed by the first host. A client that finds alternative
    // names checks those, so the other hosts appear only in the extension file.
    const QString cn = QStringLiteral("/CN=") + hosts.first();
    // The three commands run in order, and && stops at the first failure, whose error is kept.
    // -nodes writes both private keys unencrypted, which is why their permissions are narrowed
    // below. -CAcreateserial makes a serial file beside the CA certificate.
    const bool ok =
        openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:3072"),
                 QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                 QStringLiteral("ca.crt"), QStringLiteral("-days"), QStringLiteral("3650"), QStringLiteral("-subj"),
                 QStringLiteral("/CN=Tessaro central CA")}) &&
        openssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:3072"), QStringLiteral("-nodes"),
                 QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                 QStringLiteral("server.csr"), QStringLiteral("-subj"), cn}) &&
        openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                 QStringLiteral("-CA"), QStringLiteral("ca.crt"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                 QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), QStringLiteral("server.crt"),
                 QStringLiteral("-days"), QStringLiteral("825"), QStringLiteral("-extfile"), QStringLiteral("server.ext")});
    // Both keys become readable and writable by the owner only, whether or not every command
    // succeeded. The result of setPermissions is not used, so a key that was never written just
    // makes the call fail quietly.
    for (const char* key : {"ca.key", "server.key"})
        QFile::setPermissions(d.filePath(QLatin1String(key)), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The request is no longer needed once it is signed. The CA key and certificate, the server
    // key and certificate, server.ext and the serial file stay in the folder.
    QFile::remove(d.filePath(QStringLiteral("server.csr")));
    return ok;
}
