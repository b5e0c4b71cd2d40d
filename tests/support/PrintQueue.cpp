/*
 * Wraps printqueue.sh to run a private CUPS server inside a temporary directory for as long as the
 * object lives. The constructor starts the server and, only on success, points CUPS_SERVER at the
 * socket in that directory, so this process and the programs it starts print there. The destructor
 * stops the server and restores the earlier variable. jobs() polls the server's page log for
 * finished jobs.
 */
#include "PrintQueue.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <cups/cups.h>

namespace {

QString Script() {
    return QStringLiteral(PRINTQUEUE_SCRIPT);
}

} // namespace

PrintQueue::PrintQueue() : m_oldServer(qgetenv("CUPS_SERVER")) {
    QProcess p;
    p.start(QStringLiteral("bash"), {Script(), QStringLiteral("start"), m_dir.path()});
    p.waitForFinished(30000);
    // Exit code 3 from the script means the server cannot run here, which is reported as
    // unavailable rather than as a failure.
    if (p.exitCode() == 3) {
        m_unavailable = true;
        m_why = QStringLiteral("no CUPS server with the PDF printer can run here (needs cups, printer-driver-cups-pdf, root)");
        return;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_why = QStringLiteral("printqueue.sh start failed: ") + QString::fromLocal8Bit(p.readAllStandardError());
        return;
    }
    qputenv("CUPS_SERVER", QFile::encodeName(m_dir.filePath(QStringLiteral("cups.sock"))));
    cupsSetServer(nullptr); // this process's CUPS library reads the variable again
    m_running = true;
}

PrintQueue::~PrintQueue() {
    QProcess::execute(QStringLiteral("bash"), {Script(), QStringLiteral("stop"), m_dir.path()});
    // A null saved value means the variable was unset before, as distinct from set to empty.
    if (m_oldServer.isNull())
        qunsetenv("CUPS_SERVER");
    else
        qputenv("CUPS_SERVER", m_oldServer);
    cupsSetServer(nullptr);
}

bool PrintQueue::run(const QString& command, const QStringList& args) {
    QProcess p;
    p.start(command, args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QStringList PrintQueue::jobs(int count, int ms) const {
    QElapsedTimer clock;
    clock.start();
    QStringList lines;
    // The log is reread whole on each round, with quotes stripped, until count lines appear or ms
    // elapse; with the defaults 0 and 0 it returns after one read.
    for (;;) {
        QFile log(m_dir.filePath(QStringLiteral("log/page_log")));
        lines.clear();
        if (log.open(QIODevice::ReadOnly))
            for (const QString& line : QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                lines << QString(line).remove(QLatin1Char('"'));
        if (lines.size() >= count || clock.elapsed() >= ms) return lines;
        QThread::msleep(50);
    }
}
