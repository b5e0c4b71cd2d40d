#pragma once

#include "ReadFlow.h"

#include <QMutex>
#include <QObject>
#include <QString>

class QThread;

/// What the window does when one poll of the reader has ended.
struct PollResult {
    QString status, connection; ///< the status bar's first two panels
    int interval = 200;         ///< milliseconds to the next poll
    bool read = false;          ///< a card with a number was read, decided and shown
    bool failed = false;        ///< the tick ended as a failure: the caption "指纹情况", no print
    QString photoNotice;        ///< after a read: why the photo could not be loaded or its file written
};
Q_DECLARE_METATYPE(PollResult)
Q_DECLARE_METATYPE(ReadOutcome)

/// The desk on a thread of its own: polls the reader, decides each read (lookup, store, alerts),
/// writes the photo file, and keeps the card's age on screen and whether its alert waits for the
/// operator. The window starts each poll and paints what the session tells it; nothing of a read
/// but the painting runs on the window thread.
class DeskSession : public QObject {
    Q_OBJECT
public:
    /// Works with `use` (the reader and the card-use statements), which must outlive it; runs on a
    /// thread of its own from here on.
    explicit DeskSession(CCardUse& use);
    /// Waits for the poll in flight and ends the thread.
    ~DeskSession() override;

    /// What one second of the card on screen brings.
    enum class Ageing { Nothing, White, Clear };
    /// Ages the card on screen by a second (thread-safe): white light at 4 seconds (a failed lookup
    /// stays yellow), cleared at 30, nothing while an alert waits for the operator.
    Ageing Age();
    /// The operator acknowledges (thread-safe): false when no alert waits. The time goes with the
    /// read on the session's thread; `acknowledgeFailed` tells a failure to store it.
    bool Acknowledge();
    /// The display was emptied (a child window, the ageing's end): no card ages, no alert waits.
    void Cleared();
    bool AlertPending() const;
    /// Seconds the card has been on screen, -1 for none.
    int DisplayAge() const;
    /// Whether the card on screen had its lookup fail (its light stays yellow).
    bool CheckFailedShown() const;
    /// Returns once the work handed to the session so far is done.
    void Sync();
    /// The polling thread (for checks that work runs there).
    QThread* thread_() const { return m_thread; }

public slots:
    /// One poll of the reader: `polling` before the reader is called and once it answered with a
    /// card, then for a card with a number `decided`, then `polled`.
    void Poll();

signals:
    void polling(const QString& status, const QString& connection);
    /// A read decided and stored: the window paints it at once (the alarm first).
    void decided(const ReadOutcome& outcome);
    void polled(const PollResult& result);
    void acknowledgeFailed(const QString& why);

private:
    void storeAcknowledgement(qint64 serial);

    CCardUse& m_use;
    QThread* m_thread;
    mutable QMutex m_state;
    int m_age = -1;             ///< seconds the card has been on screen, -1 for none
    bool m_pending = false;     ///< its alert waits for the operator
    qint64 m_alertSerial = 0;   ///< the read whose alert waits, 0 when it was not stored
    bool m_checkFailed = false; ///< its lookup failed: the light stays yellow
};
