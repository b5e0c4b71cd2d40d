#include "DeskSession.h"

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
    qRegisterMetaType<ReadOutcome>();
    m_thread->setObjectName(QStringLiteral("DeskSession"));
    moveToThread(m_thread);
    m_thread->start();
}

DeskSession::~DeskSession() {
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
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

bool DeskSession::Acknowledge() {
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
    if (serial > 0) QMetaObject::invokeMethod(this, [this, serial] { storeAcknowledgement(serial); });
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
