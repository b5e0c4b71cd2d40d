/*
 * Chooses which records source a window reads, following its scope box. The central source is used
 * when the box stands at its second entry and a central server is configured; otherwise the local
 * source on the data module's connection is used. Each source is made on first use and then kept,
 * so switching the scope back and forth reuses the same objects. fillDesks needs the desk box that
 * placeChoices creates, while source() and desk() fall back to the local source and an empty desk
 * when no scope box was placed.
 */
#include "RecordsScope.h"

#include "CentralDesk.h"
#include "Db.h"
#include "Placement.h"
#include "RecordsSource.h"
#include "U_DM.h"
#include "U_Global.h"

#include <QComboBox>
#include <QLabel>

RecordsScope::RecordsScope() = default;
RecordsScope::~RecordsScope() = default;

RecordsSource& RecordsScope::source() {
    // Index 1 is "全部窗口". Without a configured central server that choice still falls through to
    // the local source.
    if (m_scope && m_scope->currentIndex() == 1 && CentralConfigured()) {
        if (!m_central) m_central = CentralRecords();
        return *m_central;
    }
    if (!m_local) {
        static DbConnection none; // no data module: every query says the database is not open
        m_local = LocalRecords(DM_Main ? DM_Main->con1 : none);
    }
    return *m_local;
}

QString RecordsScope::desk() const {
    const bool central = m_scope && m_scope->currentIndex() == 1 && CentralConfigured();
    // Index 0 of the desk box is "全部", which stands for every desk and so gives the empty name.
    return central && m_desks->currentIndex() > 0 ? m_desks->currentText() : QString();
}

void RecordsScope::fillDesks() {
    const QStringList names = source().Desks();
    const QString chosen = m_desks->currentText();
    // Signals are held while the list is rebuilt, so clearing and refilling the box reports no
    // index changes. Elsewhere such changes start work, for example the statistics window's
    // recount timer.
    m_desks->blockSignals(true);
    m_desks->clear();
    m_desks->addItem(QString::fromUtf8("全部"));
    m_desks->addItems(names);
    // The desk chosen before stays chosen if the new list still has it. findText gives -1
    // otherwise, and qMax turns that into 0, "全部".
    m_desks->setCurrentIndex(qMax(0, m_desks->findText(chosen)));
    m_desks->blockSignals(false);
}

void RecordsScope::placeChoices(QWidget* parent, QComboBox** scope, QComboBox** desks, int y, int scopeX,
                                int scopeWidth, int deskX, int deskWidth, const QString& deskCaption) {
    auto* scopeCaption = new QLabel(QString::fromUtf8("数据来源:"), parent);
    scopeCaption->setGeometry(scopeX - 66, y, 64, 22);
    *scope = m_scope = Place(new QComboBox(parent), "scope_cmb", scopeX, y, scopeWidth, 22);
    m_scope->addItems({QString::fromUtf8("本机"), QString::fromUtf8("全部窗口")});
    auto* deskLabel = new QLabel(deskCaption, parent);
    deskLabel->setGeometry(deskX - 66, y, 64, 22);
    *desks = m_desks = Place(new QComboBox(parent), "desk_cmb", deskX, y, deskWidth, 22);
    m_desks->addItem(QString::fromUtf8("全部"));
    // The desk box starts disabled with only "全部". It is enabled and filled only when the scope
    // turns to all desks.
    m_desks->setEnabled(false);
    for (QWidget* w : std::initializer_list<QWidget*>{scopeCaption, m_scope, deskLabel, m_desks})
        w->setVisible(CentralConfigured());
    QObject::connect(m_scope, &QComboBox::currentIndexChanged, parent, [this](int all) {
        m_desks->setEnabled(all == 1);
        if (all == 1) fillDesks();
    });
}

void RecordsScope::showFailure(const QString& error) {
    ErrorBox(source().FailureText(error));
}
