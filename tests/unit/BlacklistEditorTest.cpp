/*
 * Tests the blacklist editor against a real database file opened on the fixture's own connection.
 * Each test starts with two unlisted holders (flag 否) in idcardinfo. After every change it checks
 * three things together: the rows of blackIdcardInfo, the holder's blackflag and the lines added
 * to auditlog. A table of cases covers add, renew, edit and remove, and the tables are reset
 * before each case. Other tests cover the lookup across the 15- and 18-character forms, listing
 * holders from a read log, importing a GBK text file, and a failed audit insert or central send
 * leaving everything as it was.
 */
#include "BlacklistEditor.h"
#include "CentralDesk.h"
#include "Db.h"
#include "GbkText.h"
#include "IdNumber.h"
#include "Schema.h"
#include "TestSupport.h"
#include "U_Global.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Turns the UTF-8 literals, which carry the Chinese names, flag values and audit actions, into
// QString.
QString u(const char* s) {
    return QString::fromUtf8(s);
}

// One person's number in both forms, and a second person.
const char* const kNew = "110101198503120017"; // the 18-character form
// kOld is kNew without the 19 that follows the first six characters and without the final
// character.
const char* const kOld = "110101850312001";    // the same person's 15 digits
const char* const kOther = "320101198001020031";

// IdNumberOtherForm maps each form to the other. It gives an empty QString when there is no other
// form: for a bad last character, for someone born after the 15-digit era, for a wrong length, or
// for a non-digit in 15 characters.
TEST(IdNumberForms, FifteenAndEighteenTurnIntoEachOther) {
    EXPECT_EQ(IdNumberOtherForm(u(kOld)), u(kNew));
    EXPECT_EQ(IdNumberOtherForm(u(kNew)), u(kOld));
    // This is kNew with its last character changed to x.
    EXPECT_EQ(IdNumberOtherForm(u("11010119850312001x")), QString()) << "a wrong check character has no old form";
    EXPECT_EQ(IdNumberOtherForm(u("110101200503120011")), QString()) << "born in 2005: never had 15 digits";
    EXPECT_EQ(IdNumberOtherForm(u("12345678")), QString());
    EXPECT_EQ(IdNumberOtherForm(u("11010185031200A")), QString());
}

// SetUp inserts holders for kNew and kOther only, so flag() can be asked for those two numbers but
// not for kOld.
class Editor : public ::testing::Test {
public:
    TempProgramFolder folder;
    DbConnection db;
    void SetUp() override {
        CreateDatabase();
        // A fatal failure here stops the test body, so no case runs on a database that did not
        // open.
        ASSERT_TRUE(db.open(DatabasePath(AppDir())));
        // The central server is set to an empty value at setup and again at teardown, so a server
        // set by one test does not reach the next.
        SetCentralServer({});
        for (const char* id : {kNew, kOther})
            exec(QStringLiteral("insert into idcardinfo(idcardno,name,blackflag) values(:p1,'持证人',:p2)"),
                 {u(id), u("否")});
    }
    void TearDown() override { SetCentralServer({}); }
    // On the fixture's own connection: the test support's opens one per statement.
    QList<QVariantList> rows(const QString& sql, const QVariantList& params = {}) {
        DbQuery q(db);
        q.setSql(sql);
        q.setParams(params);
        QList<QVariantList> out;
        // A failed query records a test failure with the database error and returns whatever rows
        // were collected, possibly none.
        EXPECT_TRUE(q.forEachRow([&](const DbQuery& r) {
            QVariantList row;
            for (int c = 0; c < r.columnCount(); ++c)
                row << r.current(c);
            out << row;
        })) << q.lastError().toStdString();
        return out;
    }
    void exec(const QString& sql, const QVariantList& params = {}) {
        DbQuery q(db);
        q.setSql(sql);
        q.setParams(params);
        EXPECT_TRUE(q.exec()) << q.lastError().toStdString();
    }
    // Adds an entry with a fixed old name and reason. Without endDate the column is NULL, which
    // the cases treat as a current entry.
    void list(const char* id, const char* endDate = nullptr) {
        exec(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name,reason,endDate) values(:p1,'旧名','旧因',:p2)"),
             {u(id), endDate ? QVariant(u(endDate)) : QVariant()});
    }
    // Each entry appears as number|endDate, sorted by number, with NULL shown as empty. For
    // example, list(kNew) gives 110101198503120017|.
    QStringList entries() {
        QStringList out;
        for (const QVariantList& r : rows(QStringLiteral("select IdCardNo,coalesce(endDate,'') from blackIdcardInfo "
                                                         "order by IdCardNo")))
            out << r[0].toString() + QLatin1Char('|') + r[1].toString();
        return out;
    }
    QString flag(const char* id) {
        return rows(QStringLiteral("select blackflag from idcardinfo where idcardno=:p1"), {u(id)})[0][0].toString();
    }
    // Every audit row as action|rows|ids in insertion order. Several numbers share one ids field,
    // separated by commas.
    QStringList audit() {
        QStringList out;
        for (const QVariantList& r : rows(QStringLiteral("select action,rows,ids from auditlog order by id")))
            out << r[0].toString() + QLatin1Char('|') + r[1].toString() + QLatin1Char('|') + r[2].toString();
        return out;
    }
    BlacklistListing lookup(const char* id) {
        QString error;
        // The error text is dropped, so a failed lookup shows only through the returned listing.
        return BlacklistLookup(db).Find(u(id), QDate::currentDate(), &error).listing;
    }
};

// Each change of the table: what the list, the holder's flag and the audit trail hold after it.
TEST_F(Editor, EachChangeWritesEntryFlagAndAuditLineTogether) {
    // Both dates are relative to today, so yesterday's end date is always expired and one 30 days
    // ahead is always current.
    const QString past = QDate::currentDate().addDays(-1).toString(Qt::ISODate);
    const QString future = QDate::currentDate().addDays(30).toString(Qt::ISODate);
    // Each case holds an optional setup, the change made through the editor, and the expected
    // kind, entries, kNew's flag, and the audit lines that change alone added.
    const struct {
        const char* what;
        std::function<void(Editor&)> before;
        std::function<BlacklistOutcome(BlacklistEditor&)> change;
        BlacklistOutcome::Kind kind;
        QStringList entries;
        const char* flag; // kNew's holder
        QStringList audit;
    } cases[] = {
        {"add a new number",
         {},
         [](BlacklistEditor& e) {
             // The last field becomes the entry's end date, as the renew and edit cases show. Here
             // it is empty, so the entry has none.
             return e.Add({u(kNew), u("张三"), {}, {}, u("在逃"), {}});
         },
         BlacklistOutcome::Done,
         {u(kNew) + u("|")},
         "是",
         {u("黑名单增加|1|") + u(kNew)}},
        {"add a number listed and current",
         [](Editor& t) { t.list(kNew); },
         [](BlacklistEditor& e) {
             return e.Add({u(kNew), u("张三"), {}, {}, {}, {}});
         },
         BlacklistOutcome::AlreadyListed,
         {u(kNew) + u("|")},
         "是",
         {}},
        {"add the 18-character form of a listed 15-digit number",
         [](Editor& t) { t.list(kOld); },
         [](BlacklistEditor& e) {
             // The 15-digit entry counts as a listing of the 18-character number. Nothing is added
             // and the row stays under kOld.
             return e.Add({u(kNew), u("张三"), {}, {}, {}, {}});
         },
         BlacklistOutcome::AlreadyListed,
         {u(kOld) + u("|")},
         "是",
         {}},
        {"add a number whose entry has expired",
         [&](Editor& t) { t.list(kNew, past.toUtf8().constData()); },
         [](BlacklistEditor& e) {
             // Add does not renew an expired entry: the outcome is Expired, the end date stays in
             // the past and no audit line is written.
             return e.Add({u(kNew), u("张三"), {}, {}, {}, {}});
         },
         BlacklistOutcome::Expired,
         {u(kNew) + u("|") + past},
         "是",
         {}},
        {"renew an expired entry",
         [&](Editor& t) { t.list(kNew, past.toUtf8().constData()); },
         [&](BlacklistEditor& e) {
             return e.Renew({u(kNew), u("张三"), {}, {}, u("再犯"), future});
         },
         BlacklistOutcome::Done,
         {u(kNew) + u("|") + future},
         "是",
         {u("黑名单续期|1|") + u(kNew)}},
        {"renew the expired 15-digit entry of an 18-character number",
         [&](Editor& t) { t.list(kOld, past.toUtf8().constData()); },
         [](BlacklistEditor& e) {
             // No end date is given, so the renewed kOld entry ends up with none. The audit line
             // carries the number passed in, kNew, not the stored kOld.
             return e.Renew({u(kNew), u("张三"), {}, {}, {}, {}});
         },
         BlacklistOutcome::Done,
         {u(kOld) + u("|")},
         "是",
         {u("黑名单续期|1|") + u(kNew)}},
        {"edit",
         [](Editor& t) { t.list(kNew); },
         [&](BlacklistEditor& e) {
             return e.Edit({u(kNew), u("张三"), {}, u("备注"), u("改因"), future});
         },
         BlacklistOutcome::Done,
         {u(kNew) + u("|") + future},
         "是",
         {u("黑名单修改|1|") + u(kNew)}},
        {"remove",
         [](Editor& t) {
             // kOther stays listed, which shows that Remove deletes only the given number. kNew's
             // holder flag drops to 否.
             t.list(kNew);
             t.list(kOther);
         },
         [](BlacklistEditor& e) { return e.Remove({u(kNew)}); },
         BlacklistOutcome::Done,
         {u(kOther) + u("|")},
         "否",
         {u("黑名单删除|1|") + u(kNew)}},
        {"remove one form while the other stays listed",
         [](Editor& t) {
             // Both forms are listed, so removing kOld leaves kNew listed and its holder flag
             // stays 是.
             t.list(kNew);
             t.list(kOld);
         },
         [](BlacklistEditor& e) { return e.Remove({u(kOld)}); },
         BlacklistOutcome::Done,
         {u(kNew) + u("|")},
         "是",
         {u("黑名单删除|1|") + u(kOld)}},
        {"remove all",
         [](Editor& t) {
             t.list(kNew);
             t.list(kOther);
         },
         [](BlacklistEditor& e) { return e.RemoveAll(2); },
         BlacklistOutcome::Done,
         {},
         "否",
         {u("黑名单全部删除|2|110101198503120017,320101198001020031")}},
    };
    // Every case starts from an empty list with all flags 否. The audit table is never cleared, so
    // only lines past auditBefore are compared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        exec(QStringLiteral("delete from blackIdcardInfo"));
        exec(QStringLiteral("update idcardinfo set blackflag=:p1"), {u("否")});
        const int auditBefore = int(audit().size());
        // The setup runs before the flag update below, so that update sees the entries it made.
        // kNew's holder is also marked when only kOld is listed.
        if (c.before) c.before(*this);
        // The holders' flags as the list has them before the change.
        exec(QStringLiteral("update idcardinfo set blackflag=case when exists(select 1 from blackIdcardInfo b where "
                            "b.IdCardNo=idcardinfo.idcardno or (idcardinfo.idcardno=:p1 and b.IdCardNo=:p2)) "
                            "then :p3 else :p4 end"),
             {u(kNew), u(kOld), u("是"), u("否")});
        BlacklistEditor editor(db);
        const BlacklistOutcome out = c.change(editor);
        // The outcome's error text is printed only when the kind differs from the expected one.
        EXPECT_EQ(out.kind, c.kind) << out.error.toStdString();
        EXPECT_EQ(entries(), c.entries);
        EXPECT_EQ(flag(kNew), u(c.flag));
        EXPECT_EQ(audit().mid(auditBefore), c.audit);
    }
}

TEST_F(Editor, TheLookupMeetsEitherFormAndIgnoresExpiredEntries) {
    // The listing is found through either form, in both directions.
    list(kOld);
    EXPECT_EQ(lookup(kNew), BlacklistListing::Current) << "the 18-character card meets its 15-digit entry";
    exec(QStringLiteral("delete from blackIdcardInfo"));
    list(kNew);
    EXPECT_EQ(lookup(kOld), BlacklistListing::Current) << "and the other way round";
    // Once every end date is in the past, the lookup reports Expired rather than None.
    exec(QStringLiteral("update blackIdcardInfo set endDate='2020-01-01'"));
    EXPECT_EQ(lookup(kNew), BlacklistListing::Expired);
    // The expired kNew entry stays, and a current kOld entry is added beside it.
    list(kOld);
    EXPECT_EQ(lookup(kNew), BlacklistListing::Current) << "a current entry of the other form wins";
    // kOther has no entry at this point, since the earlier delete removed all rows.
    EXPECT_EQ(lookup(kOther), BlacklistListing::None);
}

// The fault this editor was made for: blacklisting an expired entry again from the read log
// changed nothing and reported success.
TEST_F(Editor, BlacklistingFromTheReadLogRenewsExpiredEntriesAndTellsListedOnes) {
    // kNew's entry expired on 2020-01-01 and kOther's is current. The holder list names kNew
    // twice, yet ExpiredAmong counts it once.
    list(kNew, "2020-01-01");
    list(kOther);
    BlacklistEditor editor(db);
    const QList<BlacklistEditor::Holder> holders = {{u(kNew), u("甲")}, {u(kOther), u("乙")}, {u(kNew), u("甲")}};
    QString error;
    EXPECT_EQ(editor.ExpiredAmong(holders, &error), 1);

    // Without the operator's consent, ListHolders neither renews nor adds. It only counts the one
    // current entry as already listed.
    BlacklistOutcome out = editor.ListHolders(holders, false);
    ASSERT_TRUE(out.ok()) << out.error.toStdString();
    EXPECT_EQ(out.changed, 0);
    EXPECT_EQ(out.alreadyListed, 1);
    EXPECT_EQ(lookup(kNew), BlacklistListing::Expired) << "not renewed without the operator's yes";
    EXPECT_TRUE(audit().isEmpty()) << "nothing changed, nothing audited";

    // With consent, the expired entry is renewed once even though kNew appears twice, and exactly
    // one renewal line is audited.
    out = editor.ListHolders(holders, true);
    ASSERT_TRUE(out.ok()) << out.error.toStdString();
    EXPECT_EQ(out.renewed, 1);
    EXPECT_EQ(out.alreadyListed, 1);
    EXPECT_EQ(lookup(kNew), BlacklistListing::Current) << "the next read of the card alarms";
    EXPECT_EQ(flag(kNew), u("是"));
    // kOther's flag was still 否 from SetUp even though it was listed.
    EXPECT_EQ(flag(kOther), u("是")) << "a flag that had drifted follows the list";
    EXPECT_EQ(audit(), QStringList{u("黑名单续期|1|") + u(kNew)});

    exec(QStringLiteral("delete from blackIdcardInfo"));
    // With the list empty, kOther is added as a new entry with no end date and is counted in
    // changed.
    out = editor.ListHolders({{u(kOther), u("乙")}}, false);
    EXPECT_EQ(out.changed, 1);
    EXPECT_EQ(entries(), QStringList{u(kOther) + u("|")});
}

// The file has a header and five lines. kNew meets the listed kOld and is not added. kOther
// appears twice, and 320101800102003 is kOther's 15-digit form. So only kOther and the last number
// are imported: total 5, imported 2, and the duplicates are not counted as skipped.
TEST_F(Editor, ImportSkipsDuplicatesInEitherForm) {
    list(kOld);
    const QString path = folder.file(QStringLiteral("in.txt"));
    WriteFile(path, ToGbk(u("身份证号,姓名\r\n") + u(kNew) + u(",同一人\r\n") + u(kOther) + u(",乙\r\n") + u(kOther) +
                          u(",重复\r\n") + u("320101800102003,乙旧号\r\n") + u("110101198001020011,丙\r\n")));
    const ImportCount c = BlacklistEditor(db).Import(path, false);
    EXPECT_EQ(c.total, 5);
    EXPECT_EQ(c.imported, 2);
    EXPECT_EQ(c.skipped, 0);
    EXPECT_EQ(entries(), (QStringList{u("110101198001020011|"), u(kOld) + u("|"), u(kOther) + u("|")}));
    EXPECT_EQ(flag(kOther), u("是"));
    // The imported numbers are audited in the order of the file.
    EXPECT_EQ(audit(), QStringList{u("黑名单导入|2|") + u(kOther) + u(",110101198001020011")});
}

// A change whose audit line or central send fails is not kept in part: the list, the flags and
// the trail stay as they were.
TEST_F(Editor, AFailedAuditLineOrCentralSendChangesNothing) {
    // kOther is listed and kNew is not. Each of the six changes below must fail twice: once under
    // an audit failure and once under a central send failure.
    list(kOther);
    const QString path = folder.file(QStringLiteral("in.txt"));
    WriteFile(path, ToGbk(u("身份证号,姓名\r\n") + u(kNew) + u(",甲\r\n")));
    const std::function<BlacklistOutcome(BlacklistEditor&)> changes[] = {
        [](BlacklistEditor& e) {
            return e.Add({u(kNew), u("甲"), {}, {}, {}, {}});
        },
        [](BlacklistEditor& e) {
            return e.Edit({u(kOther), u("改"), {}, {}, {}, {}});
        },
        [](BlacklistEditor& e) { return e.Remove({u(kOther)}); },
        [](BlacklistEditor& e) { return e.RemoveAll(1); },
        [](BlacklistEditor& e) {
            return e.ListHolders({{u(kNew), u("甲")}}, true);
        },
        [&](BlacklistEditor& e) {
            const ImportCount c = e.Import(path, false);
            // Import reports an ImportCount, which is turned into an outcome here: an empty error
            // means Done, anything else Failed.
            return BlacklistOutcome{c.error.isEmpty() ? BlacklistOutcome::Done : BlacklistOutcome::Failed, c.error, 0,
                                    0, 0};
        },
    };
    // kOther's flag is set to match its entry, so a flag change in either direction would show
    // after a failed change.
    exec(QStringLiteral("update idcardinfo set blackflag=:p1 where idcardno=:p2"), {u("是"), u(kOther)});
    const QStringList before = entries();
    for (int failure = 0; failure < 2; ++failure) {
        if (failure == 0) {
            // In SQLite, raise(abort) in a BEFORE INSERT trigger rejects every audit insert with
            // this message.
            exec(QStringLiteral("create trigger audit_full before insert on auditlog begin "
                                "select raise(abort, 'database or disk is full'); end"));
        } else {
            exec(QStringLiteral("drop trigger audit_full"));
            // A server that cannot be reached: the send fails, the desk keeps its list as it was.
            SetCentralServer("host=/nonexistent port=1 connect_timeout=2");
        }
        for (size_t k = 0; k < std::size(changes); ++k) {
            SCOPED_TRACE(testing::Message() << (failure == 0 ? "audit" : "central") << " failure, change " << k);
            BlacklistEditor editor(db);
            const BlacklistOutcome out = changes[k](editor);
            EXPECT_EQ(out.kind, BlacklistOutcome::Failed);
            EXPECT_FALSE(out.error.isEmpty());
            // Every change fails, so the state from before the loop must still hold after each
            // one. This also keeps one change from leaking into the next.
            EXPECT_EQ(entries(), before);
            EXPECT_EQ(flag(kNew), u("否"));
            EXPECT_EQ(flag(kOther), u("是"));
            EXPECT_TRUE(audit().isEmpty());
        }
    }
}

} // namespace
