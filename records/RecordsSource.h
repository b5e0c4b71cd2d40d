#pragma once

#include "ReadLog.h"
#include "ReadStats.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class DbConnection;

/// What the records windows read: the read log, the statistics, a holder's photo and the list of
/// desks, from this desk's database or from the central server of several desks. A window holds
/// the source its scope chooses and never knows which engine answers.
class RecordsSource {
public:
    virtual ~RecordsSource() = default;
    /// The central log of every desk (its reads are deleted at their desks, not here).
    virtual bool central() const = 0;
    /// Counts the result of the filters into `result`, whose rows then come a page at a time.
    /// False with the engine's text.
    virtual bool LoadReadLog(ReadLogResult& result, const ReadLogFilters& filters, QString* error) = 0;
    /// Counts the statistics of [begin, end] (one desk's when `desk` is not empty) into `out`;
    /// `progress` is told how far it got and stops the count by returning false (false, no text).
    /// Blocking: a central count waits for the server, so the window runs it beside itself.
    virtual bool LoadStats(const QDate& begin, const QDate& end, const QString& desk, ReadStats* out, QString* error,
                           const std::function<bool(qint64 done, qint64 total)>& progress) = 0;
    /// Stops a LoadStats running on another thread (thread-safe).
    virtual void Cancel() {}
    /// The holder's photo as stored (BMP bytes), empty when there is none or it cannot be read.
    virtual QByteArray HolderPhoto(const QString& id) = 0;
    /// The desks whose reads the source holds; empty for this desk's own.
    virtual QStringList Desks() = 0;
    /// The text of the box after a failure with the engine's `error`.
    virtual QString FailureText(const QString& error) const = 0;
};

/// This desk's database on `db`.
std::unique_ptr<RecordsSource> LocalRecords(DbConnection& db);
/// The configured central server, connected at the first call that needs it; a connection the
/// server dropped since is made again once per call.
std::unique_ptr<RecordsSource> CentralRecords();
