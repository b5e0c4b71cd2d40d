#pragma once

#include "Operators.h"

#include <QDialog>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

/// The box an operator signs in with (操作员登录), and the one a 管理员 approves a command with
/// on the spot (管理员批准): a name and a password, checked against the operators' hashes; a
/// wrong one is told in the box, which stays open for the next try.
class TSignInfrm : public QDialog {
    Q_OBJECT
public:
    /// `adminOnly`: only a 管理员 is taken (the approval); `what` says what is to be approved.
    explicit TSignInfrm(QWidget* parent, bool adminOnly, const QString& what = QString());

    QLineEdit *e_name, *e_password;
    QLabel *l_what, *l_message;
    QPushButton *okbtn, *cancelbtn;
    /// Who signed in, once accepted.
    SignedIn who;

    void okbtnClick();

private:
    bool m_adminOnly;
};

/// What only a 管理员 may do: done at once with operators off or by a 管理员, else only with a
/// 管理员's password asked for on the spot (the approval lasts as long as the gate, and the audit
/// names them both). Refused when the box is cancelled.
class AdminGate {
public:
    AdminGate(QWidget* parent, const QString& what);
    ~AdminGate();
    AdminGate(const AdminGate&) = delete;
    AdminGate& operator=(const AdminGate&) = delete;
    bool ok() const { return m_ok; }

private:
    bool m_ok = false;
    std::unique_ptr<AdminApproval> m_approval;
};
