#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

/// A print queue of the test's own (printqueue.sh): a CUPS server with a private configuration
/// and the PDF printer as the default queue "PDF", for this process and the programs it starts.
/// Where it cannot run (no CUPS or PDF printer, not root) `running()` is false with the reason.
class PrintQueue {
public:
    PrintQueue();
    ~PrintQueue();
    bool running() const { return m_running; }
    /// No CUPS server with the PDF printer can run here (the tests that need one are skipped); a
    /// queue that could run and did not start is a failure.
    bool unavailable() const { return m_unavailable; }
    QString why() const { return m_why; }
    /// Runs a CUPS command on this server ("cupsreject PDF", "cupsdisable PDF", "lpadmin -x PDF").
    bool run(const QString& command, const QStringList& args);
    /// The jobs the queue has finished, as "queue job-id user job-name", waiting up to `ms`
    /// until there are at least `count`.
    QStringList jobs(int count = 0, int ms = 0) const;

private:
    QTemporaryDir m_dir;
    bool m_running = false, m_unavailable = false;
    QString m_why;
    QByteArray m_oldServer;
};
