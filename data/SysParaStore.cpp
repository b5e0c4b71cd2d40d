/*
 * Loads and saves the desk's two option rows, syspara and alert_settings, through a DbQuery the
 * caller owns. Each function closes the query before setting its SQL and again before returning,
 * so one query can serve all four calls in any order. Loading turns an absent row into defaults
 * and NULL values into zero. Saving runs one UPDATE with positional :p1.. parameters and no WHERE
 * clause, so it writes every row of its table.
 */
#include "SysParaStore.h"

#include "Db.h"

TSysPara DefaultSysPara() {
    TSysPara p;
    p.photoSavepath = DataDir() + QStringLiteral("photo");
    return p;
}

SysParaLoad LoadSysParaRow(DbQuery& q, TSysPara& out, QString* error) {
    q.close();
    q.setSql(QStringLiteral("select * from syspara "));
    if (!q.open()) {
        if (error) *error = q.lastError();
        return SysParaLoad::Failed;
    }
    // Only row 0 is read. An empty table yields the defaults and leaves error untouched.
    if (q.rowCount() == 0) {
        out = DefaultSysPara();
        return SysParaLoad::Empty;
    }
    bool ok = true;
    // A missing column clears ok, but the remaining fields are still read. One absent column
    // therefore fails the whole load. A NULL value reads as 0.
    auto number = [&](const char* name) -> qint64 {
        bool found = false;
        const QVariant v = q.field(0, QLatin1String(name), &found);
        ok = ok && found;
        return v.isNull() ? 0 : v.toLongLong();
    };
    TSysPara p;
    // The narrowing casts keep only the low bits, so a stored 300 becomes 44 in a quint8.
    p.is_autoInput = quint8(number("is_autoInput"));
    p.is_Project = quint8(number("is_Project"));
    p.is_autoPrint = quint8(number("is_autoPrint"));
    p.is_PhotoSave = quint8(number("is_PhotoSave"));
    p.is_Bmp = quint8(number("is_Bmp"));
    p.is_checkcom = quint8(number("is_checkcom"));
    p.is_idandname = quint8(number("is_idandname"));
    if (ok) {
        bool found = false;
        const QVariant path = q.field(0, QStringLiteral("photoSavepath"), &found);
        ok = found;
        // The path is cut to 255 characters, the column's declared width.
        p.photoSavepath = path.isNull() ? QString() : path.toString().left(255);
    }
    p.savedays = quint16(number("savedays"));
    p.dateform = quint8(number("dateform"));
    p.Longperiod = quint8(number("Longperiod"));
    // On failure out is not assigned, so the caller's previous values survive.
    if (!ok) {
        if (error) *error = q.lastError();
        q.close();
        return SysParaLoad::Failed;
    }
    q.close();
    out = p;
    return SysParaLoad::Loaded;
}

bool SaveSysParaRow(DbQuery& q, const TSysPara& v, QString* error) {
    q.close();
    // This statement leaves is_checkcom, savedays, dateform and Longperiod as stored. A table with
    // no row gains none.
    q.setSql(QStringLiteral("update syspara set is_autoInput=:p1,is_Project=:p2,is_autoPrint=:p3,is_PhotoSave=:p4,"
                            "is_Bmp=:p5,is_idandname=:p6,photoSavepath=:p7"));
    q.setParams({int(v.is_autoInput), int(v.is_Project), int(v.is_autoPrint), int(v.is_PhotoSave), int(v.is_Bmp),
                 int(v.is_idandname), v.photoSavepath});
    const bool ok = q.exec();
    if (!ok && error) *error = q.lastError();
    q.close();
    return ok;
}

bool LoadAlertParaRow(DbQuery& q, TAlertPara& out, QString* error) {
    q.close();
    q.setSql(QStringLiteral("select check_number,check_validity,check_minor,minor_age,need_ack,sound,read_on,enrol_card_check "
                            "from alert_settings limit 1"));
    if (!q.open()) {
        if (error) *error = q.lastError();
        return false;
    }
    TAlertPara p;
    // Without a row, p keeps TAlertPara's default-constructed values.
    if (q.rowCount() > 0) {
        auto flag = [&q](int c) { return q.value(0, c).toInt() != 0; };
        p.checkNumber = flag(0);
        p.checkValidity = flag(1);
        p.checkMinor = flag(2);
        // The minor age is clamped to 1..99, so 0 reads as 1 and 150 as 99.
        p.minorAge = qBound(1, q.value(0, 3).toInt(), 99);
        p.needAck = flag(4);
        const int sound = q.value(0, 5).toInt();
        // Only 1 and 2 choose a sound. A value of 0, or any other value, means no sound.
        p.sound = sound == 1 ? TAlertPara::ComputerSound : sound == 2 ? TAlertPara::ReaderSound : TAlertPara::NoSound;
        p.readOn = flag(6);
        p.enrolCardCheck = flag(7);
    }
    q.close();
    out = p;
    return true;
}

bool SaveAlertParaRow(DbQuery& q, const TAlertPara& v, QString* error) {
    q.close();
    q.setSql(QStringLiteral("update alert_settings set check_number=:p1,check_validity=:p2,check_minor=:p3,"
                            "minor_age=:p4,need_ack=:p5,sound=:p6,read_on=:p7,enrol_card_check=:p8"));
    // The order of these values must match :p1..:p8 in the statement above.
    q.setParams({int(v.checkNumber), int(v.checkValidity), int(v.checkMinor), v.minorAge, int(v.needAck),
                 int(v.sound), int(v.readOn), int(v.enrolCardCheck)});
    const bool ok = q.exec();
    if (!ok && error) *error = q.lastError();
    q.close();
    return ok;
}
