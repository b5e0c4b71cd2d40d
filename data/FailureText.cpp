/*
 * Turns a failure text from the engine or the system into a message for the operator. The first
 * listed fragment found in the text, matched without regard to case, picks the Chinese reason;
 * otherwise a general one is used. The original text follows in full-width brackets unless it is
 * empty.
 */
#include "FailureText.h"

#include <iterator>

namespace {

struct Reason {
    const char* engine; ///< a part of the engine's or system's text, matched without regard to case
    const char* chinese;
};

// Reasons are tried in array order and the first match wins, so text holding both "locked" and
// "disk is full" gets the locked reason. Empty text returns the bare reason with no brackets.
QString explain(const QString& text, const Reason* reasons, int count, const char* otherwise) {
    QString chinese = QString::fromUtf8(otherwise);
    for (int i = 0; i < count; ++i)
        if (text.contains(QLatin1String(reasons[i].engine), Qt::CaseInsensitive)) {
            chinese = QString::fromUtf8(reasons[i].chinese);
            break;
        }
    return text.isEmpty() ? chinese : chinese + QString::fromUtf8("（") + text + QString::fromUtf8("）");
}

} // namespace

QString DbFailureText(const QString& engineText) {
    // Entries are tried top to bottom, so a longer, more specific phrase has to stay above any
    // shorter fragment it could contain.
    static const Reason reasons[] = {
        {"blacklist lookup failed", "黑名单检查失败"},
        {"is newer than this program", "数据库文件的版本比本程序新，请安装新版本的程序"},
        {"was not upgraded", "数据库文件尚未升级到本程序的版本"},
        {"upgrade failed", "数据库升级失败"},
        {"does not hold the program's tables", "数据库文件中没有本程序的数据表"},
        {"locked", "数据库被锁定"},
        {"busy", "数据库被锁定"},
        {"disk is full", "磁盘已满"},
        {"not connect", "数据库未连接，请运行 tessaro-dbinit 建立数据库后重新启动本程序"},
        {"not open", "无法连接数据库"},
        {"unable to open", "无法连接数据库"},
        {"not a database", "数据库文件已损坏"},
        {"malformed", "数据库文件已损坏"},
        {"corrupt", "数据库文件已损坏"},
        {"I/O error", "磁盘读写错误"},
        {"readonly", "数据库只读，无法写入"},
        {"read-only", "数据库只读，无法写入"},
        {"constraint failed", "数据重复或不完整"},
    };
    return explain(engineText, reasons, int(std::size(reasons)), "数据库错误");
}

QString FileFailureText(const QString& systemText) {
    static const Reason reasons[] = {
        {"No space left", "磁盘已满"},         {"File too large", "磁盘已满"}, {"Disk quota", "磁盘已满"},
        {"Permission denied", "没有写入权限"}, {"Read-only", "没有写入权限"},  {"No such file", "文件夹不存在"},
    };
    return explain(systemText, reasons, int(std::size(reasons)), "文件写入失败");
}
