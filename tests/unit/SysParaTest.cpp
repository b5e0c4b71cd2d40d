/*
 * Checks loading and saving of the syspara settings row through the data module's query. Loading
 * gives defaults on an empty table, reads nulls as zero and cuts integers to their widths and long
 * paths to 255 characters. A missing column is reported as an error, and a save is written to
 * every row without touching other columns. Each test gets a fresh program folder and database
 * from the fixture.
 */
#include "SysParaStore.h"
#include "TestSupport.h"
#include "U_DM.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// SetUp creates the database before the data module connects to it; the ASSERT ends a test whose
// module could not be created and shows the module's error text.
class SysParaRow : public ::testing::Test {
protected:
    TempProgramFolder folder;
    TDM_Main dm;
    void SetUp() override {
        CreateDatabase();
        QString error;
        ASSERT_TRUE(dm.DataModuleCreate(&error)) << error.toStdString();
    }
};

TEST_F(SysParaRow, EmptyTableGivesTheDefaults) {
    Exec(QStringLiteral("delete from syspara"));
    TSysPara p;
    // The preset 7 shows that Empty still writes the defaults, here 1, over the struct's old
    // value.
    p.is_Bmp = 7;
    EXPECT_EQ(LoadSysParaRow(dm.ADOQuery1, p, nullptr), SysParaLoad::Empty);
    EXPECT_EQ((std::vector<int>{p.is_autoInput, p.is_Project, p.is_autoPrint, p.is_PhotoSave, p.is_Bmp, p.is_checkcom,
                                p.is_idandname, p.savedays, p.dateform, p.Longperiod}),
              (std::vector<int>{1, 0, 0, 0, 1, 1, 0, 400, 0, 0}));
    EXPECT_EQ(p.photoSavepath, AppDir() + QStringLiteral("photo"));
    EXPECT_TRUE(AppDir().endsWith(QLatin1Char('/')));
}

TEST_F(SysParaRow, ReadsTheFirstRowWithNullsAsZeroAndWidthsCut) {
    // 257 is 0x101 and 65537 is 0x10001, so keeping only the low byte and the low 16 bits both
    // give 1.
    Exec(QStringLiteral("update syspara set is_autoInput=NULL, is_Bmp=0, is_autoPrint=257, savedays=65537, "
                        "photoSavepath=NULL"));
    Exec(QStringLiteral("insert into syspara(is_Bmp) values(1)"));
    TSysPara p;
    ASSERT_EQ(LoadSysParaRow(dm.ADOQuery1, p, nullptr), SysParaLoad::Loaded);
    EXPECT_EQ(p.is_autoInput, 0);
    EXPECT_EQ(p.is_Bmp, 0) << "further rows are ignored";
    EXPECT_EQ(p.is_autoPrint, 1) << "the low byte";
    EXPECT_EQ(p.savedays, 1) << "the low 16 bits";
    EXPECT_TRUE(p.photoSavepath.isEmpty());
    // A 300-character path is read back with 255 characters.
    Exec(QStringLiteral("update syspara set photoSavepath=:p1"), {QString(300, QLatin1Char('a'))});
    ASSERT_EQ(LoadSysParaRow(dm.ADOQuery1, p, nullptr), SysParaLoad::Loaded);
    EXPECT_EQ(p.photoSavepath.size(), 255);
}

TEST_F(SysParaRow, MissingColumnIsAnError) {
    Exec(QStringLiteral("drop table syspara"));
    // The table is rebuilt with every column the loader reads except dateform.
    Exec(QStringLiteral("create table syspara(is_autoInput,is_Project,is_autoPrint,is_PhotoSave,is_Bmp,is_checkcom,"
                        "is_idandname,photoSavepath,savedays,Longperiod)"));
    Exec(QStringLiteral("insert into syspara values(1,0,0,0,1,1,0,'/p',400,0)"));
    TSysPara p;
    p.is_Bmp = 9;
    QString error;
    EXPECT_EQ(LoadSysParaRow(dm.ADOQuery1, p, &error), SysParaLoad::Failed);
    EXPECT_EQ(error, QStringLiteral("Field 'dateform' not found"));
    EXPECT_EQ(p.is_Bmp, 9) << "nothing is taken from a failed read";
}

TEST_F(SysParaRow, SaveUpdatesEveryRowAndLeavesTheOtherColumns) {
    // The second row starts with is_checkcom 0 and savedays 9. After the save, both rows carry the
    // saved flags and path. is_checkcom keeps 1 and 0 rather than the 5 set below, and savedays
    // keeps 400 and 9.
    Exec(QStringLiteral("insert into syspara(is_checkcom, savedays) values(0, 9)"));
    TSysPara p;
    p.is_autoInput = 0;
    p.is_Project = 1;
    p.is_autoPrint = 1;
    p.is_PhotoSave = 1;
    p.is_Bmp = 0;
    p.is_idandname = 1;
    p.photoSavepath = QString::fromUtf8("/照片 目录");
    p.is_checkcom = 5;
    ASSERT_TRUE(SaveSysParaRow(dm.ADOQuery1, p, nullptr));
    EXPECT_EQ(
        Rows(QStringLiteral("select is_autoInput,is_Project,is_autoPrint,is_PhotoSave,is_Bmp,is_idandname,"
                            "photoSavepath,is_checkcom,savedays from syspara")),
        (QList<QVariantList>{{0, 1, 1, 1, 0, 1, p.photoSavepath, 1, 400}, {0, 1, 1, 1, 0, 1, p.photoSavepath, 0, 9}}));
}

} // namespace
