#include "TestSupport.h"
#include "U_Global.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <utime.h>

using namespace testsupport;

namespace {

TEST(FormatCardDate, CutsAtFixedPositions) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"20130507", "2013-05-07"}, {"", "--"},         {"201305", "2013-05-"},
                 {"2013", "2013--"},         {"长期", "长期--"}, {"2013050799", "2013-05-07"}};
    for (const auto& c : cases)
        EXPECT_EQ(FormatCardDate(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(MessageBoxes, CarryTheirTitlesAndIcons) {
    ScriptedPrompts prompts;
    prompts.expectMessage(Prompts::Icon::Information, QString::fromUtf8("提示"), QStringLiteral("a"))
        .expectMessage(Prompts::Icon::Warning, QString::fromUtf8("警告信息"), QStringLiteral("b"))
        .expectMessage(Prompts::Icon::Error, QString::fromUtf8("错误信息"), QStringLiteral("c"))
        .expectConfirm(QStringLiteral("d"), true)
        .expectConfirm(QStringLiteral("e"), false);
    InfoBox(QStringLiteral("a"));
    WarningBox(QStringLiteral("b"));
    ErrorBox(QStringLiteral("c"));
    EXPECT_TRUE(ConfirmBox(QStringLiteral("d")));
    EXPECT_FALSE(ConfirmBox(QStringLiteral("e"))); // Cancel or the close button
    ASSERT_EQ(prompts.shown().size(), 5u);
    EXPECT_EQ(prompts.shown()[3].title, QString::fromUtf8("提示"));
}

TEST(FileTimes, ConvertFromHundredNanosecondsSince1601) {
    // 2013-05-07 12:34:56.789 UTC
    const QDateTime utc(QDate(2013, 5, 7), QTime(12, 34, 56, 789), Qt::UTC);
    const std::int64_t ft = 116444736000000000LL + utc.toMSecsSinceEpoch() * 10000LL;
    const QDateTime local = FileTimeToLocalDateTime(ft);
    EXPECT_EQ(local.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(local.toUTC(), utc);
    EXPECT_EQ(local.time().msec(), 789);
}

TEST(FileTimes, ReadTheLastWriteTimeAndFailOnMissingFiles) {
    TempProgramFolder dir;
    const QString path = dir.file(QStringLiteral("a.txt"));
    ASSERT_TRUE(WriteFile(path, "x"));
    struct utimbuf t {
        1368000000, 1367929296 // 2013-05-07 12:21:36 UTC
    };
    ASSERT_EQ(utime(QFile::encodeName(path).constData(), &t), 0);
    std::int64_t c = 0, w = 0, a = 0;
    ASSERT_TRUE(GetFileTimes(path, c, w, a));
    EXPECT_EQ(FileTimeToLocalDateTime(w).toUTC(), QDateTime(QDate(2013, 5, 7), QTime(12, 21, 36), Qt::UTC));
    EXPECT_EQ(FileTimeToLocalDateTime(a).toUTC(), QDateTime::fromSecsSinceEpoch(1368000000, Qt::UTC));
    EXPECT_FALSE(GetFileTimes(dir.file(QStringLiteral("missing")), c, w, a));
}

TEST(FileTimes, ExeFileDateIsTheProgramFilesDate) {
    const QDate expected = QFileInfo(AppFilePath()).lastModified().date();
    EXPECT_EQ(GetExeFileDate(), expected.toString(QStringLiteral("yyyy-MM-dd")));
}

TEST(VersionStrings, AreCompiledInAndMissingKeysAreEmpty) {
    EXPECT_FALSE(GetVersionString(QStringLiteral("FileVersion")).isEmpty());
    EXPECT_FALSE(GetVersionString(QStringLiteral("LegalTradeMarks")).isEmpty());
    EXPECT_TRUE(GetVersionString(QStringLiteral("NoSuchKey")).isEmpty());
    EXPECT_TRUE(HasVersionInfo());
    SetVersionTableOverride(QMap<QString, QString>{});
    EXPECT_TRUE(GetVersionString(QStringLiteral("FileVersion")).isEmpty());
    EXPECT_FALSE(HasVersionInfo());
    SetVersionTableOverride(std::nullopt);
    EXPECT_TRUE(IsExcel2007Installed());
}

TEST(FixedPaths, LandInTheTempDirectory) {
    TempProgramFolder dir;
    EXPECT_EQ(MapFixedPath(QStringLiteral("c:\\tmp.jpg")), dir.tmp() + QStringLiteral("/tmp.jpg"));
    EXPECT_EQ(MapFixedPath(QStringLiteral("c:\\tmp_FP.wlt")), dir.tmp() + QStringLiteral("/tmp_FP.wlt"));
    EXPECT_EQ(MapFixedPath(QStringLiteral("c:\\testPage.bmp")), dir.tmp() + QStringLiteral("/testPage.bmp"));
    EXPECT_EQ(AppDir(), dir.path() + QLatin1Char('/'));
}

TEST(TextFormats, FollowTheProcessWideFormats) {
    SetProcessTextFormats();
    EXPECT_EQ(DateToStr(QDate(2013, 5, 7)), QStringLiteral("2013-05-07"));
    EXPECT_EQ(TimeToStr(QTime(8, 5, 9)), QStringLiteral("08:05:09"));
    EXPECT_EQ(DateTimeToStr(QDateTime(QDate(2013, 5, 7), QTime(8, 5, 9))), QStringLiteral("2013-05-07 08:05:09"));
}

TEST(FixedWidthFields, StopAtTheFirstNulOrTheFieldEnd) {
    const char withNul[6] = {'a', 'b', '\0', 'c', 'd', 'e'};
    const char full[4] = {'w', 'x', 'y', 'z'};
    EXPECT_EQ(FieldBytes(withNul, 6), QByteArray("ab"));
    EXPECT_EQ(FieldBytes(full, 4), QByteArray("wxyz"));
    EXPECT_EQ(TrimBytes(QByteArray("\x01 \tab c\x1f ", 9)), QByteArray("ab c"));
    EXPECT_EQ(TrimBytes(QByteArray(" \x00 ", 3)), QByteArray());
    const QByteArray gbk = ToGbk(QString::fromUtf8("左手食指"));
    EXPECT_EQ(gbk.size(), 8);
    EXPECT_EQ(FromGbk(gbk), QString::fromUtf8("左手食指"));
    // Half a character at the end of a field decodes without reading past it.
    EXPECT_FALSE(FieldText(gbk.constData(), 7).isEmpty());
}

} // namespace
