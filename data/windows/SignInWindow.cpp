/*
 * Implements the sign-in and approval box and the gate that guards admin-only commands. okbtnClick
 * checks the typed name and password with SignIn and keeps the box open with a red message on any
 * refusal. It accepts only after a successful result, which it stores in `who`. AdminGate passes
 * at once when MayAdminister allows it; otherwise it runs an approval box and, for its own
 * lifetime, keeps an AdminApproval for the admin who signed in.
 */
#include "SignInWindow.h"

#include "FailureText.h"
#include "Placement.h"
#include "U_DM.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

} // namespace

TSignInfrm::TSignInfrm(QWidget* parent, bool adminOnly, const QString& what)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), m_adminOnly(adminOnly) {
    setObjectName(QStringLiteral("signinfrm"));
    setWindowTitle(adminOnly ? u("管理员批准") : u("操作员登录"));
    setFixedSize(320, 190);
    l_what = Place(new QLabel(adminOnly ? u("此操作需要管理员批准：") + what : u("请输入用户名和密码"), this), "l_what",
                   16, 12, 288, 22);
    Place(new QLabel(adminOnly ? u("管理员:") : u("用户名:"), this), "Label1", 16, 44, 64, 22);
    e_name = Place(new QLineEdit(this), "e_name", 84, 44, 220, 22);
    e_name->setMaxLength(32);
    Place(new QLabel(u("密  码:"), this), "Label2", 16, 76, 64, 22);
    e_password = Place(new QLineEdit(this), "e_password", 84, 76, 220, 22);
    e_password->setEchoMode(QLineEdit::Password);
    l_message = Place(new QLabel(this), "l_message", 16, 108, 288, 22);
    l_message->setStyleSheet(QStringLiteral("color: red;"));
    okbtn = Place(new QPushButton(u("确 定(&O)"), this), "okbtn", 124, 146, 84, 28);
    cancelbtn = Place(new QPushButton(u("取 消(&C)"), this), "cancelbtn", 220, 146, 84, 28);
    okbtn->setDefault(true);
    connect(okbtn, &QPushButton::clicked, this, &TSignInfrm::okbtnClick);
    connect(cancelbtn, &QPushButton::clicked, this, &QDialog::reject);
    CenterOnScreen(this);
}

void TSignInfrm::okbtnClick() {
    QString error;
    SignedIn signedIn;
    const SignInResult r = DM_Main ? SignIn(DM_Main->con1, e_name->text(), e_password->text(), &signedIn, &error)
                                   : SignInResult::Failed;
    // The password is cleared on every attempt, successful or not.
    e_password->clear();
    // In approval mode a valid sign-in by a non-admin still counts as a refusal.
    if (r == SignInResult::Ok && m_adminOnly && !signedIn.isAdmin()) {
        l_message->setText(u("%1不是管理员").arg(signedIn.name));
        return;
    }
    if (r != SignInResult::Ok) {
        // Failed is reported through DbFailureText; any other refusal shows its own message from
        // error.
        l_message->setText(r == SignInResult::Failed ? DbFailureText(error.isEmpty() ? QStringLiteral("database not open") : error)
                                                     : error);
        e_password->setFocus();
        return;
    }
    who = signedIn;
    accept();
}

AdminGate::AdminGate(QWidget* parent, const QString& what) {
    if (MayAdminister()) {
        m_ok = true;
        return;
    }
    // On the heap: the program may close the box's parent while it is open (a shutdown from
    // outside), which frees the box with it.
    QPointer<TSignInfrm> box = new TSignInfrm(parent, true, what);
    // The QPointer turns null if the parent frees the box during exec, so a vanished box counts as
    // cancelled.
    const bool accepted = box->exec() == QDialog::Accepted && box;
    const QString admin = box ? box->who.name : QString();
    // When the parent has already freed the box, data() is null and the delete does nothing.
    delete box.data();
    if (!accepted) return;
    m_approval = std::make_unique<AdminApproval>(admin);
    m_ok = true;
}

AdminGate::~AdminGate() = default;
