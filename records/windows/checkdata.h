#pragma once

#include "RecordsScope.h"

#include "ReadLog.h"

#include <QDialog>
#include <QStringList>

#include <memory>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStatusBar;
class PagedGrid;
class QTimer;

/// The read-log query window: search the stored reads, browse them, export them, put holders
/// on the blacklist, delete reads.
class Tcheckdatafrm : public QDialog {
    Q_OBJECT
public:
    explicit Tcheckdatafrm(QWidget* parent = nullptr);
    ~Tcheckdatafrm() override;

    QLineEdit *g_IDcardno, *g_address, *g_name, *g_dept;
    QComboBox *sex_cmb, *nation_cmb, *result_cmb, *alert_cmb;
    /// With a central server: 本机 (this desk's database) or 全部窗口 (the central log), and the
    /// desk of the central log (全部: every desk).
    QComboBox *scope_cmb, *desk_cmb;
    QDateEdit *begin_pick, *end_pick;
    QCheckBox* cb_all;
    QLabel* lbl_dateHint; ///< "起始日期晚于截止日期…" while the dates are the wrong way round
    QCheckBox* cb_mask; ///< exports and the printed list show masked numbers and names
    PagedGrid* DBGrid1;
    QRadioButton *RadioButton1, *RadioButton2;
    QPushButton *waterbtn, *cardbtn, *blackbtn, *delbtn, *prtbtn, *retbtn;
    QLabel *d_sex, *d_nation, *d_born, *d_grantdept, *c_period, *d_alerts, *d_photo;
    QStatusBar* StatusBar1;
    QTimer* Timer1;

    bool criteriaChanged = false;
    /// Reads were stored while the window reads on: the result is queried again at the next tick
    /// unless the operator has chosen rows (a choice of several stays as it is until let go of).
    bool newReads = false;
    void NewReadsStored() { newReads = true; }
    bool queryBusy = false;
    bool reselectPending = false;
    /// A command (export, blacklisting, deletion, print) is running, its dialogs and questions
    /// open: the timer leaves the result, and so the rows the command works on, as they are.
    bool commandOpen = false;
    QStringList reselectIds;
    /// Commands over at least this many rows show their progress and can be cancelled.
    int progressFrom = 20000;
    bool useXlsx = true;

    ReadLogResult man_q1;
    ReadLogModel* model;

    void InitFilters();
    /// Runs the query for the current filters; false when the database refused it.
    bool RunQuery();
    ReadLogFilters Filters() const;
    void Timer1Timer();
    void cb_allClick();
    void waterbtnClick();
    void cardbtnClick();
    void blackbtnClick();
    void delbtnClick();
    void prtbtnClick();
    /// All rows with "选择全部记录", else the selected rows.
    RowSpans ChosenRows() const;
    QString StatusText() const;
    /// The photo of the current row, fetched from the holder's row.
    void ShowCurrentDetails();

protected:
    void showEvent(QShowEvent* e) override;

private:
    void Export(ExportKind kind, const QString& proposed);
    void SetStatus(const QString& text);
    QString m_lastName = QStringLiteral("dealwater");
    RecordsScope m_scope;
};
