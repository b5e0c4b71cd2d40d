/*
 * Checks the fingerprint code against a simulated scanner, whose state sim::loadScanner and
 * sim::saveScanner keep between calls. A test lays a finger on the scanner, captures images,
 * averages three captures, and compresses and checks a capture into a 512-byte feature. It then
 * matches that feature against the records stored on a card, and saves, loads and commits the .tmp
 * and .dat files. The rule functions for labels, best slot, registration thresholds, storing place
 * and file names are checked on their own. FingerFilesCommit is checked for commit, undo and keep,
 * and CCardUse for a finger path update that matches no row.
 */
#include "FingerHead.h"
#include "FingerRules.h"
#include "SimFinger.h"
#include "SimState.h"
#include "TestSupport.h"
#include "U_CardUse.h"
#include "U_Global.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace testsupport;

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}
using Bytes = std::vector<unsigned char>;

// Finger code 0 leaves the scanner empty. other puts the same finger of another person on the
// scanner.
void layFinger(int code, const QString& holder, int quality = 80, bool other = false) {
    sim::ScannerState s = sim::loadScanner();
    s.finger = code;
    s.holder = holder;
    s.quality = quality;
    s.other = other;
    sim::saveScanner(s);
}

// Loads the state, applies the change and saves it, so only the fields the change touches differ.
void setScanner(const std::function<void(sim::ScannerState&)>& change) {
    sim::ScannerState s = sim::loadScanner();
    change(s);
    sim::saveScanner(s);
}

// Each test reopens the scanner, so state from an earlier test cannot carry over.
class Finger : public ::testing::Test {
protected:
    TempProgramFolder folder;
    TFingerPara para;
    quint8 scannerType = 0;
    // 7 is a value FingerOpen must overwrite; SetUp expects 0 afterwards.
    qint32 channel = 7;

    void SetUp() override {
        FingerClose();
        ASSERT_EQ(FingerOpen(scannerType, channel), 0);
        EXPECT_EQ(channel, 0);
        para.ScannerType = scannerType;
        para.FingerCode = 11;
    }
    void TearDown() override { FingerClose(); }
    /// Three captures of the finger on the scanner; their qualities.
    std::vector<int> capture3(Bytes images[3]) {
        std::vector<int> q;
        for (int k = 0; k < 3; ++k) {
            images[k].assign(kImageBufferBytes, 0);
            QImage picture;
            quint8 quality = 0;
            EXPECT_EQ(FingerCapture(images[k].data(), picture, para, quality), 0);
            q.push_back(quality);
        }
        return q;
    }
    float average(Bytes images[3]) {
        // The three 512-byte buffers receive the features; only the average is returned.
        Bytes f1(512), f2(512), f3(512);
        float avg = -1;
        EXPECT_EQ(AverageSimilarity(images[0].data(), images[1].data(), images[2].data(), para, f1.data(), f2.data(),
                                    f3.data(), avg),
                  0);
        return avg;
    }
};

TEST_F(Finger, OneFingerMatchesItselfOthersDoNot) {
    const QString holder = QStringLiteral("110101198503120017");
    layFinger(11, holder);
    Bytes same[3];
    for (int q : capture3(same))
        EXPECT_GE(q, 55);
    EXPECT_FALSE(same[0] == same[1]) << "fresh noise at every capture";
    // Three captures of one finger average at least 0.97, even though each capture carries new
    // noise.
    EXPECT_GE(average(same), 0.97f);

    Bytes scratch(kImageBufferBytes), feature(512), compressed(kCompressBufferBytes);
    float compression = 0;
    ASSERT_EQ(CompressAndCheck(same[0].data(), scratch.data(), feature.data(), para, compressed.data(), compression),
              0);
    EXPECT_GE(compression, 0.68f);
    // In a feature, byte 4 is the feature flag and byte 5 the finger code.
    EXPECT_EQ(para.FeatureFlag, feature[4]);
    EXPECT_EQ(feature[5], 11);
    // Bytes past kCompressedFileBytes stay zero, so nothing is lost when only that many bytes are
    // stored.
    EXPECT_TRUE(std::all_of(compressed.begin() + kCompressedFileBytes, compressed.end(), [](auto b) { return b == 0; }))
        << "the compressed image fits the bytes that are stored";

    // Another finger of the same person, the same finger of another person.
    const struct {
        int code;
        bool other;
    } strangers[] = {{12, false}, {17, false}, {11, true}};
    for (const auto& s : strangers) {
        layFinger(s.code, holder, 80, s.other);
        Bytes live(kImageBufferBytes);
        QImage picture;
        quint8 quality = 0;
        ASSERT_EQ(FingerCapture(live.data(), picture, para, quality), 0);
        Bytes liveFeature(512);
        float sim = 1;
        ASSERT_EQ(CompressAndCheck(live.data(), scratch.data(), liveFeature.data(), para, compressed.data(), sim), 0);
        float cross = 1;
        // Two captures of the enrolled finger with one stranger's capture must average below 0.8.
        Bytes mixed[3] = {same[0], same[1], live};
        cross = average(mixed);
        EXPECT_LT(cross, 0.8f) << s.code << (s.other ? " other person" : "");
    }
}

TEST_F(Finger, LowQualityPlacementScoresBelow55) {
    // A quality of 30 on the scanner makes every capture score below 55.
    layFinger(13, QStringLiteral("x"), 30);
    Bytes images[3];
    for (int q : capture3(images))
        EXPECT_LT(q, 55);
}

TEST_F(Finger, CardRecordsMatchTheHoldersLiveFingers) {
    SetReader(true, 1001);
    CardFields card;
    card.fingers = QStringLiteral("11,17");
    PlaceCard(WriteCard(folder.path(), QStringLiteral("c.ini"), card));
    ScriptedPrompts prompts;
    // No database is made in this test, so the reader's connection-failure message is scripted as
    // expected.
    prompts.expectMessage(Prompts::Icon::Error, u("错误信息"), u("CardUse数据库连接失败"));
    CCardUse reader;
    ASSERT_EQ(reader.ReadCard(), 0);
    const QString block = MapFixedPath(QStringLiteral("c:\\tmp_FP.wlt"));
    for (int code : {11, 17}) {
        // An empty holder lays the card holder's own finger, so the live feature should match the
        // card's record for that code.
        layFinger(code, QString()); // the card holder's own finger
        para.FingerCode = quint8(code);
        Bytes live(kImageBufferBytes), scratch(kImageBufferBytes), feature(512), compressed(kCompressBufferBytes);
        QImage picture;
        quint8 quality = 0;
        ASSERT_EQ(FingerCapture(live.data(), picture, para, quality), 0);
        float sim = 0;
        ASSERT_EQ(CompressAndCheck(live.data(), scratch.data(), feature.data(), para, compressed.data(), sim), 0);
        Bytes cardBuf(512);
        float cardSim = 0;
        ASSERT_EQ(MatchCardFeature(feature.data(), cardBuf.data(), block, quint8(code), cardSim), 0);
        EXPECT_GE(cardSim, 0.97f) << code;
        EXPECT_EQ(cardBuf[5], code);
    }
    Bytes cardBuf(512), feature(512);
    float sim = 0;
    // Finger 12 is not on the card, which gives -2.
    EXPECT_EQ(MatchCardFeature(feature.data(), cardBuf.data(), block, 12, sim), -2);
}

TEST_F(Finger, CardBlockRecordsAndShortBlocks) {
    // 1024 bytes hold two 512-byte records, each with finger code 12 at byte 5 (bytes 5 and 517).
    // The markers at 100 and 612 tell them apart.
    QByteArray block(1024, '\0');
    block[5] = 12;
    block[517] = 12;
    block[100] = 'A';
    block[612] = 'B';
    const QString path = folder.file(QStringLiteral("block.wlt"));
    WriteFile(path, block);
    Bytes record(512);
    ASSERT_EQ(LoadCardFeature(path, 12, record.data()), 0);
    EXPECT_EQ(record[100], 'A') << "the first record wins";
    EXPECT_EQ(LoadCardFeature(path, 13, record.data()), -2);
    // A block one byte short gives -1, the same as a missing file.
    WriteFile(path, block.left(1023));
    EXPECT_EQ(LoadCardFeature(path, 12, record.data()), -1);
    EXPECT_EQ(LoadCardFeature(folder.file(QStringLiteral("none.wlt")), 12, record.data()), -1);
}

TEST_F(Finger, FailedCallsGiveTheirCodes) {
    Bytes image(kImageBufferBytes);
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    quint8 quality = 99;

    // An empty scanner gives -2 without ending the capture, and leaves the picture and quality
    // untouched.
    layFinger(0, QString()); // nothing on the scanner
    const int endsBefore = CountEvents(QStringLiteral("end capture"));
    EXPECT_EQ(FingerCapture(image.data(), picture, para, quality), -2);
    EXPECT_EQ(CountEvents(QStringLiteral("end capture")), endsBefore) << "the capture is not ended";
    EXPECT_EQ(picture.size(), QSize(4, 4)) << "the picture keeps its image";
    EXPECT_EQ(quality, 99);

    layFinger(11, QStringLiteral("x"));
    setScanner([](sim::ScannerState& s) { s.failEnd = true; });
    // When ending the capture fails the result is -5. The new 256 by 360 picture is still shown,
    // but quality keeps 99.
    EXPECT_EQ(FingerCapture(image.data(), picture, para, quality), -5);
    EXPECT_EQ(picture.size(), QSize(256, 360)) << "the new picture is shown";
    EXPECT_EQ(quality, 99) << "the quality is not written";

    const struct {
        const char* what;
        std::function<void(sim::ScannerState&)> change;
        int code;
    } opens[] = {{"init", [](sim::ScannerState& s) { s.failInit = true; }, -1},
                 {"description", [](sim::ScannerState& s) { s.failDesc = true; }, -2},
                 {"FP_Begin 0", [](sim::ScannerState& s) { s.beginResult = 0; }, -3},
                 {"FP_Begin 2", [](sim::ScannerState& s) { s.beginResult = 2; }, 0}};
    for (const auto& o : opens) {
        setScanner([](sim::ScannerState& s) {
            // The state is reset each round with finger 11 laid, so only one failure is active at
            // a time.
            s = sim::ScannerState{};
            s.finger = 11;
        });
        setScanner(o.change);
        FingerClose();
        EXPECT_EQ(FingerOpen(scannerType, channel), o.code) << o.what;
    }
}

TEST_F(Finger, FilesRoundTripAndCommitReplaces) {
    para.RawFile = folder.file(u("110(右手拇指)Raw.tmp"));
    para.ImageFile = folder.file(u("110(右手拇指)Image.tmp"));
    layFinger(11, QStringLiteral("x"));
    Bytes image(kImageBufferBytes), scratch(kImageBufferBytes), feature(512), compressed(kCompressBufferBytes);
    QImage picture;
    quint8 quality = 0;
    ASSERT_EQ(FingerCapture(image.data(), picture, para, quality), 0);
    float sim = 0;
    ASSERT_EQ(CompressAndCheck(image.data(), scratch.data(), feature.data(), para, compressed.data(), sim), 0);
    // SaveFingerData writes a 512-byte raw file and a 20534-byte image file under their .tmp
    // names.
    ASSERT_EQ(SaveFingerData(compressed.data(), feature.data(), para), 0);
    EXPECT_EQ(QFile(para.RawFile).size(), 512);
    EXPECT_EQ(QFile(para.ImageFile).size(), 20534);

    WriteFile(DatPath(para.RawFile), "old");
    // The commit moves each .tmp onto its .dat name and replaces the three-byte old file.
    ASSERT_EQ(CommitFingerFile(para.RawFile), 0);
    ASSERT_EQ(CommitFingerFile(para.ImageFile), 0);
    EXPECT_EQ(DatPath(para.RawFile), folder.file(u("110(右手拇指)Raw.dat")));
    EXPECT_EQ(QFile(DatPath(para.RawFile)).size(), 512) << "the old .dat was replaced";
    EXPECT_FALSE(QFile::exists(para.RawFile));
    // With no .tmp left the commit gives -1 and leaves the committed .dat as it is.
    EXPECT_EQ(CommitFingerFile(para.RawFile), -1) << "nothing left to move";
    EXPECT_EQ(QFile(DatPath(para.RawFile)).size(), 512) << "and the enrolled file stays";

    Bytes loaded(512);
    QImage shown;
    ASSERT_EQ(LoadFingerData(DatPath(para.RawFile), DatPath(para.ImageFile), loaded.data(), shown), 0);
    EXPECT_EQ(loaded, feature);
    EXPECT_EQ(shown.size(), QSize(256, 360));
    // A missing raw file gives -1 and a 100-byte one -2. An image file of the right size but junk
    // bytes gives -3.
    EXPECT_EQ(LoadFingerData(folder.file(QStringLiteral("none")), QString(), loaded.data(), shown), -1);
    WriteFile(folder.file(QStringLiteral("short.dat")), QByteArray(100, 'x'));
    EXPECT_EQ(LoadFingerData(folder.file(QStringLiteral("short.dat")), QString(), loaded.data(), shown), -2);
    WriteFile(folder.file(QStringLiteral("junk.dat")), QByteArray(20534, 'x'));
    EXPECT_EQ(LoadFingerData(DatPath(para.RawFile), folder.file(QStringLiteral("junk.dat")), loaded.data(), shown), -3);
    EXPECT_EQ(ShowFingerImageFile(folder.file(QStringLiteral("none")), shown), -1);
}

TEST(RawToBitmap, IsAGreyBitmapWithTheFirstRowAtTheTop) {
    // Every pixel is 200 except the first 256-byte row, which is 10.
    std::vector<unsigned char> image(kImageBufferBytes, 200);
    std::fill(image.begin(), image.begin() + 256, 10); // the first row dark
    const QByteArray bmp = RawToBitmap(image.data(), 256, 360);
    // The 256 by 360 pixel bytes make 92,160 of the file's 93,238 bytes.
    EXPECT_EQ(bmp.size(), 93238);
    EXPECT_EQ(bmp.left(2), QByteArray("BM"));
    const QImage shown = RawToImage(image.data());
    ASSERT_EQ(shown.size(), QSize(256, 360));
    // Pixel row 0 of the image is the dark first row, so the first row of data is at the top.
    EXPECT_EQ(qGray(shown.pixel(100, 0)), 10);
    EXPECT_EQ(qGray(shown.pixel(100, 359)), 200);
}

TEST(FingerRules, LabelsOfFingerPairs) {
    EXPECT_EQ(FingerLabelText(11, 12), u("右手拇指、右手食指 指纹"));
    EXPECT_EQ(FingerLabelText(0, 0), u("无指纹信息"));
    EXPECT_EQ(FingerLabelText(17, 0), u("左手食指 指纹"));
    // Codes 11, 12 and 17 are named right thumb, right index and left index. Code 0 alone gives
    // the no-fingerprint text, and an empty first slot still leaves the separator.
    EXPECT_EQ(FingerLabelText(0, 17), u("、左手食指 指纹"));
}

TEST(FingerRules, BestSlotKeepsTheEarlierOnATie) {
    const int a[3] = {60, 75, 75};
    // The highest quality wins and the earlier slot wins a tie. The count limits the slots looked
    // at, so in c the 90 in the third slot is ignored.
    EXPECT_EQ(BestSlot(a, 3), 1);
    const int b[3] = {80, 80, 54};
    EXPECT_EQ(BestSlot(b, 3), 0);
    const int c[3] = {50, 60, 90};
    EXPECT_EQ(BestSlot(c, 2), 1);
}

// The steps run in order: every quality at least 55 (else -5), averaging succeeds (else -1),
// average at least 0.97 (else -2), make current, compression succeeds (else -3), compression at
// least 0.68 (else -4). So only failures after the average are made current.
TEST(FingerRules, RegistrationCheckThresholds) {
    const struct {
        const char* what;
        int q[3];
        int avgResult;
        float avg;
        int compResult;
        float comp;
        int code;
        bool madeCurrent;
    } cases[] = {
        {"quality 54", {80, 80, 54}, 0, 0.99f, 0, 0.9f, -5, false},
        {"averaging fails", {80, 80, 80}, -3, 0, 0, 0.9f, -1, false},
        {"average exactly 0.97", {60, 75, 75}, 0, 0.97f, 0, 0.9f, 0, true},
        {"average 0.9699", {80, 80, 80}, 0, 0.9699f, 0, 0.9f, -2, false},
        {"compression fails", {80, 80, 80}, 0, 0.99f, -2, 0, -3, true},
        {"compression exactly 0.68", {80, 80, 80}, 0, 0.99f, 0, 0.68f, 0, true},
        {"compression 0.6799", {80, 80, 80}, 0, 0.99f, 0, 0.6799f, -4, true},
        {"quality 55 everywhere", {55, 55, 55}, 0, 0.98f, 0, 0.7f, 0, true},
    };
    for (const auto& c : cases) {
        bool current = false;
        float avg = -1, comp = -1;
        const int r = RegistrationCheck(
            c.q,
            [&](float& a) {
                a = c.avg;
                return c.avgResult;
            },
            [&] { current = true; },
            [&](float& s) {
                s = c.comp;
                return c.compResult;
            },
            avg, comp);
        EXPECT_EQ(r, c.code) << c.what;
        EXPECT_EQ(current, c.madeCurrent) << c.what;
        // On a quality failure the reported average is 0, formatted as " 0.00".
        if (c.code == -5) EXPECT_EQ(QString::asprintf("%5.2f", double(avg)), QStringLiteral(" 0.00")) << c.what;
    }
}

TEST(FingerRules, StorePlaceAndItsQuestions) {
    const struct {
        const char* what;
        quint8 f, s1, s2, c1, c2;
        std::vector<bool> answers; // OK / Cancel, in the order asked
        std::vector<quint8> asked; // fingers the questions name
        int place;
    } cases[] = {
        {"nothing stored", 11, 0, 0, 0, 0, {}, {}, 1},
        {"first place holds another finger", 11, 12, 0, 0, 0, {}, {}, 2},
        {"same finger again", 12, 12, 0, 0, 0, {}, {}, 1},
        {"both full, first is it", 12, 12, 13, 0, 0, {}, {}, 1},
        {"both full, second is it", 13, 12, 13, 0, 0, {}, {}, 2},
        {"S1 is the card's first: OK", 14, 12, 13, 12, 11, {true}, {13}, 2},
        {"S1 is the card's first: Cancel", 14, 12, 13, 12, 11, {false}, {13}, 0},
        {"S1 is the card's second: OK", 14, 12, 13, 11, 12, {true}, {12}, 1},
        {"S1 is the card's second: Cancel", 14, 12, 13, 11, 12, {false}, {12}, 0},
        {"no card fingers: OK to the first", 16, 14, 15, 0, 0, {true}, {14}, 1},
        {"no card fingers: Cancel, OK", 16, 14, 15, 0, 0, {false, true}, {14, 15}, 2},
        {"no card fingers: Cancel twice", 16, 14, 15, 0, 0, {false, false}, {14, 15}, 0},
        // Mended: the first place refused and the second holds a card finger: nothing is stored.
        {"Cancel, second is a card finger", 16, 14, 15, 15, 0, {false}, {14}, 0},
    };
    // The finger to store is followed by the two stored slots and the card's two fingers. The
    // place is 1, 2 or 0 for nothing stored, and each question names the finger it would replace.
    for (const auto& c : cases) {
        std::vector<quint8> asked;
        size_t next = 0;
        const int place = ChooseStorePlace(c.f, c.s1, c.s2, c.c1, c.c2, [&](quint8 code) {
            asked.push_back(code);
            // Once the scripted answers run out, every further question is answered Cancel.
            return next < c.answers.size() ? bool(c.answers[next++]) : false;
        });
        EXPECT_EQ(place, c.place) << c.what;
        EXPECT_EQ(asked, c.asked) << c.what;
    }
    // Finger 13 is named right middle in the replace question.
    EXPECT_EQ(ReplaceQuestion(13), u("库内存储指纹已满，当前指纹将替换已存储的右手中指指纹，继续否？"));
}

TEST(FingerRules, FileNamesFollowThePhotoFilesSafeNameRule) {
    const QString oldDir = FingerDir;
    // The global FingerDir is set for this test and restored at its end.
    FingerDir = QStringLiteral("/p/finger/");
    EXPECT_EQ(FingerFileBase(QString(), QStringLiteral("31010419880524004X"), u("右手拇指")),
              u("/p/finger/31010419880524004X(右手拇指"))
        << "an ordinary number is used as it stands";
    // The prefix and the number are joined before SafeFileName: each of the six dots and slashes
    // becomes "_", which gives "ls______x".
    EXPECT_EQ(FingerFileBase(QStringLiteral("ls"), QStringLiteral("../../x"), u("右手拇指")),
              u("/p/finger/ls______x(右手拇指"));
    EXPECT_EQ(FingerFileBase(QString(), QStringLiteral("a\\b/c\x01"), u("左手食指")), u("/p/finger/a_b_c_(左手食指"));
    for (const QString& id : {QStringLiteral("../../x"), QStringLiteral(".."), QStringLiteral("/etc/passwd"),
                              QStringLiteral("..\\..\\x"), QStringLiteral("...")}) {
        const QString base = FingerFileBase(QString(), id, u("右手拇指"));
        EXPECT_EQ(base, FingerDir + SafeFileName(id) + u("(右手拇指")) << "the same function as the photo names";
        // However the number is written, the base name stays directly inside FingerDir.
        EXPECT_EQ(QFileInfo(base + QStringLiteral(")Raw.dat")).absolutePath(), QStringLiteral("/p/finger"))
            << id.toStdString();
        EXPECT_FALSE(SafeFileName(id).contains(QStringLiteral(".."))) << id.toStdString();
    }
    FingerDir = oldDir;
}

class FingerFiles : public ::testing::Test {
protected:
    TempProgramFolder folder;
    // These members use folder, which is declared first and so is built first.
    QString raw = folder.file(u("110(右手拇指)Raw.tmp"));
    QString image = folder.file(u("110(右手拇指)Image.tmp"));
    QStringList names() const { return QDir(folder.path()).entryList(QDir::Files, QDir::Name); }
};

TEST_F(FingerFiles, CommitUndoPutsTheEnrolledPairBack) {
    WriteFile(DatPath(raw), "old raw");
    WriteFile(DatPath(image), "old image");
    WriteFile(raw, "new raw");
    WriteFile(image, "new image");
    {
        FingerFilesCommit commit(raw, image);
        ASSERT_EQ(commit.Commit(), 0);
        EXPECT_EQ(ReadFile(DatPath(raw)), "new raw");
        EXPECT_EQ(ReadFile(DatPath(image)), "new image");
        // Undo puts the old .dat files back and the new captures back under their .tmp names,
        // leaving exactly these four files.
        commit.Undo();
    }
    EXPECT_EQ(ReadFile(DatPath(raw)), "old raw");
    EXPECT_EQ(ReadFile(DatPath(image)), "old image");
    EXPECT_EQ(ReadFile(raw), "new raw") << "the capture is back under its .tmp name";
    EXPECT_EQ(ReadFile(image), "new image");
    EXPECT_EQ(names().size(), 4) << names().join(QLatin1Char(' ')).toStdString();

    {
        FingerFilesCommit commit(raw, image);
        ASSERT_EQ(commit.Commit(), 0);
    } // destroyed without Keep: undone
    EXPECT_EQ(ReadFile(DatPath(raw)), "old raw");

    {
        FingerFilesCommit commit(raw, image);
        ASSERT_EQ(commit.Commit(), 0);
        commit.Keep();
    }
    EXPECT_EQ(ReadFile(DatPath(raw)), "new raw");
    EXPECT_EQ(ReadFile(DatPath(image)), "new image");
    // After Keep only the two .dat files remain, with the new contents.
    EXPECT_EQ(names(), (QStringList{u("110(右手拇指)Image.dat"), u("110(右手拇指)Raw.dat")}));
}

TEST_F(FingerFiles, AFailedCommitChangesNothing) {
    WriteFile(DatPath(raw), "old raw");
    WriteFile(raw, "new raw"); // the image file is missing: its rename fails
    FingerFilesCommit commit(raw, image);
    // The raw rename cannot go through without the image, so the whole commit gives -1 and both
    // raw files stay as they were.
    EXPECT_EQ(commit.Commit(), -1);
    EXPECT_EQ(ReadFile(DatPath(raw)), "old raw");
    EXPECT_EQ(ReadFile(raw), "new raw");
    EXPECT_EQ(names(), (QStringList{u("110(右手拇指)Raw.dat"), u("110(右手拇指)Raw.tmp")}));

    QFile::remove(DatPath(raw));
    {
        FingerFilesCommit none(raw, image);
        EXPECT_EQ(none.Commit(), -1);
    }
    // With no old .dat and no image, a failed commit must not leave a raw .dat behind.
    EXPECT_EQ(names(), (QStringList{u("110(右手拇指)Raw.tmp")})) << "no .dat without a whole pair";
}

TEST(EnrolmentStorePath, AnUpdateThatMatchesNoHolderRowIsAFailure) {
    TempProgramFolder folder;
    ScriptedPrompts prompts;
    SetReader(true, 1001);
    CreateDatabase();
    CCardUse service;
    ASSERT_TRUE(service.Connected);
    CardFields c;
    PlaceCard(WriteCard(folder.path(), QStringLiteral("card.ini"), c));
    ASSERT_EQ(service.ReadCard(), 0);
    ASSERT_EQ(service.SaveRead(), 0);
    const QString path = FingerDir + c.idNumber + u("(右手拇指)Raw.dat");
    // Slot 1 writes the path into the finger1 column of the holder's row.
    EXPECT_EQ(service.SaveFingerPath(c.idNumber, 1, path), 0);
    EXPECT_EQ(Rows(QStringLiteral("select finger1 from idcardinfo"))[0][0].toString(), path);

    Exec(QStringLiteral("delete from idcardinfo"));
    // With the holder's row deleted, the update matches no row and must throw CardUseError with
    // this message. A return without a throw is reported as a failure.
    try {
        service.SaveFingerPath(c.idNumber, 2, path);
        ADD_FAILURE() << "an update of no row was taken as stored";
    } catch (const CardUseError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), u("库内没有身份证号为") + c.idNumber + u("的人员信息，指纹数据未保存"));
    }
}

} // namespace
