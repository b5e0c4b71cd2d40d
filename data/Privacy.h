#pragma once

#include <QString>
#include <QStringList>

class DbConnection;
class DbQuery;

// Personal data: how long reads and the audit trail are kept, masked ID numbers and names in
// exports and printed lists, and the audit trail of what was done with the data.

/// The privacy options (the privacy_settings row).
struct TPrivacyPara {
    int keepDays = 0;         ///< "记录保留天数": reads older than this many days are purged; 0 keeps them
    int auditKeepDays = 1095; ///< "审计保留天数": audit entries older than this may be purged; 0 keeps them
    bool maskExports = false; ///< exports and printed lists show masked numbers and names by default
    QString deskName;         ///< the desk's name; empty: the host name
    bool operatorLogin = false; ///< "操作员登录": operators sign in; what changes or reveals data asks for a 管理员
    int idleLockSeconds = 600;  ///< the desk locks after this long without input (0: never); set in minutes
};
extern TPrivacyPara PrivacyPara;

/// Reads the privacy_settings row into `out` (the defaults when there is none); false with the
/// engine's text.
bool LoadPrivacyParaRow(DbQuery& q, TPrivacyPara& out, QString* error);
bool SavePrivacyParaRow(DbQuery& q, const TPrivacyPara& values, QString* error);

/// The desk's name: the setting, or the host name.
QString DeskName();
/// The operating-system user running the program.
QString OsUserName();

/// "110101199003070017" as "110101********0017", a 15-character number as "110101*****0017":
/// the area and the last four characters stay. Other texts keep their first and last character
/// at most, never more than a third of them.
QString MaskIdNumber(const QString& id);
/// "张" as "*", "张三" as "张*", "李小明" as "李**", "欧阳娜娜" as "欧阳**": a name of four or
/// more characters keeps two (a compound surname), a shorter one its first.
QString MaskName(const QString& name);

/// What an export or a printed list shows of a person: the ID number and name as they are, or
/// masked when `on`. A masked number keeps its area and last four characters, so the birth date
/// (the eight characters between them) goes whole, the year too: "****-**-**".
struct PersonMask {
    bool on = false;
    QString id(const QString& v) const { return on ? MaskIdNumber(v) : v; }
    QString name(const QString& v) const { return on ? MaskName(v) : v; }
    QString born(const QString& v) const { return on && !v.isEmpty() ? QStringLiteral("****-**-**") : v; }
};

/// The kinds of audited action, as stored and shown.
namespace AuditAction {
extern const char* const DeleteReads;     ///< "删除流水"
extern const char* const BlacklistAdd;    ///< "黑名单增加"
extern const char* const BlacklistEdit;   ///< "黑名单修改"
extern const char* const BlacklistRenew;  ///< "黑名单续期"
extern const char* const BlacklistDelete; ///< "黑名单删除"
extern const char* const BlacklistClear;  ///< "黑名单全部删除"
extern const char* const BlacklistImport; ///< "黑名单导入"
extern const char* const Export;          ///< "导出"
extern const char* const Settings;        ///< "参数修改"
extern const char* const Purge;           ///< "过期清理"
extern const char* const FingerEnrol;     ///< "指纹采集"
extern const char* const CentralReset;    ///< "中心标识重置"
extern const char* const AlarmAck;        ///< "报警确认"
extern const char* const Print;           ///< "打印"
extern const char* const Operators;       ///< "操作员管理"
extern const char* const SignIn;          ///< "登录": wrong tries and locks
extern const char* const DatabaseKey;     ///< "数据库密钥": a new key, a key file written again, a code shown
/// All of them in the order the audit window lists them.
QStringList All();
} // namespace AuditAction

/// Appends one entry to the audit trail: now, the user, the desk, the action, the rows it
/// concerned and the ID numbers, whole (the first kAuditIds of them in `ids`, "…" after them when
/// there are more; every one of them with its name, a line each, in `items`). A number's name is
/// the one `names` gives at its place, else that of its blacklist entry or holder row. The trail
/// is shown masked where masking is on (AuditIds). Runs inside the caller's transaction when there
/// is one. False with the engine's text.
bool WriteAudit(DbConnection& db, const char* action, qint64 rows, const QStringList& ids, const QString& detail,
                QString* error, const QStringList& names = {});
/// An entry's ID numbers as the audit window and its exports show them: masked when masking is on.
QString AuditIds(const QString& stored);
/// What the audit trail's chain says: each entry's value follows from the one before and its own
/// fields; the first entry kept follows from the last one the retention let go of.
struct AuditChainCheck {
    qint64 entries = 0;   ///< entries walked
    qint64 brokenAt = 0;  ///< the id of the first entry that does not follow, 0 when none
    QString brokenTime, brokenAction;
    bool newestMissing = false; ///< entries after the last one kept were taken away (brokenAt the first)
    bool intact() const { return brokenAt == 0; }
    /// "审计记录完整", or where the chain breaks.
    QString text() const;
};
/// Walks the audit trail's chain. False with the engine's text.
bool CheckAuditChain(DbConnection& db, AuditChainCheck* out, QString* error);

/// The ID numbers an entry names at most.
constexpr int kAuditIds = 200;
