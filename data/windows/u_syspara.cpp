/*
 * Edits the process-wide settings SysPara, AlertPara and PrivacyPara in one dialog that deletes
 * itself when closed. FormShow copies the globals into the controls on each non-spontaneous show
 * and records the field values as `loaded`; if a non-empty `draft` differs from them, it restores
 * the draft. Button2Click reads the controls back, refuses a few invalid combinations and builds a
 * before-and-after list of the changed settings. It then assigns the globals and writes the three
 * rows and one audit line in a single transaction. Fields and SetFields take and restore a
 * snapshot of every named checkable button, spin box, line edit and combo box, keyed by object
 * name.
 */
#include "u_syspara.h"

#include "Placement.h"
#include "Prompts.h"
#include "SysParaStore.h"
#include "U_CardUse.h"
#include "FailureText.h"
#include "Privacy.h"
#include "U_DM.h"
#include "U_Global.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>

#include <tuple>

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

} // namespace

Tsysparafrm::Tsysparafrm(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("sysparafrm"));
    setWindowTitle(u("系统运行参数设置"));
    setFixedSize(508, 418);
    // The dialog frees itself when closed, so callers must not keep its pointer after close.
    setAttribute(Qt::WA_DeleteOnClose);

    // The entry-scheme groups are built and wired but hidden; FormShow and Button2Click still read
    // and write their radio buttons.
    GroupBox1 = Place(new QGroupBox(u("录入方案选择"), this), "GroupBox1", 8, 8, 240, 50);
    RadioButton1 = Place(new QRadioButton(u("单套方案信息录入"), GroupBox1), "RadioButton1", 10, 22, 110, 20);
    RadioButton2 = Place(new QRadioButton(u("多套方案定制录入"), GroupBox1), "RadioButton2", 124, 22, 110, 20);
    GroupBox2 = Place(new QGroupBox(u("单套方案录入方式"), this), "GroupBox2", 258, 8, 242, 50);
    RadioButton3 = Place(new QRadioButton(u("自动录入"), GroupBox2), "RadioButton3", 10, 22, 100, 20);
    RadioButton4 = Place(new QRadioButton(u("手动录入"), GroupBox2), "RadioButton4", 124, 22, 100, 20);
    GroupBox1->hide();
    GroupBox2->hide();

    // GroupBox3 and GroupBox4 take the same places as the hidden groups 1 and 2.
    GroupBox3 = Place(new QGroupBox(u("照片命名选择"), this), "GroupBox3", 8, 8, 240, 50);
    RadioButton5 = Place(new QRadioButton(u("身份证号命名"), GroupBox3), "RadioButton5", 10, 22, 110, 20);
    RadioButton6 = Place(new QRadioButton(u("身份证号与姓名"), GroupBox3), "RadioButton6", 124, 22, 112, 20);
    GroupBox4 = Place(new QGroupBox(u("照片存储格式"), this), "GroupBox4", 258, 8, 242, 50);
    RadioButton7 = Place(new QRadioButton(u("BMP格式"), GroupBox4), "RadioButton7", 10, 22, 100, 20);
    RadioButton8 = Place(new QRadioButton(u("JPG格式"), GroupBox4), "RadioButton8", 124, 22, 100, 20);
    // Default choices, so each group has a checked button before FormShow sets the stored ones.
    RadioButton1->setChecked(true);
    RadioButton3->setChecked(true);
    RadioButton5->setChecked(true);
    RadioButton7->setChecked(true);

    CheckBox1 = Place(new QCheckBox(u("刷卡时是否外部存储照片"), this), "CheckBox1", 12, 66, 200, 22);
    CheckBox2 = Place(new QCheckBox(u("刷卡时是否自动打印信息"), this), "CheckBox2", 262, 66, 200, 22);

    Place(new QLabel(u("照片外存目录:"), this), "Label1", 12, 98, 96, 22);
    e_filename = Place(new QLineEdit(this), "e_filename", 110, 98, 306, 22);
    Button1 = Place(new QPushButton(u("浏览"), this), "Button1", 424, 97, 76, 24);
    Place(new QLabel(u("读卡验证SAM号:"), this), "Label2", 12, 130, 96, 22);
    e_samId = Place(new QLineEdit(this), "e_samId", 110, 130, 306, 22);
    e_samId->setReadOnly(true);

    GroupBox5 = Place(new QGroupBox(u("报警设置"), this), "GroupBox5", 8, 160, 492, 108);
    cb_checkNumber = Place(new QCheckBox(u("校验身份证号码"), GroupBox5), "cb_checkNumber", 10, 22, 150, 20);
    cb_checkValidity = Place(new QCheckBox(u("检查证件有效期"), GroupBox5), "cb_checkValidity", 170, 22, 150, 20);
    cb_needAck = Place(new QCheckBox(u("报警需确认"), GroupBox5), "cb_needAck", 330, 22, 150, 20);
    cb_checkMinor = Place(new QCheckBox(u("未成年人报警，年龄小于"), GroupBox5), "cb_checkMinor", 10, 50, 170, 20);
    se_minorAge = Place(new QSpinBox(GroupBox5), "se_minorAge", 182, 49, 52, 22);
    // The range 1-99 bounds the age; FormShow's setValue clamps a stored minorAge that lies
    // outside it.
    se_minorAge->setRange(1, 99);
    Place(new QLabel(u("周岁"), GroupBox5), "Label3", 240, 50, 40, 20);
    Place(new QLabel(u("报警声音:"), GroupBox5), "Label4", 10, 78, 70, 20);
    cmb_sound = Place(new QComboBox(GroupBox5), "cmb_sound", 80, 77, 150, 22);
    cmb_sound->addItems({u("不播放"), u("电脑播放"), u("读卡器蜂鸣")});
    cb_readOn = Place(new QCheckBox(u("查询窗口打开时继续读卡"), GroupBox5), "cb_readOn", 250, 78, 230, 20);
    cb_enrolCardCheck =
        Place(new QCheckBox(u("采集时与证内指纹比对"), GroupBox5), "cb_enrolCardCheck", 300, 50, 185, 20);

    GroupBox6 = Place(new QGroupBox(u("个人信息保护"), this), "GroupBox6", 8, 272, 492, 100);
    Place(new QLabel(u("记录保留天数:"), GroupBox6), "Label5", 10, 22, 90, 20);
    se_keepDays = Place(new QSpinBox(GroupBox6), "se_keepDays", 100, 21, 70, 22);
    se_keepDays->setRange(0, 36500);
    // The special text replaces the minimum, so 0 shows as 永久, matching the days() wording in the
    // audit line.
    se_keepDays->setSpecialValueText(u("永久"));
    Place(new QLabel(u("审计保留天数:"), GroupBox6), "Label6", 250, 22, 90, 20);
    se_auditKeepDays = Place(new QSpinBox(GroupBox6), "se_auditKeepDays", 340, 21, 70, 22);
    se_auditKeepDays->setRange(0, 36500);
    se_auditKeepDays->setSpecialValueText(u("永久"));
    cb_mask = Place(new QCheckBox(u("导出和打印时隐藏部分证件号码和姓名"), GroupBox6), "cb_mask", 10, 48, 300, 20);
    Place(new QLabel(u("本机名称:"), GroupBox6), "Label7", 10, 74, 90, 20);
    e_deskName = Place(new QLineEdit(GroupBox6), "e_deskName", 100, 73, 200, 22);
    e_deskName->setMaxLength(60);
    cb_operatorLogin = Place(new QCheckBox(u("操作员登录"), GroupBox6), "cb_operatorLogin", 320, 48, 160, 20);
    Place(new QLabel(u("空闲锁定(分):"), GroupBox6), "Label8", 320, 74, 90, 20);
    se_idleLock = Place(new QSpinBox(GroupBox6), "se_idleLock", 410, 73, 70, 22);
    se_idleLock->setRange(0, 600);
    // 0 shows as 不锁定; this box counts minutes, while idleLockSeconds holds seconds.
    se_idleLock->setSpecialValueText(u("不锁定"));

    Button2 = Place(new QPushButton(u("确 定(&O)"), this), "Button2", 320, 382, 84, 28);
    Button3 = Place(new QPushButton(u("取 消(&C)"), this), "Button3", 416, 382, 84, 28);
    Button2->setDefault(true);

    // Every radio button, CheckBox2 and both text fields mark the form as changed through
    // RadioButton1Click, which also updates the enabled state of the input-method buttons.
    for (QRadioButton* r : {RadioButton1, RadioButton2, RadioButton3, RadioButton4, RadioButton5, RadioButton6,
                            RadioButton7, RadioButton8})
        connect(r, &QRadioButton::clicked, this, &Tsysparafrm::RadioButton1Click);
    connect(CheckBox2, &QCheckBox::clicked, this, &Tsysparafrm::RadioButton1Click);
    connect(e_filename, &QLineEdit::textChanged, this, &Tsysparafrm::RadioButton1Click);
    connect(e_samId, &QLineEdit::textChanged, this, &Tsysparafrm::RadioButton1Click);
    connect(CheckBox1, &QCheckBox::clicked, this, &Tsysparafrm::CheckBox1Click);
    // The age box is enabled only while the minor alert is ticked.
    connect(cb_checkMinor, &QCheckBox::toggled, se_minorAge, &QSpinBox::setEnabled);
    connect(Button1, &QPushButton::clicked, this, &Tsysparafrm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &Tsysparafrm::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &Tsysparafrm::Button3Click);
}

void Tsysparafrm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Spontaneous shows from the window system do not reload, so edits in progress survive them.
    if (!e->spontaneous()) FormShow();
}

void Tsysparafrm::FormShow() {
    (SysPara.is_autoInput == 1 ? RadioButton3 : RadioButton4)->setChecked(true);
    (SysPara.is_Project != 0 ? RadioButton2 : RadioButton1)->setChecked(true);
    (SysPara.is_idandname != 0 ? RadioButton6 : RadioButton5)->setChecked(true);
    (SysPara.is_Bmp == 1 ? RadioButton7 : RadioButton8)->setChecked(true);
    CheckBox1->setChecked(SysPara.is_PhotoSave == 1);
    CheckBox2->setChecked(SysPara.is_autoPrint == 1);
    cb_checkNumber->setChecked(AlertPara.checkNumber);
    cb_checkValidity->setChecked(AlertPara.checkValidity);
    cb_checkMinor->setChecked(AlertPara.checkMinor);
    se_minorAge->setValue(AlertPara.minorAge);
    se_minorAge->setEnabled(AlertPara.checkMinor);
    cb_needAck->setChecked(AlertPara.needAck);
    cmb_sound->setCurrentIndex(int(AlertPara.sound));
    cb_readOn->setChecked(AlertPara.readOn);
    cb_enrolCardCheck->setChecked(AlertPara.enrolCardCheck);
    se_keepDays->setValue(PrivacyPara.keepDays);
    se_auditKeepDays->setValue(PrivacyPara.auditKeepDays);
    cb_mask->setChecked(PrivacyPara.maskExports);
    e_deskName->setText(PrivacyPara.deskName);
    e_deskName->setPlaceholderText(DeskName());
    cb_operatorLogin->setChecked(PrivacyPara.operatorLogin);
    // Seconds are rounded up to whole minutes: 90 s shows as 2.
    se_idleLock->setValue((PrivacyPara.idleLockSeconds + 59) / 60);
    // Without a stored folder the field shows DataDir plus "photo"; because paramsChanged is reset
    // below, that default is saved only if the operator touches a photo or print option.
    e_filename->setText(SysPara.photoSavepath.isEmpty() ? DataDir() + QStringLiteral("photo") : SysPara.photoSavepath);
    // Called directly to bring the enabled states in line with the loaded values.
    RadioButton1Click();
    CheckBox1Click();
    QString sam;
    // Without a card-use object the SAM field stays empty.
    if (CardUse) CardUse->GetSAMID(sam);
    e_samId->setText(sam);
    // Reset after every programmatic change above, each of which fired a handler that set it.
    paramsChanged = false;
    // Taken after all fields are set, so a draft equal to the stored values is not restored.
    loaded = Fields();
    if (!draft.isEmpty() && draft != loaded) {
        // What was typed before the desk locked, not yet saved: back in the fields, and said so.
        SetFields(draft);
        setWindowTitle(u("系统运行参数设置（已恢复锁定前未保存的修改）"));
    }
    // The draft is used up by one show, whether or not it was restored.
    draft.clear();
}

namespace {
// The controls whose values are the settings being edited, by name.
template <typename F> void eachField(QWidget* form, F f) {
    // Children without an object name are skipped; named ones of other kinds, such as labels and
    // group boxes, match no branch.
    for (QWidget* w : form->findChildren<QWidget*>()) {
        if (w->objectName().isEmpty()) continue;
        // The checkable test comes first, so push buttons, which are not checkable, fall through
        // and match nothing.
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->isCheckable())
            f(w, "checked");
        else if (qobject_cast<QSpinBox*>(w))
            f(w, "value");
        else if (qobject_cast<QLineEdit*>(w))
            f(w, "text");
        else if (qobject_cast<QComboBox*>(w))
            f(w, "currentIndex");
    }
}
} // namespace

QVariantMap Tsysparafrm::Fields() const {
    QVariantMap out;
    // The lambda only reads each control's property, keyed by its object name.
    eachField(const_cast<Tsysparafrm*>(this),
              [&out](QWidget* w, const char* property) { out.insert(w->objectName(), w->property(property)); });
    return out;
}

void Tsysparafrm::SetFields(const QVariantMap& fields) {
    eachField(this, [&fields](QWidget* w, const char* property) {
        // Controls whose names are missing from the map keep their current value.
        if (fields.contains(w->objectName())) w->setProperty(property, fields.value(w->objectName()));
    });
    // setProperty does not emit clicked, so the enable rules are applied again by hand; doing so
    // also marks the form as changed.
    RadioButton1Click();
    CheckBox1Click();
    se_minorAge->setEnabled(cb_checkMinor->isChecked());
}

void Tsysparafrm::RadioButton1Click() {
    paramsChanged = true;
    // Several schemes disable the single-scheme input choice.
    const bool several = RadioButton2->isChecked();
    RadioButton3->setEnabled(!several);
    RadioButton4->setEnabled(!several);
    GroupBox2->setEnabled(!several);
}

void Tsysparafrm::CheckBox1Click() {
    paramsChanged = true;
    e_filename->setEnabled(CheckBox1->isChecked());
    Button1->setEnabled(CheckBox1->isChecked());
}

void Tsysparafrm::Button1Click() {
    const QString current = e_filename->text().trimmed();
    // The browse starts in the typed folder only if it exists as a directory.
    const QString start = !current.isEmpty() && QFileInfo(current).isDir() ? current : QString();
    const QString chosen = Prompts::current().folder(u("选择照片存储路径"), start);
    // An empty result leaves the field unchanged.
    if (!chosen.isEmpty()) e_filename->setText(QDir::toNativeSeparators(chosen));
}

void Tsysparafrm::Button2Click() {
    // Starting from SysPara keeps the fields this window does not edit, such as savedays, dateform
    // and Longperiod.
    TSysPara values = SysPara;
    values.is_Project = RadioButton1->isChecked() ? 0 : 1;
    values.is_autoInput = RadioButton3->isChecked() ? 1 : 0;
    values.is_idandname = RadioButton5->isChecked() ? 0 : 1;
    values.is_Bmp = RadioButton7->isChecked() ? 1 : 0;
    values.is_PhotoSave = CheckBox1->isChecked() ? 1 : 0;
    values.is_autoPrint = CheckBox2->isChecked() ? 1 : 0;
    values.photoSavepath = e_filename->text().trimmed();
    // Checked before anything is assigned, so a refusal leaves every global untouched.
    if (CheckBox1->isChecked() && values.photoSavepath.isEmpty()) {
        InfoBox(u("照片外部存储目录不应为空，请选择！"));
        e_filename->setFocus();
        return;
    }
    // Every TAlertPara field is set from a control below, so none of its defaults survive.
    TAlertPara alerts;
    alerts.checkNumber = cb_checkNumber->isChecked();
    alerts.checkValidity = cb_checkValidity->isChecked();
    alerts.checkMinor = cb_checkMinor->isChecked();
    alerts.minorAge = se_minorAge->value();
    alerts.needAck = cb_needAck->isChecked();
    alerts.sound = TAlertPara::Sound(cmb_sound->currentIndex());
    alerts.readOn = cb_readOn->isChecked();
    alerts.enrolCardCheck = cb_enrolCardCheck->isChecked();
    TPrivacyPara privacy;
    privacy.keepDays = se_keepDays->value();
    privacy.auditKeepDays = se_auditKeepDays->value();
    privacy.maskExports = cb_mask->isChecked();
    privacy.deskName = e_deskName->text().trimmed();
    privacy.operatorLogin = cb_operatorLogin->isChecked();
    // Kept in seconds; a value set otherwise than in whole minutes stays while the box shows it.
    privacy.idleLockSeconds = se_idleLock->value() == (PrivacyPara.idleLockSeconds + 59) / 60 ? PrivacyPara.idleLockSeconds
                                                                                               : se_idleLock->value() * 60;
    // Checked only when the option is being switched on; the query counts role 1 as the admin
    // role.
    if (privacy.operatorLogin && !PrivacyPara.operatorLogin && DM_Main) {
        // Somebody must be able to sign in as 管理员 once it is on.
        DbQuery q(DM_Main->con1);
        q.setSql(QStringLiteral("select count(*) from operators where role=1"));
        // A failed query counts as zero admins and refuses the change.
        if (!q.open() || q.value(0, 0).toInt() == 0) {
            InfoBox(u("尚未设置管理员，请先用 tessaro-dbinit --add-operator 名称 --admin 添加！"));
            cb_operatorLogin->setFocus();
            return;
        }
    }
    // Values 1-364 are refused; 0 (keep forever) and 365 or more pass.
    if (privacy.auditKeepDays > 0 && privacy.auditKeepDays < 365) {
        InfoBox(u("审计记录至少保留365天（0为永久保留），请重新输入！"));
        se_auditKeepDays->setFocus();
        return;
    }
    // Each setting changed, with its value before and after, for the audit line that is written in
    // the same transaction as the settings.
    QStringList changed;
    // Only differing values are listed, as "name：before → after".
    const auto note = [&](const char* name, const QString& before, const QString& after) {
        if (before != after) changed << u(name) + u("：") + before + u(" → ") + after;
    };
    const auto yes = [](bool on) { return on ? u("是") : u("否"); };
    const auto days = [](int n) { return n > 0 ? u("%1天").arg(n) : u("永久"); };
    // The photo and print options count only when the operator touched them (the window may show
    // a folder the row does not hold).
    if (!paramsChanged) values = SysPara;
    const TSysPara& was = SysPara;
    note("录入方案", was.is_Project ? u("多套方案") : u("单套方案"), values.is_Project ? u("多套方案") : u("单套方案"));
    note("录入方式", was.is_autoInput ? u("自动录入") : u("手动录入"), values.is_autoInput ? u("自动录入") : u("手动录入"));
    note("照片命名", was.is_idandname ? u("身份证号与姓名") : u("身份证号"),
         values.is_idandname ? u("身份证号与姓名") : u("身份证号"));
    note("照片存储格式", was.is_Bmp ? u("BMP") : u("JPG"), values.is_Bmp ? u("BMP") : u("JPG"));
    note("外部存储照片", yes(was.is_PhotoSave), yes(values.is_PhotoSave));
    note("自动打印信息", yes(was.is_autoPrint), yes(values.is_autoPrint));
    // The after side is cut to 255 characters, as the saved value is below.
    note("照片外存目录", was.photoSavepath, values.photoSavepath.left(255));
    const QStringList sounds = {u("不播放"), u("电脑播放"), u("读卡器蜂鸣")};
    note("校验身份证号码", yes(AlertPara.checkNumber), yes(alerts.checkNumber));
    note("检查证件有效期", yes(AlertPara.checkValidity), yes(alerts.checkValidity));
    note("报警需确认", yes(AlertPara.needAck), yes(alerts.needAck));
    note("未成年人报警", yes(AlertPara.checkMinor), yes(alerts.checkMinor));
    note("未成年年龄", QString::number(AlertPara.minorAge), QString::number(alerts.minorAge));
    // QStringList::value gives empty text for an index outside the three sounds.
    note("报警声音", sounds.value(int(AlertPara.sound)), sounds.value(int(alerts.sound)));
    note("查询窗口打开时继续读卡", yes(AlertPara.readOn), yes(alerts.readOn));
    note("采集时与证内指纹比对", yes(AlertPara.enrolCardCheck), yes(alerts.enrolCardCheck));
    note("记录保留天数", days(PrivacyPara.keepDays), days(privacy.keepDays));
    note("审计保留天数", days(PrivacyPara.auditKeepDays), days(privacy.auditKeepDays));
    note("导出和打印时隐藏号码姓名", yes(PrivacyPara.maskExports), yes(privacy.maskExports));
    // An empty desk name is shown as 主机名 on both sides.
    note("本机名称", PrivacyPara.deskName.isEmpty() ? u("主机名") : PrivacyPara.deskName,
         privacy.deskName.isEmpty() ? u("主机名") : privacy.deskName);
    note("操作员登录", yes(PrivacyPara.operatorLogin), yes(privacy.operatorLogin));
    // In minutes, as the window sets it.
    const auto idle = [](int seconds) { return seconds ? u("%1分").arg((seconds + 59) / 60) : u("不锁定"); };
    note("空闲锁定", idle(PrivacyPara.idleLockSeconds), idle(privacy.idleLockSeconds));
    // The options hold for this run even when the rows cannot be written (the audit line names
    // the desk by its new name).
    values.photoSavepath = values.photoSavepath.left(255);
    SysPara = values;
    AlertPara = alerts;
    PrivacyPara = privacy;
    // Nothing is written when the photo options were not touched and no audited value changed.
    if (paramsChanged || !changed.isEmpty()) {
        // The rows and the audit line together, or nothing.
        QString error;
        bool ok = DM_Main != nullptr;
        if (ok) {
            DbConnection::Transaction t(DM_Main->con1);
            // The && chain stops at the first failing step, so commit is reached only after every
            // save has succeeded.
            ok = t.ok() && SaveSysParaRow(DM_Main->ADOQuery1, values, &error) &&
                 SaveAlertParaRow(DM_Main->ADOQuery1, alerts, &error) &&
                 SavePrivacyParaRow(DM_Main->ADOQuery1, privacy, &error) &&
                 (changed.isEmpty() ||
                  WriteAudit(DM_Main->con1, AuditAction::Settings, changed.size(), {}, changed.join(u("；")), &error)) &&
                 t.commit();
            // A failing step that set no message falls back to the connection's last error.
            if (!ok && error.isEmpty()) error = DM_Main->con1.lastError();
        }
        if (!ok) ErrorBox(DbFailureText(error.isEmpty() ? QStringLiteral("database not open") : error));
    }
    paramsChanged = false;
    // Because WA_DeleteOnClose is set, close() also deletes the dialog.
    close();
}

void Tsysparafrm::Button3Click() {
    // Cancel leaves the globals as they were; the dialog is deleted on close.
    close();
}
