// Child process of the durability test: stores reads through the card-use service, one after
// the other. Prints "ready" once the service is connected and about to store, then
// "ack <ID number>" after each read that SaveRead acknowledged.
// Usage: durability_child PROGRAMDIR PREFIX
// With "--purge DAYS" instead of PREFIX it runs the retention purge in small batches, removing the
// freed holders' files after each, prints "ready" before the first and "done" at the end.

#include "GbkText.h"
#include "Prompts.h"
#include "U_CardUse.h"
#include "Db.h"
#include "ReadPurge.h"
#include "Schema.h"
#include "U_Global.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[2], "--purge") == 0) {
        SetAppDirOverride(QString::fromLocal8Bit(argv[1]));
        FingerDir = AppDir() + QStringLiteral("finger/");
        DbConnection db;
        if (!db.open(DatabasePath(AppDir()))) return 1;
        ReadPurge purge(db, std::atoi(argv[3]), QDate::currentDate());
        QString error;
        if (purge.RemoveFiles(&error) < 0 || !purge.Start(&error)) return 1;
        std::printf("ready\n");
        std::fflush(stdout);
        while (!purge.Done()) {
            if (!purge.Step(20, &error) || purge.RemoveFiles(&error) < 0) return 1;
            // Each step told, so that a test kills in the middle of the purge however fast it is.
            std::printf("step\n");
            std::fflush(stdout);
        }
        std::printf("done\n");
        return 0;
    }
    if (argc != 3) return 2;
    SetAppDirOverride(QString::fromLocal8Bit(argv[1]));
    CCardUse service;
    if (!service.Connected) return 1;
    const QByteArray photo = ToGbk(QString::fromLocal8Bit(argv[1]) + QStringLiteral("/photo.bmp"));
    std::memcpy(service.CardData.PhotoFile, photo.constData(), size_t(photo.size()));
    std::memcpy(service.CardData.Nation, "01", 2);
    std::memcpy(service.CardData.Sex, "1", 1);
    std::memcpy(service.CardData.Born, "19800101", 8);
    std::memcpy(service.CardData.Name, "D", 1);
    std::printf("ready\n");
    std::fflush(stdout);
    for (int n = 0;; ++n) {
        // Every read is a new holder: the holder row and its read are stored together.
        const QByteArray id = QByteArray(argv[2]) + QByteArray::number(n);
        std::memset(service.CardData.IDCardNo, 0, sizeof service.CardData.IDCardNo);
        std::memcpy(service.CardData.IDCardNo, id.constData(), size_t(id.size()));
        if (service.SaveRead() == 0) {
            std::printf("ack %s\n", id.constData());
            std::fflush(stdout);
        }
    }
}
