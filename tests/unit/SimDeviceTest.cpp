/*
 * Drives a simulated card reader from two sides: a helper program run with commands (plug, place,
 * remove, unplug, status) changes the simulated device, and the reader library's Vek_ calls in
 * this process must then see that change. The first test walks one card through plug, read, remove
 * and unplug, checking port numbers and failure codes. The second reads every sample card in
 * SIMCARDS_DIR and checks its name, end date, fingerprint data and portrait bitmap.
 */
#include "TestSupport.h"
#include "U_Global.h"
#include "VekIDCardAPI.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cstring>

using namespace testsupport;

namespace {

// Runs the helper with the arguments and waits up to 10 seconds. It optionally captures the
// standard output as UTF-8. It gives back the exit code, or -1 when the helper did not exit
// normally, for instance on a crash.
int simdevice(const QStringList& args, QString* out = nullptr) {
    QProcess p;
    p.start(QStringLiteral(SIMDEVICE_PATH), args);
    p.waitForFinished(10000);
    if (out) *out = QString::fromUtf8(p.readAllStandardOutput());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

TEST(SimDevice, CommandsDriveTheReaderLibrary) {
    TempProgramFolder folder;
    const QString card = WriteCard(folder.path(), QStringLiteral("a.ini"), CardFields{});

    // The port named at plug time is the one the reader reports, 15 here, so opening 1001 fails
    // with 1.
    EXPECT_EQ(simdevice({QStringLiteral("plug"), QStringLiteral("--port"), QStringLiteral("15")}), 0);
    EXPECT_EQ(Vek_FindReader(), 15);
    EXPECT_EQ(Vek_OpenPort(15), 0);
    EXPECT_EQ(Vek_OpenPort(1001), 1);

    EXPECT_EQ(simdevice({QStringLiteral("place"), card}), 0);
    unsigned char area[8] = {};
    ::CardData data{};
    char fp[256] = {};
    EXPECT_EQ(Vek_StartFindIDCard(15, area, 0), 0);
    EXPECT_EQ(Vek_SelectIDCard(15, area, 0), 0);
    EXPECT_EQ(Vek_ReadFPMsg(15, 0, &data, fp), 0);
    // Names come back GBK-encoded, so the expected text is converted before the comparison.
    EXPECT_EQ(ToGbk(CardFields{}.name), QByteArray(data.Name));
    EXPECT_EQ(QByteArray(data.IDCardNo), CardFields{}.idNumber.toLatin1());
    EXPECT_NE(Vek_StartFindIDCard(15, area, 0), 0) << "a placement is read once";

    EXPECT_EQ(simdevice({QStringLiteral("remove")}), 0);
    EXPECT_NE(Vek_StartFindIDCard(15, area, 0), 0);
    EXPECT_EQ(simdevice({QStringLiteral("unplug")}), 0);
    // After unplug no reader is found (0) and the old port no longer opens; plugging again without
    // --port gives port 1001.
    EXPECT_EQ(Vek_FindReader(), 0);
    EXPECT_EQ(Vek_OpenPort(15), 1);
    EXPECT_EQ(simdevice({QStringLiteral("plug")}), 0);
    EXPECT_EQ(Vek_FindReader(), 1001);

    QString status;
    EXPECT_EQ(simdevice({QStringLiteral("status")}, &status), 0);
    EXPECT_TRUE(status.contains(QStringLiteral("attached, port 1001"))) << status.toStdString();
    // The helper gives a nonzero exit code for a card file that does not exist and for an unknown
    // command.
    EXPECT_NE(simdevice({QStringLiteral("place"), folder.file(QStringLiteral("none.ini"))}), 0);
    EXPECT_NE(simdevice({QStringLiteral("dance")}), 0);
}

TEST(SimDevice, SampleCardsReadWithTheirFields) {
    TempProgramFolder folder;
    const QString dir = QStringLiteral(SIMCARDS_DIR);
    const struct {
        const char* file;
        const char* name;
        const char* end;
        bool fingers;
    } cards[] = {{"zhangwei.ini", "张伟", "20350601", false},        {"lixiulan.ini", "李秀兰", "20380315", false},
                 {"blacklisted.ini", "王建国", "20320720", false},   {"twofingers.ini", "陈静", "20390902", true},
                 {"longaddress.ini", "欧阳明轩", "20300110", false}, {"longterm.ini", "赵长青", "长期", false}};
    for (const auto& c : cards) {
        PlaceCard(dir + QLatin1Char('/') + QLatin1String(c.file));
        unsigned char area[8] = {};
        ::CardData data{};
        char fp[256] = {};
        // Each card is placed and read at port 1001; ASSERT ends the test at the first card that
        // cannot be found or read, naming its file.
        ASSERT_EQ(Vek_StartFindIDCard(1001, area, 0), 0) << c.file;
        ASSERT_EQ(Vek_ReadFPMsg(1001, 0, &data, fp), 0) << c.file;
        EXPECT_EQ(FromGbk(data.Name), QString::fromUtf8(c.name));
        EXPECT_EQ(FromGbk(data.UsefulLifeEnd), QString::fromUtf8(c.end));
        // Only the two-finger card carries fingerprint data; for the others the buffer's first
        // byte stays zero.
        EXPECT_EQ(fp[0] != '\0', c.fingers) << c.file;
        // The portrait is a 24-bit BMP file.
        const QByteArray photo = ReadFile(FromGbk(data.PhotoFile));
        ASSERT_GT(photo.size(), 54) << c.file;
        EXPECT_EQ(photo.left(2), QByteArray("BM"));
        // By the BMP layout, byte 28 of the info header is the bits per pixel, and 54 bytes are
        // the file and info headers together.
        EXPECT_EQ(quint8(photo[28]), 24);
    }
    PlaceCard(dir + QStringLiteral("/longaddress.ini"));
    unsigned char area[8] = {};
    ::CardData data{};
    char fp[256] = {};
    Vek_StartFindIDCard(1001, area, 0);
    Vek_ReadFPMsg(1001, 0, &data, fp);
    // Checks that the long-address card's Address holds more than 44 bytes.
    EXPECT_GT(std::strlen(data.Address), 44u);
}

} // namespace
