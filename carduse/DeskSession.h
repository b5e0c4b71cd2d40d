#pragma once

#include "ReadFlow.h"

#include <QDate>
#include <QMutex>
#include <QObject>
#include <QString>

#include <memory>

class QThread;
class ReadPurge;

/// What the window does when one poll of the reader has ended.
struct PollResult {
    QString status, connection; ///< the status bar's first two panels
    int interval = 200;         ///< milliseconds to the next poll
    bool read = false;          ///< a card with a number was read, decided and shown
    bool failed = false;        ///< the tick ended as a failure: the caption "指纹情况", no print
    QString photoNotice;        ///< after a read: why the photo could not be loaded or its file written
};
Q_DECLARE_METATYPE(PollResult)

/// What the window shows of the retention purge after one of its steps.
struct PurgeState {
    bool running = false; ///< a purge is under way
    QString text, tip;    ///< the status bar's label and its tip; empty when nothing shows
    int interval = 60000; ///< milliseconds to the next step: 20 while a purge runs, else a look a minute
};
Q_DECLARE_METATYPE(PurgeState)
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
    /// read on the session's thread, audited as done by `by` (who was at the desk: "未登录" before
    /// anybody signed in); `acknowledgeFailed` tells a failure to store it.
    bool Acknowledge(const QString& by = QString());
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
    /// One step of the retention purge with the settings given (the window's copy, so the settings
    /// window never changes them under it): the day's start (the audit entries past their retention,
    /// then the reads' count), one batch of reads, or the end with its audit line; then `purged`.
    /// The batches run between the polls on the session's connection, so a read never waits for one.
    void PurgeStep(int keepDays, int auditKeepDays, bool keepUnsent = false);
    /// One poll of the reader: `polling` before the reader is called and once it answered with a
    /// card, then for a card with a number `decided`, then `polled`.
    void Poll();

signals:
    void polling(const QString& status, const QString& connection);
    /// A read decided and stored: the window paints it at once (the alarm first).
    void decided(const ReadOutcome& outcome);
    void polled(const PollResult& result);
    void acknowledgeFailed(const QString& why);
    void purged(const PurgeState& state);

private:
    void storeAcknowledgement(qint64 serial);
    PurgeState startPurge(int keepDays, int auditKeepDays, bool keepUnsent);
    PurgeState endPurge(const QString& error);

    CCardUse& m_use;
    QThread* m_thread;
    mutable QMutex m_state;
    int m_age = -1;                     ///< seconds the card has been on screen, -1 for none
    bool m_pending = false;             ///< its alert waits for the operator
    qint64 m_alertSerial = 0;           ///< the read whose alert waits, 0 when it was not stored
    bool m_checkFailed = false;         ///< its lookup failed: the light stays yellow
    std::unique_ptr<ReadPurge> m_purge; ///< the day's purge while it runs
    int m_auditHeldBack = 0;            ///< audit entries past their retention kept unsent today
    int m_auditPurged = 0;              ///< audit entries that went today
    /// The purge's line in the audit trail: the reads and holders that went, the audit entries,
    /// and what stayed for the central server; nothing when nothing went or stayed.
    void writePurgeLine(int reads, int holders, int heldBack);
    QDate m_purgedOn;                   ///< the day the last purge started
    int m_keepDays = 0;                 ///< the retention of the purge that runs
    /// Reads per batch, kept to a few milliseconds each. It starts small and grows: the first
    /// batch meets a cold page cache, and one of 500 reads then held the database for 60-70 ms.
    int m_purgeBatch = 50;
};
