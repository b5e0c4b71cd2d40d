#pragma once

#include <QDate>
#include <QString>

#include <memory>

class DbConnection;
class DbQuery;

/// The retention purge of the read log. Reads before the first day kept go a batch at a time,
/// each batch in one transaction together with the holders it leaves without a read (unless they
/// are on the blacklist), their photos and fingerprint paths with them. The holders' files (saved
/// photo files, fingerprint files) are removed after the commit from a list the batch stored, so
/// a purge stopped or killed anywhere leaves nothing half-deleted and the next one finishes it.
class ReadPurge {
public:
    /// Reads of the days before `today` − `keepDays` go; those of that day and later stay, and so
    /// do, when `keepUnsent` (a central server is configured), the reads not yet sent to it.
    ReadPurge(DbConnection& db, int keepDays, const QDate& today, bool keepUnsent = false);
    ~ReadPurge();

    /// "yyyy-MM-dd 00:00:00" of the first day kept.
    static QString Cutoff(int keepDays, const QDate& today);

    /// Counts the reads to go. False with the engine's text.
    bool Start(QString* error);
    /// Purges at most `reads` of them with the holders they leave alone. False with the engine's
    /// text, the batch undone.
    bool Step(int reads, QString* error);
    bool Done() const { return m_done; }
    int Total() const { return m_total; }
    int Purged() const { return m_purged; }
    int Holders() const { return m_holders; }
    /// Reads past their retention kept because they were not sent yet (counted by Start()).
    int HeldBack() const { return m_heldBack; }

    /// Removes the files of the holders purged so far (and of a purge that was stopped before),
    /// then forgets them. The number of files removed; -1 with the engine's text.
    int RemoveFiles(QString* error);

private:
    DbConnection& m_db;
    QString m_cutoff;
    bool m_keepUnsent;
    int m_total = 0, m_purged = 0, m_holders = 0, m_heldBack = 0;
    bool m_done = false;
    struct Statements;
    std::unique_ptr<Statements> m_q;
};
