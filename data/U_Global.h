#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>

#include "FixedPaths.h"
#include "GbkText.h"

#include <cstdint>
#include <optional>

// Shared helper routines and program-wide variables.

/// The syspara row in memory; the names are the column names.
struct TSysPara {
    quint8 is_autoInput = 1;
    quint8 is_Project = 0;
    quint8 is_autoPrint = 0;
    quint8 is_PhotoSave = 0;
    quint8 is_Bmp = 1;
    quint8 is_checkcom = 1;
    quint8 is_idandname = 0;
    QString photoSavepath;
    quint16 savedays = 400;
    quint8 dateform = 0;
    quint8 Longperiod = 0;
};

/// The desk-alert options (the alert_settings row): which checks a read goes through besides
/// the blacklist, whether an alert waits for the operator, and how it sounds. All off by default.
struct TAlertPara {
    bool checkNumber = false;   ///< the ID number's check character and birth date
    bool checkValidity = false; ///< the card's validity period
    bool checkMinor = false;    ///< holders younger than minorAge
    int minorAge = 18;
    bool needAck = false; ///< "报警需确认": an alert stays until acknowledged
    /// "查询窗口打开时继续读卡": cards are read while a records window or the About box is open
    bool readOn = false;
    /// "采集时与证内指纹比对": enrolling a finger the card holds compares it with the card's
    /// first and keeps it only when they match
    bool enrolCardCheck = false;
    enum Sound : quint8 { NoSound, ComputerSound, ReaderSound } sound = NoSound;
};

extern QString PhotoDir;  ///< program folder + "Photo/"
extern QString FingerDir; ///< program folder + "finger/"
extern TSysPara SysPara;
extern TAlertPara AlertPara;

// ---- program folder and fixed file names ----

/// Folder of the running program file, ending in a separator.
QString AppDir();
/// Full path of the running program file.
QString AppFilePath();
/// Folder of the program's data (database/, Photo/, finger/, Config.ini, output/), ending in a
/// separator: the program folder in a development build, the user's data folder for a packaged
/// program (DataFolderFor), decided at the first call. Under a test's program-folder override,
/// that folder.
QString DataDir();
/// Tests run the program's units against a temporary program folder; empty restores the real one.
void SetAppDirOverride(const QString& dir);
/// Makes card text safe as a file name: path separators, ".." and control characters are replaced,
/// so a name can never point outside its folder. The one rule for every file named after card
/// text: saved photos and fingerprint files.
QString SafeFileName(const QString& text);
/// The start of a fingerprint file's path, before its ending (")Raw.tmp", ")Image.dat", ...):
/// the finger folder, the prefix ("ls" for the verification window's own captures), the ID
/// number made safe as a file name by the rule of the saved photos (SafeFileName: an ID field
/// holding "../" stays inside the finger folder), "(" and the finger name. `folder` (ending in a
/// separator) in place of the finger folder.
QString FingerFileBase(const QString& prefix, const QString& idNumber, const QString& fingerName,
                       const QString& folder = QString());

// ---- the four message boxes ----

void InfoBox(const QString& text);
void WarningBox(const QString& text);
void ErrorBox(const QString& text);
bool ConfirmBox(const QString& text);

// ---- dates, file times, version ----

/// Sets the process-wide short date "YYYY-MM-DD" (separator "-") and short time "hh:nn:ss".
void SetProcessTextFormats();
/// Default conversions that follow the process-wide formats.
QString DateToStr(const QDate& d);
QString TimeToStr(const QTime& t);
QString DateTimeToStr(const QDateTime& dt);

/// Characters 1-4, "-", 5-6, "-", 7-8 of the argument, cut without validation.
QString FormatCardDate(const QString& text);
/// A file time (UTC, 100-ns units since 1601-01-01) as a local date-time with milliseconds.
QDateTime FileTimeToLocalDateTime(std::int64_t fileTime);
/// Creation, last-write and last-access times of a file as file times; false when it cannot be opened.
bool GetFileTimes(const QString& path, std::int64_t& creation, std::int64_t& lastWrite, std::int64_t& lastAccess);
/// Last-write date of the running program file, "YYYY-MM-DD".
QString GetExeFileDate();
/// Value of a key ("FileVersion", "ProductName", ...) of the version strings compiled into
/// the program, or empty text when the key is missing.
QString GetVersionString(const QString& key);
/// True when the program carries version strings at all.
bool HasVersionInfo();
/// Tests replace the compiled version strings; std::nullopt restores them. An empty map
/// stands for a program without version information.
void SetVersionTableOverride(std::optional<QMap<QString, QString>> table);
/// Whether spreadsheets (.xlsx) can be written; always true here.
bool IsExcel2007Installed();
