#include "SysParaStore.h"

#include "Db.h"

TSysPara DefaultSysPara() {
    TSysPara p;
    p.photoSavepath = AppDir() + QStringLiteral("photo");
    return p;
}

SysParaLoad LoadSysParaRow(DbQuery& q, TSysPara& out, QString* error) {
    q.close();
    q.setSql(QStringLiteral("select * from syspara "));
    if (!q.open()) {
        if (error) *error = q.lastError();
        return SysParaLoad::Failed;
    }
    if (q.rowCount() == 0) {
        out = DefaultSysPara();
        return SysParaLoad::Empty;
    }
    bool ok = true;
    auto number = [&](const char* name) -> qint64 {
        bool found = false;
        const QVariant v = q.field(0, QLatin1String(name), &found);
        ok = ok && found;
        return v.isNull() ? 0 : v.toLongLong();
    };
    TSysPara p;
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
        p.photoSavepath = path.isNull() ? QString() : path.toString().left(255);
    }
    p.savedays = quint16(number("savedays"));
    p.dateform = quint8(number("dateform"));
    p.Longperiod = quint8(number("Longperiod"));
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
    q.setSql(QStringLiteral("update syspara set is_autoInput=:p1,is_Project=:p2,is_autoPrint=:p3,is_PhotoSave=:p4,"
                            "is_Bmp=:p5,is_idandname=:p6,photoSavepath=:p7"));
    q.setParams({int(v.is_autoInput), int(v.is_Project), int(v.is_autoPrint), int(v.is_PhotoSave), int(v.is_Bmp),
                 int(v.is_idandname), v.photoSavepath});
    const bool ok = q.exec();
    if (!ok && error) *error = q.lastError();
    q.close();
    return ok;
}
