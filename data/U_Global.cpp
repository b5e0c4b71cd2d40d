/*
 * Holds the program-wide settings and folders, and answers paths, message boxes, date and time
 * text, file times and version strings for the rest of the program. Paths go through AppDir, which
 * a test override replaces, and through DataDir, which fixes its answer at the first call unless
 * overridden. Date and time text follow the two format strings that SetProcessTextFormats sets.
 * Version strings come from the compiled table unless a test has set a replacement map.
 */
#include "U_Global.h"

#include "Prompts.h"
#include "TessaroVersion.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

QString PhotoDir;
QString FingerDir;
TSysPara SysPara;
TAlertPara AlertPara;

namespace {

QString g_appDirOverride;
std::optional<QMap<QString, QString>> g_versionOverride;

QString g_shortDateFormat = QStringLiteral("yyyy-MM-dd");
QString g_shortTimeFormat = QStringLiteral("hh:mm:ss");

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kFileTimeEpochOffset = 116444736000000000LL;

// Seconds become 100-ns ticks and nanoseconds are cut to whole ticks; tv_sec 0 with tv_nsec 250
// gives the offset plus 2.
std::int64_t toFileTime(const struct timespec& ts) {
    return kFileTimeEpochOffset + std::int64_t(ts.tv_sec) * 10000000LL + ts.tv_nsec / 100;
}

} // namespace

QString AppFilePath() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath();
    // Without an application object Qt cannot give the program path, so the process's own link
    // under /proc is resolved instead.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString AppDir() {
    QString dir = g_appDirOverride.isEmpty() ? QFileInfo(AppFilePath()).absolutePath() : g_appDirOverride;
    // The trailing separator lets callers append a file name without adding one.
    if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
    return dir;
}

QString DataDir() {
    // The override is checked before the static, so a test's folder is never cached as the decided
    // one.
    if (!g_appDirOverride.isEmpty()) return AppDir();
    // Decided once: the package removed under a running program must not move its data.
    static const QString decided = DataFolderFor(AppDir());
    return decided;
}

void SetAppDirOverride(const QString& dir) {
    g_appDirOverride = dir;
}

void InfoBox(const QString& text) {
    Prompts::current().message(Prompts::Icon::Information, QString::fromUtf8("提示"), text);
}

void WarningBox(const QString& text) {
    Prompts::current().message(Prompts::Icon::Warning, QString::fromUtf8("警告信息"), text);
}

void ErrorBox(const QString& text) {
    Prompts::current().message(Prompts::Icon::Error, QString::fromUtf8("错误信息"), text);
}

bool ConfirmBox(const QString& text) {
    return Prompts::current().confirm(QString::fromUtf8("提示"), text);
}

void SetProcessTextFormats() {
    // "YYYY-MM-DD" with "-" and "hh:nn:ss" in the notation of Qt.
    g_shortDateFormat = QStringLiteral("yyyy-MM-dd");
    g_shortTimeFormat = QStringLiteral("hh:mm:ss");
}

QString DateToStr(const QDate& d) {
    return d.toString(g_shortDateFormat);
}
QString TimeToStr(const QTime& t) {
    return t.toString(g_shortTimeFormat);
}
QString DateTimeToStr(const QDateTime& dt) {
    return dt.toString(g_shortDateFormat + QLatin1Char(' ') + g_shortTimeFormat);
}

QString SafeFileName(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        out += (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20) ? QLatin1Char('_') : c;
    out.replace(QStringLiteral(".."), QStringLiteral("__"));
    return out;
}

QString FormatCardDate(const QString& text) {
    // mid stops at the end of the text, so a short argument yields short parts: "1234" gives
    // "1234--".
    return text.mid(0, 4) + QLatin1Char('-') + text.mid(4, 2) + QLatin1Char('-') + text.mid(6, 2);
}

QDateTime FileTimeToLocalDateTime(std::int64_t fileTime) {
    const std::int64_t msecs = (fileTime - kFileTimeEpochOffset) / 10000;
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime);
}

bool GetFileTimes(const QString& path, std::int64_t& creation, std::int64_t& lastWrite, std::int64_t& lastAccess) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
    // Linux keeps no creation time in stat; the last status change is the nearest.
    creation = toFileTime(st.st_ctim);
    lastWrite = toFileTime(st.st_mtim);
    lastAccess = toFileTime(st.st_atim);
    return true;
}

QString GetExeFileDate() {
    std::int64_t c = 0, w = 0, a = 0;
    // A failed stat leaves w at 0, which converts to the start of the file-time epoch rather than
    // reporting an error.
    GetFileTimes(AppFilePath(), c, w, a);
    return DateToStr(FileTimeToLocalDateTime(w).date());
}

namespace {
const QMap<QString, QString>& versionTable() {
    // Built once, on first use, from the compiled key-value pairs.
    static const QMap<QString, QString> compiled = [] {
        QMap<QString, QString> m;
        for (const auto& kv : kTessaroVersionStrings)
            m.insert(QString::fromUtf8(kv.key), QString::fromUtf8(kv.value));
        return m;
    }();
    // An override, even an empty map, wins over the compiled table.
    return g_versionOverride ? *g_versionOverride : compiled;
}
} // namespace

QString GetVersionString(const QString& key) {
    return versionTable().value(key);
}

bool HasVersionInfo() {
    return !versionTable().isEmpty();
}

void SetVersionTableOverride(std::optional<QMap<QString, QString>> table) {
    g_versionOverride = std::move(table);
}

bool IsExcel2007Installed() {
    return true;
}

QString FingerFileBase(const QString& prefix, const QString& idNumber, const QString& fingerName, const QString& folder) {
    return (folder.isEmpty() ? FingerDir : folder) + prefix + SafeFileName(idNumber) + QLatin1Char('(') + fingerName;
}
