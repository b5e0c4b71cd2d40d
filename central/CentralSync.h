#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <memory>

/// What the main window shows of the central server.
struct CentralStatus {
    bool connected = false;
    qint64 pending = -1; ///< reads not sent yet; -1 while unknown
    QString error;       ///< why it is not connected or the last step failed; empty when all is well
    bool refused = false; ///< the desk refused the server (another central database or version, no password asked, an unverified link)
    bool hung = false;        ///< the server stopped answering in the middle of a step
    bool unencrypted = false; ///< connected over a link that is not TLS-verified (allowed in Config.ini)
    /// "已连接中心" (or "中心连接未加密"), "中心无响应" or "中心未连接", and below it "登录被拒绝" when the server refused the desk's
    /// login, the reason when the desk refused the server, else "N 条待发送" when reads wait (two lines: the status bar's clock keeps its room).
    QString text() const;
};
Q_DECLARE_METATYPE(CentralStatus)

/// Wakes the program's running sync worker, if there is one, to push what was just stored (the
/// audit line of a blacklist change).
void WakeCentralSync();

/// The sync worker of a desk: its own thread and connections (to the program's database at
/// `databasePath` and to the central server), never the window's. It pulls blacklist changes at
/// once when the server announces them and every 30 s, pushes reads as they are stored (wake())
/// and reconnects every 2 s while the server cannot be reached; the desk goes on reading and
/// storing meanwhile.
class CentralSync : public QObject {
    Q_OBJECT
public:
    CentralSync(const QByteArray& conninfo, const QString& databasePath, QObject* parent = nullptr);
    /// Stops the worker; one still waiting for the server after a second is left to end with the
    /// program.
    ~CentralSync() override;
    void start();
    /// A read was stored: push it now.
    void wake();
    CentralStatus status() const { return m_status; }

signals:
    void statusChanged(const CentralStatus& status);

public:
    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    CentralStatus m_status;
};
