#include "DeskSession.h"

#include "Operators.h"

#include "AuditTrail.h"
#include "FailureText.h"
#include "Privacy.h"
#include "ReadPurge.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

constexpr int kPollAfterRead = 1100;
constexpr int kPollOtherwise = 200;

QString connectionText(const CCardUse& c) {
    return u("连接") + c.PortType + QString::number(c.Port);
}

} // namespace

DeskSession::DeskSession(CCardUse& use) : m_use(use), m_thread(new QThread) {
    qRegisterMetaType<PollResult>();
    qRegisterMetaType<PurgeState>();
    qRegisterMetaType<ReadOutcome>();
    m_thread->setObjectName(QStringLiteral("DeskSession"));
    moveToThread(m_thread);
    m_thread->start();
}

DeskSession::~DeskSession() {
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
    m_purge.reset(); // a purge stopped between batches goes on at the next start
}

void DeskSession::Sync() {
    if (QThread::currentThread() == m_thread) return;
    QMetaObject::invokeMethod(
        this, [] {}, Qt::BlockingQueuedConnection);
}

bool DeskSession::AlertPending() const {
    QMutexLocker lock(&m_state);
    return m_pending;
}

int DeskSession::DisplayAge() const {
    QMutexLocker lock(&m_state);
    return m_age;
}

bool DeskSession::CheckFailedShown() const {
    QMutexLocker lock(&m_state);
    return m_checkFailed;
}

DeskSession::Ageing DeskSession::Age() {
    QMutexLocker lock(&m_state);
    if (m_age < 0 || m_pending) return Ageing::Nothing;
    ++m_age;
    if (m_age >= 30) {
        m_age = -1;
        return Ageing::Clear;
    }
    return m_age >= 4 && !m_checkFailed ? Ageing::White : Ageing::Nothing;
}

bool DeskSession::Acknowledge(const QString& by) {
    qint64 serial = 0;
    {
        QMutexLocker lock(&m_state);
        if (!m_pending) return false;
        m_pending = false;
        serial = m_alertSerial;
        m_alertSerial = 0;
        // The card stays, aged: the alarm goes and the display is cleared 26 seconds later.
        m_age = 4;
    }
    if (serial > 0)
        QMetaObject::invokeMethod(this, [this, serial, by] {
            const AuditAs as(by);
            storeAcknowledgement(serial);
        });
    return true;
}

void DeskSession::storeAcknowledgement(qint64 serial) {
    QString why;
    if (!m_use.AcknowledgeAlerts(serial, &why)) emit acknowledgeFailed(why);
}

void DeskSession::Cleared() {
    QMutexLocker lock(&m_state);
    m_age = -1;
    m_pending = false;
    m_alertSerial = 0;
    m_checkFailed = false;
}

void DeskSession::Poll() {
    PollResult r;
    r.interval = kPollOtherwise;
    try {
        emit polling(u("读卡中…"), connectionText(m_use) + u("读卡器中…"));
        const int code = m_use.ReadCard();
        r.status = m_use.StatusText;
        r.connection = connectionText(m_use) + (code == -1 ? u("读卡器失败") : u("读卡器成功"));
        const ::CardData card = m_use.CardData;
        if (code == 0) {
            emit polling(r.status, r.connection); // the reader's answer stays up while the read is shown
            r.interval = kPollAfterRead;
            {
                QMutexLocker lock(&m_state);
                m_age = 0;
            }
            if (!CARD_FIELD(card, IDCardNo).isEmpty()) {
                ReadOutcome o = ReadFlow(m_use).Decide(card);
                o.waitsForAck = !o.alerts.isEmpty() && AlertPara.needAck;
                {
                    QMutexLocker lock(&m_state);
                    m_pending = o.waitsForAck;
                    m_alertSerial = o.waitsForAck && o.stored ? m_use.LastReadSerial : 0;
                    m_checkFailed = o.alarm == ReadAlarm::CheckFailed;
                }
                m_use.BlackFlag = o.alarm == ReadAlarm::Listed;
                const bool shown = o.displayError.isEmpty();
                emit decided(o);
                // The photo file comes after the alarm; its failure is told on its own.
                r.read = true;
                r.photoNotice = o.photo.isNull() ? o.photoNotice : ReadFlow::SavePhotoFile(card, o.photo, SysPara);
                // A read that could not be shown or filed whole ends the tick as a failure: no print.
                r.failed = !shown || !r.photoNotice.isEmpty();
            }
        }
    } catch (const std::exception& e) {
        r.failed = true;
        qWarning("read failed: %s", e.what());
    } catch (...) {
        r.failed = true;
    }
    emit polled(r);
}

void DeskSession::PurgeStep(int keepDays, int auditKeepDays, bool keepUnsent) {
    if (!m_purge) {
        emit purged(startPurge(keepDays, auditKeepDays, keepUnsent));
        return;
    }
    QString error;
    QElapsedTimer t;
    t.start();
    if (!m_purge->Step(m_purgeBatch, &error)) {
        emit purged(endPurge(error));
        return;
    }
    // Each batch holds the database for a few milliseconds: another desk's store never waits long.
    const qint64 ms = t.elapsed();
    if (ms > 12 && m_purgeBatch > 20)
        m_purgeBatch /= 2;
    else if (ms < 4 && m_purgeBatch < 5000)
        m_purgeBatch += m_purgeBatch / 2;
    if (m_purge->Done()) {
        emit purged(endPurge(QString()));
        return;
    }
    const int percent = m_purge->Total() > 0 ? int(qint64(m_purge->Purged()) * 100 / m_purge->Total()) : 100;
    emit purged({true, u("清理 %1%").arg(qMin(percent, 100)),
                 u("正在清理过期记录：已清理 %1 笔，共 %2 笔").arg(m_purge->Purged()).arg(m_purge->Total()), 20});
}

PurgeState DeskSession::startPurge(int keepDays, int auditKeepDays, bool keepUnsent) {
    const QDate today = QDate::currentDate();
    if (m_purgedOn == today || !m_use.Connected || (keepDays <= 0 && auditKeepDays <= 0)) return {};
    m_purgedOn = today;
    m_keepDays = keepDays;
    m_auditHeldBack = m_auditPurged = 0;
    // The audit entries past their retention: the trail lets only these go (and, with a central
    // server, only those it has).
    if (auditKeepDays > 0) {
        QString why;
        if (!PurgeAudit(m_use.Connection, ReadPurge::Cutoff(auditKeepDays, today), &why, keepUnsent, &m_auditHeldBack,
                        &m_auditPurged))
            qWarning("audit purge failed: %s", qPrintable(why));
    }
    QString error;
    m_purge = std::make_unique<ReadPurge>(m_use.Connection, keepDays, today, keepUnsent);
    // Files left by a purge that was stopped are removed first, whatever the setting is now.
    if (m_purge->RemoveFiles(&error) < 0 || keepDays <= 0 || !m_purge->Start(&error)) {
        m_purge.reset();
        // Audit entries that went (or stayed for the central server) are said all the same.
        writePurgeLine(0, 0, 0);
        return error.isEmpty() ? PurgeState() : endPurge(error);
    }
    if (m_purge->Done()) return endPurge(QString());
    return {true, u("清理 0%"), QString(), 20};
}

void DeskSession::writePurgeLine(int reads, int holders, int heldBack) {
    if (reads == 0 && heldBack == 0 && m_auditPurged == 0 && m_auditHeldBack == 0) return;
    QStringList parts;
    if (m_keepDays > 0) parts << u("清理%1天前的刷卡流水%2笔、人员%3名").arg(m_keepDays).arg(reads).arg(holders);
    if (m_auditPurged > 0) parts << u("清理过期审计记录%1条").arg(m_auditPurged);
    QString detail = parts.join(u("；"));
    // What the central server has not had yet stays past its retention, said in the trail.
    if (heldBack > 0 || m_auditHeldBack > 0)
        detail += (detail.isEmpty() ? QString() : u("；")) +
                  u("未发送至中心而保留刷卡流水%1笔、审计记录%2条").arg(heldBack).arg(m_auditHeldBack);
    QString auditError;
    WriteAudit(m_use.Connection, AuditAction::Purge, reads, {}, detail, &auditError);
    m_auditPurged = m_auditHeldBack = 0; // said once
}

PurgeState DeskSession::endPurge(const QString& error) {
    QString why = error;
    if (m_purge && why.isEmpty() && m_purge->RemoveFiles(&why) >= 0) why.clear();
    const int heldBack = m_purge ? m_purge->HeldBack() : 0;
    if (m_purge) writePurgeLine(m_purge->Purged(), m_purge->Holders(), heldBack);
    m_purge.reset();
    if (!why.isEmpty()) return {false, u("清理失败"), u("过期记录清理失败：") + DbFailureText(why), 60000};
    if (heldBack > 0)
        return {false, u("保留期已到 %1 条待发送").arg(heldBack),
                u("%1 笔刷卡流水已过保留期，尚未发送至中心，发送后再清理").arg(heldBack), 60000};
    return {};
}
