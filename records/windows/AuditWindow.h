#pragma once

#include "AuditTrail.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QString>

#include <vector>

class QComboBox;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QLabel;
class QStatusBar;
class PagedGrid;

/// The audit trail as a grid: 时间, 用户, 本机, 操作, 笔数, 身份证号, 说明.
class AuditModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit AuditModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
    void setRows(std::vector<AuditRow> rows);
    const std::vector<AuditRow>& rows() const { return m_rows; }
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    static QStringList Titles();
    static QStringList Cells(const AuditRow& r);

private:
    std::vector<AuditRow> m_rows;
};

/// The audit window (查询管理 → 操作审计): the trail searched by date range, kind and ID number,
/// exported as text or .xlsx.
class TAuditfrm : public QDialog {
    Q_OBJECT
public:
    explicit TAuditfrm(QWidget* parent = nullptr);

    QDateEdit *begin_pick, *end_pick;
    QComboBox* action_cmb;
    QLineEdit* g_IDcardno;
    PagedGrid* DBGrid1;
    QPushButton *querybtn, *textoutbtn, *exceloutbtn, *retbtn;
    QStatusBar* StatusBar1;
    QLabel* chain_lbl; ///< "审计记录完整", or where the trail's chain breaks
    AuditModel* model;

    void querybtnClick();
    void textoutbtnClick();
    void exceloutbtnClick();
    QString StatusText() const;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void Export(bool xlsx);
    QString m_lastName = QStringLiteral("auditlog");
};
