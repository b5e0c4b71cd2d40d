/*
 * Manages the blacklist in one fixed-size dialog: a paged grid shows the entries of check_q1
 * through BlackListModel, a group of input boxes serves adding, editing and searching according to
 * inputMode, and buttons delete, import, export and print. Showing the window resets its state and
 * calls RefreshList, which reloads check_q1 from DM_Main->con1, reattaches it to the model, moves
 * to a pending number and returns to browsing through EnterBrowseState. The add, edit and search
 * buttons call EnterInputState, and okbtnClick then validates and either searches or stores. After
 * a store, deletion or import, locatePending and locateId tell the next RefreshList which row to
 * make current. Storing, deleting and importing ask AdminGate first, and the commands work on
 * ChosenRows: the whole list with cb_all checked, else the rows chosen in the grid.
 */
#include "SignInWindow.h"
#include "u_black.h"

#include "BlacklistEditor.h"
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

#include <memory>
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
// Every piece of Chinese text in the window goes through here, so the literals are read as UTF-8.
QString u(const char* s) {
    return QString::fromUtf8(s);
}
// Import files larger than 512 KiB (524288 bytes) get a progress dialog that can be cancelled;
// smaller files import without one.
constexpr qint64 kProgressFromBytes = 512 * 1024;

// What is wrong with a number the window would take (18 characters): a hint and a question,
// never a refusal, since a list may hold numbers as they were reported.
QString idCheckHint(const QString& id) {
    // A check-digit hint is given only when BlacklistIdProblem accepts the number, so a number it
    // already refuses gets no second complaint in the label.
    return BlacklistIdProblem(id).isEmpty() ? IdNumberProblemText(id) : QString();
}
} // namespace

// Resetting the model around the pointer swap makes attached views drop their cached rows.
// RefreshList passes nullptr while the pages reload, so the grid never reads a list that is half
// loaded.
void BlackListModel::setEntries(const BlacklistPages* entries) {
    beginResetModel();
    m_entries = entries;
    endResetModel();
}

// A flat table: any valid parent has no children, and with no entries attached the grid is empty.
int BlackListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !m_entries ? 0 : m_entries->size();
}

int BlackListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 6;
}

QVariant BlackListModel::data(const QModelIndex& index, int role) const {
    if (!m_entries || !index.isValid()) return {};
    // Alignment is answered before any entry is fetched: the notes and reasons columns (3 and 4)
    // are left-aligned and the other columns are centred.
    if (role == Qt::TextAlignmentRole)
        return int((index.column() == 3 || index.column() == 4 ? Qt::AlignLeft : Qt::AlignHCenter) |
                   Qt::AlignVCenter);
    // Only the display and foreground roles need the entry, so every other role returns before
    // m_entries->at is called.
    if (role != Qt::DisplayRole && role != Qt::ForegroundRole) return {};
    const BlackEntry& e = m_entries->at(index.row());
    // Expiry is checked against today's date on every call, so an entry turns grey once its end
    // date has passed, even without a reload.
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
        // Column 5 shows the end date, with a suffix once it has passed, for example
        // "2020-01-01（已过期）".
        return expired ? e.endDate + u("（已过期）") : e.endDate;
    }
}

QVariant BlackListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // The row header shows no text; its other roles fall through to the base class.
    if (orientation == Qt::Vertical)
        return role == Qt::DisplayRole ? QVariant() : QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
    static const char* const titles[] = {"身份证号", "姓名", "设置时间", "备注", "原因", "截止日期"};
    // Asking for a section outside 0 to 5 gives an empty variant rather than reading past the
    // titles.
    return role == Qt::DisplayRole && section >= 0 && section < 6 ? u(titles[section]) : QVariant();
}

// With WA_DeleteOnClose, closing the window destroys it, so its state lasts only while it is open.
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
    // The model is attached before anything is loaded; the grid stays empty until RefreshList
    // runs.
    model->setEntries(&check_q1);
    // These are per-column character counts and sample texts, handed to SetUpRecordsGrid together
    // with the count 6. The notes and reasons columns have no sample.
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
    // The result list covers the input boxes in the same group. It stays hidden until a search
    // finds something.
    checklist = Place(new QListWidget(GroupBox1), "checklist", 10, 20, 410, 96);
    checklist->hide();
    okbtn = Place(new QPushButton(u("确定(&O)"), GroupBox1), "okbtn", 220, 126, 90, 28);
    cancelbtn = Place(new QPushButton(u("取消(&C)"), GroupBox1), "cancelbtn", 320, 126, 90, 28);
    // The hint is worked out again on every change to the number box.
    connect(g_IDcardno, &QLineEdit::textChanged, this, &Tfrm_black::UpdateIdHint);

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
    // The buttons are laid out three to a row. For example, i = 4 (textinbtn) lands in column 1,
    // row 1, at x = 456 + 134 = 590 and y = 350 + 50 = 400.
    for (int i = 0; i < 9; ++i)
        *buttons[i].button = Place(new QPushButton(u(buttons[i].text), this), buttons[i].name, 456 + (i % 3) * 134,
                                   350 + (i / 3) * 50, 122, 34);
    StatusBar1 = Place(new QStatusBar(this), "StatusBar1", 0, 504, 862, 22);
    TwoPanelStatusBar(StatusBar1, 200);

    connect(addbtn, &QPushButton::clicked, this, &Tfrm_black::addbtnClick);
    connect(editbtn, &QPushButton::clicked, this, &Tfrm_black::editbtnClick);
    connect(checkbtn, &QPushButton::clicked, this, &Tfrm_black::checkbtnClick);
    connect(okbtn, &QPushButton::clicked, this, &Tfrm_black::okbtnClick);
    // Double-clicking a result line works like 确定: it moves the grid to that number.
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

void Tfrm_black::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Only a show started by the application resets the state and reloads the list. A spontaneous
    // show from the window system leaves the operator's input as it is.
    if (e->spontaneous()) return;
    inputMode = InputMode::None;
    locatePending = false;
    locateId.clear();
    listShown = false;
    checklist->hide();
    // The Excel check is repeated on every show. It decides whether .xlsx is offered for import
    // and export.
    useXlsx = IsExcel2007Installed();
    cb_mask->setChecked(PrivacyPara.maskExports);
    RefreshList();
}

void Tfrm_black::SetStatus(const QString& text) {
    StatusBar1->findChild<QLabel*>(QStringLiteral("StatusPanel1"))->setText(text);
}

QString Tfrm_black::StatusText() const {
    return StatusBar1->findChild<QLabel*>(QStringLiteral("StatusPanel1"))->text();
}

void Tfrm_black::CountStatus() {
    // The status shows the size of the whole list together with how many rows are chosen.
    SetStatus(CountText(check_q1.size(), ChosenRows().count()));
}

// PositionOf can report an error and still return a position. The error is shown, and a
// non-negative row is still moved to; false means the number was not found.
bool Tfrm_black::MoveTo(const QString& id) {
    QString error;
    const int r = check_q1.PositionOf(id, &error);
    if (!error.isEmpty()) ErrorBox(DbFailureText(error));
    if (r < 0) return false;
    DBGrid1->setCurrentRow(r);
    return true;
}

void Tfrm_black::RefreshList() {
    DBGrid1->setEnabled(true);
    QString error;
    model->setEntries(nullptr);
    // Without a database, or when Load fails, an error box is shown, using generic text when Load
    // gave none. The list is reattached either way.
    if (!DM_Main || !check_q1.Load(DM_Main->con1, &error))
        ErrorBox(DbFailureText(error.isEmpty() ? QStringLiteral("database not open") : error));
    model->setEntries(&check_q1);
    // The first row becomes current by default; a pending locate below then overrides it.
    if (!check_q1.empty())
        DBGrid1->setCurrentRow(0);
    // The flag is cleared even when locateId is empty (as after a deletion), so later refreshes do
    // not jump to an old number.
    if (locatePending) {
        if (!locateId.isEmpty()) MoveTo(locateId);
        locatePending = false;
    }
    EnterBrowseState();
    DBGrid1->setFocus();
}

void Tfrm_black::EnterBrowseState() {
    DBGrid1->setEnabled(true);
    listShown = false;
    checklist->hide();
    const bool empty = check_q1.empty();
    // Commands that need rows are disabled for an empty list; adding and importing always stay
    // enabled.
    for (QPushButton* b : {editbtn, delbtn, checkbtn, textoutbtn, exceloutbtn, prtbtn})
        b->setEnabled(!empty);
    for (QPushButton* b : {addbtn, textinbtn})
        b->setEnabled(true);
    excelinbtn->setEnabled(true);
    if (empty) {
        SetStatus(u(" 提示：黑名单记录为空"));
    } else {
        // currentRow can be -1, so it is clamped to 0. The choice is narrowed to that single row,
        // which means a choice of several rows does not survive a return to browsing.
        const int current = std::max(0, DBGrid1->currentRow());
        DBGrid1->chooseRows(current, current);
        CountStatus();
    }
    okbtn->setEnabled(false);
    cancelbtn->setEnabled(false);
    GroupBox1->setEnabled(false);
    // The boxes are emptied so the next input mode starts blank, and the number box is enabled
    // again because editing disables it.
    for (QLineEdit* e : {g_IDcardno, g_name, g_address, g_reason, g_enddate}) {
        e->setEnabled(true);
        e->clear();
    }
}

void Tfrm_black::UpdateIdHint() {
    // Search input never shows a check-digit hint.
    lblIdHint->setText(inputMode == InputMode::Search ? QString() : idCheckHint(g_IDcardno->text().trimmed()));
}

void Tfrm_black::EnterInputState() {
    // All nine commands and the grid are disabled during input, so the current row cannot change
    // until 确定 or 取消 is pressed.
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
    // The box starts with one selected space, so the first keystroke replaces it; okbtnClick trims
    // any space that is left.
    g_IDcardno->setText(QStringLiteral(" "));
    g_IDcardno->selectAll();
    g_IDcardno->setFocus();
}

void Tfrm_black::editbtnClick() {
    // Editing works on one row only: a choice of several rows, or "选择全部记录", is refused.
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
    // The number identifies the entry, so it cannot be changed while editing.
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

void Tfrm_black::okbtnClick() {
    const QString id = g_IDcardno->text().trimmed();
    const QString name = g_name->text().trimmed();
    const QString remark = g_address->text().trimmed();
    const QString reason = g_reason->text().trimmed();
    QString endDate;
    // Adding and editing check the number, then the name, then the end date. The first failure
    // focuses its box and leaves the input open; endDate receives the normalised date.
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
    // Searching takes two presses. The first press queries the database and fills the list with a
    // header line at row 0 and the matches below it, with the first match made current.
    if (inputMode == InputMode::Search && !listShown) {
        QString error;
        const QStringList found = SearchBlacklist(DM_Main->con1, id, name, remark, &error);
        if (!error.isEmpty()) {
            ErrorBox(DbFailureText(error));
            return;
        }
        if (found.isEmpty()) {
            InfoBox(u("选定记录没找到"));
            g_IDcardno->setFocus();
            return;
        }
        listShown = true;
        checklist->clear();
        checklist->addItem(u("共查询出与条件相符的记录 ") + QString::number(found.size()) + u(" 笔"));
        checklist->addItems(found);
        checklist->setCurrentRow(1);
        checklist->show();
        return;
    }
    if (inputMode == InputMode::Search) {
        // The second press takes the text of the chosen line up to its first comma as the number.
        // For example, "11010119800102001X,张三" moves to "11010119800102001X". The header line, an
        // empty line or a line without a comma does nothing.
        const QString line = checklist->currentItem() ? checklist->currentItem()->text().trimmed() : QString();
        if (checklist->currentRow() == 0 || line.isEmpty() || !line.contains(QLatin1Char(','))) return;
        // The earlier choice is cleared before moving, so EnterBrowseState chooses only the row
        // that was found.
        DBGrid1->clearChoice();
        if (!MoveTo(line.left(int(line.indexOf(QLatin1Char(',')))))) {
            InfoBox(u("选定记录没找到"));
            return;
        }
        inputMode = InputMode::None;
        EnterBrowseState();
        return;
    }
    // A store that is refused or cancelled keeps the input open so the operator can correct it.
    if ((inputMode == InputMode::Add || inputMode == InputMode::Edit) &&
        !StoreEntry({id, name, QString(), remark, reason, endDate}))
        return;
    inputMode = InputMode::None;
    // After a store, the reloaded list moves to the number just stored.
    locatePending = true;
    locateId = id;
    RefreshList();
}

bool Tfrm_black::StoreEntry(const BlackEntry& entry) {
    // Nothing is stored unless the gate opens; the gate object lives until the store has finished.
    AdminGate gate(this, u("修改黑名单"));
    if (!gate.ok()) return false;
    BlacklistEditor editor(DM_Main->con1);
    bool renew = false;
    if (inputMode == InputMode::Add) {
        // A number listed in either of its forms is not added again; one whose entry has passed
        // its end date may be put back.
        QString error;
        const BlacklistMatch hit = editor.Find(entry.idcardno, &error);
        if (hit.listing == BlacklistListing::Failed) {
            ErrorBox(DbFailureText(error));
            return false;
        }
        if (hit.listing == BlacklistListing::Current) {
            WarningBox(u("此身份证号在黑名单中已存在，请重新输入！"));
            g_IDcardno->setFocus();
            return false;
        }
        // An expired entry is renewed only after the operator agrees. A renewal skips the
        // check-digit question.
        renew = hit.listing == BlacklistListing::Expired;
        if (renew && !ConfirmBox(u("此身份证号已在黑名单中，已过截止日期，重新列入黑名单吗？"))) {
            g_IDcardno->setFocus();
            return false;
        }
        const QString hint = idCheckHint(entry.idcardno);
        if (!renew && !hint.isEmpty() && !ConfirmBox(u("身份证号码校验错误（") + hint + u("），仍要加入黑名单吗？"))) {
            g_IDcardno->setFocus();
            return false;
        }
    }
    const BlacklistOutcome out = inputMode == InputMode::Edit ? editor.Edit(entry)
                                 : renew                      ? editor.Renew(entry)
                                                              : editor.Add(entry);
    switch (out.kind) {
    case BlacklistOutcome::Done:
        return true;
    case BlacklistOutcome::AlreadyListed:
    case BlacklistOutcome::Expired: // listed by another desk meanwhile: the list shows it
        WarningBox(u("此身份证号在黑名单中已存在，请重新输入！"));
        g_IDcardno->setFocus();
        return false;
    case BlacklistOutcome::Failed:
        ErrorBox(out.error);
        return false;
    // A cancelled store shows no message and returns false, so the input stays open.
    case BlacklistOutcome::Cancelled:
        break;
    }
    return false;
}

RowSpans Tfrm_black::ChosenRows() const {
    return cb_all->isChecked() ? RowSpans::All(check_q1.size()) : DBGrid1->chosenRows();
}

void Tfrm_black::delbtnClick() {
    // The gate is asked before anything else, so without it the operator is not even asked to
    // choose rows.
    AdminGate gate(this, u("删除黑名单"));
    if (!gate.ok()) return;
    const RowSpans rows = ChosenRows();
    if (rows.empty()) {
        WarningBox(u("请首先选择要删除的记录！"));
        return;
    }
    if (!ConfirmBox(u("选定记录将被删除，请再次确认！"))) return;
    // The entries and their holders' flags go together, all of them or none; a cancelled
    // deletion deletes nothing.
    CommandProgress progress(this, u("正在删除…"), rows.count(), rows.count() >= progressFrom);
    BlacklistEditor editor(DM_Main->con1);
    BlacklistOutcome out;
    if (cb_all->isChecked()) {
        out = editor.RemoveAll(rows.count(), [&](int done) { return progress.step(done); });
    } else {
        // The numbers first: the list's positions move as its entries go.
        QStringList ids;
        bool stopped = false;
        // The numbers are collected before anything is removed, and the collection stops on a
        // page-read error. Collecting fills the first half of the progress bar and Remove the
        // second. For example, with 40000 rows, k = 999 reports 499, and Remove's done = 40000
        // reports (40000 + 40000) / 2 = 40000.
        for (int k = 0; !stopped && k < rows.count() && check_q1.error().isEmpty(); ++k) {
            ids << check_q1.at(rows.at(k)).idcardno;
            if (k % 1000 == 999) stopped = !progress.step(k / 2);
        }
        if (stopped) return; // cancelled: nothing was deleted
        if (!check_q1.error().isEmpty()) {
            ErrorBox(DbFailureText(check_q1.error()));
            return;
        }
        out = editor.Remove(ids, [&](int done) { return progress.step((rows.count() + done) / 2); });
    }
    if (out.kind == BlacklistOutcome::Cancelled) return; // nothing was deleted
    if (out.kind == BlacklistOutcome::Failed) {
        // Nothing was deleted: the list and its selection stay.
        ErrorBox(out.error);
        return;
    }
    // Only after a deletion succeeds is the choice cleared and the list reloaded; the empty
    // locateId leaves the first row current.
    ChooseNone(cb_all, DBGrid1);
    locatePending = true;
    locateId.clear();
    RefreshList();
}

void Tfrm_black::cb_allClick() {
    // Checking the box paints every row as chosen; the count in the status line follows.
    PaintAllSelected(DBGrid1, cb_all->isChecked());
    CountStatus();
}

void Tfrm_black::DBGrid1CellClick() {
    CountStatus();
}

void Tfrm_black::Export(ExportFormat format) {
    // Numbers and names shown whole where the desk masks them: a 管理员's export only.
    std::unique_ptr<AdminGate> gate;
    // The gate is needed only when the desk masks exports and the box is unchecked. The unique_ptr
    // keeps the gate open until the function returns; in every other case there is no gate.
    if (PrivacyPara.maskExports && !cb_mask->isChecked()) {
        gate = std::make_unique<AdminGate>(this, u("不隐藏号码姓名导出"));
        if (!gate->ok()) return;
    }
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
        // Rows are fetched by index from check_q1. The progress callback also stops the export as
        // soon as a page read fails.
        count = ExportBlacklist([this](int r) { return check_q1.at(r); }, rows, format, path, &why,
                                [&](int done) { return check_q1.error().isEmpty() && progress.step(done); },
                                withReasons, PersonMask{cb_mask->isChecked()});
    }
    // The export is audited only when a file was written and no read failed, with the first
    // numbers of the chosen rows and whether masking was on.
    if (count >= 0 && check_q1.error().isEmpty()) {
        QStringList ids;
        for (int k = 0; k <= kAuditIds && k < rows.count(); ++k)
            ids << check_q1.at(rows.at(k)).idcardno;
        AuditExport(DM_Main->con1, u("黑名单"), format, count, ids, path, cb_mask->isChecked());
    }
    // A read failure is reported ahead of any other outcome.
    if (!check_q1.error().isEmpty()) {
        ErrorBox(DbFailureText(check_q1.error()));
        return;
    }
    // A negative count with no reason means the export was cancelled. With a reason it failed: a
    // text export shows that reason, an Excel export a fixed message.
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

namespace {
// What a text exchange file must be, said beside the refusal of one.
QString TextFileRule(bool neitherEncoding) {
    return (neitherEncoding ? QString::fromUtf8("文件既不是GBK编码也不是UTF-8编码；") : QString()) +
           QString::fromUtf8("文本文件须为GBK或UTF-8编码，首行为“身份证号,姓名”，可再加“原因”、“截止日期”。");
}
} // namespace

void Tfrm_black::RunImport(bool sheet) {
    AdminGate gate(this, u("导入黑名单"));
    if (!gate.ok()) return;
    // The .xlsx filter is offered only when useXlsx is set; text import always uses .txt.
    const QString filter = !sheet    ? u("文本文件（.txt） (*.txt)")
                           : useXlsx ? u("Excel表格（.xlsx） (*.xlsx);;Excel表格（.xls） (*.xls)")
                                     : u("Excel表格（.xls） (*.xls)");
    const QString path = Prompts::current().openFile(u("导入"), ExchangeFolder(), filter);
    if (path.isEmpty()) return;
    ImportCount c;
    {
        // The lines are counted as they go: the dialog shows how many, not how far.
        CommandProgress progress(this, u("正在导入…"), 0, QFileInfo(path).size() > kProgressFromBytes);
        c = BlacklistEditor(DM_Main->con1).Import(path, sheet, [&](int done) { return progress.step(done); });
    }
    // The outcomes are checked in order: a cancellation, then an unreadable sheet, then a refused
    // structure, then row errors.
    if (c.stopped) return; // cancelled: nothing was added
    if (sheet && c.unreadable) {
        WarningBox(u("您的机器里未安装Microsoft Excel.无法导出！"));
        return;
    }
    if (!c.structureOk) {
        // What the file must be, beside the refusal: a file from elsewhere is often UTF-8.
        if (!c.error.isEmpty())
            ErrorBox(c.error);
        else
            WarningBox(sheet ? u("选定导入文件其文件结构不符，不予导入！") : u("选定导入文件其文件结构不符，不予导入！\n") + TextFileRule(c.neitherEncoding));
        return;
    }
    // Row errors are shown, but what was imported stays. The list is reloaded only when something
    // was added, and it moves to the last number imported.
    if (!c.error.isEmpty()) ErrorBox(c.error);
    if (c.imported > 0) {
        locatePending = true;
        locateId = c.lastId;
        RefreshList();
    }
    QString done = u("本次导入共计 ") + QString::number(c.total) + u(" 笔记录，其中成功导入记录 ") +
                   QString::number(c.imported) + u(" 笔");
    // Numbers that could not be used are counted as skipped, apart from the total and the imported
    // count.
    if (c.skipped > 0) done += u("，跳过无效身份证号 ") + QString::number(c.skipped) + u(" 笔");
    // Rows with a wrong check digit, or an end date that could not be read, were still imported.
    // The summary becomes a warning so the operator looks at them.
    if (c.badCheck > 0 || c.badEndDate > 0) {
        // Imported all the same: the operator is told what to look at.
        if (c.badCheck > 0) done += u("，其中身份证号码校验错误 ") + QString::number(c.badCheck) + u(" 笔");
        if (c.badEndDate > 0) done += u("，截止日期无法识别而未设置 ") + QString::number(c.badEndDate) + u(" 笔");
        WarningBox(done);
        return;
    }
    InfoBox(done);
}

void Tfrm_black::prtbtnClick() {
    QString why;
    const bool withReasons = BlacklistHasReasons(DM_Main->con1, &why);
    if (!why.isEmpty()) {
        ErrorBox(DbFailureText(why));
        return;
    }
    // Grid painting is suspended while the report reads the pages, and turned back on whether or
    // not printing succeeds.
    DBGrid1->setUpdatesEnabled(false);
    BandedReport report = BlackListReport(
        check_q1.size(), [this](int r) { return check_q1.at(r); }, QDateTime::currentDateTime(),
        PersonMask{cb_mask->isChecked()}, withReasons);
    // The print always covers the whole list, whatever rows are chosen, and it shows progress from
    // progressFrom rows.
    const bool printed = PrintList(this, report, true, check_q1.size() >= progressFrom, [this] { return check_q1.error(); });
    DBGrid1->setUpdatesEnabled(true);
    if (!printed) return;
    QStringList ids;
    // The print is audited only after it has printed, with the first numbers of the list and
    // whether masking was on.
    for (int r = 0; r <= kAuditIds && r < check_q1.size(); ++r) ids << check_q1.at(r).idcardno;
    AuditPrint(DM_Main->con1, u("黑名单列表"), check_q1.size(), ids, cb_mask->isChecked());
}
