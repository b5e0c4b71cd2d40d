#pragma once

#include <QDate>
#include <QString>

#include <vector>

class DbConnection;

// Reading the audit trail (written by WriteAudit, Privacy.h).

/// One entry of the audit trail.
struct AuditRow {
    QString at, user, desk, action; ///< `user`: the system user, with the operator after it when there is one
    qint64 rows = 0;
    QString ids, detail;
};

/// The audit trail's entries from `from` to `to` (days, both included), of one kind of action
/// (empty: all) and naming an ID number (empty: any), oldest first. False with the engine's text.
bool LoadAudit(DbConnection& db, const QDate& from, const QDate& to, const QString& action, const QString& id,
               std::vector<AuditRow>& out, QString* error);

/// Deletes the oldest entries, up to the first one from `cutoff` on ("yyyy-MM-dd hh:mm:ss"; the
/// trail lets only those past its retention go, and only from its start), but for those not yet
/// sent to the central server when `keepUnsent` (`heldBack` gets how many, `purged` how many went);
/// false with the engine's text.
bool PurgeAudit(DbConnection& db, const QString& cutoff, QString* error, bool keepUnsent = false,
                int* heldBack = nullptr, int* purged = nullptr);
