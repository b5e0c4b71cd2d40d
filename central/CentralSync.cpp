/*
 * Runs a desk's sync worker on a detached thread that opens the program's local database and a
 * central PostgreSQL connection, pulls blacklist changes, pushes stored reads in batches and
 * reports each state back to the owning object. Shared is held jointly by the object and the
 * thread through shared_ptr, so the thread can outlive the object: the object clears owner and
 * sets stop, and the thread reports only while owner is set. An eventfd lets wake(),
 * WakeCentralSync() and the destructor interrupt the worker's poll. start() runs the thread at
 * most once; the destructor then waits at most a second for it to end.
 */
#include "CentralSync.h"

#include "CentralDesk.h"
#include "Db.h"
#include "Pg.h"
#include "ProgramDatabase.h"

#include <QElapsedTimer>
#include <QMetaObject>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {
// The pull interval; the loop takes the time left from sincePull rather than sleeping a fixed
// span.
constexpr int kPullEveryMs = 30000;
std::mutex g_runningMutex;
// A weak pointer, so WakeCentralSync never keeps a finished worker's state alive; the worker
// started last is the one woken.
std::weak_ptr<CentralSync::Shared> g_running;
constexpr int kRetryMs = 2000;
} // namespace

// The first line comes from connected, then hung; the second line is chosen in order: a failed
// login, the reason the desk refused the server, else the waiting count, so a connected desk with
// 3 reads waiting shows two lines.
QString CentralStatus::text() const {
    QString s = connected ? QString::fromUtf8(unencrypted ? "中心连接未加密" : "已连接中心")
                : hung    ? QString::fromUtf8("中心无响应")
                          : QString::fromUtf8("中心未连接");
    // A refused login does not go away by waiting: the desk's settings need looking at.
    if (!connected && error.contains(QLatin1String("authentication failed")))
        s += QString::fromUtf8("\n登录被拒绝");
    else if (!connected && refused)
        s += QLatin1Char('\n') + error;
    else if (pending > 0)
        s += QString::fromUtf8("\n%1 条待发送").arg(pending);
    return s;
}

// State shared by the object and its thread; the thread's shared_ptr copy keeps conninfo, the
// eventfd and the mutex valid after the object is gone.
struct CentralSync::Shared {
    QByteArray conninfo;
    QString databasePath;
    int wakeFd = -1;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable ended;
    bool started = false, done = false;
    CentralSync* owner = nullptr; // cleared (under the mutex) when the object goes

    ~Shared() {
        if (wakeFd >= 0) ::close(wakeFd);
    }

    void report(const CentralStatus& s) {
        std::lock_guard<std::mutex> lock(mutex);
        // Checked and posted under the mutex, so the destructor cannot clear owner between the
        // check and the queued call; once it is cleared every report is dropped.
        if (!owner) return;
        CentralSync* o = owner;
        QMetaObject::invokeMethod(
            o,
            [o, s] {
                o->m_status = s;
                emit o->statusChanged(s);
            },
            Qt::QueuedConnection);
    }

    /// Waits for a wake, data on `socket` (when not -1) or `ms`; true when the socket has data.
    bool wait(int socket, int ms) {
        // With socket -1 only the first entry is polled, because the count passed to poll is 1.
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {socket, POLLIN, 0}};
        const int n = ::poll(fds, socket >= 0 ? 2 : 1, ms);
        if (n > 0 && (fds[0].revents & POLLIN)) {
            eventfd_t v;
            // Reading resets the eventfd counter, so several wakes written meanwhile collapse into
            // one and the next poll blocks again.
            eventfd_read(wakeFd, &v);
        }
        // An error or hangup counts as data, so the caller's takeNotifications meets the failure
        // and closes the connection.
        return n > 0 && socket >= 0 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP));
    }

    void run() {
        DbConnection local;
        PgConnection central;
        std::unique_ptr<CentralDesk> desk;
        QElapsedTimer sincePull;
        bool pullDue = true;
        // -1 stays until the first count, shown as unknown.
        qint64 pending = -1;
        bool unencrypted = false;
        while (!stop) {
            QString error;
            // The local database is retried every 2 s until it opens, before anything is sent to
            // the central server.
            if (!local.isOpen() && !OpenProgramDatabase(local, databasePath, SchemaUse::RequireCurrent, &error)) {
                report({false, pending, error});
                wait(-1, kRetryMs);
                continue;
            }
            if (!central.isOpen()) {
                // With the stop flag as the abort flag, the destructor's stop also ends a connect
                // or statement still waiting on the server.
                central.setAbort(&stop);
                bool refused = false;
                if (!OpenCentral(central, conninfo, &error, &unencrypted, &refused)) {
                    if (desk) desk.reset();
                    // While offline a desk object built for the moment counts the waiting reads
                    // from the local database, so the status still shows them.
                    CentralDesk offline(local, central);
                    offline.Pending(&pending, nullptr);
                    report({false, pending, error, refused, central.timedOut()});
                    wait(-1, kRetryMs);
                    continue;
                }
                desk = std::make_unique<CentralDesk>(local, central);
                if (!desk->Begin(&error)) {
                    report({false, pending, error, desk->Refused(), desk->Hung()});
                    central.close();
                    wait(-1, kRetryMs);
                    continue;
                }
                // Each new session starts with a pull, since announcements sent while disconnected
                // were missed.
                pullDue = true;
            }
            bool ok = true;
            if (pullDue) {
                ok = desk->Pull(&error);
                // A failed pull stays due, so the next round tries it again.
                pullDue = !ok;
                sincePull.start();
            }
            // Every read waiting, a batch at a time, telling how many are left as it goes.
            for (int sent = 1; ok && sent > 0 && !stop;) {
                ok = desk->Push(&error, &sent) && desk->Pending(&pending, &error);
                if (ok && sent > 0) report({true, pending, QString(), false, false, unencrypted});
            }
            if (ok) ok = desk->Contact(pending, &error); // the last push counted what waits
            // The count of what waits stays right when the server does not answer.
            if (!ok) CentralDesk(local, central).Pending(&pending, nullptr);
            // hung is reported only for a failed round, and unencrypted only for a good one.
            report({ok, pending, error, false, !ok && desk->Hung(), ok && unencrypted});
            // A step that failed (the connection closed with it when the server hung) is tried
            // again a little later.
            if (!ok) {
                wait(-1, kRetryMs);
                continue;
            }
            // A step may succeed yet leave the connection closed; the next round then reconnects.
            if (!central.isOpen()) continue;
            // A notice that came with the answers of this round's statements is off the socket
            // already: waiting on the socket would leave it for the next pull, 30 s on.
            QStringList queued;
            if (!central.takeNotifications(&queued)) {
                central.close();
                continue;
            }
            if (!queued.isEmpty()) {
                pullDue = true;
                continue;
            }
            // With a pull 12 s ago, left is 18000 ms, the longest the worker waits on the socket
            // and the eventfd.
            const int left = kPullEveryMs - int(sincePull.elapsed());
            if (left <= 0 || wait(central.socket(), left)) {
                QStringList channels;
                if (!central.takeNotifications(&channels)) central.close();
                // A wake from the eventfd alone leaves pullDue false, so the next round only
                // pushes.
                if (left <= 0 || !channels.isEmpty()) pullDue = true;
            }
        }
        // done is set under the mutex so the destructor's wait_for sees it.
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        ended.notify_all();
    }
};

CentralSync::CentralSync(const QByteArray& conninfo, const QString& databasePath, QObject* parent)
    : QObject(parent), m_shared(std::make_shared<Shared>()) {
    // Needed for the queued calls and connections that carry a CentralStatus across threads.
    qRegisterMetaType<CentralStatus>();
    m_shared->conninfo = conninfo;
    m_shared->databasePath = databasePath;
    // Non-blocking, so eventfd_read in wait never blocks; if creation fails wakeFd stays -1, wakes
    // are skipped and the worker goes by its timeouts alone.
    m_shared->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_shared->owner = this;
}

CentralSync::~CentralSync() {
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    m_shared->owner = nullptr;
    m_shared->stop = true;
    if (m_shared->wakeFd >= 0) eventfd_write(m_shared->wakeFd, 1);
    // After one second the thread is left running on its own copy of Shared; stop makes it leave
    // the loop at the next check.
    if (m_shared->started)
        m_shared->ended.wait_for(lock, std::chrono::seconds(1), [this] { return m_shared->done; });
}

void CentralSync::start() {
    std::shared_ptr<Shared> s = m_shared;
    std::lock_guard<std::mutex> lock(s->mutex);
    // start does nothing a second time, or once the destructor has set stop.
    if (s->started || s->stop) return;
    s->started = true;
    {
        std::lock_guard<std::mutex> running(g_runningMutex);
        g_running = s;
    }
    // The lambda's copy of s keeps Shared alive for the whole run.
    std::thread([s] { s->run(); }).detach();
}

void WakeCentralSync() {
    std::shared_ptr<CentralSync::Shared> s;
    {
        std::lock_guard<std::mutex> lock(g_runningMutex);
        // The locked copy keeps the state and its eventfd alive while writing, even if the worker
        // ends meanwhile.
        s = g_running.lock();
    }
    if (s && s->wakeFd >= 0) eventfd_write(s->wakeFd, 1);
}

void CentralSync::wake() {
    if (m_shared->wakeFd >= 0) eventfd_write(m_shared->wakeFd, 1);
}
