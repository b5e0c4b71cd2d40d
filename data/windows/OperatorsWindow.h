#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;

/// The operators of the desk (管理员 only): who may sign in, with their roles; a name added or given a
/// new password, and removed. Every change is audited (操作员管理).
class TOperatorsfrm : public QDialog {
    Q_OBJECT
public:
    explicit TOperatorsfrm(QWidget* parent = nullptr);

    QListWidget* lb_operators; ///< "张三（操作员）"
    QLineEdit *e_name, *e_password;
    QCheckBox* cb_admin;
    QPushButton *savebtn, *delbtn, *retbtn;

    void Refresh();
    void savebtnClick();
    void delbtnClick();
};
