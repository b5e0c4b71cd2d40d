#pragma once

#include "BlackList.h"
#include "BlacklistRules.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class DbConnection;

/// What a blacklist change came to.
struct BlacklistOutcome {
    enum Kind {
        Done,          ///< committed here (and on the central list when there is one)
        AlreadyListed, ///< the number stands on the list and alarms: nothing changed
        Expired,       ///< the number's entry has passed its end date: Renew() puts it back
        Failed,        ///< nothing changed; `error` says why, in Chinese, ready for the error box
        Cancelled      ///< the progress stopped it: nothing changed
    } kind = Done;
    QString error;
    int changed = 0;       ///< entries added, renewed, changed or removed
    int renewed = 0;       ///< of them, expired entries put back on the list
    int alreadyListed = 0; ///< numbers offered that stand on the list already and alarm
    bool ok() const { return kind == Done; }
};

/// Every change of the blacklist: the entries, the holders' flags that follow them, the audit
/// line and the send to the central list, each call in one local transaction that is committed
/// only when all of it succeeded (a failed audit line or central send changes nothing). Windows
/// ask the operator and show the outcome; nothing else writes the list. With a central list the
/// change goes there first, from a thread of its own, while the caller waits asking `progress`
/// (its window and the reader go on); the local copy then follows the central list.
class BlacklistEditor {
public:
    /// Told how many of the command's items are done; false stops the command (nothing changes).
    using Progress = std::function<bool(int done)>;

    /// Works on `db`, the connection whose changes are sent to the central list.
    explicit BlacklistEditor(DbConnection& db);

    /// The entry of a number, in either of its forms (the 15-digit and the 18-character one).
    BlacklistMatch Find(const QString& id, QString* error);
    /// Adds an entry: refused without change (AlreadyListed, Expired) when either form of the
    /// number is listed.
    BlacklistOutcome Add(const BlackEntry& entry);
    /// Puts a number whose entry has passed its end date back on the list with the entry's new
    /// name, reason and end date (the old reason kept when none is given); audited as "黑名单续期".
    BlacklistOutcome Renew(const BlackEntry& entry);
    /// Changes the name, remark, reason and end date of the listed number; the holder's flag stays.
    BlacklistOutcome Edit(const BlackEntry& entry);
    /// Removes the entries of these numbers.
    BlacklistOutcome Remove(const QStringList& ids, const Progress& progress = {});
    /// Removes every entry (`count` of them, for the audit) and clears every holder's flag.
    BlacklistOutcome RemoveAll(int count, const Progress& progress = {});
    /// Imports an exchange file (text or spreadsheet): a number listed already in either form is
    /// skipped, an error keeps what was added before it, a stop adds nothing.
    ImportCount Import(const QString& path, bool sheet, const ImportProgress& progress = {});

    /// A holder of the read log to be put on the list.
    struct Holder {
        QString id, name;
    };
    /// How many of the holders' numbers have an entry past its end date (the window asks before
    /// renewing them); -1 with the engine's text when that cannot be told.
    int ExpiredAmong(const QList<Holder>& holders, QString* error);
    /// Puts the holders on the list: new numbers are added, expired entries renewed when
    /// `renewExpired` (else left as they are), numbers listed and current counted in
    /// `alreadyListed`; every holder's flag follows the list.
    BlacklistOutcome ListHolders(const QList<Holder>& holders, bool renewExpired, const Progress& progress = {});

private:
    enum class Step { Ok, Failed, Stopped };
    /// Runs `body` in one transaction and, when it succeeded, sends the change to the central list
    /// as the change `action` (an audit action) and commits; otherwise everything is rolled back.
    BlacklistOutcome change(const char* action, const std::function<Step(BlacklistOutcome&, QString*)>& body,
                            const Progress& progress, int total);
    /// The audit lines of a change are kept until it is committed (with a central list, after the
    /// central list took it).
    bool audit(const char* action, qint64 rows, const QStringList& ids, const QString& detail, QString* error,
               const QStringList& names = {});
    /// The entries `ids` (all when empty) as the audit names them, before they go: name and reason.
    bool namesOf(const QStringList& ids, QStringList* allIds, QStringList* names, QString* error);
    bool writeAudits(QString* error);
    struct Audit {
        const char* action;
        qint64 rows;
        QStringList ids;
        QString detail;
        QStringList names;
    };
    std::vector<Audit> m_audits;
    Step addOrRenew(const BlackEntry& e, bool renew, BlacklistOutcome& out, QString* error);

    DbConnection& m_db;
};
