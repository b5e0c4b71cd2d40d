/*
 * Keeps one connection to the central server for a records window, opened on first need and
 * replaced when found closed. Queries go through run(), which retries once when the server dropped
 * a connection that was open before; fillDesks() reads the desk names over it. placeChoices()
 * builds the scope and desk choices and ties the scope change to fillDesks(), and showFailure()
 * picks the error box from the connection's state.
 */
#include "CentralLink.h"

#include "CentralDesk.h"
#include "FailureText.h"
#include "Pg.h"
#include "U_Global.h"

#include "Placement.h"

#include <QComboBox>
#include <QLabel>

CentralLink::CentralLink() = default;
CentralLink::~CentralLink() = default;

PgConnection* CentralLink::open() {
    // A closed connection is replaced; on a failed open the object stays, so showFailure() can
    // still read its lastError().
    if (!m_connection || !m_connection->isOpen()) {
        m_connection = std::make_unique<PgConnection>();
        if (!m_connection->open(CentralServer())) return nullptr;
    }
    return m_connection.get();
}

bool CentralLink::run(const std::function<bool(PgConnection&)>& query) {
    // Only a connection that was open before the query and closed after it gets a second try; a
    // failed first open or a plain query error returns false at once.
    const bool hadConnection = m_connection && m_connection->isOpen();
    PgConnection* c = open();
    bool ok = c && query(*c);
    if (!ok && hadConnection && !m_connection->isOpen()) {
        c = open();
        ok = c && query(*c);
    }
    return ok;
}

void CentralLink::fillDesks(QComboBox* desks) {
    PgConnection* c = open();
    if (!c) return; // the query that follows tells why
    PgResult names = c->exec("SELECT name FROM desks ORDER BY name");
    const QString chosen = desks->currentText();
    desks->blockSignals(true);
    desks->clear();
    desks->addItem(QString::fromUtf8("全部"));
    for (int r = 0; r < names.rows(); ++r) desks->addItem(names.text(r, 0));
    // findText() gives -1 when the old choice is gone, so qMax falls back to index 0, "全部".
    desks->setCurrentIndex(qMax(0, desks->findText(chosen)));
    desks->blockSignals(false);
}

void CentralLink::placeChoices(QWidget* parent, QComboBox** scope, QComboBox** desks, int y, int scopeX,
                               int scopeWidth, int deskX, int deskWidth, const QString& deskCaption) {
    auto* scopeCaption = new QLabel(QString::fromUtf8("数据来源:"), parent);
    scopeCaption->setGeometry(scopeX - 66, y, 64, 22);
    *scope = Place(new QComboBox(parent), "scope_cmb", scopeX, y, scopeWidth, 22);
    (*scope)->addItems({QString::fromUtf8("本机"), QString::fromUtf8("全部窗口")});
    auto* deskLabel = new QLabel(deskCaption, parent);
    deskLabel->setGeometry(deskX - 66, y, 64, 22);
    *desks = Place(new QComboBox(parent), "desk_cmb", deskX, y, deskWidth, 22);
    (*desks)->addItem(QString::fromUtf8("全部"));
    (*desks)->setEnabled(false);
    for (QWidget* w : std::initializer_list<QWidget*>{scopeCaption, *scope, deskLabel, *desks})
        w->setVisible(CentralConfigured());
    QComboBox* choice = *desks;
    // Index 1 is "全部窗口": it enables the desk choice and refills it from the server each time; back
    // at "本机" the choice is disabled with its items kept.
    QObject::connect(*scope, &QComboBox::currentIndexChanged, parent, [this, choice](int all) {
        choice->setEnabled(all == 1);
        if (all == 1) fillDesks(choice);
    });
}

void CentralLink::showFailure(bool central, const QString& error) const {
    if (!central)
        ErrorBox(DbFailureText(error.isEmpty() ? QStringLiteral("database not open") : error));
    else if (!m_connection || !m_connection->isOpen())
        ErrorBox(QString::fromUtf8("中心数据库未连接（") + (m_connection ? m_connection->lastError() : QString()) +
                 QString::fromUtf8("）"));
    else
        ErrorBox(QString::fromUtf8("中心数据库查询失败（") + error + QString::fromUtf8("）"));
}
