/*
 * Unit tests for the helpers in U_Global.h: card-date formatting, message boxes checked against a
 * scripted prompt double, file times counted in 100-nanosecond ticks since 1601, version strings
 * with a table override, the mapping of fixed drive-letter paths into a per-user private folder,
 * the choice of data folder, and fixed-width GBK byte fields. Tests that touch the disk build
 * their expected paths from a TempProgramFolder. The data-folder test saves the two environment
 * variables it changes and puts them back at its end.
 */
#include "TestSupport.h"
#include "U_Global.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace testsupport;

namespace {

// FormatCardDate cuts the text after four and after six characters and joins the pieces with
// dashes. Short input leaves empty pieces ("201305" gives "2013-05-"), text past eight characters
// is dropped, and non-digits pass through unchecked.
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
    // The expected prompts are queued in the same order as the calls below, each with its icon,
    // title and text.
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
    // Entry 3 is the first ConfirmBox, which carries the same title as InfoBox.
    EXPECT_EQ(prompts.shown()[3].title, QString::fromUtf8("提示"));
}

TEST(FileTimes, ConvertFromHundredNanosecondsSince1601) {
    // 2013-05-07 12:34:56.789 UTC
    const QDateTime utc(QDate(2013, 5, 7), QTime(12, 34, 56, 789), Qt::UTC);
    // 116444736000000000 is the tick count from 1601-01-01 to 1970-01-01 (11,644,473,600 s ×
    // 10^7). Milliseconds times 10,000 turns the Unix time into the same 100-ns units.
    const std::int64_t ft = 116444736000000000LL + utc.toMSecsSinceEpoch() * 10000LL;
    const QDateTime local = FileTimeToLocalDateTime(ft);
    EXPECT_EQ(local.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(local.toUTC(), utc);
    // 789 ms is 7,890,000 ticks, so the millisecond part must survive the division back.
    EXPECT_EQ(local.time().msec(), 789);
}

TEST(FileTimes, ReadTheLastWriteTimeAndFailOnMissingFiles) {
    TempProgramFolder dir;
    const QString path = dir.file(QStringLiteral("a.txt"));
    ASSERT_TRUE(WriteFile(path, "x"));
    // utimbuf holds the access time first and the modification time second, so the two values can
    // be told apart below.
    struct utimbuf t {
        1368000000, 1367929296 // 2013-05-07 12:21:36 UTC
    };
    ASSERT_EQ(utime(QFile::encodeName(path).constData(), &t), 0);
    std::int64_t c = 0, w = 0, a = 0;
    // Going by the checks below, `w` receives the modification time and `a` the access time.
    ASSERT_TRUE(GetFileTimes(path, c, w, a));
    EXPECT_EQ(FileTimeToLocalDateTime(w).toUTC(), QDateTime(QDate(2013, 5, 7), QTime(12, 21, 36), Qt::UTC));
    EXPECT_EQ(FileTimeToLocalDateTime(a).toUTC(), QDateTime::fromSecsSinceEpoch(1368000000, Qt::UTC));
    // A path that does not exist makes GetFileTimes return false.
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
    // An empty override table makes every key missing and HasVersionInfo false. Passing nullopt
    // afterwards restores the compiled-in table, so later tests see it again.
    SetVersionTableOverride(QMap<QString, QString>{});
    EXPECT_TRUE(GetVersionString(QStringLiteral("FileVersion")).isEmpty());
    EXPECT_FALSE(HasVersionInfo());
    SetVersionTableOverride(std::nullopt);
    EXPECT_TRUE(IsExcel2007Installed());
}

TEST(FixedPaths, LandInAPrivateFolderOfTheUser) {
    TempProgramFolder dir;
    // The private folder sits in the temp folder and is named after the effective user id.
    const QString own = dir.tmp() + QStringLiteral("/tessaro-%1").arg(geteuid());
    EXPECT_EQ(MapFixedPath(QStringLiteral("c:\\tmp.jpg")), own + QStringLiteral("/tmp.jpg"));
    EXPECT_EQ(MapFixedPath(QStringLiteral("c:\\tmp_FP.wlt")), own + QStringLiteral("/tmp_FP.wlt"));
    EXPECT_EQ(MapFixedPath(QStringLiteral("c:\\testPage.bmp")), own + QStringLiteral("/testPage.bmp"));
    struct stat st {};
    ASSERT_EQ(lstat(QFile::encodeName(own).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Only the owner may read, write or enter it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(AppDir(), dir.path() + QLatin1Char('/'));
}

TEST(FixedPaths, APlantedLinkOrAForeignFolderChangesNothing) {
    const struct {
        const char* what;
        std::function<void(const QByteArray& name, const QByteArray& elsewhere)> plant;
    } cases[] = {
        {"a link to another folder",
         [](const QByteArray& name, const QByteArray& elsewhere) { ASSERT_EQ(symlink(elsewhere, name), 0); }},
        {"a folder of another user",
         [](const QByteArray& name, const QByteArray&) {
             ASSERT_EQ(mkdir(name, 0700), 0);
             // Under root the folder is handed to uid 65534. Otherwise chown to oneself changes
             // nothing, so the folder is made open to all instead.
             ASSERT_EQ(chown(name, geteuid() == 0 ? 65534 : geteuid(), getegid()), 0);
             if (geteuid() != 0) ASSERT_EQ(chmod(name, 0777), 0); // without root: open to all instead
         }},
        {"a folder open to others",
         [](const QByteArray& name, const QByteArray&) {
             ASSERT_EQ(mkdir(name, 0700), 0);
             ASSERT_EQ(chmod(name, 0777), 0);
         }},
        {"a file",
         [](const QByteArray& name, const QByteArray&) { ASSERT_TRUE(WriteFile(QFile::decodeName(name), "x")); }},
    };
    for (const auto& c : cases) {
        // Each case uses a fresh TempProgramFolder, so nothing planted by an earlier case is left
        // behind.
        TempProgramFolder dir;
        const QString elsewhere = dir.file(QStringLiteral("elsewhere"));
        QDir().mkpath(elsewhere);
        const QString planted = dir.tmp() + QStringLiteral("/tessaro-%1").arg(geteuid());
        c.plant(QFile::encodeName(planted), QFile::encodeName(elsewhere));
        const QString tmp = MapFixedPath(QStringLiteral("c:\\tmp.jpg"));
        ASSERT_FALSE(tmp.isEmpty()) << c.what;
        EXPECT_FALSE(tmp.startsWith(planted + QLatin1Char('/'))) << c.what;
        EXPECT_TRUE(tmp.startsWith(planted + QLatin1Char('-'))) << c.what << ": a fresh folder beside it";
        // section(..., 0, -2) drops the file name and leaves its folder.
        EXPECT_EQ(MapFixedPath(QStringLiteral("c:\\tmp_FP.wlt")).section(QLatin1Char('/'), 0, -2),
                  tmp.section(QLatin1Char('/'), 0, -2))
            << c.what << ": the same folder for every name";
        ASSERT_TRUE(WriteFile(tmp, "photo"));
        // If the symlink had been followed, the photo would have landed in `elsewhere`.
        EXPECT_TRUE(QDir(elsewhere).isEmpty()) << c.what;
    }
}

TEST(DataFolder, IsTheProgramFolderUnlessThePackageInstalledIt) {
    TempProgramFolder dir;
    // An empty saved value is later restored as unset.
    const QByteArray oldData = qgetenv("TESSARO_DATA_DIR"), oldXdg = qgetenv("XDG_DATA_HOME");
    // The space and non-ASCII name check that the path survives encoding.
    const QString program = dir.file(QStringLiteral("程序 目录"));
    const QString xdg = dir.file(QStringLiteral("xdg"));
    const QString chosen = dir.file(QStringLiteral("chosen"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(xdg));
    const struct {
        const char* what;
        bool installed, database, envSet;
        QString expected;
    } cases[] = {
        {"a development build", false, false, false, program + QLatin1Char('/')},
        {"a development build with its database", false, true, false, program + QLatin1Char('/')},
        {"the installed program", true, false, false, xdg + QStringLiteral("/tessaro/")},
        {"an installed folder that holds a database", true, true, false, program + QLatin1Char('/')},
        {"TESSARO_DATA_DIR", true, true, true, chosen + QLatin1Char('/')},
        {"TESSARO_DATA_DIR, development build", false, false, true, chosen + QLatin1Char('/')},
    };
    // The cases show the rule. TESSARO_DATA_DIR wins when set. Otherwise an `installed` marker
    // without a `database` folder sends the data to XDG_DATA_HOME/tessaro/. Any other combination
    // keeps it in the program folder. Every result ends in '/'.
    for (const auto& c : cases) {
        // The folder is rebuilt each round so that the marker and database of the previous case do
        // not carry over.
        QDir(program).removeRecursively();
        QDir().mkpath(program);
        if (c.installed) ASSERT_TRUE(WriteFile(program + QStringLiteral("/installed"), "x"));
        if (c.database) QDir(program).mkpath(QStringLiteral("database"));
        if (c.envSet)
            qputenv("TESSARO_DATA_DIR", QFile::encodeName(chosen));
        else
            qunsetenv("TESSARO_DATA_DIR");
        EXPECT_EQ(DataFolderFor(program), c.expected) << c.what;
        // A trailing separator in the argument must not double the slash in the result.
        EXPECT_EQ(DataFolderFor(program + QLatin1Char('/')), c.expected) << c.what << ", with a separator";
    }
    // A data folder made for the program is its owner's alone; one that exists is left as it is.
    ASSERT_TRUE(MakeDataFolder(xdg + QStringLiteral("/tessaro")));
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(xdg + QStringLiteral("/tessaro")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The existing folder is set to 0755 to show that MakeDataFolder does not tighten it to 0700.
    ASSERT_EQ(chmod(QFile::encodeName(xdg).constData(), 0755), 0);
    ASSERT_TRUE(MakeDataFolder(xdg));
    ASSERT_EQ(stat(QFile::encodeName(xdg).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_TRUE(WriteFile(dir.file(QStringLiteral("a file")), "x"));
    // A path that names a file is refused rather than replaced.
    EXPECT_FALSE(MakeDataFolder(dir.file(QStringLiteral("a file"))));
    // Under a test's program folder the data is there too.
    EXPECT_EQ(DataDir(), AppDir());
    oldData.isEmpty() ? qunsetenv("TESSARO_DATA_DIR") : qputenv("TESSARO_DATA_DIR", oldData);
    oldXdg.isEmpty() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", oldXdg);
}

TEST(TextFormats, FollowTheProcessWideFormats) {
    // The process-wide formats must be set before the formatters below give these fixed layouts.
    SetProcessTextFormats();
    EXPECT_EQ(DateToStr(QDate(2013, 5, 7)), QStringLiteral("2013-05-07"));
    EXPECT_EQ(TimeToStr(QTime(8, 5, 9)), QStringLiteral("08:05:09"));
    EXPECT_EQ(DateTimeToStr(QDateTime(QDate(2013, 5, 7), QTime(8, 5, 9))), QStringLiteral("2013-05-07 08:05:09"));
}

TEST(FixedWidthFields, StopAtTheFirstNulOrTheFieldEnd) {
    // The bytes after the NUL are ignored. `full` has no NUL, so all four bytes count and nothing
    // past the length is read.
    const char withNul[6] = {'a', 'b', '\0', 'c', 'd', 'e'};
    const char full[4] = {'w', 'x', 'y', 'z'};
    EXPECT_EQ(FieldBytes(withNul, 6), QByteArray("ab"));
    EXPECT_EQ(FieldBytes(full, 4), QByteArray("wxyz"));
    // Control bytes and spaces at both ends (\x01, tab, \x1f, NUL) are trimmed, but the inner
    // space stays.
    EXPECT_EQ(TrimBytes(QByteArray("\x01 \tab c\x1f ", 9)), QByteArray("ab c"));
    EXPECT_EQ(TrimBytes(QByteArray(" \x00 ", 3)), QByteArray());
    const QByteArray gbk = ToGbk(QString::fromUtf8("左手食指"));
    // Each of the four characters takes two bytes in GBK.
    EXPECT_EQ(gbk.size(), 8);
    EXPECT_EQ(FromGbk(gbk), QString::fromUtf8("左手食指"));
    // Half a character at the end of a field decodes without reading past it.
    EXPECT_FALSE(FieldText(gbk.constData(), 7).isEmpty());
}

} // namespace
