// Pushes a desk database's reads to the central server in small batches until none is left; the
// test kills it with SIGKILL at random moments, told by a line after each batch. Arguments: the database file, the connection.

#include "CentralDesk.h"
#include "Db.h"
#include "Pg.h"
#include "ProgramDatabase.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) return 2;
    DbConnection local;
    PgConnection central;
    QString error;
    if (!OpenProgramDatabase(local, QString::fromUtf8(argv[1]), SchemaUse::RequireCurrent, &error) ||
        !central.open(QByteArray(argv[2]))) {
        std::fprintf(stderr, "%s %s\n", error.toUtf8().constData(), central.lastError().toUtf8().constData());
        return 1;
    }
    CentralDesk desk(local, central);
    if (!desk.Begin(&error)) {
        std::fprintf(stderr, "%s\n", error.toUtf8().constData());
        return 1;
    }
    for (int sent = 1; sent > 0;) {
        if (!desk.Push(&error, &sent, 5)) {
            std::fprintf(stderr, "%s\n", error.toUtf8().constData());
            return 1;
        }
        // Each batch told, so that the test kills in the middle of the pushes however fast they go.
        std::printf("pushed\n");
        std::fflush(stdout);
    }
    return 0;
}
