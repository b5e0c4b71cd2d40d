/*
 * Shows the audit trail in a fixed-size dialog and exports it. AuditModel holds one vector of
 * AuditRow and presents it as seven text columns, and TAuditfrm lays out the date, action and ID
 * number filters, a PagedGrid over that model, the buttons and a two-panel status bar. A query
 * loads rows through LoadAudit, resets the model and checks the trail's chain. It then updates the
 * chain label, the export buttons and the row count. Export writes the model's current rows
 * through the same Cells() the grid shows, then records that export in the trail.
 */
#include "AuditWindow.h"

#include "ExportChoice.h"
#include "FailureText.h"
#include "PagedGrid.h"
#include "Placement.h"
#include "Privacy.h"
#include "ReadLog.h"
#include "RecordsGrid.h"
#include "Sheets.h"
#include "U_DM.h"
#include "U_Global.h"

#include <QComboBox>
#include <QHeaderView>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStatusBar>

#include <algorithm>

namespace {
// Turns a UTF-8 literal into a QString, so each Chinese caption and message in this file passes
// through it.
QString u(const char* s) {
    return QString::fromUtf8(s);
}
} // namespace

// The reset brackets the swap so that attached views, such as PagedGrid's window, drop their
// indexes into the old rows before those rows are gone.
void AuditModel::setRows(std::vector<AuditRow> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// A flat table: a valid parent has no children.
int AuditModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int AuditModel::columnCount(const QModelIndex& parent) const {
    // Seven has to match the entries of Titles() and Cells(), so the three change together.
    return parent.isValid() ? 0 : 7;
}

QStringList AuditModel::Titles() {
    return {u("时间"), u("用户"), u("本机"), u("操作"), u("笔数"), u("身份证号"), u("说明")};
}

// Shared by data() and by Export, so the grid and the exported file show the same text.
QStringList AuditModel::Cells(const AuditRow& r) {
    return {r.at, r.user, r.desk, r.action, QString::number(r.rows), AuditIds(r.ids), r.detail};
}

QVariant AuditModel::data(const QModelIndex& index, int role) const {
    // A row past the end yields an empty QVariant rather than reading outside m_rows.
    if (!index.isValid() || size_t(index.row()) >= m_rows.size()) return {};
    // A cell too narrow for its text shows it whole in its tip.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return Cells(m_rows[size_t(index.row())]).value(index.column());
    return {};
}

QVariant AuditModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) return Titles().value(section);
    // For the user column this returns the longest user text among the current rows. The strict
    // comparison keeps the first of equal lengths, and the result is empty when there are no rows.
    if (orientation == Qt::Horizontal && role == kColumnWholeTextRole && section == 1) {
        // The users whole ("root（张三（李管理批准））"): the widest one of the result.
        QString widest;
        for (const AuditRow& r : m_rows)
            if (r.user.size() > widest.size()) widest = r.user;
        return widest;
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

TAuditfrm::TAuditfrm(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("auditfrm"));
    setWindowTitle(u("操作审计"));
    setFixedSize(844, 520);
    setAttribute(Qt::WA_DeleteOnClose);

    // Each caption is a 64×22 label owned by the dialog, placed left of its editor.
    auto caption = [this](const char* text, int x, int y) { (new QLabel(u(text), this))->setGeometry(x, y, 64, 22); };
    caption("起始日期:", 10, 10);
    begin_pick = Place(new QDateEdit(this), "begin_pick", 76, 10, 130, 22);
    caption("截止日期:", 216, 10);
    end_pick = Place(new QDateEdit(this), "end_pick", 282, 10, 130, 22);
    for (QDateEdit* d : {begin_pick, end_pick}) {
        d->setCalendarPopup(true);
        d->setDisplayFormat(u("yyyy'年'M'月'd'日'"));
    }
    caption("操作类型:", 422, 10);
    action_cmb = Place(new QComboBox(this), "action_cmb", 488, 10, 130, 22);
    action_cmb->addItem(u("全部"));
    action_cmb->addItems(AuditAction::All());
    caption("身份证号:", 628, 10);
    g_IDcardno = Place(new QLineEdit(this), "g_IDcardno", 694, 10, 142, 22);
    g_IDcardno->setMaxLength(20);

    DBGrid1 = Place(new PagedGrid(this), "DBGrid1", 8, 42, 828, 410);
    model = new AuditModel(this);
    // Both arrays have one entry per model column; a null in whole means that column has no sample
    // text. Export passes the same widths to WriteXlsx.
    static const int chars[] = {20, 10, 12, 14, 8, 40, 60};
    static const char* const whole[] = {"0000-00-00 00:00:00", nullptr, nullptr, "黑名单全部删除", nullptr, nullptr, nullptr};
    SetUpRecordsGrid(DBGrid1, model, chars, whole, 7);
    // Its rows are numbered: the number column grows with the result's last number.
    DBGrid1->verticalHeader()->setMinimumWidth(0);
    // An unlimited maximum is what PagedGrid::fitRowNumbers checks before widening the header to
    // fit the last row number. A capped maximum would leave the header as it is.
    DBGrid1->verticalHeader()->setMaximumWidth(QWIDGETSIZE_MAX);

    PlaceButtons(this,
                 {{&querybtn, "querybtn", "查询(&Q)", [this] { querybtnClick(); }},
                  {&textoutbtn, "textoutbtn", "文本导出(&T)", [this] { textoutbtnClick(); }},
                  {&exceloutbtn, "exceloutbtn", "Excel导出", [this] { exceloutbtnClick(); }},
                  {&retbtn, "retbtn", "返 回(&R)", nullptr}},
                 380, 460, 116);
    StatusBar1 = Place(new QStatusBar(this), "StatusBar1", 0, 498, 844, 22);
    TwoPanelStatusBar(StatusBar1, 220);
    // This relies on TwoPanelStatusBar creating the chain panel as the first QLabel child; the
    // other panel is found by its name "StatusPanel1".
    chain_lbl = StatusBar1->findChildren<QLabel*>().first(); // the first panel: whether the trail is whole
    chain_lbl->setObjectName(QStringLiteral("chain_lbl"));
    NoDefaultButtons(this);
    CenterOnScreen(this);
}

void TAuditfrm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Spontaneous shows come from the window system, for example on restore. Only the program's
    // own show resets the range and queries, so the operator's filters survive.
    if (e->spontaneous()) return;
    begin_pick->setDate(QDate::currentDate().addDays(-30));
    end_pick->setDate(QDate::currentDate());
    querybtnClick();
}

QString TAuditfrm::StatusText() const {
    return StatusBar1->findChild<QLabel*>(QStringLiteral("StatusPanel1"))->text();
}

void TAuditfrm::querybtnClick() {
    std::vector<AuditRow> rows;
    QString error;
    // Index 0 is the "all" item added ahead of the action names, so it passes an empty action.
    // With no DM_Main the call is skipped and the error falls back to "database not open".
    if (!DM_Main || !LoadAudit(DM_Main->con1, begin_pick->date(), end_pick->date(),
                               action_cmb->currentIndex() > 0 ? action_cmb->currentText() : QString(),
                               g_IDcardno->text(), rows, &error)) {
        ErrorBox(DbFailureText(error.isEmpty() ? QStringLiteral("database not open") : error));
        // On failure the model keeps the rows of the previous query.
        return;
    }
    model->setRows(std::move(rows));
    AuditChainCheck chain;
    // If the chain check fails, the label keeps its previous text and colour.
    if (CheckAuditChain(DM_Main->con1, &chain, &error)) {
        chain_lbl->setText(QLatin1Char(' ') + chain.text());
        // An empty style sheet restores the default colour after an earlier red one.
        chain_lbl->setStyleSheet(chain.intact() ? QString() : QStringLiteral("color: red;"));
        chain_lbl->setToolTip(chain.text());
    }
    // An empty result leaves nothing to export, so both export buttons are disabled.
    for (QPushButton* b : {textoutbtn, exceloutbtn})
        b->setEnabled(model->rowCount() > 0);
    StatusBar1->findChild<QLabel*>(QStringLiteral("StatusPanel1"))
        ->setText(u(" 提示：当前条件下，审计记录合计：") + QString::number(model->rowCount()) + u(" 笔"));
}

void TAuditfrm::Export(bool xlsx) {
    const ExportFormat format = xlsx ? ExportFormat::Xlsx : ExportFormat::Text;
    // m_lastName starts as "auditlog" and is updated to the chosen file's base name, so the next
    // export proposes it.
    const QString path = ExportFileChoice(format, true, m_lastName);
    if (path.isEmpty()) return;
    const std::vector<AuditRow>& rows = model->rows();
    const SheetRow cells = [&rows](int i) { return AuditModel::Cells(rows[size_t(i)]); };
    QString why;
    const bool ok = xlsx ? WriteXlsx(path, AuditModel::Titles(), {20, 10, 12, 14, 8, 40, 60}, int(rows.size()), cells, &why)
                         : WriteGbkText(path, AuditModel::Titles(), int(rows.size()), cells, &why, {}, TextFields::Quoted);
    if (!ok) {
        ErrorBox(why.isEmpty() ? u("保存Excle表格失败！") : why);
        return;
    }
    // The export is audited only after the file is written, with no ID numbers and masked set to
    // false.
    AuditExport(DM_Main->con1, u("操作审计"), format, int(rows.size()), {}, path, false);
    InfoBox(u("本次累计成功导出记录 ") + QString::number(rows.size()) + u(" 笔"));
}

void TAuditfrm::textoutbtnClick() {
    Export(false);
}

void TAuditfrm::exceloutbtnClick() {
    Export(true);
}
