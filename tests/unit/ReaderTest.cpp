/*
 * Exercises CIDCard against a simulated reader from TestSupport: SetReader decides whether a
 * device answers and on which port, PlaceCard and RemoveCard put a card file on it, and
 * ReaderEvents and CountEvents record the find, baud, sound and LED calls the class makes. Fixture
 * tests run in a temporary program folder, where the reader's config file is absent until written,
 * and ScriptedPrompts expects the error boxes the class shows. The tests cover port discovery and
 * the config written back, status texts, the byte layout of CardData, when sound 37 plays,
 * fingerprint and extra-address parsing, damaged records, and the photo and fingerprint files a
 * read writes.
 */
#include "TestSupport.h"
#include "U_CodeTable.h"
#include "U_Global.h"
#include "U_Vek_IDCardRead.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include <sys/stat.h>

using namespace testsupport;

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

class Reader : public ::testing::Test {
protected:
    TempProgramFolder folder;
    ScriptedPrompts prompts;

    // Writes the [ReadCardConfig] section with CRLF line ends; the port is a string so a test can
    // put a non-numeric value in it.
    void writeConfig(const QString& type, const QString& port) {
        WriteFile(CIDCard::ConfigPath(),
                  QStringLiteral("[ReadCardConfig]\r\nPortType=%1\r\nPort=%2\r\n").arg(type, port).toUtf8());
    }
    // Reads back what the reader saved, through the same INI path.
    QString configValue(const char* key) {
        QSettings ini(CIDCard::ConfigPath(), QSettings::IniFormat);
        return ini.value(QStringLiteral("ReadCardConfig/") + QLatin1String(key)).toString();
    }
    // Default CardFields give a complete card; the file name lets two cards exist at once.
    QString card(const CardFields& c = {}, const QString& name = QStringLiteral("card.ini")) {
        return WriteCard(folder.path(), name, c);
    }
};

TEST_F(Reader, WithoutConfigFindsTheUsbReaderAndSetsNoBaudRate) {
    SetReader(true, 1001);
    CIDCard reader;
    EXPECT_EQ(reader.Port, 1001);
    EXPECT_EQ(reader.PortType, QStringLiteral("USB"));
    EXPECT_EQ(configValue("PortType"), QStringLiteral("USB"));
    // The USB device on port 1001 is found by one search and saved as USB and 1001.
    EXPECT_EQ(configValue("Port"), QStringLiteral("1001"));
    EXPECT_EQ(CountEvents(QStringLiteral("find")), 1);
    // Baud-rate events appear only for serial ports.
    for (const QString& e : ReaderEvents())
        EXPECT_FALSE(e.startsWith(QStringLiteral("baud"))) << e.toStdString();
}

TEST_F(Reader, ConfiguredSerialPortThatAnswersIsNotSearchedAndGets115200) {
    SetReader(true, 3);
    writeConfig(QStringLiteral("COM"), QStringLiteral("3"));
    CIDCard reader;
    EXPECT_EQ(reader.Port, 3);
    EXPECT_EQ(CountEvents(QStringLiteral("find")), 0);
    // A configured serial port that answers is used without a search; the one event records port 3
    // with rates 9600 and 115200.
    EXPECT_EQ(ReaderEvents(), QStringList{QStringLiteral("baud 3 9600 115200")});
    EXPECT_EQ(configValue("PortType"), QStringLiteral("COM"));
    EXPECT_EQ(configValue("Port"), QStringLiteral("3"));
}

TEST_F(Reader, FoundPortNumberDecidesThePortType) {
    const struct {
        int port;
        const char* type;
    } cases[] = {{1, "COM"}, {15, "COM"}, {16, "USB"}, {1001, "USB"}};
    for (const auto& c : cases) {
        SetReader(true, c.port);
        // Removing the config forces a search each round, so the port comes from SetReader and not
        // from the previous round's saved file.
        QFile::remove(CIDCard::ConfigPath());
        CIDCard reader;
        EXPECT_EQ(reader.PortType, QLatin1String(c.type)) << c.port;
        EXPECT_EQ(reader.FindReader(), c.port);
        // After a reader is found the status is the text of the positive codes.
        EXPECT_EQ(reader.StatusText, u("请刷卡...."));
    }
}

TEST_F(Reader, NoReaderLeavesPortUnsetAndConfigUntouched) {
    SetReader(false);
    CIDCard reader;
    // Without a device Port keeps 0, no config is written and FindReader returns -1, whose text is
    // shown.
    EXPECT_EQ(reader.Port, 0);
    EXPECT_FALSE(QFile::exists(CIDCard::ConfigPath()));
    EXPECT_EQ(reader.FindReader(), -1);
    EXPECT_EQ(reader.StatusText, u("没有检测到读卡器，请正确连接设备"));
}

TEST_F(Reader, NonNumericPortIsReportedAndTheReaderIsSearched) {
    SetReader(true, 1001);
    writeConfig(QStringLiteral("COM"), QStringLiteral("COM1"));
    // Set before construction because the constructor reads the config: COM1 brings this error,
    // then a search, and Port is overwritten with the found 1001.
    prompts.expectMessage(Prompts::Icon::Error, u("错误信息"), u("读取Config.ini文件错误!"));
    CIDCard reader;
    EXPECT_EQ(reader.Port, 1001);
    EXPECT_EQ(configValue("Port"), QStringLiteral("1001"));
}

TEST_F(Reader, MissingPortKeyIsReportedToo) {
    SetReader(true, 1001);
    WriteFile(CIDCard::ConfigPath(), "[ReadCardConfig]\r\nPortType=USB\r\n");
    // A PortType without a Port gives the same error and search.
    prompts.expectMessage(Prompts::Icon::Error, u("错误信息"), u("读取Config.ini文件错误!"));
    CIDCard reader;
    EXPECT_EQ(reader.Port, 1001);
}

TEST(ReaderStatus, EveryCodeHasItsText) {
    const struct {
        int code;
        const char* text;
    } cases[] = {{0, "读卡成功"},
                 {-1, "没有检测到读卡器，请正确连接设备"},
                 {-2, "证/卡中此项无内容"},
                 {-3, "连接读卡器失败，请重新连接读卡器"},
                 {-4, "数据传输错误"},
                 {-5, "该SAM_V串口不可用，只在SDT_GetCOMBaud时才有可能返回"},
                 {-6, "接收业务终端数据的校验和错"},
                 {-7, "接收业务终端数据的长度错"},
                 {-8, "接收业务终端的命令错误，包括命令中的各种数值或逻辑搭配错误"},
                 {-9, "越权操作"},
                 {-10, "无法识别的错误"},
                 {-11, "请放卡…"},
                 {-12, "选取证/卡失败"},
                 {-13, "调用sdtapi.dll错误"},
                 {-14, "相片解码错误"},
                 {-15, "请刷卡...."},
                 {-16, "设备连接错误"},
                 {1, "请刷卡...."},
                 {128, "请刷卡...."},
                 {1001, "请刷卡...."}};
    // Codes 0 to -16 each have their own text; -15 and every positive code tried, 1, 128 and 1001,
    // share 请刷卡.....
    for (const auto& c : cases)
        EXPECT_EQ(CIDCard::StatusTextOf(c.code), u(c.text)) << c.code;
}

TEST_F(Reader, StatusOneMeansNoReaderOnlyInsideTheRead) {
    SetReader(true, 1001);
    CIDCard reader;
    // The device goes away after construction.
    SetReader(false);
    // Outside ReadCard, TestPort reports 1 and the status stays the generic text; ReadCard turns
    // the same state into -1 and the no-reader text.
    EXPECT_EQ(reader.TestPort(), 1);
    EXPECT_EQ(reader.StatusText, u("请刷卡...."));
    EXPECT_EQ(reader.ReadCard(), -1);
    EXPECT_EQ(reader.StatusText, u("没有检测到读卡器，请正确连接设备"));
}

TEST_F(Reader, ReadFillsTheRecordInGbkAtItsOffsets) {
    SetReader(true, 1001);
    CIDCard reader;
    CardFields c;
    c.name = u("欧阳娜娜");
    c.address = u("广东省广州市天河区体育西路191号中石化大厦");
    // Long Chinese name and address make the GBK widths matter: the address is 19 Chinese
    // characters at 2 bytes each plus 3 digits, 41 bytes of its 72.
    PlaceCard(card(c));
    ASSERT_EQ(reader.ReadCard(), 0);
    EXPECT_EQ(reader.StatusText, u("读卡成功"));
    const auto* raw = reinterpret_cast<const char*>(&reader.CardData);
    const struct {
        int offset;
        int width;
        QString value;
    } fields[] = {{0, 32, c.name},        {32, 6, c.sex},         {38, 20, c.nation},
                  {58, 18, c.born},       {76, 72, c.address},    {148, 38, c.idNumber},
                  {186, 32, c.grantDept}, {218, 18, c.lifeBegin}, {236, 18, c.lifeEnd}};
    // Each field starts at a fixed offset with a fixed width; 欧阳娜娜 fills bytes 0–7 and byte 8 must
    // be NUL.
    for (const auto& f : fields) {
        const QByteArray gbk = ToGbk(f.value);
        EXPECT_EQ(QByteArray(raw + f.offset, int(gbk.size())), gbk) << f.offset;
        EXPECT_EQ(raw[f.offset + gbk.size()], '\0') << f.offset;
    }
    // The photo path is a 255-byte field naming a file that exists after the read.
    EXPECT_TRUE(QFile::exists(FieldText(reader.CardData.PhotoFile, 255)));
    EXPECT_EQ(CountEvents(QStringLiteral("sound 37")), 1);
}

TEST_F(Reader, SoundThirtySevenOncePerGoodReadNeverAfterAFailedOne) {
    SetReader(true, 1001);
    CIDCard reader;
    // No card is placed: the read fails and plays no sound.
    EXPECT_NE(reader.ReadCard(), 0); // no card
    const QString path = card();
    PlaceCard(path);
    EXPECT_EQ(reader.ReadCard(), 0);
    // A placement is read only once; placing the same file again gives a second good read.
    EXPECT_NE(reader.ReadCard(), 0); // the same placement is read once
    PlaceCard(path);
    EXPECT_EQ(reader.ReadCard(), 0);
    CardFields broken;
    // ReadError in the card file makes the simulated read fail with -4.
    broken.extra[QStringLiteral("ReadError")] = QStringLiteral("-4");
    PlaceCard(card(broken, QStringLiteral("broken.ini")));
    EXPECT_EQ(reader.ReadCard(), -4);
    EXPECT_EQ(reader.StatusText, u("数据传输错误"));
    // Two good reads, two sounds; the failed reads add none.
    EXPECT_EQ(CountEvents(QStringLiteral("sound 37")), 2);
}

TEST_F(Reader, FailedReadKeepsTheLastCard) {
    SetReader(true, 1001);
    CIDCard reader;
    PlaceCard(card());
    ASSERT_EQ(reader.ReadCard(), 0);
    ::CardData before = reader.CardData;
    RemoveCard();
    // A removed card returns 128 and a missing reader -1; neither changes a byte of CardData.
    EXPECT_EQ(reader.ReadCard(), 128);
    EXPECT_EQ(std::memcmp(&before, &reader.CardData, sizeof before), 0);
    SetReader(false);
    EXPECT_EQ(reader.ReadCard(), -1);
    EXPECT_EQ(std::memcmp(&before, &reader.CardData, sizeof before), 0);
}

TEST_F(Reader, CardFingerCodes) {
    SetReader(true, 1001);
    CIDCard reader;
    const struct {
        const char* fingers;
        int first, second;
    } cases[] = {{"11,17", 11, 17}, {"12,12", 12, 0}, {"16", 16, 0}, {"", 0, 0}};
    for (const auto& c : cases) {
        CardFields f;
        f.fingers = QLatin1String(c.fingers);
        PlaceCard(card(f));
        // Preset to 99 so a value left from before would show; 12,12 keeps only the first code,
        // and a missing second code or an empty list gives 0.
        reader.CardFinger1 = reader.CardFinger2 = 99;
        ASSERT_EQ(reader.ReadCard(), 0) << c.fingers;
        EXPECT_EQ(reader.CardFinger1, c.first) << c.fingers;
        EXPECT_EQ(reader.CardFinger2, c.second) << c.fingers;
    }
}

TEST_F(Reader, ShortFingerprintBlockIsReportedButTheReadSucceeds) {
    SetReader(true, 1001);
    CIDCard reader;
    CardFields f;
    // A 1023-byte fingerprint block is reported as too short, yet the read returns 0 with both
    // codes 0.
    f.rawFingerBlock = QByteArray(1023, '\x0b');
    PlaceCard(card(f));
    prompts.expectMessage(Prompts::Icon::Error, u("错误信息"), u("读取指纹文件数据数量不足!"));
    EXPECT_EQ(reader.ReadCard(), 0);
    EXPECT_EQ(reader.CardFinger1, 0);
    EXPECT_EQ(reader.CardFinger2, 0);
    prompts.expectMessage(Prompts::Icon::Error, u("错误信息"), u("读取指纹文件数据数量不足!"));
    // A missing file gives the same message and -1.
    EXPECT_EQ(reader.ParseCardFingerFile(folder.file(QStringLiteral("missing.wlt"))), -1);
}

TEST_F(Reader, AdditionalAddressesDecodeUpTo35Characters) {
    SetReader(true, 1001);
    CIDCard reader;
    // Both strings are 36 characters; the cut counts characters, so the Chinese and Latin strings
    // each keep 35.
    const QString chinese = u("北京市朝阳区建国门外大街甲十二号新华保险大厦二十层二零一室东侧第三间办公"); // 36
    const QString latin = QStringLiteral("Room1208-BlockB-Tower3-No88-Road-XYZ");                          // 36
    const struct {
        QString first, second;
        QString expectFirst, expectSecond;
    } cases[] = {
        {chinese.left(35), latin.left(35), chinese.left(35), latin.left(35)},
        {chinese, latin, chinese.left(35), latin.left(35)},
        {u("新地址"), QString(), u("新地址"), QString()},
        {QString(), QString(), QString(), QString()},
    };
    for (const auto& c : cases) {
        CardFields f;
        f.newAddress1 = c.first;
        f.newAddress2 = c.second;
        PlaceCard(card(f));
        ASSERT_EQ(reader.ReadCard(), 0);
        EXPECT_EQ(reader.NewAddress[0], c.expectFirst);
        EXPECT_EQ(reader.NewAddress[1], c.expectSecond);
        // Slots 2 and 3 stay empty in every case here.
        EXPECT_TRUE(reader.NewAddress[2].isEmpty());
        EXPECT_TRUE(reader.NewAddress[3].isEmpty());
    }
}

TEST_F(Reader, BrokenRawRecordReadsWithoutACrash) {
    SetReader(true, 1001);
    CIDCard reader;
    CardFields f;
    // 547 bytes of 'A' with no NUL; the sex and nation fields are overwritten with digits that
    // match no sex or nation.
    QByteArray raw(547, 'A'); // no NUL anywhere
    std::memcpy(raw.data() + 32, "999999", 6);
    std::memcpy(raw.data() + 38, "00000000000000000000", 20);
    f.rawCardData = raw;
    PlaceCard(card(f));
    ASSERT_EQ(reader.ReadCard(), 0);
    // Fields are read only up to their width: 32 'A's for the name, 255 characters for the photo
    // path.
    EXPECT_EQ(FieldText(reader.CardData.Name, 32), QString(32, QLatin1Char('A')));
    EXPECT_EQ(CARD_FIELD(reader.CardData, Sex).toInt(), 999999);
    // 999999 and 0 are outside the code tables, and their names come back empty.
    EXPECT_STREQ(SexName(CARD_FIELD(reader.CardData, Sex).toInt()), "");
    EXPECT_STREQ(NationName(CARD_FIELD(reader.CardData, Nation).toInt()), "");
    EXPECT_EQ(FieldText(reader.CardData.PhotoFile, 255).size(), 255);
}

TEST_F(Reader, MissingPhotoStillReads) {
    SetReader(true, 1001);
    CIDCard reader;
    CardFields f;
    // The card names a photo that does not exist; the read still succeeds and the photo path names
    // no file.
    f.extra[QStringLiteral("Photo")] = QStringLiteral("nowhere.bmp");
    PlaceCard(card(f));
    ASSERT_EQ(reader.ReadCard(), 0);
    EXPECT_FALSE(QFile::exists(FieldText(reader.CardData.PhotoFile, 255)));
}

TEST_F(Reader, FilesThatCannotBeWrittenFailTheReadAndNoFileOfThePreviousCardRemains) {
    SetReader(true, 1001);
    CIDCard reader;
    CardFields first;
    first.fingers = QStringLiteral("11,17");
    PlaceCard(card(first));
    ASSERT_EQ(reader.ReadCard(), 0);
    const QString photo = FieldText(reader.CardData.PhotoFile, 255);
    const QString block = MapFixedPath(QStringLiteral("c:\\tmp_FP.wlt"));
    // The photo goes to the private temp directory; it and the fingerprint block at the path
    // MapFixedPath gives must both have mode 0600.
    ASSERT_TRUE(photo.startsWith(PrivateTempDir() + QLatin1Char('/')));
    for (const QString& f : {photo, block}) {
        struct stat st {};
        ASSERT_EQ(stat(QFile::encodeName(f).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f.toStdString() << ": personal data for the owner only";
    }
    const ::CardData before = reader.CardData;

    // The disk cannot take the next card's files: the read fails and the record stays.
    CardFields second;
    second.idNumber = QStringLiteral("110108198001020099");
    {
        PlaceCard(card(second, QStringLiteral("second.ini")));
        // The limit is held only within these braces; files over 1024 bytes cannot be written, so
        // the photo write fails with -14 and CardData keeps every byte of the first card.
        FileSizeLimit full(1024);
        EXPECT_EQ(reader.ReadCard(), -14);
        EXPECT_EQ(reader.StatusText, u("相片解码错误"));
        EXPECT_EQ(std::memcmp(&before, &reader.CardData, sizeof before), 0);
    }

    // A card without fingerprints leaves no block of the previous card behind.
    PlaceCard(card(second, QStringLiteral("second.ini")));
    ASSERT_EQ(reader.ReadCard(), 0);
    EXPECT_FALSE(QFile::exists(block));
    EXPECT_EQ(reader.CardFinger1, 0);
}

TEST_F(Reader, SamSoundAndLight) {
    SetReader(true, 1001);
    CIDCard reader;
    QString sam;
    // With a device, GetSAMID fills a non-empty id and the sound and LED calls return 0.
    reader.GetSAMID(sam);
    EXPECT_FALSE(sam.isEmpty());
    EXPECT_EQ(reader.SendSound(34), 0);
    EXPECT_EQ(reader.ControlLED(255), 0);
    SetReader(false);
    // Without one the id is emptied, sound and LED return -1, and StatusText is left as it was.
    reader.GetSAMID(sam);
    EXPECT_TRUE(sam.isEmpty());
    const QString before = reader.StatusText;
    EXPECT_EQ(reader.SendSound(35), -1);
    EXPECT_EQ(reader.ControlLED(1), -1);
    EXPECT_EQ(reader.StatusText, before);
    // Only calls that reached the device are logged, so sound 35 never appears.
    EXPECT_EQ(CountEvents(QStringLiteral("sound 34")), 1);
    EXPECT_EQ(CountEvents(QStringLiteral("led 255")), 1);
    EXPECT_EQ(CountEvents(QStringLiteral("sound 35")), 0);
}

} // namespace
