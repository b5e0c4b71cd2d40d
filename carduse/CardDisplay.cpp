/*
 * Turns raw fixed-width card fields into the text shown for a read, and into the path its photo is
 * saved under, following the photo switches in the system parameters.
 */
#include "CardDisplay.h"

#include "U_Vek_IDCardRead.h"

int CardCode(const char* field, int width) {
    const QString text = FieldTrimmed(field, width);
    bool ok = false;
    const int code = text.toInt(&ok);
    // An empty or non-numeric field throws rather than yielding 0, so a caller never mistakes it
    // for a real code.
    if (!ok) throw CardCodeError(QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString());
    return code;
}

QString BornText(const CardData& card) {
    const QString born = FieldText(card.Born, sizeof card.Born);
    // For example "19900102" gives "1990年01月02日".
    return (born.mid(0, 4) + QString::fromUtf8("年") + born.mid(4, 2) + QString::fromUtf8("月") + born.mid(6, 2) +
            QString::fromUtf8("日"))
        .trimmed();
}

QString LifeText(const CardData& card) {
    return CARD_FIELD(card, UsefulLifeBegin) + QString::fromUtf8("～") + CARD_FIELD(card, UsefulLifeEnd);
}

QString PhotoSavePath(const TSysPara& para, const CardData& card) {
    return PhotoSavePath(para, CARD_FIELD(card, IDCardNo), CARD_FIELD(card, Name));
}

QString PhotoSavePath(const TSysPara& para, const QString& id, const QString& name) {
    if (para.is_PhotoSave != 1) return QString();
    const QString ext = para.is_Bmp == 1 ? QStringLiteral(".bmp") : QStringLiteral(".jpg");
    const QString base = para.is_idandname == 1 ? name + QLatin1Char('(') + id + QLatin1Char(')') : id;
    QString folder = para.photoSavepath;
    // The separator is added only when missing, so "C:/pics" and "C:/pics/" give the same path.
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder + SafeFileName(base) + ext;
}
