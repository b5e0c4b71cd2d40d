// tessaro-central: sets up the central database of several desks and looks after it.

#include "CentralSchema.h"
#include "Pg.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

#include <cstdio>

namespace {

// Prints the usage text to `to` and returns main's exit code: 0 when printing to stdout (help was
// asked for), 2 for any misuse, so scripts can tell a wrong call from a failed one.
int usage(FILE* to = stderr) {
    std::fprintf(to,
                 "usage: tessaro-central [--db CONNECTION] init\n"
                 "       tessaro-central [--db CONNECTION] upgrade\n"
                 "       tessaro-central [--db CONNECTION] add-desk NAME [--blacklist-editor] [--password-stdin]\n"
                 "                       [--host HOST] [--ca CA-FILE] [--out DIR]\n"
                 "       tessaro-central tls-setup DIR HOST...\n"
                 "       tessaro-central [--db CONNECTION] status\n"
                 "       tessaro-central [--db CONNECTION] purge --keep-days DAYS\n"
                 "       tessaro-central --help\n"
                 "CONNECTION is a libpq connection string (default: the PG* environment), of the database's owner.\n"
                 "upgrade brings a central database made by an older version up to this one, its data kept.\n"
                 "tls-setup makes a small CA and the server's certificate for the names or addresses HOST in DIR\n"
                 "and prints the server's settings; add-desk with --ca then writes DIR/central-ca.crt (--out, default\n"
                 "the current folder) to put beside the desk's Config.ini, whose line verifies the server by it.\n");
    return to == stdout ? 0 : 2;
}

// Failures of the work itself exit with 1, kept apart from usage's 2.
int failure(const QString& text) {
    std::fprintf(stderr, "tessaro-central: %s\n", text.toUtf8().constData());
    return 1;
}

void say(const QString& text) {
    std::printf("%s\n", text.toUtf8().constData());
}

// A generated desk password, used when add-desk gets none on standard input.
QString NewPassword() {
    // The alphabet leaves out l, o, I, O, 0 and 1, so the password can be copied by eye: 24
    // lowercase, 24 uppercase and 8 digits, 56 characters in all.
    static const char kChars[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString p;
    // sizeof counts the terminating NUL, so subtracting 1 gives bounded(56), an index from 0 to
    // 55; the system generator draws from the operating system's source.
    for (int i = 0; i < 24; ++i) p += QLatin1Char(kChars[QRandomGenerator::system()->bounded(int(sizeof kChars) - 1)]);
    return p;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QByteArray conninfo;
    // --db is only taken as the very first argument; without it conninfo stays empty and libpq
    // falls back to the PG* environment.
    if (args.size() >= 2 && args.first() == QLatin1String("--db")) {
        conninfo = args.at(1).toUtf8();
        args = args.mid(2);
    }
    // Help wins wherever it stands, even after a command or its options.
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) return usage(stdout);
    if (args.isEmpty()) return usage();
    const QString command = args.takeFirst();
    // tls-setup is handled before any connection is opened because it only writes files; it needs
    // DIR and at least one HOST.
    if (command == QLatin1String("tls-setup")) {
        if (args.size() < 2) return usage();
        QString error;
        const QString dir = args.takeFirst();
        if (!MakeCentralCertificates(dir, args, &error)) return failure(error);
        const QString abs = QDir(dir).absolutePath();
        say(QStringLiteral("made %1/ca.crt (give it to the desks), %1/server.crt and %1/server.key").arg(abs));
        say(QStringLiteral("postgresql.conf (the key readable by the server's user only):"));
        say(QStringLiteral("ssl = on\nssl_cert_file = '%1/server.crt'\nssl_key_file = '%1/server.key'").arg(abs));
        say(QStringLiteral("pg_hba.conf, before any other host line (desks over TLS with their passwords only):"));
        say(QStringLiteral("hostssl all all 0.0.0.0/0 scram-sha-256\nhostssl all all ::/0 scram-sha-256"));
        return 0;
    }
    // A wrong command is told before any connection is tried.
    const bool known = ((command == QLatin1String("init") || command == QLatin1String("upgrade") ||
                         command == QLatin1String("status")) &&
                        args.isEmpty()) ||
                       (command == QLatin1String("add-desk") && !args.isEmpty()) ||
                       (command == QLatin1String("purge") && args.size() == 2 &&
                        args.first() == QLatin1String("--keep-days"));
    // This check matches the branches below, so each known command reaches one of them after the
    // connection opens.
    if (!known) return usage();
    PgConnection db;
    // The connection is opened once and shared by every command below.
    if (!db.open(conninfo)) return failure(db.lastError());
    QString error;
    if (command == QLatin1String("init") && args.isEmpty()) {
        bool already = false;
        if (!InitCentral(db, &already, &error)) return failure(error);
        say(already ? QStringLiteral("the central database is set up already") : QStringLiteral("central database set up"));
        return 0;
    }
    if (command == QLatin1String("upgrade")) {
        int from = 0;
        if (!UpgradeCentral(db, &from, &error)) return failure(error);
        // `from` equal to the current version means UpgradeCentral found nothing to do.
        say(from == kCentralSchemaVersion
                ? QStringLiteral("the central database is of version %1 already").arg(from)
                : QStringLiteral("central database upgraded from version %1 to %2").arg(from).arg(kCentralSchemaVersion));
        return 0;
    }
    if (command == QLatin1String("add-desk") && !args.isEmpty()) {
        const QString name = args.takeFirst();
        bool editor = false;
        // The host printed for the desk defaults to where this connection went, which may be a
        // socket folder; --host gives the name the desks must use instead.
        QString password, host = db.host(), ca, out = QStringLiteral(".");
        while (!args.isEmpty()) {
            const QString a = args.takeFirst();
            if (a == QLatin1String("--blacklist-editor"))
                editor = true;
            else if (a == QLatin1String("--password-stdin")) {
                // Never an argument, which every user of the machine could read in the process list.
                char line[512] = {};
                // fgets reads one line of at most 511 bytes; trimmed() drops its newline, and end
                // of input gives an empty password that is refused below.
                password = QString::fromUtf8(std::fgets(line, sizeof line, stdin) ? line : "").trimmed();
                if (password.isEmpty()) return failure(QStringLiteral("no password on standard input"));
            }
            else if (a == QLatin1String("--host") && !args.isEmpty())
                host = args.takeFirst();
            else if (a == QLatin1String("--ca") && !args.isEmpty())
                ca = args.takeFirst();
            else if (a == QLatin1String("--out") && !args.isEmpty())
                out = args.takeFirst();
            else
                return usage();
        }
        // A generated password is shown only once, in the Config.ini line printed below, so that
        // output must be kept.
        if (password.isEmpty()) password = NewPassword();
        // The desk verifies the server by the CA's certificate, a file beside its Config.ini.
        const QString caFile = QDir(out).filePath(QStringLiteral("central-ca.crt"));
        if (!ca.isEmpty()) {
            // QFile::copy does not overwrite an existing file, so any earlier copy is removed
            // first; the copy happens before AddDesk, so a write failure leaves the database
            // untouched.
            QFile::remove(caFile);
            if (!QFile::copy(ca, caFile)) return failure(QStringLiteral("cannot write %1").arg(caFile));
        }
        if (!AddDesk(db, name, password, editor, &error)) return failure(error);
        say(QStringLiteral("desk %1 added%2; its Config.ini:").arg(name, editor ? QStringLiteral(" (may change the blacklist)") : QString()));
        say(QStringLiteral("[Central]"));
        // verify-full makes the desk check both the certificate chain against central-ca.crt and
        // that `host` matches the server's certificate, so host must be one of the names given to
        // tls-setup.
        say(QStringLiteral("Connection=host=%1 port=%2 dbname=%3 user=%4 password=%5 sslmode=verify-full "
                           "sslrootcert=central-ca.crt")
                .arg(host, db.port(), db.database(), name, password));
        say(ca.isEmpty() ? QStringLiteral("(put the central CA's certificate as central-ca.crt beside Config.ini)")
                         : QStringLiteral("(put %1 beside Config.ini)").arg(caFile));
        return 0;
    }
    if (command == QLatin1String("status") && args.isEmpty()) {
        QStringList lines;
        if (!CentralStatusLines(db, &lines, &error)) return failure(error);
        for (const QString& l : lines) say(l);
        return 0;
    }
    if (command == QLatin1String("purge") && args.size() == 2 && args.first() == QLatin1String("--keep-days")) {
        bool ok = false;
        const int days = args.at(1).toInt(&ok);
        // For example "30" keeps thirty days, while "0", "-5" or "abc" are refused before anything
        // is dropped.
        if (!ok || days < 1) return failure(QStringLiteral("--keep-days takes a number of days, 1 or more"));
        QStringList dropped;
        if (!PurgeCentral(db, days, &dropped, &error)) return failure(error);
        // PurgeCentral reports the months whose reads it dropped; an empty list means none was old
        // enough.
        say(dropped.isEmpty() ? QStringLiteral("no month old enough to drop")
                              : QStringLiteral("dropped the reads of %1").arg(dropped.join(QStringLiteral(", "))));
        return 0;
    }
    return usage();
}
