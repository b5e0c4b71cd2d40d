/*
 * Tests CCardUse, which reads a card file placed by the test support and saves the read. The first
 * read of a number stores a holder row in idcardinfo and a log row in idcardwater, and later reads
 * add only log rows. The fixture sets up a reader, then the database, then the service, which must
 * report Connected. read() writes and places a card and calls ReadCard, after which SaveRead does
 * the writing. Other tests cover the per-card blacklist flag, broken card data that throws
 * CardUseError with nothing written, verbatim text, finger codes and summaries, work without a
 * usable database, an odd folder name, and writes interleaved with a second connection.
 */
#include "Schema.h"
#include "TestSupport.h"
#include "U_CardUse.h"
#include "U_DM.h"
#include "U_Global.h"

#include <QBuffer>
#include <QDir>
#include <QtEndian>
#include <QImage>

#include <gtest/gtest.h>

#include <memory>

using namespace testsupport;

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

class CardUseTest : public ::testing::Test {
protected:
    // The folder name is a parameter so a subclass can run the same tests in a folder with blanks
    // and Chinese characters.
    explicit CardUseTest(const QString& folderName = QStringLiteral("program")) : folder(folderName) {}
    TempProgramFolder folder;
    ScriptedPrompts prompts;
    std::unique_ptr<CCardUse> service;

    void SetUp() override {
        SetReader(true, 1001);
        CreateDatabase();
        // The service is built last, after the database exists. Without a usable database it is
        // not Connected, as CardUseUnconnected shows.
        service = std::make_unique<CCardUse>();
        ASSERT_TRUE(service->Connected);
    }
    /// Lays the card and reads it; the read must succeed.
    void read(const CardFields& c, const QString& file = QStringLiteral("card.ini")) {
        // ASSERT inside a helper only returns from the helper, so a test keeps running after a
        // failed read.
        PlaceCard(WriteCard(folder.path(), file, c));
        ASSERT_EQ(service->ReadCard(), 0);
    }
    int count(const char* table) {
        // The count is the first column of the first row of the result.
        return Rows(QStringLiteral("select count(*) from ") + QLatin1String(table))[0][0].toInt();
    }
};

TEST_F(CardUseTest, FirstReadStoresTheHolderLaterReadsOnlyTheLog) {
    CardFields c;
    c.name = u(" 张三 ");
    read(c);
    ASSERT_EQ(service->SaveRead(), 0);
    EXPECT_EQ(count("idcardinfo"), 1);
    EXPECT_EQ(count("idcardwater"), 1);
    const auto holder = Rows(QStringLiteral("select idcardno,name,sex,nation_no,born,address,grantdept,usefulLifeBegin,"
                                            "usefulLifeEnd,blackflag,finger1,finger2 from idcardinfo"));
    // The expected row relies on the CardFields defaults for sex, nation and birth date. The name
    // is stored trimmed, the flag is 否 and both finger columns are NULL.
    EXPECT_EQ(holder[0], (QVariantList{c.idNumber, u("张三"), u("男"), 1, QStringLiteral("1980-01-02"), c.address,
                                       c.grantDept, c.lifeBegin, c.lifeEnd, u("否"), QVariant(), QVariant()}));
    const QByteArray photo = Rows(QStringLiteral("select photo from idcardinfo"))[0][0].toByteArray();
    QImage image;
    ASSERT_TRUE(image.loadFromData(photo, "BMP"));
    // The stored photo is a BMP of 102 by 126 pixels, starting with the BM signature.
    EXPECT_EQ(image.size(), QSize(102, 126));
    EXPECT_EQ(photo.left(2), QByteArray("BM"));

    // A second read of the same number adds a read and leaves the holder alone, even with a new photo.
    CardFields changed = c;
    changed.name = u("李四");
    changed.extra[QStringLiteral("Photo")] = QStringLiteral("other.bmp");
    QImage other(10, 10, QImage::Format_RGB888);
    other.fill(Qt::red);
    other.save(folder.file(QStringLiteral("other.bmp")), "BMP");
    // The second card has a new name and a red 10 by 10 photo. The holder keeps the first name and
    // photo.
    read(changed, QStringLiteral("second.ini"));
    ASSERT_EQ(service->SaveRead(), 0);
    EXPECT_EQ(count("idcardinfo"), 1);
    EXPECT_EQ(count("idcardwater"), 2);
    EXPECT_EQ(Rows(QStringLiteral("select name, photo from idcardinfo"))[0], (QVariantList{u("张三"), photo}));
    const auto reads = Rows(QStringLiteral("select idcardno, readtime from idcardwater order by serialno"));
    EXPECT_EQ(reads[1][0].toString(), c.idNumber);
    // The read time is the time of the save, checked to within 5 seconds of now.
    EXPECT_LE(qAbs(reads[1][1].toDateTime().secsTo(QDateTime::currentDateTime())), 5);
}

TEST_F(CardUseTest, BlacklistFlagFollowsEachCardsOwnNumber) {
    CardFields listed;
    listed.idNumber = QStringLiteral("41010219700101003X");
    Exec(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name) values(:p1,:p2)"), {listed.idNumber, u("王")});
    read(listed, QStringLiteral("a.ini"));
    // The flag comes from the card just read, before anything is saved.
    EXPECT_TRUE(service->IsBlacklisted());
    ASSERT_EQ(service->SaveRead(), 0);
    CardFields other;
    read(other, QStringLiteral("b.ini"));
    EXPECT_FALSE(service->IsBlacklisted());
    ASSERT_EQ(service->SaveRead(), 0);
    const auto flags = Rows(QStringLiteral("select idcardno, blackflag from idcardinfo order by idcardno"));
    // The holder whose number is in blackIdcardInfo is stored with 是, and the other with 否.
    EXPECT_EQ(flags, (QList<QVariantList>{{other.idNumber, u("否")}, {listed.idNumber, u("是")}}));
}

TEST_F(CardUseTest, BrokenCardDataFailsWithNothingWritten) {
    struct Case {
        const char* what;
        CardFields card;
    };
    std::vector<Case> cases;
    CardFields nation;
    nation.nation = QStringLiteral("汉族");
    cases.push_back({"nation not a number", nation});
    CardFields missing;
    missing.extra[QStringLiteral("Photo")] = QStringLiteral("gone.bmp");
    cases.push_back({"missing photo", missing});
    CardFields png;
    png.extra[QStringLiteral("Photo")] = QStringLiteral("photo.png.bmp");
    // PNG data under a .bmp name.
    QImage(20, 20, QImage::Format_RGB888).save(folder.file(QStringLiteral("photo.png.bmp")), "PNG");
    cases.push_back({"photo not a BMP", png});
    CardFields truncated;
    truncated.extra[QStringLiteral("Photo")] = QStringLiteral("half.bmp");
    WriteFile(folder.file(QStringLiteral("half.bmp")),
              ReadFile(QStringLiteral(SIMCARDS_DIR "/zhangwei.bmp")).left(600));
    cases.push_back({"truncated BMP", truncated});
    CardFields huge;
    huge.extra[QStringLiteral("Photo")] = QStringLiteral("huge.bmp");
    QByteArray header = ReadFile(QStringLiteral(SIMCARDS_DIR "/zhangwei.bmp")).left(54);
    // In the BMP info header, the width sits at byte 18 and the height at byte 22. The file holds
    // only the 54-byte header but claims 60000 by 60000.
    qToLittleEndian<qint32>(60000, header.data() + 18);
    qToLittleEndian<qint32>(60000, header.data() + 22);
    WriteFile(folder.file(QStringLiteral("huge.bmp")), header);
    cases.push_back({"photo claiming 60000 x 60000 pixels", huge});

    for (Case& c : cases) {
        // Each case gets its own number from its index, padded to four digits. For example, index
        // 2 gives 110101198001020002.
        c.card.idNumber = QStringLiteral("11010119800102%1").arg(&c - cases.data(), 4, 10, QLatin1Char('0'));
        read(c.card, QStringLiteral("broken.ini"));
        // Each broken card throws, and neither a holder row nor a log row is left behind.
        EXPECT_THROW(service->SaveRead(), CardUseError) << c.what;
        EXPECT_EQ(count("idcardinfo"), 0) << c.what;
        EXPECT_EQ(count("idcardwater"), 0) << c.what;
    }
}

TEST_F(CardUseTest, QuotesSemicolonsAndPercentAreStoredAsTheyAre) {
    CardFields c;
    // Quotes, semicolons, comment dashes and % or _ must come back exactly as read.
    c.name = u("O'Neil;--%");
    c.address = u("x'); drop table idcardinfo; --%_\"");
    read(c);
    ASSERT_EQ(service->SaveRead(), 0);
    EXPECT_EQ(Rows(QStringLiteral("select name, address from idcardinfo"))[0], (QVariantList{c.name, c.address}));
}

TEST_F(CardUseTest, StoredFingersAreLoadedWithTheHolder) {
    CardFields c;
    // Codes 11 and 17 are 右手拇指 and 左手食指 in the finger table.
    c.fingers = QStringLiteral("11,17");
    read(c);
    ASSERT_EQ(service->SaveRead(), 0);
    QString summary;
    service->FingerSummary(summary);
    EXPECT_EQ(summary, u("证内有右手拇指,左手食指指纹,库内无指纹"));

    // The finger name sits in brackets before Raw.dat, which is where StoredFingerCode reads it.
    EXPECT_EQ(service->SaveFingerPath(c.idNumber, 1, FingerDir + c.idNumber + u("(右手拇指)Raw.dat")), 0);
    EXPECT_EQ(service->SaveFingerPath(c.idNumber, 2, u("/p/张三(左手食指)Raw.dat")), 0);
    // Reading the card again loads the holder with its stored paths, now turned into codes 11 and
    // 17.
    read(c, QStringLiteral("again.ini"));
    ASSERT_EQ(service->SaveRead(), 0);
    EXPECT_EQ(service->StoredFinger1, 11);
    EXPECT_EQ(service->StoredFinger2, 17);
    service->FingerSummary(summary);
    EXPECT_EQ(summary, u("证内有右手拇指,左手食指指纹,库内有右手拇指,左手食指指纹"));
}

TEST(StoredFingerCode, ReadsTheNameBeforeRawDat) {
    const struct {
        const char* path;
        int code;
    } cases[] = {{"/opt/tessaro/finger/110101198503120017(左手食指)Raw.dat", 17},
                 {"张三(右手拇指)Raw.dat", 11},
                 {"(左手小指)Raw.dat", 20},
                 {"/finger/x(左手食指)Raw.data", 0},
                 {"/finger/x(左手食指)Std.dat", 17}, // only the place of the name counts
                 {"/finger/x左手食指", 0},
                 {"Raw.dat", 0},
                 {"", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(CCardUse::StoredFingerCode(QString::fromUtf8(c.path)), c.code) << c.path;
}

TEST(FingerSummaryText, ComposesCardAndStoredParts) {
    const struct {
        int card1, card2, stored1, stored2;
        const char* text;
    } cases[] = {{11, 17, 0, 0, "证内有右手拇指,左手食指指纹,库内无指纹"},
                 {0, 0, 0, 0, "证内无指纹,库内无指纹"},
                 {12, 0, 0, 20, "证内有右手食指指纹,左手小指指纹"},
                 {0, 17, 12, 0, ",左手食指指纹,库内有右手食指指纹"},
                 {16, 0, 11, 12, "证内有左手拇指指纹,库内有右手拇指,右手食指指纹"}};
    TempProgramFolder folder;
    ScriptedPrompts prompts;
    // There is no reader and no database, so constructing the service shows the connection error
    // expected here. The service is used only for its finger fields.
    SetReader(false);
    prompts.expectMessage(Prompts::Icon::Error, u("错误信息"), u("CardUse数据库连接失败"));
    CCardUse service;
    for (const auto& c : cases) {
        // The four fields are set directly, with no card read.
        service.CardFinger1 = quint8(c.card1);
        service.CardFinger2 = quint8(c.card2);
        service.StoredFinger1 = quint8(c.stored1);
        service.StoredFinger2 = quint8(c.stored2);
        QString text;
        service.FingerSummary(text);
        EXPECT_EQ(text, u(c.text));
    }
}

TEST(CardUseUnconnected, StoresNothingAndSaysNotConnectAtEveryBlacklistCheck) {
    const struct {
        const char* what;
        // This case list covers no file, a file that is not a database, and a database made with
        // another key.
        QByteArray fileBytes; // empty: no file at all
        bool wrongKey;
    } cases[] = {
        {"missing file", {}, false}, {"not a database", QByteArray(4096, 'x'), false}, {"wrong key", {}, true}};
    for (const auto& c : cases) {
        TempProgramFolder folder;
        ScriptedPrompts prompts;
        SetReader(true, 1001);
        QDir().mkpath(folder.file(QStringLiteral("database")));
        if (c.wrongKey) {
            DbConnection db;
            // A database created and filled under another key, which the service's key cannot
            // open.
            ASSERT_TRUE(db.create(DatabasePath(AppDir()), QStringLiteral("another key")));
            ASSERT_TRUE(db.execScript(QStringLiteral("create table t(a)")));
        } else if (!c.fileBytes.isEmpty()) {
            // 4096 bytes of x, written where the database should be.
            WriteFile(DatabasePath(AppDir()), c.fileBytes);
        }
        // The expectation is set before constructing the service, because the constructor shows
        // the error.
        prompts.expectMessage(Prompts::Icon::Error, u("错误信息"), u("CardUse数据库连接失败"));
        CCardUse service;
        EXPECT_FALSE(service.Connected) << c.what;
        PlaceCard(WriteCard(folder.path(), QStringLiteral("c.ini"), CardFields{}));
        ASSERT_EQ(service.ReadCard(), 0);
        EXPECT_EQ(service.SaveRead(), -1);
        EXPECT_FALSE(service.LookupHolder());
        // Each IsBlacklisted call shows the "not connect" prompt again, so the prompt is expected
        // once per call.
        prompts.expectMessage(Prompts::Icon::Information, u("提示"), QStringLiteral("not connect"));
        EXPECT_FALSE(service.IsBlacklisted());
        prompts.expectMessage(Prompts::Icon::Information, u("提示"), QStringLiteral("not connect"));
        EXPECT_FALSE(service.IsBlacklisted());
        if (c.fileBytes.isEmpty() && !c.wrongKey) {
            EXPECT_FALSE(QFile::exists(DatabasePath(AppDir()))) << "the program never creates the database";
        }
    }
}

class CardUseInOddFolder : public CardUseTest {
protected:
    CardUseInOddFolder() : CardUseTest(QString::fromUtf8("程序 目录 (x86)")) {}
};

TEST_F(CardUseInOddFolder, WorksInAFolderWithBlanksAndChineseCharacters) {
    // AppDir() must really contain the blanks and Chinese characters, or the test would prove
    // nothing.
    ASSERT_TRUE(AppDir().contains(u("程序 目录")));
    read(CardFields{});
    EXPECT_EQ(service->SaveRead(), 0);
    EXPECT_EQ(count("idcardwater"), 1);
}

TEST_F(CardUseTest, SharedAndServiceConnectionsWriteInterleaved) {
    // A second connection through TDM_Main writes to blackIdcardInfo between each save the service
    // makes.
    TDM_Main dm;
    QString error;
    ASSERT_TRUE(dm.DataModuleCreate(&error)) << error.toStdString();
    const QString card = WriteCard(folder.path(), QStringLiteral("c.ini"), CardFields{});
    for (int i = 0; i < 30; ++i) {
        PlaceCard(card);
        ASSERT_EQ(service->ReadCard(), 0);
        ASSERT_EQ(service->SaveRead(), 0) << i;
        dm.ADOQuery2.setSql(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name,setTime) values(:p1,:p2,:p3)"));
        // QString::number(i) gives each of the 30 rounds a distinct number.
        dm.ADOQuery2.setParams({QString::number(i), u("名"), QDateTime::currentDateTime()});
        ASSERT_TRUE(dm.ADOQuery2.exec()) << dm.ADOQuery2.lastError().toStdString();
    }
    EXPECT_EQ(count("idcardwater"), 30);
    EXPECT_EQ(count("blackIdcardInfo"), 30);
}

} // namespace
