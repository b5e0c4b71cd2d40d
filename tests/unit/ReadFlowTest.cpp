/*
 * Checks how ReadFlow::Decide turns one card read into a ReadOutcome, against a real database
 * built afresh for each case. The alarm must follow the blacklist lookup alone, storing may fail
 * for its own reasons, and a failed lookup is reported instead of being read as "not listed". A
 * second test runs the same flow with no database at all. A third pins the Chinese texts that
 * DbFailureText and FileFailureText give for engine and file errors.
 */
#include "FailureText.h"
#include "ReadFlow.h"
#include "Schema.h"
#include "TestSupport.h"
#include "U_Global.h"

#include <QDir>

#include <gtest/gtest.h>

#include <memory>

using namespace testsupport;

namespace {

// Turns a UTF-8 literal into a QString, so the Chinese texts in the cases compare with what the
// code under test builds.
QString u(const char* s) {
    return QString::fromUtf8(s);
}

// Counts the rows of a table in the test database. The name is pasted into the SQL, so only the
// fixed table names below are passed.
int count(const char* table) {
    return Rows(QStringLiteral("select count(*) from ") + QLatin1String(table))[0][0].toInt();
}

// Whatever else is wrong with a read, the alarm comes from the blacklist lookup alone, and a
// lookup that failed is never taken for "not listed".
TEST(ReadFlow, TheAlarmComesFromTheLookupWhateverElseFails) {
    // Listed puts the card's holder on the blacklist, and LookupBroken renames the blacklist table
    // so that the lookup query fails. KnownHolderLookupBroken first stores one read of the same
    // holder, then breaks the table the same way.
    enum Setup { Nothing, Listed, LookupBroken, KnownHolderLookupBroken };
    const struct {
        const char* what;
        Setup setup;
        QString photo; // a Photo key for the card file, or empty
        QString sex;
        ReadAlarm alarm;
        bool stored;
        const char* storeNotice; // the start of it
        bool photoLoads;
        bool displayError;
    } cases[] = {
        {"listed, ordinary", Listed, {}, QStringLiteral("1"), ReadAlarm::Listed, true, "", true, false},
        {"listed, photo file missing", Listed, QStringLiteral("gone.bmp"), QStringLiteral("1"), ReadAlarm::Listed,
         false, "本次读卡未能存入数据库：卡内信息无法读取", false, false},
        {"listed, photo not a bitmap", Listed, QStringLiteral("card.ini"), QStringLiteral("1"), ReadAlarm::Listed,
         false, "本次读卡未能存入数据库：卡内信息无法读取", false, false},
        {"listed, sex code not a number", Listed, {}, QStringLiteral("X"), ReadAlarm::Listed, true, "", true, true},
        {"not listed", Nothing, {}, QStringLiteral("1"), ReadAlarm::Clear, true, "", true, false},
        {"lookup fails, new holder",
         LookupBroken,
         {},
         QStringLiteral("1"),
         ReadAlarm::CheckFailed,
         false,
         "本次读卡未能存入数据库：黑名单检查失败",
         true,
         false},
        {"lookup fails, known holder",
         KnownHolderLookupBroken,
         {},
         QStringLiteral("1"),
         ReadAlarm::CheckFailed,
         true,
         "",
         true,
         false},
    };
    // Every case starts from a fresh program folder, reader, database and service, so no case sees
    // another's rows.
    for (const auto& c : cases) {
        TempProgramFolder folder;
        ScriptedPrompts prompts;
        SetReader(true, 1001);
        CreateDatabase();
        CardFields fields;
        fields.sex = c.sex;
        if (!c.photo.isEmpty()) fields.extra[QStringLiteral("Photo")] = c.photo;
        CCardUse service;
        ASSERT_TRUE(service.Connected);
        // The first read is stored while the lookup still works, so the holder's row already
        // exists. That is why this case expects the later read to be stored despite the failed
        // lookup, while the new-holder case expects nothing stored.
        if (c.setup == KnownHolderLookupBroken) {
            PlaceCard(WriteCard(folder.path(), QStringLiteral("first.ini"), fields));
            ASSERT_EQ(service.ReadCard(), 0);
            ASSERT_EQ(service.SaveRead(), 0);
        }
        if (c.setup == Listed)
            Exec(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name) values(:p1,:p2)"),
                 {fields.idNumber, fields.name});
        if (c.setup == LookupBroken || c.setup == KnownHolderLookupBroken)
            Exec(QStringLiteral("alter table blackIdcardInfo rename to gone"));
        PlaceCard(WriteCard(folder.path(), QStringLiteral("card.ini"), fields));
        ASSERT_EQ(service.ReadCard(), 0) << c.what;
        // Taken after ReadCard, so the check below counts only what Decide adds: one row when
        // stored, none otherwise.
        const int readsBefore = count("idcardwater");

        const ReadOutcome o = ReadFlow(service).Decide(service.CardData);
        EXPECT_EQ(int(o.alarm), int(c.alarm)) << c.what;
        EXPECT_EQ(o.stored, c.stored) << c.what;
        EXPECT_EQ(count("idcardwater"), readsBefore + (c.stored ? 1 : 0)) << c.what;
        // Only the expected prefix is compared, and an empty prefix matches anything. The next
        // check then demands that the notice is empty exactly when the read was stored.
        EXPECT_EQ(o.storeNotice.left(int(u(c.storeNotice).size())), u(c.storeNotice)) << c.what;
        EXPECT_EQ(o.storeNotice.isEmpty(), c.stored) << c.what;
        EXPECT_EQ(!o.photo.isNull(), c.photoLoads) << c.what;
        EXPECT_EQ(o.photoNotice.isEmpty(), c.photoLoads) << c.what;
        EXPECT_EQ(!o.displayError.isEmpty(), c.displayError) << c.what;
        EXPECT_EQ(o.texts.name, fields.name) << c.what;
        // A sex code that is not a number leaves the shown sex blank and sets displayError. The
        // read is still stored, and the alarm still comes from the lookup.
        EXPECT_EQ(o.texts.sex.isEmpty(), c.displayError) << c.what;
        EXPECT_FALSE(o.notConnected) << c.what;
        // Both failed-lookup cases carry the engine's message in the generic database-error form
        // that the last test shows for an unknown message.
        if (c.alarm == ReadAlarm::CheckFailed) {
            EXPECT_EQ(o.checkNotice, u("黑名单检查失败：数据库错误（no such table: BlackIdCardInfo）")) << c.what;
            // The holder's flag never says "否" on the strength of a failed lookup.
            EXPECT_EQ(count("idcardinfo"), c.stored ? 1 : 0) << c.what;
        } else {
            EXPECT_TRUE(o.checkNotice.isEmpty()) << c.what;
        }
    }
}

// No CreateDatabase here, so the service has nothing to connect to. The connection prompt is
// expected, and Decide reports CheckFailed with notConnected. Both notices carry one reason saying
// how to create the database, and the card is still shown.
TEST(ReadFlow, WithoutADatabaseTheLookupHasFailedAndTheNoticesSayHowToMendIt) {
    TempProgramFolder folder;
    ScriptedPrompts prompts;
    SetReader(true, 1001);
    // Registered before the service is built and the card is read, so the error prompt is matched
    // whenever it appears.
    prompts.expectMessage(Prompts::Icon::Error, u("错误信息"), u("CardUse数据库连接失败"));
    CCardUse service;
    PlaceCard(WriteCard(folder.path(), QStringLiteral("c.ini"), CardFields{}));
    ASSERT_EQ(service.ReadCard(), 0);
    const ReadOutcome o = ReadFlow(service).Decide(service.CardData);
    EXPECT_EQ(int(o.alarm), int(ReadAlarm::CheckFailed));
    EXPECT_TRUE(o.notConnected);
    EXPECT_EQ(o.checkNotice, u("黑名单检查失败：数据库未连接，请运行 tessaro-dbinit 建立数据库后重新启动本程序（not connect）"));
    EXPECT_EQ(o.storeNotice, u("本次读卡未能存入数据库：数据库未连接，请运行 tessaro-dbinit 建立数据库后重新启动本程序（not connect）"));
    EXPECT_FALSE(o.photo.isNull()) << "the card is still shown";
}

// Each known engine message gets its own Chinese text with the original in parentheses. A message
// outside the list falls back to the generic database-error form.
TEST(FailureTexts, SayInChineseWhatWentWrong) {
    const struct {
        QString engine;
        const char* text;
    } db[] = {
        {QStringLiteral("database is locked"), "数据库被锁定（database is locked）"},
        {QStringLiteral("database or disk is full"), "磁盘已满（database or disk is full）"},
        {QStringLiteral("file is not a database"), "数据库文件已损坏（file is not a database）"},
        {QStringLiteral("database disk image is malformed"), "数据库文件已损坏（database disk image is malformed）"},
        {QStringLiteral("disk I/O error"), "磁盘读写错误（disk I/O error）"},
        {QStringLiteral("attempt to write a readonly database"),
         "数据库只读，无法写入（attempt to write a readonly database）"},
        {QStringLiteral("something new"), "数据库错误（something new）"},
    };
    for (const auto& c : db)
        EXPECT_EQ(DbFailureText(c.engine), u(c.text));
    // File errors have their own texts, keyed on the system's error string.
    EXPECT_EQ(FileFailureText(QStringLiteral("No space left on device")), u("磁盘已满（No space left on device）"));
    EXPECT_EQ(FileFailureText(QStringLiteral("Permission denied")), u("没有写入权限（Permission denied）"));
}

} // namespace
