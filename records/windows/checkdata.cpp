/*
 * Searches the log of ID-card reads by the filters in the upper group and shows the matching reads
 * in a paged grid, with the current row's holder details and photo below it. A filter change only
 * sets criteriaChanged, and the half-second Timer1 runs RunQuery on a later tick unless a query or
 * a command is under way. RunQuery reloads man_q1, which the grid's model reads by pointer, and
 * enables the commands. Export, blacklist, delete and print work on ChosenRows and hold
 * commandOpen while they run. Blacklisting hands reselectIds to the next query so the same holders
 * are chosen again.
 */
#include "SignInWindow.h"
#include "checkdata.h"

#include "BlackList.h"
#include "BlacklistEditor.h"
#include "CentralDesk.h"
#include "RecordsSource.h"
#include "ExportChoice.h"
#include "FailureText.h"
#include "Placement.h"
#include "PagedGrid.h"
#include "RecordsGrid.h"
#include "Reports.h"
#include "Prompts.h"
#include "U_CodeTable.h"
#include "U_DM.h"
#include "U_Global.h"

#include <memory>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <QTimer>

namespace {

// Turns this file's UTF-8 literals, which hold the Chinese captions, into QString.
QString u(const char* s) {
    return QString::fromUtf8(s);
}

// The label is 22 pixels high and owned by parent; no pointer to it is kept, and the parent
// deletes it.
void caption(QWidget* parent, const char* text, int x, int y, int width = 64) {
    (new QLabel(u(text), parent))->setGeometry(x, y, width, 22);
}

} // namespace

// Builds every widget at a fixed position in a fixed-size dialog and connects the filters to
// criteriaChanged. WA_DeleteOnClose makes closing the window delete it. No query runs here: the
// first one comes from showEvent.
Tcheckdatafrm::Tcheckdatafrm(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("checkdatafrm"));
    setWindowTitle(u("二代证刷卡流水数据查询分析"));
    setFixedSize(844, 584);
    setAttribute(Qt::WA_DeleteOnClose);

    auto* filters = Place(new QGroupBox(u("查询范围"), this), "GroupBox1", 8, 4, 720, 140);
    caption(filters, "身份证号:", 10, 20);
    g_IDcardno = Place(new QLineEdit(filters), "g_IDcardno", 76, 20, 150, 22);
    g_IDcardno->setMaxLength(20);
    FilterIdBox(g_IDcardno, QString()); // digits only
    caption(filters, "地    址:", 245, 20);
    g_address = Place(new QLineEdit(filters), "g_address", 311, 20, 160, 22);
    g_address->setMaxLength(70);
    caption(filters, "性    别:", 490, 20);
    sex_cmb = Place(new QComboBox(filters), "sex_cmb", 556, 20, 150, 22);
    // Index 0 (不限) means any sex; Filters passes both the index and the shown text.
    sex_cmb->addItems({u("不限"), u("男"), u("女"), QString()});
    caption(filters, "姓    名:", 10, 50);
    g_name = Place(new QLineEdit(filters), "g_name", 76, 50, 150, 22);
    g_name->setMaxLength(31);
    caption(filters, "发证机关:", 245, 50);
    g_dept = Place(new QLineEdit(filters), "g_dept", 311, 50, 160, 22);
    g_dept->setMaxLength(60);
    caption(filters, "民    族:", 490, 50);
    // Filled by InitFilters each time the window is shown, not here.
    nation_cmb = Place(new QComboBox(filters), "nation_cmb", 556, 50, 150, 22);
    caption(filters, "起始日期:", 10, 80);
    begin_pick = Place(new QDateEdit(filters), "begin_pick", 76, 80, 150, 22);
    caption(filters, "截止日期:", 245, 80);
    end_pick = Place(new QDateEdit(filters), "end_pick", 311, 80, 160, 22);
    for (QDateEdit* d : {begin_pick, end_pick}) {
        d->setCalendarPopup(true);
        d->setDisplayFormat(u("yyyy'年'M'月'd'日'"));
    }
    caption(filters, "查询类型:", 490, 80);
    result_cmb = Place(new QComboBox(filters), "result_cmb", 556, 80, 150, 22);
    result_cmb->addItems({u("所有类型"), u("正常名单"), u("黑名单")});
    caption(filters, "报警类型:", 10, 110);
    alert_cmb = Place(new QComboBox(filters), "alert_cmb", 76, 110, 150, 22);
    alert_cmb->addItems({u("全部"), u("有报警"), u("黑名单"), u("校验错误"), u("过期"), u("未成年")});
    // m_scope creates the scope and desk combo boxes inside the filter group and hands them back
    // through the two pointers; its desk() and source() later decide which log is read.
    m_scope.placeChoices(filters, &scope_cmb, &desk_cmb, 110, 311, 160, 556, 150, u("窗    口:"));

    (new QLabel(u("二代证刷卡流水明细"), this))->setGeometry(8, 148, 200, 20);
    // Dates the wrong way round find nothing: said here, above the empty list.
    lbl_dateHint = Place(new QLabel(u("起始日期晚于截止日期，没有符合条件的记录"), this), "lbl_dateHint", 210, 148, 390, 20);
    lbl_dateHint->setStyleSheet(QStringLiteral("color: red;"));
    // Hidden until a date change puts the begin after the end.
    lbl_dateHint->hide();
    cb_all = Place(new QCheckBox(u("选择全部记录"), this), "cb_all", 610, 148, 118, 20);
    DBGrid1 = Place(new PagedGrid(this), "DBGrid1", 8, 170, 720, 224);
    // The model reads man_q1 through this pointer, which is why RunQuery detaches it while the
    // result reloads.
    model = new ReadLogModel(this);
    model->setResult(&man_q1);
    // The alerts show when the log holds any, the desk with results of the central log; the
    // model tells each column's width.
    static const int chars[] = {12, 20, 22, 52, 6, 30, 10};
    static const char* const whole[] = {"张三李四", "11010119800102001X", "0000-00-00 00:00:00", nullptr, nullptr, nullptr, nullptr};
    SetUpRecordsGrid(DBGrid1, model, chars, whole, 7);

    auto* details = Place(new QGroupBox(u("二代证附属信息"), this), "GroupBox2", 8, 398, 720, 160);
    const struct {
        const char* label;
        QLabel** value;
        const char* name;
        int y;
    } rows[] = {{"性    别:", &d_sex, "d_sex", 16},
                {"民    族:", &d_nation, "d_nation", 37},
                {"出生日期:", &d_born, "d_born", 58},
                {"发证机关:", &d_grantdept, "d_grantdept", 79},
                {"有效期限:", &c_period, "c_period", 100},
                {"报警信息:", &d_alerts, "d_alerts", 121}};
    // Each row's caption and value share one y; the new value label is written back through the
    // stored member pointer.
    for (const auto& r : rows) {
        caption(details, r.label, 10, r.y);
        *r.value = Place(new QLabel(details), r.name, 80, r.y, 470, 22);
    }
    // A read's alerts with their acknowledgement take two lines, wrapped, not cut.
    d_alerts->setGeometry(80, 121 + 3, 470, 34);
    d_alerts->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    d_alerts->setWordWrap(true);
    d_alerts->setStyleSheet(QStringLiteral("color: red;"));
    caption(details, "照片:", 560, 20, 40);
    d_photo = Place(new QLabel(details), "d_photo", 604, 16, 102, 138);
    d_photo->setFrameShape(QFrame::Box);
    // The BMP that ShowCurrentDetails loads is stretched to fill this 102×138 frame.
    d_photo->setScaledContents(true);

    auto* format = Place(new QGroupBox(u("导出格式"), this), "GroupBox3", 736, 4, 100, 76);
    RadioButton1 = Place(new QRadioButton(u("文本"), format), "RadioButton1", 10, 22, 80, 20);
    RadioButton2 = Place(new QRadioButton(u("Excel"), format), "RadioButton2", 10, 46, 80, 20);
    // Export uses Text only when RadioButton1 is checked, so Excel is the default.
    RadioButton2->setChecked(true);
    const struct {
        QPushButton** button;
        const char* name;
        const char* text;
    } buttons[] = {{&waterbtn, "waterbtn", "导出流水(&W)"}, {&cardbtn, "cardbtn", "导出证件(&Z)"},
                   {&blackbtn, "blackbtn", "置黑名单(&B)"}, {&delbtn, "delbtn", "删 除(&D)"},
                   {&prtbtn, "prtbtn", "打 印(&P)"},        {&retbtn, "retbtn", "返 回(&R)"}};
    // The six buttons stack down the right edge 44 pixels apart, at y = 100, 144, 188, 232, 276
    // and 320, which leaves cb_mask below them at 368.
    int y = 100;
    for (const auto& b : buttons) {
        *b.button = Place(new QPushButton(u(b.text), this), b.name, 736, y, 100, 32);
        y += 44;
    }
    cb_mask = Place(new QCheckBox(u("隐藏号码姓名"), this), "cb_mask", 736, 368, 104, 20);
    cb_mask->setToolTip(u("导出和打印时隐藏部分证件号码和姓名"));
    StatusBar1 = Place(new QStatusBar(this), "StatusBar1", 0, 562, 844, 22);
    TwoPanelStatusBar(StatusBar1, 220);

    Timer1 = new QTimer(this);
    // Edits are batched: several keystrokes within 500 ms lead to one query, not one per
    // keystroke.
    Timer1->setInterval(500);
    connect(Timer1, &QTimer::timeout, this, &Tcheckdatafrm::Timer1Timer);
    // Every filter only marks the criteria changed; the query itself waits for a Timer1 tick.
    auto changed = [this] { criteriaChanged = true; };
    for (QLineEdit* e : {g_IDcardno, g_address, g_name, g_dept})
        connect(e, &QLineEdit::textChanged, this, changed);
    for (QComboBox* c : {sex_cmb, nation_cmb, result_cmb, alert_cmb, scope_cmb, desk_cmb})
        connect(c, &QComboBox::currentIndexChanged, this, changed);
    for (QDateEdit* d : {begin_pick, end_pick}) {
        // Both handlers run on each date change: one marks the criteria changed, the other shows
        // the hint exactly while the begin is later than the end.
        connect(d, &QDateEdit::dateChanged, this, changed);
        connect(d, &QDateEdit::dateChanged, this,
                [this] { lbl_dateHint->setVisible(begin_pick->date() > end_pick->date()); });
    }
    connect(cb_all, &QCheckBox::clicked, this, &Tcheckdatafrm::cb_allClick);
    connect(waterbtn, &QPushButton::clicked, this, &Tcheckdatafrm::waterbtnClick);
    connect(cardbtn, &QPushButton::clicked, this, &Tcheckdatafrm::cardbtnClick);
    connect(blackbtn, &QPushButton::clicked, this, &Tcheckdatafrm::blackbtnClick);
    connect(delbtn, &QPushButton::clicked, this, &Tcheckdatafrm::delbtnClick);
    // Closing also deletes the window, because of WA_DeleteOnClose.
    connect(retbtn, &QPushButton::clicked, this, &QDialog::close);
    connect(prtbtn, &QPushButton::clicked, this, &Tcheckdatafrm::prtbtnClick);
    connect(DBGrid1, &PagedGrid::currentRowChanged, this, &Tcheckdatafrm::ShowCurrentDetails);
    NoDefaultButtons(this); // Enter in a filter box starts no command
    CenterOnScreen(this);
}

Tcheckdatafrm::~Tcheckdatafrm() = default;

void Tcheckdatafrm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // A spontaneous show, such as restoring a minimised window, comes from the window system and
    // keeps the filters and result. Only a show started by the application resets them and queries
    // again.
    if (e->spontaneous()) return;
    reselectIds.clear();
    InitFilters();
    // Kept for ExportFileChoice, which receives it with the chosen format on each export.
    useXlsx = IsExcel2007Installed();
    cb_mask->setChecked(PrivacyPara.maskExports);
    // The timer starts before the first query, but no tick is handled until this handler returns
    // to the event loop.
    Timer1->start();
    RunQuery();
}

// Resets the filters to the last seven days up to today. The nation list is refilled with its
// signals blocked so the refill marks nothing changed.
void Tcheckdatafrm::InitFilters() {
    nation_cmb->blockSignals(true);
    nation_cmb->clear();
    nation_cmb->addItem(u("不限"));
    // Item k is nation code k, so Filters' nation index is the code and 0 means any.
    for (int code = 1; code <= 56; ++code)
        nation_cmb->addItem(u(NationName(code)));
    nation_cmb->setCurrentIndex(0);
    nation_cmb->blockSignals(false);
    begin_pick->setDate(QDate::currentDate().addDays(-7));
    end_pick->setDate(QDate::currentDate());
    // Cleared after the setDate calls, which may have just fired the changed handler.
    criteriaChanged = false;
    queryBusy = false;
    reselectPending = false;
}

// Reads every filter as it now shows; combo boxes give indexes, where 0 is the first item (不限,
// 所有类型, 全部).
ReadLogFilters Tcheckdatafrm::Filters() const {
    ReadLogFilters f;
    f.id = g_IDcardno->text();
    f.name = g_name->text();
    f.address = g_address->text();
    f.dept = g_dept->text();
    f.sex = sex_cmb->currentIndex();
    f.sexText = sex_cmb->currentText();
    f.nation = nation_cmb->currentIndex();
    f.list = result_cmb->currentIndex();
    f.alert = alert_cmb->currentIndex();
    f.begin = begin_pick->date();
    f.end = end_pick->date();
    f.desk = m_scope.desk();
    return f;
}

// SetStatus and StatusText both find the status bar's child label named StatusPanel1.
void Tcheckdatafrm::SetStatus(const QString& text) {
    StatusBar1->findChild<QLabel*>(QStringLiteral("StatusPanel1"))->setText(text);
}

QString Tcheckdatafrm::StatusText() const {
    return StatusBar1->findChild<QLabel*>(QStringLiteral("StatusPanel1"))->text();
}

// Detaches the model while man_q1 reloads and reattaches it even on failure. On success it enables
// the commands when rows exist, then either reselects the holders left by blackbtnClick or makes
// row 0 current, and writes the count. Returns false only when loading failed, after m_scope has
// shown why.
bool Tcheckdatafrm::RunQuery() {
    QString error;
    model->setResult(nullptr);
    RecordsSource& source = m_scope.source();
    const bool central = source.central();
    const bool ok = source.LoadReadLog(man_q1, Filters(), &error);
    model->setResult(&man_q1);
    if (!ok) {
        m_scope.showFailure(error);
        return false;
    }
    const bool empty = man_q1.size() == 0;
    for (QPushButton* b : {blackbtn, prtbtn, waterbtn, cardbtn, delbtn})
        b->setEnabled(!empty);
    // The central log's reads belong to their desks: they are deleted there, not here.
    delbtn->setEnabled(!empty && !central);
    if (empty) {
        SetStatus(u(" 提示：当前条件下，查询记录为空"));
        // Clears the detail labels, since the current row is no longer valid.
        ShowCurrentDetails();
        return true;
    }
    DBGrid1->setUpdatesEnabled(false);
    int current = 0;
    // current ends at the first row of the last id still found. Ids with no row (r < 0) are
    // skipped, and a lookup error stops the loop after its box.
    if (reselectPending) {
        // Each number's first row in the new result, chosen all together.
        RowSpans rows;
        for (const QString& id : reselectIds) {
            QString error;
            const int r = man_q1.FirstRowOf(id, &error);
            if (!error.isEmpty()) {
                ErrorBox(DbFailureText(error));
                break;
            }
            if (r < 0) continue;
            rows.add(r, r);
            current = r;
        }
        DBGrid1->chooseRows(rows);
        reselectPending = false;
    }
    DBGrid1->chooseRows(current, current);
    DBGrid1->setCurrentRow(current);
    ShowCurrentDetails();
    SetStatus(u(" 提示：当前条件下，查询记录合计：") + QString::number(man_q1.size()) + u(" 笔"));
    DBGrid1->setUpdatesEnabled(true);
    return true;
}

// With no valid current row (an empty result or row -1), every detail label and the photo are
// cleared.
void Tcheckdatafrm::ShowCurrentDetails() {
    const int row = DBGrid1->currentRow();
    if (row < 0 || row >= man_q1.size()) {
        for (QLabel* l : {d_sex, d_nation, d_born, d_grantdept, c_period, d_alerts, d_photo})
            l->clear();
        return;
    }
    const ReadLogRow& read = man_q1.row(row);
    const QString alerts = read.AlertLine();
    d_alerts->setText(alerts);
    d_alerts->setToolTip(alerts);
    const ReadLogHolder& h = read.holder;
    d_sex->setText(h.sex);
    d_nation->setText(h.nation);
    d_born->setText(h.born);
    d_grantdept->setText(h.grantdept);
    c_period->setText(h.period());
    // The photo of the current row only: the result itself carries none.
    QImage image;
    // The photo is fetched from the same source by id number and decoded as BMP; when decoding
    // fails the image stays null and the frame shows nothing.
    image.loadFromData(m_scope.source().HolderPhoto(h.idcardno), "BMP");
    d_photo->setPixmap(QPixmap::fromImage(image));
}

void Tcheckdatafrm::Timer1Timer() {
    // A filter changed while a command runs is applied by the first tick after it.
    const bool refresh = newReads && !cb_all->isChecked() && DBGrid1->chosenRows().count() <= 1;
    if ((!criteriaChanged && !refresh) || queryBusy || commandOpen) return;
    // queryBusy keeps a tick that arrives during a box shown inside RunQuery, in a nested event
    // loop, from starting a second query.
    queryBusy = true;
    criteriaChanged = false;
    newReads = false;
    RunQuery();
    queryBusy = false;
}

void Tcheckdatafrm::cb_allClick() {
    PaintAllSelected(DBGrid1, cb_all->isChecked());
    // The status counts the chosen rows as ChosenRows sees them, so checking the box reports every
    // row as chosen.
    SetStatus(CountText(man_q1.size(), ChosenRows().count()));
}

RowSpans Tcheckdatafrm::ChosenRows() const {
    // With cb_all checked, rows 0 to size−1 all count, whatever the grid shows as chosen.
    return cb_all->isChecked() ? RowSpans::All(man_q1.size()) : DBGrid1->chosenRows();
}

void Tcheckdatafrm::Export(ExportKind kind, const QString& proposed) {
    // commandOpen stays true until the function returns, so Timer1 cannot reload man_q1 while the
    // export reads it.
    const QScopedValueRollback<bool> command(commandOpen, true);
    // Numbers and names shown whole where the desk masks them: a 管理员's export only.
    std::unique_ptr<AdminGate> gate;
    // The administrator gate applies only when the desk masks exports and the operator has
    // unchecked masking.
    if (PrivacyPara.maskExports && !cb_mask->isChecked()) {
        gate = std::make_unique<AdminGate>(this, u("不隐藏号码姓名导出"));
        if (!gate->ok()) return;
    }
    const RowSpans rows = ChosenRows();
    if (rows.empty()) {
        WarningBox(u("请首先选择要导出的记录！"));
        return;
    }
    const ExportFormat format = RadioButton1->isChecked() ? ExportFormat::Text : ExportFormat::Xlsx;
    const QString path = ExportFileChoice(format, useXlsx, m_lastName, proposed);
    if (path.isEmpty()) return;
    QString why;
    int count = 0;
    {
        // The dialog appears only when the rows reach progressFrom, and its scope ends before any
        // message box.
        CommandProgress progress(this, u("正在导出…"), rows.count(), rows.count() >= progressFrom);
        count = ExportReadLog(man_q1, rows, kind, format, path, &why, [&](int done) { return progress.step(done); },
                              PersonMask{cb_mask->isChecked()});
    }
    // The audit is written only for an export that finished, with id numbers from the first chosen
    // rows, bounded by kAuditIds.
    if (count >= 0) {
        QStringList ids;
        for (int k = 0; k <= kAuditIds && k < rows.count(); ++k)
            ids << man_q1.holder(rows.at(k)).idcardno;
        AuditExport(DM_Main->con1, kind == ExportKind::Reads ? u("刷卡流水") : u("证件信息"), format, count, ids, path,
                    cb_mask->isChecked());
    }
    // A read failure in man_q1 during the export is reported in place of the export's own outcome.
    if (!man_q1.error().isEmpty()) {
        ErrorBox(DbFailureText(man_q1.error()));
        return;
    }
    if (count < 0 && why.isEmpty()) return; // cancelled: the file is as it was
    if (count < 0 && format == ExportFormat::Text) {
        ErrorBox(why);
        return;
    }
    // An Excel failure shows its box and then the total as 0, because qMax turns −1 into 0.
    if (count < 0) InfoBox(u("保存Excle表格失败！"));
    InfoBox(u("本次累计成功导出记录 ") + QString::number(qMax(count, 0)) + u(" 笔"));
}

void Tcheckdatafrm::waterbtnClick() {
    Export(ExportKind::Reads, QString());
}

// Card exports propose the file name carddata; read exports propose none.
void Tcheckdatafrm::cardbtnClick() {
    Export(ExportKind::Cards, QStringLiteral("carddata"));
}

void Tcheckdatafrm::blackbtnClick() {
    // The gate comes before the rows are taken, and commandOpen holds Timer1 off for the whole
    // command.
    const QScopedValueRollback<bool> command(commandOpen, true);
    AdminGate gate(this, u("设置黑名单"));
    if (!gate.ok()) return;
    const RowSpans rows = ChosenRows();
    if (rows.empty()) {
        WarningBox(u("请首先选择要设置的记录！"));
        return;
    }
    if (!ConfirmBox(u("选定记录将被设置为黑名单，请再次确认！"))) return;
    // All the chosen holders are put on the list, or none (a failure or a cancel part-way).
    QList<BlacklistEditor::Holder> holders;
    QStringList ids;
    QSet<QString> seen;
    BlacklistOutcome out;
    {
        CommandProgress progress(this, u("正在设置黑名单…"), rows.count(), rows.count() >= progressFrom);
        for (int k = 0; k < rows.count(); ++k) {
            // At every 1000th row (k = 999, 1999, …) the bar moves to k/2, so gathering fills the
            // first half. A cancel here returns before anything is listed.
            if (k % 1000 == 999 && !progress.step(k / 2)) return;
            const ReadLogHolder& h = man_q1.holder(rows.at(k));
            if (!man_q1.error().isEmpty()) {
                ErrorBox(DbFailureText(man_q1.error()));
                return;
            }
            // Id numbers are compared upper-case, so the same number written with x or X is listed
            // once.
            if (seen.contains(h.idcardno.toUpper())) continue;
            seen.insert(h.idcardno.toUpper());
            holders.push_back({h.idcardno, h.name});
            ids << h.idcardno;
        }
        BlacklistEditor editor(DM_Main->con1);
        // Entries past their end date are put back only when the operator says so.
        QString error;
        const int expired = editor.ExpiredAmong(holders, &error);
        if (expired < 0) {
            ErrorBox(DbFailureText(error));
            return;
        }
        // The renewal question is asked only when some chosen holders are expired entries.
        const bool renew = expired > 0 && ConfirmBox(u("此身份证号已在黑名单中，已过截止日期，重新列入黑名单吗？"));
        // The editor's progress fills the second half of the bar: with 4000 rows, done = 2000
        // shows (4000 + 2000) / 2 = 3000.
        out = editor.ListHolders(holders, renew,
                                 [&](int done) { return progress.step((rows.count() + done) / 2); });
    } // the progress goes before any box
    if (out.kind == BlacklistOutcome::Cancelled) return;
    if (out.kind == BlacklistOutcome::Failed) {
        ErrorBox(out.error); // nothing changed, here or centrally
        return;
    }
    // The single-holder wording is used only when exactly one holder was already listed and
    // nothing changed; otherwise the count is shown.
    if (out.alreadyListed > 0)
        InfoBox(out.changed == 0 && out.alreadyListed == 1
                    ? u("此身份证号已在黑名单中")
                    : u("选定人员中 %1 人已在黑名单中，未重复设置").arg(out.alreadyListed));
    // RunQuery chooses each of these holders' first rows in the new result.
    reselectIds = ids;
    reselectPending = true;
    RunQuery();
}

void Tcheckdatafrm::delbtnClick() {
    const QScopedValueRollback<bool> command(commandOpen, true);
    AdminGate gate(this, u("删除刷卡流水"));
    if (!gate.ok()) return;
    const RowSpans rows = ChosenRows();
    if (rows.empty()) {
        WarningBox(u("请首先选择要删除的记录！"));
        return;
    }
    if (!ConfirmBox(u("选定记录将被删除，请再次确认！"))) return;
    // The serial numbers first (the result's positions move as reads go), then all chosen reads
    // go in one transaction, or none: a failure or a cancel part-way leaves the log as it was.
    CommandProgress progress(this, u("正在删除…"), rows.count(), rows.count() >= progressFrom);
    const int total = rows.count();
    std::vector<qint64> serials;
    serials.reserve(size_t(total));
    QStringList ids; // for the audit trail
    QSet<QString> named;
    bool stopped = false;
    // The loop ends at a cancel, at a read error, or after the last chosen row.
    for (int k = 0; !stopped && k < total && man_q1.error().isEmpty(); ++k) {
        serials.push_back(man_q1.row(rows.at(k)).serialno);
        // Audit ids are distinct id numbers, bounded by kAuditIds.
        if (ids.size() <= kAuditIds && !named.contains(man_q1.holder(rows.at(k)).idcardno)) {
            named.insert(man_q1.holder(rows.at(k)).idcardno);
            ids << man_q1.holder(rows.at(k)).idcardno;
        }
        if (k % 1000 == 999) stopped = !progress.step(k / 2);
    }
    QString error = man_q1.error();
    if (error.isEmpty() && !stopped)
        stopped = !DeleteReads(DM_Main->con1, serials, ids,
                               [&](int done) { return progress.step(int((qint64(total) + done) / 2)); }, &error) &&
                  error.isEmpty();
    if (stopped) return; // cancelled: nothing was deleted
    if (!error.isEmpty()) {
        ErrorBox(DbFailureText(error));
        return;
    }
    // The choice is cleared first, since after the deletion the old positions no longer name the
    // same reads.
    ChooseNone(cb_all, DBGrid1);
    RunQuery();
}

// Grid updates stay off while the report reads man_q1. The error callback lets PrintList see a
// read failure, and the audit is written only once printing succeeded.
void Tcheckdatafrm::prtbtnClick() {
    const QScopedValueRollback<bool> command(commandOpen, true);
    DBGrid1->setUpdatesEnabled(false);
    BandedReport report = ReadLogReport(man_q1, begin_pick->date(), end_pick->date(), QDateTime::currentDateTime(),
                                        PersonMask{cb_mask->isChecked()});
    // The print's progress is shown only when the result reaches progressFrom rows.
    const bool printed = PrintList(this, report, false, man_q1.size() >= progressFrom, [this] { return man_q1.error(); });
    DBGrid1->setUpdatesEnabled(true);
    if (!printed) return;
    QStringList ids;
    for (int r = 0; r <= kAuditIds && r < man_q1.size(); ++r) ids << man_q1.holder(r).idcardno;
    AuditPrint(DM_Main->con1, u("刷卡流水列表"), man_q1.size(), ids, cb_mask->isChecked());
}
