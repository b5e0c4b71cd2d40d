/*
 * Tests the card service's print path: PrintCard loads libLumeno.so from the program folder,
 * rejects a card without an ID number, hands the mode and card to the library's entry, audits the
 * print and reports each failure through scripted prompts. The fixture prepares a card reader, a
 * database and a fresh CCardUse, and most tests place and read a card before printing. A fake
 * library writes each call to a log and returns a result chosen through environment variables.
 * Tests against the real library check the page image, the modal preview and the jobs reaching a
 * test print queue. One test checks that FillPrintRecord copies every field of the card into the
 * print record.
 */
#include "PrintQueue.h"
#include "TestSupport.h"
#include "U_CardUse.h"
#include "U_DM.h"
#include "U_Global.h"
#include "vek_mainpas.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QPrinterInfo>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace testsupport;

namespace {

// Converts a UTF-8 literal, so the Chinese prompt texts compare equal to the QStrings the service
// shows.
QString u(const char* s) {
    return QString::fromUtf8(s);
}

// The error text expected whenever the library call fails; it is kept as raw UTF-8 and converted
// by expectError.
const char* const kFailedCall = "调用打印函数失败！";

class PrintBridge : public ::testing::Test {
protected:
    TempProgramFolder folder;
    ScriptedPrompts prompts;
    std::unique_ptr<CCardUse> service;

    // The reader and the database are prepared before the service is constructed.
    void SetUp() override {
        SetReader(true, 1001);
        CreateDatabase();
        service = std::make_unique<CCardUse>();
    }
    void useLibrary(const char* path) {
        // QFile::copy does not overwrite an existing file, so any earlier copy of the library is
        // removed first.
        QFile::remove(AppDir() + QStringLiteral("libLumeno.so"));
        ASSERT_TRUE(QFile::copy(QLatin1String(path), AppDir() + QStringLiteral("libLumeno.so")));
    }
    void read(const CardFields& c = {}) {
        // The card is written as an ini file in the temporary folder and placed in the reader; a
        // default CardFields reads as the card whose ID number later shows up in the fake's log.
        PlaceCard(WriteCard(folder.path(), QStringLiteral("card.ini"), c));
        ASSERT_EQ(service->ReadCard(), 0);
    }
    void expectError(const char* text) { prompts.expectMessage(Prompts::Icon::Error, u("错误信息"), u(text)); }
    QStringList fakeCalls() {
        return QString::fromUtf8(ReadFile(folder.file(QStringLiteral("calls.log")))).split('\n', Qt::SkipEmptyParts);
    }
    // The fake reads its log path and its return value from the environment, so both are set
    // before PrintCard loads the library.
    void useFake(int result) {
        useLibrary(LUMENO_FAKE);
        qputenv("LUMENO_FAKE_LOG", QFile::encodeName(folder.file(QStringLiteral("calls.log"))));
        qputenv("LUMENO_FAKE_RESULT", QByteArray::number(result));
    }
};

TEST_F(PrintBridge, MissingLibraryIsReported) {
    read();
    expectError("Lumeno.dll动态库未找到!");
    service->PrintCard(0);
    EXPECT_EQ(service->PrintEntry, nullptr);
}

TEST_F(PrintBridge, LibraryWithoutTheEntryIsReported) {
    useLibrary(LUMENO_NOENTRY);
    read();
    expectError("调入动态库Lumeno.dll失败！");
    service->PrintCard(0);
    EXPECT_EQ(service->PrintEntry, nullptr);
}

// Both a print with no card read and an ID made only of spaces are refused before the library is
// reached, so the fake's log stays empty.
TEST_F(PrintBridge, BlankIdNumberNeverReachesTheLibrary) {
    useFake(0);
    expectError("身份证信息为空，请读卡后再打印！");
    service->PrintCard(0); // no card read yet
    CardFields blank;
    blank.idNumber = QStringLiteral("   ");
    read(blank);
    expectError("身份证信息为空，请读卡后再打印！");
    service->PrintCard(1);
    EXPECT_TRUE(fakeCalls().isEmpty());
}

TEST_F(PrintBridge, HandsTheCardAndModeToTheEntryAndReportsAFailedCall) {
    // Kept alive for the whole test, because the audit line is written through this connection.
    DataModule dm; // the window thread's connection, which the audit line takes
    useFake(0);
    read();
    service->PrintCard(1);
    EXPECT_EQ(fakeCalls(), QStringList{QStringLiteral("1 110108198001020014")});
    EXPECT_EQ(Rows(QStringLiteral("select action,ids,detail from auditlog")),
              (QList<QVariantList>{{QString::fromUtf8("打印"), QStringLiteral("110108198001020014"),
                                    QString::fromUtf8("证件信息，自动打印")}}))
        << "a print is audited";
    // The same fake now returns -1: the call still reaches the library, making two log lines, and
    // is then reported with kFailedCall.
    useFake(-1);
    expectError(kFailedCall);
    service->PrintCard(0);
    EXPECT_EQ(fakeCalls().size(), 2);
    EXPECT_EQ(service->PrintEntry, nullptr);
}

TEST(PrintRecord, EveryByteComesFromTheCard) {
    CardData card;
    auto* bytes = reinterpret_cast<unsigned char*>(&card);
    // Byte i holds i*7+1, so bytes 0, 1 and 2 hold 1, 8 and 15; since 7 and 256 share no factor,
    // the pattern repeats only every 256 bytes, and a field copied from the wrong offset fails the
    // comparison.
    for (size_t i = 0; i < sizeof card; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    const CardPrintRecord r = FillPrintRecord(card);
    const struct {
        const char* to;
        int width;
        const char* from;
    } fields[] = {{r.Name, 32, card.Name},
                  {r.Sex, 4, card.Sex},
                  {r.Nation, 6, card.Nation},
                  {r.Born, 18, card.Born},
                  {r.Address, 72, card.Address},
                  {r.IDCardNo, 38, card.IDCardNo},
                  {r.GrantDept, 32, card.GrantDept},
                  {r.UsefulLifeBegin, 18, card.UsefulLifeBegin},
                  {r.UsefulLifeEnd, 18, card.UsefulLifeEnd},
                  {r.Reserved, 38, card.Reserved},
                  {r.PhotoFile, 255, card.PhotoFile}};
    int total = 0;
    for (const auto& f : fields) {
        EXPECT_EQ(std::memcmp(f.to, f.from, size_t(f.width)), 0) << f.width;
        total += f.width;
    }
    // The widths add up to the record size: 32+4+6+18+72+38+32+18+18+38+255 = 531.
    EXPECT_EQ(total, 531);
}

class RealLibrary : public PrintBridge {
protected:
    void SetUp() override {
        PrintBridge::SetUp();
        useLibrary(LUMENO_PATH);
    }
};

TEST_F(RealLibrary, MissingPhotoFailsInTheLibraryThenInTheBridge) {
    CardFields c;
    // The Photo entry names a file that does not exist, so the library warns first and the bridge
    // then reports the failed call.
    c.extra[QStringLiteral("Photo")] = QStringLiteral("gone.bmp");
    read(c);
    prompts.expectMessage(Prompts::Icon::Warning, u("操作警告"), u("报表输出出错"));
    expectError(kFailedCall);
    service->PrintCard(6);
    EXPECT_FALSE(QFile::exists(MapFixedPath(QStringLiteral("c:\\testPage.bmp"))));
}

TEST_F(RealLibrary, ModeSixWritesThePageImageAtEveryCall) {
    read();
    const QString page = MapFixedPath(QStringLiteral("c:\\testPage.bmp"));
    prompts.expectMessage(Prompts::Icon::None, u("操作提示"), u("报表输出已做好准备"));
    service->PrintCard(6);
    const QByteArray first = ReadFile(page);
    // A 54-byte header plus 2100×2970 pixels of 3 bytes each; each row is 6300 bytes, a multiple
    // of 4, so there is no row padding and the file has 18711054 bytes.
    EXPECT_EQ(first.size(), 54 + 2100 * 3 * 2970);
    EXPECT_EQ(QImage::fromData(first, "BMP").size(), QSize(2100, 2970));
    CardFields other;
    other.name = u("李四");
    other.idNumber = QStringLiteral("110108198001020099");
    read(other);
    prompts.expectMessage(Prompts::Icon::None, u("操作提示"), u("报表输出已做好准备"));
    service->PrintCard(6);
    EXPECT_NE(ReadFile(page), first) << "replaced by the new card's page";
}

TEST_F(RealLibrary, DirectPrintWithoutADefaultPrinterFails) {
    // Only a machine with no default printer can show this failure.
    if (!QPrinterInfo::defaultPrinter().isNull()) GTEST_SKIP() << "this machine has a default printer";
    read();
    prompts.expectMessage(Prompts::Icon::Warning, u("操作警告"), u("报表输出出错\n没有默认打印机"));
    expectError(kFailedCall);
    service->PrintCard(1);
}

TEST_F(RealLibrary, PreviewIsModalAndKeepsASecondPrintOut) {
    read();
    bool previewShown = false;
    QWidget* preview = nullptr;
    QWidget* secondModal = nullptr;
    // The callback runs while the preview is modal; the nested PrintCard must leave that same
    // dialog as the active modal widget.
    OnModal closePreview([&](QWidget* modal) {
        preview = modal;
        previewShown = modal->objectName() == QStringLiteral("PreviewDialog");
        // A read during the preview asks for another print: it is left out, no second preview.
        service->PrintCard(1);
        secondModal = QApplication::activeModalWidget();
        static_cast<QDialog*>(modal)->reject();
    });
    service->PrintCard(0);
    EXPECT_TRUE(closePreview.done());
    EXPECT_TRUE(previewShown);
    EXPECT_EQ(secondModal, preview) << "still the one preview";
    EXPECT_EQ(service->PrintEntry, nullptr);
}

// The card page through a print queue of the test's own: a job the queue takes arrives with
// its name; one it does not take is told with the cause, after the library's own text.
TEST_F(RealLibrary, ADirectPrintArrivesNamedOrTheBoxSaysWhyTheQueueDidNotTakeIt) {
    PrintQueue queue;
    if (queue.unavailable()) GTEST_SKIP() << queue.why().toStdString();
    ASSERT_TRUE(queue.running()) << queue.why().toStdString();
    read();
    service->PrintCard(1);
    const QStringList jobs = queue.jobs(1, 20000);
    ASSERT_EQ(jobs.size(), 1);
    EXPECT_TRUE(jobs[0].startsWith(QStringLiteral("PDF 1 "))) << jobs[0].toStdString();
    EXPECT_TRUE(jobs[0].endsWith(u(" Tessaro 证件信息 张三"))) << jobs[0].toStdString();

    const struct {
        const char* command;
        const char* undo;
        const char* cause;
    } faults[] = {{"cupsreject", "cupsaccept", "打印机拒绝接收打印任务：PDF"},
                  {"cupsdisable", "cupsenable", "打印机已停止：PDF（打印任务在队列中等待）"},
                  {"lpadmin -x", nullptr, "没有默认打印机"}};
    // Each fault is applied to the queue named PDF before printing and is then undone; lpadmin -x
    // deletes the printer, so it has no undo and has to come last.
    for (const auto& f : faults) {
        const QStringList command = QString::fromLatin1(f.command).split(QLatin1Char(' '));
        ASSERT_TRUE(queue.run(command[0], command.mid(1) + QStringList{QStringLiteral("PDF")})) << f.command;
        prompts.expectMessage(Prompts::Icon::Warning, u("操作警告"), u("报表输出出错\n") + u(f.cause));
        expectError(kFailedCall);
        service->PrintCard(1);
        EXPECT_EQ(prompts.pending(), 0) << f.command;
        if (f.undo) ASSERT_TRUE(queue.run(QLatin1String(f.undo), {QStringLiteral("PDF")}));
        // The page the stopped printer held prints once it is started, before the next fault
        // takes the printer away (however slow the queue).
        if (f.undo && qstrcmp(f.undo, "cupsenable") == 0) ASSERT_EQ(queue.jobs(2, 20000).size(), 2);
    }
    // After the three faults the queue holds just two jobs: the first print and the page that was
    // held while the printer was stopped.
    EXPECT_EQ(queue.jobs(3, 1000).size(), 2)
        << "the page held by the stopped printer printed once it was started again; the refused one never";
}

} // namespace
