#include "FixedPaths.h"
#include "ReadFlow.h"

#include "BmpFile.h"
#include "CardDisplay.h"
#include "FailureText.h"
#include "JpegFile.h"
#include "U_CodeTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

// A code field's name from its table, or empty with the failure kept in `error`.
template <typename Table> QString codeName(const char* field, int width, Table table, QString* error) {
    try {
        return u(table(CardCode(field, width)));
    } catch (const CardCodeError& e) {
        if (error && error->isEmpty()) *error = QString::fromStdString(e.what());
        return QString();
    }
}

} // namespace

CardTexts ComposeCardTexts(const ::CardData& card, const CCardUse& use, QString* error) {
    CardTexts t;
    t.name = FieldText(card.Name, sizeof card.Name);
    t.sex = codeName(card.Sex, sizeof card.Sex, &SexName, error);
    t.nation = codeName(card.Nation, sizeof card.Nation, &NationName, error);
    t.born = BornText(card);
    t.address = FieldText(card.Address, sizeof card.Address);
    t.idcardno = FieldText(card.IDCardNo, sizeof card.IDCardNo);
    t.grantdept = FieldText(card.GrantDept, sizeof card.GrantDept);
    t.userlife = LifeText(card);
    use.FingerSummary(t.finger);
    t.addinfo = use.NewAddress[0].trimmed();
    return t;
}

ReadOutcome ReadFlow::Decide(const ::CardData& card) {
    ReadOutcome o;
    m_use.CardData = card;

    // The alarm first: it depends on this lookup and on nothing else.
    QString why;
    const BlackCheck listed = m_use.CheckBlacklist(&why);
    switch (listed) {
    case BlackCheck::Listed:
        o.alarm = ReadAlarm::Listed;
        break;
    case BlackCheck::Expired: // an entry past its end date no longer alarms
    case BlackCheck::NotListed:
        o.alarm = ReadAlarm::Clear;
        break;
    case BlackCheck::Failed:
        o.alarm = ReadAlarm::CheckFailed;
        o.checkNotice = u("黑名单检查失败：") + DbFailureText(why);
        o.notConnected = !m_use.Connected;
        break;
    }

    const CardFacts facts{CARD_FIELD(card, IDCardNo), CARD_FIELD(card, Born), CARD_FIELD(card, UsefulLifeBegin),
                          CARD_FIELD(card, UsefulLifeEnd)};
    o.alerts = CardAlerts(facts, {o.alarm == ReadAlarm::Listed, m_use.BlackReason}, m_options, QDate::currentDate());
    m_use.ReadAlerts = AlertBits(o.alerts);
    m_use.ReadAlertText = AlertSummary(o.alerts);

    // The store uses the same lookup, so a holder's flag never rests on a failed one.
    QString storeWhy;
    try {
        o.stored = m_use.SaveRead(listed) == 0;
        storeWhy = DbFailureText(m_use.StoreError);
    } catch (const CardUseError& e) {
        o.stored = false;
        storeWhy = u("卡内信息无法读取（") + QString::fromStdString(e.what()) + u("）");
    }
    m_use.ReadAlerts = 0; // they belong to this read alone
    m_use.ReadAlertText.clear();
    if (!o.stored) o.storeNotice = u("本次读卡未能存入数据库：") + storeWhy;

    o.texts = ComposeCardTexts(card, m_use, &o.displayError);
    QString photoWhy;
    o.photo = LoadBmpFile(FieldText(card.PhotoFile, sizeof card.PhotoFile), &photoWhy);
    if (o.photo.isNull()) o.photoNotice = u("照片无法读取（") + photoWhy + u("）");
    return o;
}

QString ReadFlow::SavePhotoFile(const ::CardData& card, const QImage& photo, const TSysPara& para) {
    QString why;
    const QString path = PhotoSavePath(para, card);
    if (path.isEmpty()) {
        const QString tmp = MapFixedPath(QStringLiteral("c:\\tmp.jpg"));
        if (SaveJpegFile(photo, tmp, 75, &why) && MakeOwnerOnly(tmp)) return QString();
        return u("照片文件未能保存：") + FileFailureText(why);
    }
    if (QFile::exists(path)) return QString(); // each holder's photo is saved once
    // The folder may be new (the default one is made by nobody else).
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (para.is_Bmp == 1) {
        // A byte copy of the reader's bitmap, whole or not at all.
        QFile source(FieldText(card.PhotoFile, sizeof card.PhotoFile));
        QSaveFile target(path);
        if (source.open(QIODevice::ReadOnly) && OpenPrivately(target)) {
            const QByteArray bytes = source.readAll();
            if (target.write(bytes) == bytes.size() && target.commit()) return QString();
        }
        why = !target.errorString().isEmpty() && target.error() != QFileDevice::NoError ? target.errorString()
                                                                                        : source.errorString();
    } else if (SaveJpegFile(photo, path, 75, &why)) {
        return QString();
    }
    return u("照片文件未能保存：") + FileFailureText(why);
}
