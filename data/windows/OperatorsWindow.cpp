/*
 * Dialog that lists the desk's operators and adds, changes or removes one through SetOperator and
 * RemoveOperator on the shared connection. Selecting a row fills the name field and the admin box
 * from data stored on the list item. After each successful change the list is reloaded from the
 * operators table, so it shows the database rather than local edits.
 */
#include "OperatorsWindow.h"

#include "Db.h"
#include "FailureText.h"
#include "Operators.h"
#include "Placement.h"
#include "Prompts.h"
#include "U_DM.h"
#include "U_Global.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

} // namespace

TOperatorsfrm::TOperatorsfrm(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("operatorsfrm"));
    setWindowTitle(u("操作员管理"));
    setFixedSize(420, 300);
    lb_operators = Place(new QListWidget(this), "lb_operators", 12, 12, 180, 276);
    Place(new QLabel(u("用户名:"), this), "Label1", 204, 14, 60, 22);
    e_name = Place(new QLineEdit(this), "e_name", 268, 14, 140, 22);
    e_name->setMaxLength(32);
    Place(new QLabel(u("新密码:"), this), "Label2", 204, 46, 60, 22);
    e_password = Place(new QLineEdit(this), "e_password", 268, 46, 140, 22);
    e_password->setEchoMode(QLineEdit::Password);
    e_password->setPlaceholderText(u("不改密码可留空"));
    cb_admin = Place(new QCheckBox(u("管理员"), this), "cb_admin", 268, 78, 140, 22);
    savebtn = Place(new QPushButton(u("保 存(&S)"), this), "savebtn", 268, 120, 100, 28);
    delbtn = Place(new QPushButton(u("删 除(&D)"), this), "delbtn", 268, 158, 100, 28);
    retbtn = Place(new QPushButton(u("返 回(&R)"), this), "retbtn", 268, 258, 100, 28);
    connect(savebtn, &QPushButton::clicked, this, &TOperatorsfrm::savebtnClick);
    connect(delbtn, &QPushButton::clicked, this, &TOperatorsfrm::delbtnClick);
    connect(retbtn, &QPushButton::clicked, this, &QDialog::reject);
    // Item data carries the bare name (UserRole) and the role as an int (UserRole+1); the password
    // field is cleared so that a password typed for one operator is not saved for the next one
    // selected.
    connect(lb_operators, &QListWidget::currentRowChanged, this, [this](int row) {
        if (QListWidgetItem* item = lb_operators->item(row)) {
            e_name->setText(item->data(Qt::UserRole).toString());
            cb_admin->setChecked(item->data(Qt::UserRole + 1).toInt() == int(Role::Admin));
            e_password->clear();
        }
    });
    CenterOnScreen(this);
    Refresh();
}

void TOperatorsfrm::Refresh() {
    lb_operators->clear();
    // Without a data module the list stays empty and no error box is shown.
    if (!DM_Main) return;
    DbQuery q(DM_Main->con1);
    q.setSql(QStringLiteral("select name, role from operators order by role desc, name"));
    if (!q.open()) {
        ErrorBox(DbFailureText(q.lastError()));
        return;
    }
    for (int r = 0; r < q.rowCount(); ++r) {
        // Any stored role other than the admin value is shown and kept as Operator.
        const Role role = q.value(r, 1).toInt() == int(Role::Admin) ? Role::Admin : Role::Operator;
        auto* item = new QListWidgetItem(u("%1（%2）").arg(q.value(r, 0).toString(), RoleName(role)), lb_operators);
        item->setData(Qt::UserRole, q.value(r, 0).toString());
        item->setData(Qt::UserRole + 1, int(role));
    }
}

void TOperatorsfrm::savebtnClick() {
    QString error;
    // A missing data module and a failure that gives no message both show the generic
    // database-not-open text.
    if (!DM_Main ||
        !SetOperator(DM_Main->con1, e_name->text(), e_password->text(), cb_admin->isChecked() ? Role::Admin : Role::Operator,
                     &error)) {
        ErrorBox(error.isEmpty() ? DbFailureText(QStringLiteral("database not open")) : error);
        return;
    }
    // The password is cleared only after a successful save; on failure it stays for another try.
    e_password->clear();
    Refresh();
}

void TOperatorsfrm::delbtnClick() {
    const QString name = e_name->text().trimmed();
    // An empty name or a declined confirmation returns without touching the database.
    if (name.isEmpty() || !ConfirmBox(u("确定删除用户 %1 吗？").arg(name))) return;
    QString error;
    if (!DM_Main || !RemoveOperator(DM_Main->con1, name, &error)) {
        ErrorBox(error.isEmpty() ? DbFailureText(QStringLiteral("database not open")) : error);
        return;
    }
    e_name->clear();
    Refresh();
}
