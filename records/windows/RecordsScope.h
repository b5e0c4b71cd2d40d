#pragma once

#include <QString>

#include <memory>

class QComboBox;
class QWidget;
class RecordsSource;

/// What a records window reads, as its scope box chooses: "本机" (this desk's database) or
/// "全部窗口" (every desk's reads on the central server, all of them or one desk's). The boxes
/// are there only where a central server is configured.
class RecordsScope {
public:
    RecordsScope();
    ~RecordsScope();
    /// Places the scope choice "数据来源" and the desk choice (全部, then the central desks, filled
    /// when the scope turns to all desks) at y, each with its caption 66 pixels to its left.
    void placeChoices(QWidget* parent, QComboBox** scope, QComboBox** desks, int y, int scopeX, int scopeWidth,
                      int deskX, int deskWidth, const QString& deskCaption);
    /// The source the scope box chooses.
    RecordsSource& source();
    /// The desk chosen, empty for every desk (or this desk's own database).
    QString desk() const;
    /// The error box after a failed query of the source.
    void showFailure(const QString& error);

private:
    void fillDesks();
    QComboBox* m_scope = nullptr;
    QComboBox* m_desks = nullptr;
    std::unique_ptr<RecordsSource> m_local, m_central;
};
