#pragma once

#include <QString>

#include <functional>
#include <memory>

class PgConnection;
class QComboBox;
class QWidget;

/// The central log's connection of a records window while it shows that log, opened by the
/// first query that needs it.
class CentralLink {
public:
    CentralLink();
    ~CentralLink();
    /// The connection, opened when it is not; null when the server cannot be reached.
    PgConnection* open();
    /// Runs `query` on the connection; a connection the server dropped since is opened again and
    /// the query run once more. False when it could not run or failed.
    bool run(const std::function<bool(PgConnection&)>& query);
    /// The desks of the central log in the choice after "全部", the one chosen kept.
    void fillDesks(QComboBox* desks);
    /// Places the scope choice "数据来源" (本机, 全部窗口) and the desk choice (全部, then the
    /// central log's desks, filled when the scope turns to all desks) at y, each with its caption
    /// 66 pixels to its left; both are there only where a central server is configured.
    void placeChoices(QWidget* parent, QComboBox** scope, QComboBox** desks, int y, int scopeX, int scopeWidth,
                      int deskX, int deskWidth, const QString& deskCaption);
    /// The box after a failed query: on the central log (`central`), the server not reached (and
    /// why) or the query's `error`; on this desk's, the engine's `error`.
    void showFailure(bool central, const QString& error) const;

private:
    std::unique_ptr<PgConnection> m_connection;
};
