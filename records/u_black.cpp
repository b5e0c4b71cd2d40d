/*
 * Manages a blacklist of ID numbers in one dialog. A paged grid shows the entries loaded into
 * check_q1 through BlackListModel, and an input group below serves adding, editing and searching.
 * The dialog switches between a browse state, where the grid and action buttons work, and an input
 * state, where only the input group works; inputMode tells okbtnClick which task the group is
 * doing. Each write (store, delete, import) runs in one transaction that also writes an audit
 * record and publishes the list centrally before it commits. After a change, locatePending and
 * locateId tell RefreshList which row to move to once the list is reloaded.
 */
#include "u_black.h"

#include "CentralDesk.h"
#include "ExportChoice.h"
#include "FailureText.h"
#include "Privacy.h"
#include "IdNumber.h"
#include "Placement.h"
#include "PagedGrid.h"
#include "RecordsGrid.h"
#include "Reports.h"
#include "Prompts.h"
#include "U_DM.h"
#include "U_Global.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QStatusBar>

namespace {
// Turns a UTF-8 literal into a QString, for the Chinese texts throughout the dialog.
QString u(const char* s) {
    return QString::fromUtf8(s);
}
// Imports of files larger than 512 KiB (524288 bytes) show a progress dialog; smaller files import
// without one.
constexpr qint64 kProgressFromBytes = 512 * 1024;

// What is wrong with a number the window would take (18 characters): a hint and a question,
// never a refusal, since a list may hold numbers as they were reported.
QString idCheckHint(const QString& id) {
    // Asks IdNumberProblemText only when BlacklistIdProblem accepts the number, so a number that
    // is refused outright gets no hint here; okbtnClick shows that refusal as a warning instead.
    return BlacklistIdProblem(id).isEmpty() ? IdNumberProblemText(id) : QString();
}
} // namespace

// The reset makes attached views drop every cached row before the pointer changes. The model does
// not own the pages, and a null pointer shows an empty table; RefreshList uses null while check_q1
// reloads.
void BlackListModel::setEntries(const BlacklistPages* entries) {
    beginResetModel();
    m_entries = entries;
    endResetModel();
}

// A flat table, so child indexes have no rows; with no entries attached the count is zero.
int BlackListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !m_entries ? 0 : m_entries->size();
}

int BlackListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 6;
}

// Columns 3 and 4 (remark and reason) are left-aligned and the rest are centred. Only the display
// and foreground roles read the entry. An expired entry is grey in every column.
QVariant BlackListModel::data(const QModelIndex& index, int role) const {
    if (!m_entries || !index.isValid()) return {};
    if (role == Qt::TextAlignmentRole)
        return int((index.column() == 3 || index.column() == 4 ? Qt::AlignLeft : Qt::AlignHCenter) |
                   Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::ForegroundRole) return {};
    const BlackEntry& e = m_entries->at(index.row());
    // Expiry is checked against today on every call, so an entry turns grey on the next repaint
    // after its end date passes, without a reload.
    const bool expired = BlacklistEntryExpired(e.endDate, QDate::currentDate());
    if (role == Qt::ForegroundRole) return expired ? QVariant(QColor(Qt::gray)) : QVariant();
    switch (index.column()) {
    case 0:
        return e.idcardno;
    case 1:
        return e.name;
    case 2:
        return e.setTime;
    case 3:
        return e.reserve;
    case 4:
        return e.reason;
    default:
        // The end-date column gets the expired marker appended, so an expired entry can be told
        // apart without colour.
        return expired ? e.endDate + u("（已过期）") : e.endDate;
    }
}

// The vertical header shows no row numbers but keeps the base class's other roles. The six
// horizontal titles are indexed by section, and any section outside 0..5 gets an empty value.
QVariant BlackListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Vertical)
        return role == Qt::DisplayRole ? QVariant() : QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
    static const char* const titles[] = {"身份证号", "姓名", "设置时间", "备注", "原因", "截止日期"};
    return role == Qt::DisplayRole && section >= 0 && section < 6 ? u(titles[section]) : QVariant();
}

// Builds a fixed-size dialog that deletes itself when closed. Every widget is placed at absolute
// coordinates and given an object name through Place. The model is bound to check_q1 from the
// start.
Tfrm_black::Tfrm_black(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("frm_black"));
    setWindowTitle(u("黑名单设置管理"));
    setFixedSize(862, 526);
    setAttribute(Qt::WA_DeleteOnClose);

    (new QLabel(u("黑名单列表"), this))->setGeometry(8, 6, 200, 20);
    cb_all = Place(new QCheckBox(u("选择全部记录"), this), "cb_all", 730, 6, 124, 20);
    cb_mask = Place(new QCheckBox(u("导出和打印时隐藏号码姓名"), this), "cb_mask", 520, 6, 200, 20);
    DBGrid1 = Place(new PagedGrid(this), "DBGrid1", 8, 28, 846, 300);
    model = new BlackListModel(this);
    model->setEntries(&check_q1);
    // Per-column widths in characters and, for four of the six columns, a sample of the widest
    // expected text; both go to SetUpRecordsGrid together with the column count.
    static const int chars[] = {20, 12, 21, 22, 28, 20};
    static const char* const whole[] = {"11010119800102001X", "张三李四", "0000-00-00 00:00:00", nullptr, nullptr,
                                        "0000-00-00（已过期）"};
    SetUpRecordsGrid(DBGrid1, model, chars, whole, 6);

    GroupBox1 = Place(new QGroupBox(u("操作输入"), this), "GroupBox1", 8, 334, 430, 164);
    (new QLabel(u("身份证号:"), GroupBox1))->setGeometry(10, 24, 70, 22);
    g_IDcardno = Place(new QLineEdit(GroupBox1), "g_IDcardno", 80, 24, 220, 22);
    g_IDcardno->setMaxLength(20);
    FilterIdBox(g_IDcardno, QStringLiteral("Xxv")); // digits, X, x and v
    lblIdHint = Place(new QLabel(GroupBox1), "lblIdHint", 306, 24, 118, 22);
    lblIdHint->setStyleSheet(QStringLiteral("color: #c06000;"));
    (new QLabel(u("姓    名:"), GroupBox1))->setGeometry(10, 49, 70, 22);
    g_name = Place(new QLineEdit(GroupBox1), "g_name", 80, 49, 220, 22);
    g_name->setMaxLength(31);
    (new QLabel(u("备    注:"), GroupBox1))->setGeometry(10, 74, 70, 22);
    g_address = Place(new QLineEdit(GroupBox1), "g_address", 80, 74, 330, 22);
    g_address->setMaxLength(70);
    (new QLabel(u("原    因:"), GroupBox1))->setGeometry(10, 99, 70, 22);
    g_reason = Place(new QLineEdit(GroupBox1), "g_reason", 80, 99, 330, 22);
    g_reason->setMaxLength(100);
    (new QLabel(u("截止日期:"), GroupBox1))->setGeometry(10, 128, 70, 22);
    g_enddate = Place(new QLineEdit(GroupBox1), "g_enddate", 80, 128, 120, 22);
    g_enddate->setMaxLength(10);
    g_enddate->setPlaceholderText(u("YYYY-MM-DD"));
    g_enddate->setToolTip(u("空为长期有效"));
    // The result list shares the input fields' area inside GroupBox1. It stays hidden until a
    // search finds matches, then covers the fields.
    checklist = Place(new QListWidget(GroupBox1), "checklist", 10, 20, 410, 96);
    checklist->hide();
    okbtn = Place(new QPushButton(u("确定(&O)"), GroupBox1), "okbtn", 220, 126, 90, 28);
    cancelbtn = Place(new QPushButton(u("取消(&C)"), GroupBox1), "cancelbtn", 320, 126, 90, 28);
    // The check-digit hint is redone on every keystroke.
    connect(g_IDcardno, &QLineEdit::textChanged, this, &Tfrm_black::UpdateIdHint);

    // The nine action buttons form a 3×3 grid, with column i % 3 and row i / 3. For example, i = 4
    // (textinbtn) lands at x = 456 + 134 = 590 and y = 350 + 50 = 400.
    const struct {
        QPushButton** button;
        const char* name;
        const char* text;
    } buttons[] = {{&addbtn, "addbtn", "增加(&A)"},
                   {&editbtn, "editbtn", "修改(&E)"},
                   {&delbtn, "delbtn", "删除(&D)"},
                   {&checkbtn, "checkbtn", "查询定位(&S)"},
                   {&textinbtn, "textinbtn", "文本导入(&I)"},
                   {&textoutbtn, "textoutbtn", "文本导出(&T)"},
                   {&excelinbtn, "excelinbtn", "Excel导入"},
                   {&exceloutbtn, "exceloutbtn", "Excel导出"},
                   {&prtbtn, "prtbtn", "打印(&P)"}};
    for (int i = 0; i < 9; ++i)
        *buttons[i].button = Place(new QPushButton(u(buttons[i].text), this), buttons[i].name, 456 + (i % 3) * 134,
                                   350 + (i / 3) * 50, 122, 34);
    StatusBar1 = Place(new QStatusBar(this), "StatusBar1", 0, 504, 862, 22);
    TwoPanelStatusBar(StatusBar1, 200);

    connect(addbtn, &QPushButton::clicked, this, &Tfrm_black::addbtnClick);
    connect(editbtn, &QPushButton::clicked, this, &Tfrm_black::editbtnClick);
    connect(checkbtn, &QPushButton::clicked, this, &Tfrm_black::checkbtnClick);
    connect(okbtn, &QPushButton::clicked, this, &Tfrm_black::okbtnClick);
    // Double-clicking a search result does the same as OK and picks that line.
    connect(checklist, &QListWidget::itemDoubleClicked, this, &Tfrm_black::okbtnClick);
    connect(cancelbtn, &QPushButton::clicked, this, &Tfrm_black::cancelbtnClick);
    connect(delbtn, &QPushButton::clicked, this, &Tfrm_black::delbtnClick);
    connect(cb_all, &QCheckBox::clicked, this, &Tfrm_black::cb_allClick);
    connect(DBGrid1, &PagedGrid::rowClicked, this, &Tfrm_black::DBGrid1CellClick);
    connect(textoutbtn, &QPushButton::clicked, this, &Tfrm_black::textoutbtnClick);
    connect(exceloutbtn, &QPushButton::clicked, this, &Tfrm_black::exceloutbtnClick);
    connect(textinbtn, &QPushButton::clicked, this, &Tfrm_black::textinbtnClick);
    connect(excelinbtn, &QPushButton::clicked, this, &Tfrm_black::excelinbtnClick);
    connect(prtbtn, &QPushButton::clicked, this, &Tfrm_black::prtbtnClick);
    NoDefaultButtons(this); // Enter in a box presses no button
    CenterOnScreen(this);
}

// Only a show requested by the program resets the input state and reloads the list. A spontaneous
// show from the window system, such as restoring a minimised window, keeps what was being typed.
void Tfrm_black::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (e->spontaneous()) return;
    inputMode = InputMode::None;
    locatePending = false;
    locateId.clear();
    listShown = false;
    checklist->hide();
    // useXlsx decides whether export and the Excel import offer .xlsx.
    useXlsx = IsExcel2007Installed();
    cb_mask->setChecked(PrivacyPara.maskExports);
    RefreshList();
}

// Looks up the first panel by its name, StatusPanel1, on every call.
void Tfrm_black::SetStatus(const QString& text) {
    StatusBar1->findChild<QLabel*>(QStringLiteral("StatusPanel1"))->setText(text);
}

QString Tfrm_black::StatusText() const {
    return StatusBar1->findChild<QLabel*>(QStringLiteral("StatusPanel1"))->text();
}

// Shows the total number of entries and the number chosen; with cb_all checked, every row counts
// as chosen.
void Tfrm_black::CountStatus() {
    SetStatus(CountText(check_q1.size(), ChosenRows().count()));
}

// A lookup error is shown, but any position found is still used. Returns false only when the
// number is not in the list.
bool Tfrm_black::MoveTo(const QString& id) {
    QString error;
    const int r = check_q1.PositionOf(id, &error);
    if (!error.isEmpty()) ErrorBox(DbFailureText(error));
    if (r < 0) return false;
    DBGrid1->setCurrentRow(r);
    return true;
}

// Detaches the model while check_q1 reloads so the grid never reads a half-loaded list. If the
// load fails, an error box appears and the model is reattached to whatever check_q1 then holds.
// The cursor goes to row 0, then to locateId when a locate is pending. The pending flag is cleared
// either way, so an empty locateId leaves the cursor on the first row.
void Tfrm_black::RefreshList() {
    DBGrid1->setEnabled(true);
    QString error;
    model->setEntries(nullptr);
    if (!DM_Main || !check_q1.Load(DM_Main->con1, &error))
        ErrorBox(DbFailureText(error.isEmpty() ? QStringLiteral("database not open") : error));
    model->setEntries(&check_q1);
    if (!check_q1.empty())
        DBGrid1->setCurrentRow(0);
    if (locatePending) {
        if (!locateId.isEmpty()) MoveTo(locateId);
        locatePending = false;
    }
    EnterBrowseState();
    DBGrid1->setFocus();
}

// Buttons that need a row are disabled when the list is empty, while adding and both imports stay
// enabled. The current row becomes the only chosen row. Every input field is cleared and
// re-enabled, which undoes the lock editbtnClick puts on the number field.
void Tfrm_black::EnterBrowseState() {
    DBGrid1->setEnabled(true);
    listShown = false;
    checklist->hide();
    const bool empty = check_q1.empty();
    for (QPushButton* b : {editbtn, delbtn, checkbtn, textoutbtn, exceloutbtn, prtbtn})
        b->setEnabled(!empty);
    for (QPushButton* b : {addbtn, textinbtn})
        b->setEnabled(true);
    excelinbtn->setEnabled(true);
    if (empty) {
        SetStatus(u(" 提示：黑名单记录为空"));
    } else {
        // With no current row (-1), row 0 is chosen.
        const int current = std::max(0, DBGrid1->currentRow());
        DBGrid1->chooseRows(current, current);
        CountStatus();
    }
    okbtn->setEnabled(false);
    cancelbtn->setEnabled(false);
    GroupBox1->setEnabled(false);
    for (QLineEdit* e : {g_IDcardno, g_name, g_address, g_reason, g_enddate}) {
        e->setEnabled(true);
        e->clear();
    }
}

// No hint while searching, because a search field holds a number's prefix, not a whole number.
void Tfrm_black::UpdateIdHint() {
    lblIdHint->setText(inputMode == InputMode::Search ? QString() : idCheckHint(g_IDcardno->text().trimmed()));
}

void Tfrm_black::EnterInputState() {
    for (QPushButton* b : {addbtn, editbtn, delbtn, checkbtn, textinbtn, textoutbtn, excelinbtn, exceloutbtn, prtbtn})
        b->setEnabled(false);
    DBGrid1->setEnabled(false);
    GroupBox1->setEnabled(true);
    okbtn->setEnabled(true);
    cancelbtn->setEnabled(true);
}

void Tfrm_black::addbtnClick() {
    inputMode = InputMode::Add;
    EnterInputState();
    GroupBox1->setTitle(u("操作输入"));
    // The field gets one selected space, so typing replaces it; okbtnClick trims it away, so an
    // untouched field counts as empty.
    g_IDcardno->setText(QStringLiteral(" "));
    g_IDcardno->selectAll();
    g_IDcardno->setFocus();
}

// Editing works on one row only. The number field is locked because the number is the key that
// StoreEntry's update matches on.
void Tfrm_black::editbtnClick() {
    if (DBGrid1->chosenRows().count() > 1 || cb_all->isChecked()) {
        WarningBox(u("黑名单记录修改时只能是单笔记录操作，请重新选择记录！"));
        return;
    }
    const int row = DBGrid1->currentRow();
    if (row < 0 || row >= check_q1.size()) return;
    inputMode = InputMode::Edit;
    EnterInputState();
    GroupBox1->setTitle(u("操作输入"));
    const BlackEntry e = check_q1.at(row);
    g_IDcardno->setText(e.idcardno);
    g_name->setText(e.name);
    g_address->setText(e.reserve);
    g_reason->setText(e.reason);
    g_enddate->setText(e.endDate);
    g_IDcardno->setEnabled(false);
    g_name->setFocus();
}

void Tfrm_black::checkbtnClick() {
    inputMode = InputMode::Search;
    EnterInputState();
    GroupBox1->setTitle(u("查询输入"));
    g_IDcardno->setText(QStringLiteral(" "));
    g_IDcardno->selectAll();
    g_IDcardno->setFocus();
}

void Tfrm_black::cancelbtnClick() {
    inputMode = InputMode::None;
    EnterBrowseState();
}

// Runs one statement on the shared ADOQuery2, shows any error itself and closes the query.
// StoreEntry chains these calls with &&, so the first failure skips the rest.
bool Tfrm_black::Run(const QString& sql, const QVariantList& params) {
    DbQuery& q = DM_Main->ADOQuery2;
    q.setSql(sql);
    q.setParams(params);
    const bool ok = q.exec();
    if (!ok) ErrorBox(DbFailureText(q.lastError()));
    q.close();
    return ok;
}

// Add and edit are validated first. A search takes two presses: the first lists matches and the
// second, or a double-click, moves to the chosen line. An add also checks for a duplicate and asks
// about a bad check digit. A successful store reloads the list and moves to the stored number.
void Tfrm_black::okbtnClick() {
    const QString id = g_IDcardno->text().trimmed();
    const QString name = g_name->text().trimmed();
    const QString remark = g_address->text().trimmed();
    const QString reason = g_reason->text().trimmed();
    QString endDate;
    if (inputMode == InputMode::Add || inputMode == InputMode::Edit) {
        const QString idProblem = BlacklistIdProblem(id);
        if (!idProblem.isEmpty()) {
            WarningBox(idProblem);
            g_IDcardno->setFocus();
            return;
        }
        if (name.isEmpty()) {
            WarningBox(u("姓名不应为空请输入！"));
            g_name->setFocus();
            return;
        }
        if (!NormaliseEndDate(g_enddate->text(), &endDate)) {
            WarningBox(u("截止日期应为YYYY-MM-DD格式的日期，请重新输入！"));
            g_enddate->setFocus();
            return;
        }
    }
    DbQuery& q = DM_Main->ADOQuery2;
    // Each non-empty field adds a prefix match with '%' appended. For example, an ID of 1101 with
    // the other fields empty adds "and idcardno like :p1" with "1101%". With every field empty,
    // "1>0" matches the whole table.
    if (inputMode == InputMode::Search && !listShown) {
        QString sql = QStringLiteral("select idcardno,name,reserve from blackIdcardInfo where 1>0 ");
        QVariantList params;
        const struct {
            const QString& value;
            const char* line;
        } conditions[] = {
            {id, "\n and idcardno like :p1"}, {name, "\n and name like :p2"}, {remark, "\n and reserve like :p3"}};
        for (const auto& c : conditions)
            if (!c.value.isEmpty()) {
                sql += QLatin1String(c.line);
                params << c.value + QLatin1Char('%');
            }
        q.setSql(sql);
        q.setParams(params);
        if (!q.open()) {
            ErrorBox(DbFailureText(q.lastError()));
            return;
        }
        if (q.rowCount() == 0) {
            q.close();
            InfoBox(u("选定记录没找到"));
            g_IDcardno->setFocus();
            return;
        }
        listShown = true;
        checklist->clear();
        checklist->addItem(u("共查询出与条件相符的记录 ") + QString::number(q.rowCount()) + u(" 笔"));
        for (int r = 0; r < q.rowCount(); ++r)
            checklist->addItem(q.value(r, 0).toString() + QStringLiteral(", ") + q.value(r, 1).toString() +
                               QStringLiteral(", ") + q.value(r, 2).toString());
        q.close();
        checklist->setCurrentRow(1);
        checklist->show();
        return;
    }
    // The header line, a blank line or a line without a comma does nothing. Otherwise the number
    // is the text before the first comma.
    if (inputMode == InputMode::Search) {
        const QString line = checklist->currentItem() ? checklist->currentItem()->text().trimmed() : QString();
        if (checklist->currentRow() == 0 || line.isEmpty() || !line.contains(QLatin1Char(','))) return;
        DBGrid1->clearChoice();
        if (!MoveTo(line.left(int(line.indexOf(QLatin1Char(',')))))) {
            InfoBox(u("选定记录没找到"));
            return;
        }
        inputMode = InputMode::None;
        EnterBrowseState();
        return;
    }
    // If the duplicate query fails, listed stays false and the add goes on to the insert.
    if (inputMode == InputMode::Add) {
        q.setSql(QStringLiteral("select idcardno from blackIdcardInfo where idcardno=:p1"));
        q.setParam(0, id);
        const bool listed = q.open() && q.rowCount() > 0;
        q.close();
        if (listed) {
            WarningBox(u("此身份证号在黑名单中已存在，请重新输入！"));
            g_IDcardno->setFocus();
            return;
        }
        // A bad check digit does not block the add; the operator confirms or goes back to the
        // field.
        const QString hint = idCheckHint(id);
        if (!hint.isEmpty() && !ConfirmBox(u("身份证号码校验错误（") + hint + u("），仍要加入黑名单吗？"))) {
            g_IDcardno->setFocus();
            return;
        }
    }
    if ((inputMode == InputMode::Add || inputMode == InputMode::Edit) &&
        !StoreEntry(id, name, remark, reason, endDate))
        return;
    inputMode = InputMode::None;
    // Only add and edit reach this point with a number stored. Afterwards the reload moves the
    // cursor to that number.
    locatePending = true;
    locateId = id;
    RefreshList();
}

// Runs everything in one transaction. An add inserts the entry and flags the holder in IdcardInfo;
// an edit updates the name, time and remark. Both then set the reason and end date, with empty
// values stored as NULL. The audit record, the central publish and the commit follow. Any false
// return leaves the transaction uncommitted when it goes out of scope.
bool Tfrm_black::StoreEntry(const QString& id, const QString& name, const QString& remark, const QString& reason,
                            const QString& endDate) {
    DbConnection::Transaction t(DM_Main->con1);
    if (!t.ok()) {
        ErrorBox(DbFailureText(DM_Main->con1.lastError()));
        return false;
    }
    const bool stored =
        (inputMode == InputMode::Add
             ? Run(QStringLiteral("insert into blackIdcardInfo(idcardno,name,settime,reserve) values(:p1,:p2,:p3,:p4)"),
                   {id, name, QDateTime::currentDateTime(), remark}) &&
                   Run(QStringLiteral("update IdcardInfo set blackflag=:p1 where idcardno=:p2"), {u("是"), id})
             : Run(QStringLiteral("update blackIdcardInfo set name=:p1,settime=:p2,reserve=:p3 where idcardno=:p4"),
                   {name, QDateTime::currentDateTime(), remark, id})) &&
        Run(QStringLiteral("update blackIdcardInfo set reason=:p1,endDate=:p2 where idcardno=:p3"),
            {reason.isEmpty() ? QVariant() : reason, endDate.isEmpty() ? QVariant() : endDate, id});
    QString error;
    if (stored && !WriteAudit(DM_Main->con1,
                              inputMode == InputMode::Add ? AuditAction::BlacklistAdd : AuditAction::BlacklistEdit, 1,
                              {id}, u("姓名：%1；原因：%2；截止日期：%3").arg(name, reason, endDate), &error)) {
        ErrorBox(DbFailureText(error));
        return false;
    }
    if (stored && !PublishBlacklist(DM_Main->con1, &error)) {
        ErrorBox(error); // the central list did not take it: nothing is changed here either
        return false;
    }
    if (stored && !t.commit()) {
        ErrorBox(DbFailureText(DM_Main->con1.lastError()));
        return false;
    }
    return stored;
}

// Checking cb_all overrides whatever rows the grid has chosen.
RowSpans Tfrm_black::ChosenRows() const {
    return cb_all->isChecked() ? RowSpans::All(check_q1.size()) : DBGrid1->chosenRows();
}

void Tfrm_black::delbtnClick() {
    const RowSpans rows = ChosenRows();
    if (rows.empty()) {
        WarningBox(u("请首先选择要删除的记录！"));
        return;
    }
    if (!ConfirmBox(u("选定记录将被删除，请再次确认！"))) return;
    // The entries and their holders' flags go together, all of them or none; a cancelled
    // deletion deletes nothing.
    CommandProgress progress(this, u("正在删除…"), rows.count(), rows.count() >= progressFrom);
    bool ok = false, stopped = false;
    QString error, centralError;
    {
        DbQuery& q = DM_Main->ADOQuery2;
        DbConnection::Transaction t(DM_Main->con1);
        ok = t.ok();
        if (!ok) error = DM_Main->con1.lastError();
        auto run = [&](const QString& sql, const QVariantList& params) {
            if (!ok) return;
            q.setSql(sql);
            q.setParams(params);
            ok = q.exec();
            if (!ok) error = q.lastError();
        };
        QStringList ids; // for the audit trail
        // Clearing everything takes two statements, and the audit record carries the count but no
        // numbers.
        if (cb_all->isChecked()) {
            run(QStringLiteral("delete from blackIDcardInfo"), {});
            run(QStringLiteral("update IdcardInfo set Blackflag=:p1"), {u("否")});
            if (ok && !WriteAudit(DM_Main->con1, AuditAction::BlacklistClear, rows.count(), {}, QString(), &error))
                ok = false;
        } else {
            // The numbers first: the list's positions move as its entries go.
            for (int k = 0; ok && !stopped && k < rows.count(); ++k) {
                ids << check_q1.at(rows.at(k)).idcardno;
                // Progress is split in half: collecting the numbers reports k / 2 and deleting
                // reports (count + k) / 2. With 4000 rows, the first check is at step 499 and the
                // second loop's first check at (4000 + 999) / 2 = 2499. Cancellation is checked
                // every 1000 rows.
                if (k % 1000 == 999) stopped = !progress.step(k / 2);
            }
            // Reading pages through check_q1.at records a failure in check_q1.error() rather than
            // stopping the loop, so it is checked once here.
            if (!check_q1.error().isEmpty()) {
                ok = false;
                error = check_q1.error();
            }
            // A second query for the flag lets both statements keep their SQL through the loop;
            // only the parameters change for each number.
            DbQuery flag(DM_Main->con1);
            q.setSql(QStringLiteral("delete from blackIDcardInfo where idcardno=:p1"));
            flag.setSql(QStringLiteral("update IdcardInfo set Blackflag=:p1 where idcardno=:p2"));
            for (int k = 0; ok && !stopped && k < ids.size(); ++k) {
                q.setParam(0, ids[k]);
                flag.setParams({u("否"), ids[k]});
                ok = q.exec() && flag.exec();
                // Reports the error of whichever statement failed.
                if (!ok) error = !q.lastError().isEmpty() ? q.lastError() : flag.lastError();
                if (k % 1000 == 999) stopped = !progress.step((rows.count() + k) / 2);
            }
            if (ok && !stopped && !WriteAudit(DM_Main->con1, AuditAction::BlacklistDelete, ids.size(), ids, QString(), &error))
                ok = false;
        }
        q.close();
        // Reaching the full count is also a last chance to cancel before publishing.
        stopped = stopped || !progress.step(rows.count());
        if (ok && !stopped &&
            !PublishBlacklist(DM_Main->con1, &centralError, [&] { return progress.step(rows.count()); })) {
            ok = false;
            stopped = centralError.isEmpty(); // cancelled while the central list took it
        }
        if (ok && !stopped && !t.commit()) {
            ok = false;
            error = DM_Main->con1.lastError();
        }
    }                    // rolled back here unless committed
    if (stopped) return; // cancelled: nothing was deleted
    if (!ok) {
        // Nothing was deleted: the list and its selection stay.
        ErrorBox(!centralError.isEmpty() ? centralError : DbFailureText(error));
        return;
    }
    // A pending locate with an empty number leaves the cursor on the first row after the reload.
    locatePending = true;
    locateId.clear();
    RefreshList();
}

void Tfrm_black::cb_allClick() {
    // Marks every grid row as chosen, or clears that mark, to match the box.
    PaintAllSelected(DBGrid1, cb_all->isChecked());
    CountStatus();
}

void Tfrm_black::DBGrid1CellClick() {
    CountStatus();
}

// Checks that rows are chosen, asks for a path and decides whether to include reasons. The export
// then reads rows through check_q1 and stops on a read error or a cancel. A negative count means
// the export failed or was cancelled, and a read error takes precedence over both.
void Tfrm_black::Export(ExportFormat format) {
    const RowSpans rows = ChosenRows();
    if (rows.empty()) {
        WarningBox(u("请首先选择要导出的记录！"));
        return;
    }
    const QString path = ExportFileChoice(format, useXlsx, m_lastName);
    if (path.isEmpty()) return;
    QString why;
    // The reasons and end dates go into the file when the list has any.
    const bool withReasons = BlacklistHasReasons(DM_Main->con1, &why);
    if (!why.isEmpty()) {
        ErrorBox(DbFailureText(why));
        return;
    }
    int count = 0;
    {
        CommandProgress progress(this, u("正在导出…"), rows.count(), rows.count() >= progressFrom);
        count = ExportBlacklist([this](int r) { return check_q1.at(r); }, rows, format, path, &why,
                                [&](int done) { return check_q1.error().isEmpty() && progress.step(done); },
                                withReasons, PersonMask{cb_mask->isChecked()});
    }
    // The audit record is written only after a successful export without read errors, and it
    // carries the first few numbers, bounded by kAuditIds.
    if (count >= 0 && check_q1.error().isEmpty()) {
        QStringList ids;
        for (int k = 0; k <= kAuditIds && k < rows.count(); ++k)
            ids << check_q1.at(rows.at(k)).idcardno;
        AuditExport(DM_Main->con1, u("黑名单"), format, count, ids, path, cb_mask->isChecked());
    }
    if (!check_q1.error().isEmpty()) {
        ErrorBox(DbFailureText(check_q1.error()));
        return;
    }
    // A cancel leaves why empty, which is how it is told apart from a failure.
    if (count < 0 && why.isEmpty()) return; // cancelled: the file is as it was
    if (count < 0) {
        if (format == ExportFormat::Text)
            ErrorBox(why);
        else
            InfoBox(u("保存Excle表格失败！"));
        return;
    }
    InfoBox(u("本次累计成功导出记录 ") + QString::number(count) + u(" 笔"));
}

void Tfrm_black::textoutbtnClick() {
    Export(ExportFormat::Text);
}

void Tfrm_black::exceloutbtnClick() {
    Export(ExportFormat::Xlsx);
}

void Tfrm_black::textinbtnClick() {
    RunImport(false);
}

void Tfrm_black::excelinbtnClick() {
    RunImport(true);
}

// The filter follows the source: text, or Excel with .xlsx offered only when useXlsx is set. Every
// added line goes through one BlacklistAdd inside one transaction, and the first few numbers are
// kept for the audit record. Any return inside the block leaves the transaction uncommitted.
void Tfrm_black::RunImport(bool sheet) {
    const QString filter = !sheet    ? u("文本文件（.txt） (*.txt)")
                           : useXlsx ? u("Excel表格（.xlsx） (*.xlsx);;Excel表格（.xls） (*.xls)")
                                     : u("Excel表格（.xls） (*.xls)");
    const QString path = Prompts::current().openFile(u("导入"), ExchangeFolder(), filter);
    if (path.isEmpty()) return;
    ImportCount c;
    {
        // The lines are counted as they go: the dialog shows how many, not how far.
        CommandProgress progress(this, u("正在导入…"), 0, QFileInfo(path).size() > kProgressFromBytes);
        BlacklistAdd adder(DM_Main->con1);
        QStringList added; // the first numbers added, for the audit trail
        const BlacklistAdder add = [&](const ExchangeLine& e, QString* error) {
            const int r = adder(e, error);
            if (r > 0 && added.size() <= kAuditIds) added << e.id;
            return r;
        };
        const ImportProgress tick = [&](int done) { return progress.step(done); };
        // One transaction for the speed of many small statements; what was added before an
        // error is kept all the same, a cancelled import adds nothing.
        DbConnection::Transaction t(DM_Main->con1);
        if (!t.ok()) {
            ErrorBox(DbFailureText(DM_Main->con1.lastError()));
            return;
        }
        c = sheet ? ImportBlacklistSheet(path, add, tick) : ImportBlacklistText(path, add, tick);
        // A cancelled import returns without committing or showing a message, so nothing is added.
        if (c.stopped) return;
        QString auditError;
        if (c.imported > 0 &&
            !WriteAudit(DM_Main->con1, AuditAction::BlacklistImport, c.imported, added, path, &auditError)) {
            ErrorBox(DbFailureText(auditError));
            return; // rolled back: an import nobody could account for is not kept
        }
        QString centralError;
        if (c.imported > 0 && !PublishBlacklist(DM_Main->con1, &centralError, [&] { return progress.step(c.total); })) {
            if (!centralError.isEmpty()) ErrorBox(centralError);
            return; // rolled back: the central list did not take it, or the import was cancelled
        }
        // A failed commit becomes the error and zeroes the imported count, unless an error was
        // already recorded.
        if (!t.commit() && c.error.isEmpty()) {
            c.error = DbFailureText(DM_Main->con1.lastError());
            c.imported = 0;
        }
    }
    if (sheet && c.unreadable) {
        WarningBox(u("您的机器里未安装Microsoft Excel.无法导出！"));
        return;
    }
    if (!c.structureOk) {
        if (!c.error.isEmpty())
            ErrorBox(c.error);
        else
            WarningBox(u("选定导入文件其文件结构不符，不予导入！"));
        return;
    }
    if (!c.error.isEmpty()) ErrorBox(c.error);
    // The list reloads only when something was added, and the cursor goes to the last number
    // added.
    if (c.imported > 0) {
        locatePending = true;
        locateId = c.lastId;
        RefreshList();
    }
    QString done = u("本次导入共计 ") + QString::number(c.total) + u(" 笔记录，其中成功导入记录 ") +
                   QString::number(c.imported) + u(" 笔");
    if (c.skipped > 0) done += u("，跳过无效身份证号 ") + QString::number(c.skipped) + u(" 笔");
    // A warning box replaces the information box when any line had a bad check digit or an
    // unreadable end date.
    if (c.badCheck > 0 || c.badEndDate > 0) {
        // Imported all the same: the operator is told what to look at.
        if (c.badCheck > 0) done += u("，其中身份证号码校验错误 ") + QString::number(c.badCheck) + u(" 笔");
        if (c.badEndDate > 0) done += u("，截止日期无法识别而未设置 ") + QString::number(c.badEndDate) + u(" 笔");
        WarningBox(done);
        return;
    }
    InfoBox(done);
}

// Grid repaints stay off while the report is built and printed. The report reads rows through
// check_q1.at, shows progress once the list reaches progressFrom, and reports read errors through
// the callback.
void Tfrm_black::prtbtnClick() {
    DBGrid1->setUpdatesEnabled(false);
    BandedReport report = BlackListReport(
        check_q1.size(), [this](int r) { return check_q1.at(r); }, QDateTime::currentDateTime(),
        PersonMask{cb_mask->isChecked()});
    PrintList(this, report, true, check_q1.size() >= progressFrom, [this] { return check_q1.error(); });
    DBGrid1->setUpdatesEnabled(true);
}
