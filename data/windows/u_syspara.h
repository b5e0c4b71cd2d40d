#pragma once

#include <QDialog>
#include <QVariantMap>

class QCheckBox;
class QComboBox;
class QSpinBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

/// The settings window: photo and printing options, saved into the syspara row and SysPara, and
/// the desk-alert options (alert_settings, AlertPara) and the personal-data options
/// (privacy_settings, PrivacyPara). Every change saved is written to the audit trail.
class Tsysparafrm : public QDialog {
    Q_OBJECT
public:
    explicit Tsysparafrm(QWidget* parent = nullptr);

    QGroupBox *GroupBox1, *GroupBox2, *GroupBox3, *GroupBox4;
    QRadioButton *RadioButton1, *RadioButton2, *RadioButton3, *RadioButton4;
    QRadioButton *RadioButton5, *RadioButton6, *RadioButton7, *RadioButton8;
    QCheckBox *CheckBox1, *CheckBox2;
    // The desk alerts.
    QGroupBox* GroupBox5;
    QCheckBox *cb_checkNumber, *cb_checkValidity, *cb_checkMinor, *cb_needAck;
    QCheckBox* cb_readOn; ///< "查询窗口打开时继续读卡"
    QCheckBox* cb_enrolCardCheck; ///< "采集时与证内指纹比对"
    QSpinBox* se_minorAge;
    QComboBox* cmb_sound;
    // Personal data.
    QGroupBox* GroupBox6;
    QSpinBox *se_keepDays, *se_auditKeepDays;
    QCheckBox* cb_mask;
    QLineEdit* e_deskName;
    QCheckBox* cb_operatorLogin; ///< "操作员登录"
    QSpinBox* se_idleLock;       ///< the idle minutes before the records windows are locked
    QLineEdit *e_filename, *e_samId;
    QPushButton *Button1, *Button2, *Button3;
    bool paramsChanged = false;
    /// The fields as they were loaded when the window showed.
    QVariantMap loaded;
    /// Edits kept from an earlier opening that the idle lock closed before they were saved: put
    /// back over the loaded fields when the window shows, and the title says so.
    QVariantMap draft;
    /// The fields as they stand, by control name.
    QVariantMap Fields() const;
    void SetFields(const QVariantMap& fields);

    void FormShow();
    void RadioButton1Click();
    void CheckBox1Click();
    void Button1Click();
    void Button2Click();
    void Button3Click();

protected:
    void showEvent(QShowEvent* e) override;
};
