// tessaro-central: sets up the central database of several desks and looks after it.

#include "CentralSchema.h"
#include "Pg.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QStringList>

#include <cstdio>

namespace {

int usage(FILE* to = stderr) {
    std::fprintf(to,
                 "usage: tessaro-central [--db CONNECTION] init\n"
                 "       tessaro-central [--db CONNECTION] upgrade\n"
                 "       tessaro-central [--db CONNECTION] add-desk NAME [--blacklist-editor] [--password PASSWORD]\n"
                 "       tessaro-central [--db CONNECTION] status\n"
                 "       tessaro-central [--db CONNECTION] purge --keep-days DAYS\n"
                 "       tessaro-central --help\n"
                 "CONNECTION is a libpq connection string (default: the PG* environment), of the database's owner.\n"
                 "upgrade brings a central database made by an older version up to this one, its data kept.\n");
    return to == stdout ? 0 : 2;
}

int failure(const QString& text) {
    std::fprintf(stderr, "tessaro-central: %s\n", text.toUtf8().constData());
    return 1;
}

void say(const QString& text) {
    std::printf("%s\n", text.toUtf8().constData());
}

QString NewPassword() {
    static const char kChars[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString p;
    for (int i = 0; i < 24; ++i) p += QLatin1Char(kChars[QRandomGenerator::system()->bounded(int(sizeof kChars) - 1)]);
    return p;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QByteArray conninfo;
    if (args.size() >= 2 && args.first() == QLatin1String("--db")) {
        conninfo = args.at(1).toUtf8();
        args = args.mid(2);
    }
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) return usage(stdout);
    if (args.isEmpty()) return usage();
    const QString command = args.takeFirst();
    // A wrong command is told before any connection is tried.
    const bool known = ((command == QLatin1String("init") || command == QLatin1String("upgrade") ||
                         command == QLatin1String("status")) &&
                        args.isEmpty()) ||
                       (command == QLatin1String("add-desk") && !args.isEmpty()) ||
                       (command == QLatin1String("purge") && args.size() == 2 &&
                        args.first() == QLatin1String("--keep-days"));
    if (!known) return usage();
    PgConnection db;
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
        say(from == kCentralSchemaVersion
                ? QStringLiteral("the central database is of version %1 already").arg(from)
                : QStringLiteral("central database upgraded from version %1 to %2").arg(from).arg(kCentralSchemaVersion));
        return 0;
    }
    if (command == QLatin1String("add-desk") && !args.isEmpty()) {
        const QString name = args.takeFirst();
        bool editor = false;
        QString password;
        while (!args.isEmpty()) {
            const QString a = args.takeFirst();
            if (a == QLatin1String("--blacklist-editor"))
                editor = true;
            else if (a == QLatin1String("--password") && !args.isEmpty())
                password = args.takeFirst();
            else
                return usage();
        }
        if (password.isEmpty()) password = NewPassword();
        if (!AddDesk(db, name, password, editor, &error)) return failure(error);
        say(QStringLiteral("desk %1 added%2; its Config.ini:").arg(name, editor ? QStringLiteral(" (may change the blacklist)") : QString()));
        say(QStringLiteral("[Central]"));
        say(QStringLiteral("Connection=host=%1 port=%2 dbname=%3 user=%4 password=%5")
                .arg(db.host(), db.port(), db.database(), name, password));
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
        if (!ok || days < 1) return failure(QStringLiteral("--keep-days takes a number of days, 1 or more"));
        QStringList dropped;
        if (!PurgeCentral(db, days, &dropped, &error)) return failure(error);
        say(dropped.isEmpty() ? QStringLiteral("no month old enough to drop")
                              : QStringLiteral("dropped the reads of %1").arg(dropped.join(QStringLiteral(", "))));
        return 0;
    }
    return usage();
}
