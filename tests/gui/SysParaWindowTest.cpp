/*
 * Drives the Tsysparafrm settings window through real widget clicks and checks both what it shows
 * and what it writes back. Each test gets a fresh program folder and database, and SetUp loads its
 * syspara row into the global SysPara before the window opens. Tests change the stored row with
 * Exec and reload, or set SysPara fields directly so that shown and stored values differ. After
 * Button2 or Button3 the test reads the syspara or alert_settings row with Rows and compares it
 * with the globals SysPara and AlertPara.
 */
#include "SysParaStore.h"
#include "TestSupport.h"
#include "U_CardUse.h"
#include "U_DM.h"
#include "u_syspara.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace testsupport;

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

// The column order fixes the indexes the tests use: 0 is_autoInput, 1 is_Project, 2 is_autoPrint,
// 3 is_PhotoSave, 4 is_Bmp, 5 is_idandname, 6 photoSavepath.
const char* const kRow = "select is_autoInput,is_Project,is_autoPrint,is_PhotoSave,is_Bmp,is_idandname,photoSavepath "
                         "from syspara";

class SettingsWindow : public ::testing::Test {
protected:
    TempProgramFolder folder;
    ScriptedPrompts prompts;
    std::unique_ptr<DataModule> dm;
    // A QPointer turns null when the window frees itself after closing, so tests can check that,
    // and TearDown's delete then does nothing.
    QPointer<Tsysparafrm> form;

    // The database is created before the DataModule that queries it, and SysPara is filled from
    // the fresh row so every window starts from stored values.
    void SetUp() override {
        SetReader(true, 1001);
        CreateDatabase();
        dm = std::make_unique<DataModule>();
        ASSERT_EQ(LoadSysParaRow(dm->ADOQuery1, SysPara, nullptr), SysParaLoad::Loaded);
    }
    void TearDown() override {
        delete form;
        // AlertPara is a global that the alert test writes; resetting it keeps those values out of
        // later tests.
        AlertPara = TAlertPara();
    }
    void open() {
        form = new Tsysparafrm;
        form->show();
    }
    // Looks a widget up by object name; a missing one marks the test failed with that name, and
    // the null pointer is still returned to the caller.
    template <typename T> T* child(const char* name) {
        T* w = form->findChild<T*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Clicks through QTest so the button's signals fire as for a user's click, unlike a direct
    // setChecked.
    void click(const char* name) { QTest::mouseClick(child<QAbstractButton>(name), Qt::LeftButton); }
};

TEST_F(SettingsWindow, HasItsControlsAndHiddenGroups) {
    open();
    EXPECT_EQ(form->windowTitle(), u("系统运行参数设置"));
    EXPECT_EQ(form->size(), QSize(508, 418));
    EXPECT_FALSE(child<QGroupBox>("GroupBox1")->isVisible());
    EXPECT_FALSE(child<QGroupBox>("GroupBox2")->isVisible());
    EXPECT_TRUE(child<QGroupBox>("GroupBox3")->isVisible());
    const struct {
        const char* name;
        const char* text;
    } captions[] = {{"RadioButton1", "单套方案信息录入"},
                    {"RadioButton2", "多套方案定制录入"},
                    {"RadioButton3", "自动录入"},
                    {"RadioButton4", "手动录入"},
                    {"RadioButton5", "身份证号命名"},
                    {"RadioButton6", "身份证号与姓名"},
                    {"RadioButton7", "BMP格式"},
                    {"RadioButton8", "JPG格式"},
                    {"CheckBox1", "刷卡时是否外部存储照片"},
                    {"CheckBox2", "刷卡时是否自动打印信息"},
                    {"Button1", "浏览"},
                    {"Button2", "确 定(&O)"},
                    {"Button3", "取 消(&C)"}};
    for (const auto& c : captions)
        EXPECT_EQ(child<QAbstractButton>(c.name)->text(), u(c.text)) << c.name;
    EXPECT_TRUE(child<QLineEdit>("e_samId")->isReadOnly());
}

// With the defaults of an empty table, photo saving is off, so the folder field and Browse stay
// disabled.
TEST_F(SettingsWindow, ShowsTheDefaultsOfAnEmptyTable) {
    SysPara = DefaultSysPara();
    open();
    EXPECT_TRUE(child<QRadioButton>("RadioButton3")->isChecked());
    EXPECT_TRUE(child<QRadioButton>("RadioButton1")->isChecked());
    EXPECT_TRUE(child<QRadioButton>("RadioButton5")->isChecked());
    EXPECT_TRUE(child<QRadioButton>("RadioButton7")->isChecked());
    EXPECT_FALSE(child<QCheckBox>("CheckBox1")->isChecked());
    EXPECT_FALSE(child<QCheckBox>("CheckBox2")->isChecked());
    EXPECT_EQ(child<QLineEdit>("e_filename")->text(), AppDir() + QStringLiteral("photo"));
    EXPECT_FALSE(child<QLineEdit>("e_filename")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("Button1")->isEnabled());
    // Filling the controls on open must not count as a change.
    EXPECT_FALSE(form->paramsChanged);
}

TEST_F(SettingsWindow, NullPathShowsTheProgramFolderPlusPhoto) {
    // A NULL path loads as an empty string, and the window falls back to the program folder plus
    // photo.
    Exec(QStringLiteral("update syspara set photoSavepath=NULL"));
    ASSERT_EQ(LoadSysParaRow(dm->ADOQuery1, SysPara, nullptr), SysParaLoad::Loaded);
    EXPECT_TRUE(SysPara.photoSavepath.isEmpty());
    open();
    EXPECT_EQ(child<QLineEdit>("e_filename")->text(), AppDir() + QStringLiteral("photo"));
}

// is_Project 2 checks RadioButton2 and disables RadioButton3 and GroupBox2, yet saving writes
// is_Project as 1, alongside is_autoPrint 1 from CheckBox2.
TEST_F(SettingsWindow, ProjectTwoShowsSeveralSchemesAndSavesOne) {
    Exec(QStringLiteral("update syspara set is_Project=2"));
    ASSERT_EQ(LoadSysParaRow(dm->ADOQuery1, SysPara, nullptr), SysParaLoad::Loaded);
    open();
    EXPECT_TRUE(child<QRadioButton>("RadioButton2")->isChecked());
    EXPECT_FALSE(child<QRadioButton>("RadioButton3")->isEnabled());
    EXPECT_FALSE(child<QGroupBox>("GroupBox2")->isEnabled());
    click("CheckBox2");
    click("Button2");
    EXPECT_EQ(Rows(QLatin1String(kRow))[0][1].toInt(), 1);
    EXPECT_EQ(Rows(QLatin1String(kRow))[0][2].toInt(), 1);
    EXPECT_EQ(SysPara.is_Project, 1);
    EXPECT_EQ(SysPara.is_autoPrint, 1);
}

TEST_F(SettingsWindow, TickingAndUntickingPhotoSavingWritesTheRow) {
    // Table and SysPara differ here, so the expected row shows that the save writes SysPara's path
    // and naming, not the table's.
    Exec(QStringLiteral("update syspara set photoSavepath='/old', is_idandname=0"));
    SysPara.photoSavepath = QStringLiteral("/shown");
    SysPara.is_idandname = 1;
    open();
    click("CheckBox1");
    EXPECT_TRUE(child<QLineEdit>("e_filename")->isEnabled());
    // Ticking and unticking leaves the box as it began, but paramsChanged stays set, so Button2
    // still writes the whole row.
    click("CheckBox1");
    EXPECT_TRUE(form->paramsChanged);
    click("Button2");
    // The form frees itself through a deferred delete; delivering it lets the QPointer turn null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(form) << "closed and freed";
    // In kRow order: is_PhotoSave ends 0 after the untick, and the path and is_idandname 1 come
    // from SysPara.
    EXPECT_EQ(Rows(QLatin1String(kRow))[0], (QVariantList{1, 0, 0, 0, 1, 1, QStringLiteral("/shown")}));
}

TEST_F(SettingsWindow, UntouchedWindowLeavesTheDatabaseAlone) {
    // With no change Button2 writes nothing, so is_Bmp 0 and /db, set only in the table, survive
    // although SysPara still holds the values loaded in SetUp.
    Exec(QStringLiteral("update syspara set is_Bmp=0, photoSavepath='/db'"));
    open();
    click("Button2");
    EXPECT_EQ(Rows(QLatin1String(kRow))[0][4].toInt(), 0);
    EXPECT_EQ(Rows(QLatin1String(kRow))[0][6].toString(), QStringLiteral("/db"));
}

// Button3 closes without writing: table and SysPara both keep BMP (1) though JPG was chosen.
TEST_F(SettingsWindow, CancelSavesNothing) {
    open();
    click("RadioButton8");
    click("Button3");
    EXPECT_EQ(Rows(QLatin1String(kRow))[0][4].toInt(), 1);
    EXPECT_EQ(SysPara.is_Bmp, 1);
}

TEST_F(SettingsWindow, PhotoSavingWithAnEmptyFolderIsRefused) {
    open();
    click("CheckBox1");
    // Spaces only count as an empty folder: the window shows the scripted message, stays open and
    // saves nothing.
    child<QLineEdit>("e_filename")->setText(QStringLiteral("   "));
    // The expected prompt must be queued before the click that raises it.
    prompts.expectMessage(Prompts::Icon::Information, u("提示"), u("照片外部存储目录不应为空，请选择！"));
    click("Button2");
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(Rows(QLatin1String(kRow))[0][3].toInt(), 0);
    EXPECT_EQ(SysPara.is_PhotoSave, 0);
}

TEST_F(SettingsWindow, BrowseSetsTheFolderAndSavesJpegNaming) {
    open();
    click("CheckBox1");
    // The scripted folder dialog first answers with the temporary folder, then with an empty
    // string, which acts as a cancel.
    prompts.expectDialog(QStringLiteral("folder"), folder.path());
    click("Button1");
    EXPECT_EQ(prompts.shown().back().title, u("选择照片存储路径"));
    EXPECT_EQ(child<QLineEdit>("e_filename")->text(), folder.path());
    prompts.expectDialog(QStringLiteral("folder"), QString()); // cancelled: the text stays
    click("Button1");
    EXPECT_EQ(child<QLineEdit>("e_filename")->text(), folder.path());
    click("RadioButton6");
    click("RadioButton8");
    click("Button2");
    // is_PhotoSave 1 from CheckBox1, is_Bmp 0 from JPG, is_idandname 1 from RadioButton6.
    EXPECT_EQ(Rows(QLatin1String(kRow))[0], (QVariantList{1, 0, 0, 1, 0, 1, folder.path()}));
    EXPECT_EQ(SysPara.photoSavepath, folder.path());
    EXPECT_EQ(SysPara.is_idandname, 1);
}

TEST_F(SettingsWindow, TheAlertGroupIsOffAtFirstAndSavesItsOwnRow) {
    const char* const row = "select check_number,check_validity,check_minor,minor_age,need_ack,sound from alert_settings";
    // A newly created file holds one alert_settings row with every check off, minor age 18 and
    // sound 0.
    EXPECT_EQ(Rows(QLatin1String(row)), (QList<QVariantList>{{0, 0, 0, 18, 0, 0}})) << "a new file: all off";
    ASSERT_TRUE(LoadAlertParaRow(dm->ADOQuery1, AlertPara, nullptr));
    open();
    EXPECT_EQ(child<QGroupBox>("GroupBox5")->title(), u("报警设置"));
    for (const char* name : {"cb_checkNumber", "cb_checkValidity", "cb_checkMinor", "cb_needAck"})
        EXPECT_FALSE(child<QCheckBox>(name)->isChecked()) << name;
    // se_minorAge is enabled only while cb_checkMinor is ticked.
    EXPECT_FALSE(child<QSpinBox>("se_minorAge")->isEnabled()) << "the age follows its box";
    EXPECT_EQ(child<QComboBox>("cmb_sound")->currentText(), u("不播放"));

    click("cb_checkValidity");
    click("cb_checkMinor");
    EXPECT_TRUE(child<QSpinBox>("se_minorAge")->isEnabled());
    child<QSpinBox>("se_minorAge")->setValue(16);
    click("cb_needAck");
    child<QComboBox>("cmb_sound")->setCurrentIndex(2);
    click("Button2");
    // check_number stays 0 because its box was never clicked; combo index 2 is stored as sound 2,
    // which AlertPara holds as TAlertPara::ReaderSound.
    EXPECT_EQ(Rows(QLatin1String(row)), (QList<QVariantList>{{0, 1, 1, 16, 1, 2}}));
    EXPECT_TRUE(AlertPara.checkValidity && AlertPara.checkMinor && AlertPara.needAck);
    EXPECT_EQ(AlertPara.minorAge, 16);
    EXPECT_EQ(AlertPara.sound, TAlertPara::ReaderSound);

    // Read back as the main window reads it at start.
    TAlertPara loaded;
    ASSERT_TRUE(LoadAlertParaRow(dm->ADOQuery1, loaded, nullptr));
    EXPECT_EQ(loaded.minorAge, 16);
    EXPECT_TRUE(loaded.checkValidity);
    EXPECT_FALSE(loaded.checkNumber);
}

TEST_F(SettingsWindow, ShowsTheSamNumber) {
    // The window fills the read-only SAM field from the global CardUse, and this is not a
    // parameter change; CardUse is cleared at the end because service lives on this stack.
    CCardUse service;
    CardUse = &service;
    open();
    EXPECT_EQ(child<QLineEdit>("e_samId")->text(), QStringLiteral("05.01-20240301-0001234567-3456789012"));
    EXPECT_FALSE(form->paramsChanged);
    CardUse = nullptr;
}

} // namespace
