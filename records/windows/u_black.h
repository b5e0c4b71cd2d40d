#pragma once

#include "BlackList.h"

#include <QAbstractTableModel>
#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStatusBar;
class PagedGrid;

/// The blacklist as a grid: 身份证号, 姓名, 设置时间, 备注, 原因, 截止日期; an entry past its end
/// date is shown grey with "（已过期）".
class BlackListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit BlackListModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
    void setEntries(const BlacklistPages* entries);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    const BlacklistPages* m_entries = nullptr;
};

/// The blacklist window: list, add, edit, search, delete, and the exchange files.
class Tfrm_black : public QDialog {
    Q_OBJECT
public:
    enum class InputMode { None, Add, Edit, Search };

    explicit Tfrm_black(QWidget* parent = nullptr);

    PagedGrid* DBGrid1;
    QCheckBox* cb_all;
    QCheckBox* cb_mask; ///< exports and the printed list show masked numbers and names
    QGroupBox* GroupBox1;
    QLineEdit *g_IDcardno, *g_name, *g_address, *g_reason, *g_enddate;
    QLabel* lblIdHint; ///< what is wrong with the typed number's check character or birth date
    QPushButton *okbtn, *cancelbtn;
    QListWidget* checklist;
    QPushButton *addbtn, *editbtn, *delbtn, *checkbtn, *textinbtn, *textoutbtn, *excelinbtn, *exceloutbtn, *prtbtn;
    QStatusBar* StatusBar1;

    InputMode inputMode = InputMode::None;
    bool listShown = false;
    bool locatePending = false;
    QString locateId;
    bool useXlsx = true;
    BlacklistPages check_q1;
    /// Commands over at least this many rows show their progress and can be cancelled.
    int progressFrom = 20000;
    BlackListModel* model;

    void RefreshList();
    void EnterBrowseState();
    void EnterInputState();
    void addbtnClick();
    void editbtnClick();
    void checkbtnClick();
    void okbtnClick();
    void cancelbtnClick();
    void delbtnClick();
    void cb_allClick();
    void DBGrid1CellClick();
    void textoutbtnClick();
    void exceloutbtnClick();
    void textinbtnClick();
    void excelinbtnClick();
    void prtbtnClick();
    /// Every row with "选择全部记录", else the selected ones.
    RowSpans ChosenRows() const;
    QString StatusText() const;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void SetStatus(const QString& text);
    void CountStatus();
    bool MoveTo(const QString& id);
    void Export(ExportFormat format);
    /// Adds (or renews, when the operator agrees) or edits the entry of the form; false after a
    /// refusal or failure was shown.
    bool StoreEntry(const BlackEntry& entry);
    void UpdateIdHint();
    void RunImport(bool sheet);
    QString m_lastName = QStringLiteral("blackdata");
};
