// tessaro-dbinit: prepares the program's encrypted database file, or upgrades an existing one
// to the program's file format and schema version. The program itself never creates the file,
// a table, or the rows of nation_mes and syspara.

#include "CentralDesk.h"
#include "DatabaseKey.h"
#include "Db.h"
#include "FailureText.h"
#include "FixedPaths.h"
#include "InstanceLock.h"
#include "Operators.h"
#include "Privacy.h"
#include "ProgramDatabase.h"
#include "Schema.h"
#include "U_Global.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

// Prints the synopsis to the error output and returns 2, so `return usage();` exits with 2 for a
// wrong command line, apart from the 1 that fail gives.
int usage() {
    std::fprintf(stderr, "usage: tessaro-dbinit [--force] [--demo-blacklist] [DATADIR]\n"
                         "       tessaro-dbinit --upgrade [DATADIR]\n"
                         "       tessaro-dbinit --central-reset [DATADIR]\n"
                         "       tessaro-dbinit --show-recovery-key | --rekey | --recover [DATADIR]   (code on standard input)\n"
                         "       tessaro-dbinit --verify-audit [DATADIR]\n"
                         "       tessaro-dbinit --add-operator NAME [--admin] [DATADIR]   (password on standard input)\n"
                         "  Creates DATADIR/database/AdosRrhsbmFk.db (DATADIR: the program's data folder,\n"
                         "  this tool's folder in a development build, ~/.local/share/tessaro installed).\n"
                         "  --force           replace an existing database file\n"
                         "  --demo-blacklist  put the sample cards simcards/blacklisted.ini and\n"
                         "                    simcards/wanted.ini on the blacklist\n"
                         "  --upgrade         bring an existing file to this program's format and schema\n"
                         "                    version, after a backup copy beside it\n"
                         "  --central-reset   forget the central database this desk met first, so that it\n"
                         "                    syncs with the one it is configured for now (audited)\n"
                         "  --show-recovery-key  print the database's key as a recovery code to write down:\n"
                         "                    a database without its key file and code is lost\n"
                         "  --rekey           give the database a new key (program closed)\n"
                         "  --recover         write the database's key file again from its recovery code, read\n"
                         "                    from standard input (never an argument other users could see)\n"
                         "  --verify-audit    walk the audit trail's chain and tell where it breaks (exit 1)\n"
                         "  --add-operator NAME  add an operator who signs in (a 管理员 with --admin), or give\n"
                         "                    one a new password; the password is read from standard input\n"
                         "  The key file: $XDG_CONFIG_HOME/tessaro/keys/<id>.key, or TESSARO_KEY_FILE\n");
    return 2;
}

// Prints the text after the tool's name and returns 1; main returns this value as the exit status
// on every error path.
int fail(const QString& text) {
    std::fprintf(stderr, "tessaro-dbinit: %s\n", text.toUtf8().constData());
    return 1;
}

// A signal handler receives no context, so upgrade stores its watch here before it installs the
// handler.
UpgradeWatch* g_watch = nullptr;

// Only sets the cancel flag. OpenProgramDatabase, given the same watch, is what reacts to it, and
// upgrade then reads watch.cancelled.
void onInterrupt(int) {
    g_watch->cancel = true;
}

/// The program's own upgrade at start-up, run by hand (with the program closed). What it is doing
/// goes to the error output as it goes (a large log takes minutes); Ctrl+C stops it, leaving the
/// file as it was.
int upgrade(const QString& path) {
    // Checked first: an upgrade works only on a file that is already there.
    if (!QFileInfo::exists(path)) return fail(QStringLiteral("%1 does not exist").arg(path));
    DbConnection db;
    QString error;
    UpgradeReport report;
    UpgradeWatch watch;
    g_watch = &watch;
    // Handlers for SIGINT and SIGTERM replace the default termination, so Ctrl+C or a kill reaches
    // the upgrade through the watch instead of ending the process.
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Polled by the reporter thread and set only after OpenProgramDatabase returns, which ends its
    // loop.
    std::atomic<bool> done{false};
    // Polls the watch every 50 ms. It prints a line when the stage changes and, while copying, a
    // percentage each time the tens digit changes: 7 prints, 9 does not, 12 prints.
    std::thread reporter([&] {
        // Starting at Opening means nothing is printed until the stage moves on. Starting tenths
        // at -1 lets the first percentage, even 0, be printed.
        int stage = UpgradeWatch::Opening, tenths = -1;
        while (!done) {
            // Each value is read once per turn, so the tests and the printing use the same
            // numbers.
            const int now = watch.stage, percent = watch.percent;
            if (now != stage) {
                stage = now;
                std::fprintf(stderr, "%s (Ctrl+C stops it and leaves the file as it was)\n",
                             now == UpgradeWatch::Copying      ? "making the backup copy"
                             : now == UpgradeWatch::Converting ? "converting from the SQLCipher 3 format"
                                                               : "upgrading the schema");
            }
            // A negative percent (none known yet) is skipped. For 37, tenths becomes 3; 38 is then
            // skipped and 40 prints.
            if (stage == UpgradeWatch::Copying && percent >= 0 && percent / 10 != tenths) {
                tenths = percent / 10;
                std::fprintf(stderr, "  %d%%\n", percent);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    // Runs on this thread and blocks until the upgrade ends, fails or is cancelled.
    const bool opened =
        OpenProgramDatabase(db, path, SchemaUse::Upgrade, &error, &report, ProgramSchemaSteps(), &watch);
    // The reporter is stopped and joined before report and watch are read, and before watch goes
    // out of scope.
    done = true;
    reporter.join();
    // Tested before `opened`, so a stop is told as leaving the file unchanged rather than as a
    // database error.
    if (watch.cancelled) return fail(QStringLiteral("upgrade stopped; %1 is as it was").arg(path));
    if (!opened) return fail(DbFailureText(error));
    if (report.converted) std::printf("converted from the SQLCipher 3 format\n");
    // Equal versions mean no schema step ran, though a format conversion may still have been
    // printed above.
    if (report.toVersion != report.fromVersion)
        std::printf("schema version %d -> %d\n", report.fromVersion, report.toVersion);
    else
        std::printf("schema version %d, nothing to upgrade\n", report.toVersion);
    // Each backup copy OpenProgramDatabase made is printed, one per line.
    for (const QString& backup : report.backups)
        std::printf("backup: %s\n", backup.toUtf8().constData());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Called first, before anything below can create a file.
    KeepNewFilesPrivate();
    QCoreApplication app(argc, argv);
    bool force = false, demo = false, upgrading = false, resetCentral = false, showKey = false, rekey = false,
         verifyAudit = false, admin = false;
    bool recover = false;
    QString dir = DataDir(), newOperator;
    // mid(1) drops the program's own name.
    const QStringList args = app.arguments().mid(1);
    // Any argument not starting with '-' becomes the data folder, and the last one wins. If
    // --add-operator is the last argument, it falls through to the '-' test and gives the usage.
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--show-recovery-key"))
            showKey = true;
        else if (a == QLatin1String("--verify-audit"))
            verifyAudit = true;
        else if (a == QLatin1String("--add-operator") && i + 1 < args.size())
            newOperator = args[++i];
        else if (a == QLatin1String("--admin"))
            admin = true;
        else if (a == QLatin1String("--rekey"))
            rekey = true;
        else if (a == QLatin1String("--recover"))
            recover = true;
        else if (a == QLatin1String("--force"))
            force = true;
        else if (a == QLatin1String("--demo-blacklist"))
            demo = true;
        else if (a == QLatin1String("--upgrade"))
            upgrading = true;
        else if (a == QLatin1String("--central-reset"))
            resetCentral = true;
        else if (a.startsWith(QLatin1Char('-')))
            return usage();
        else
            dir = a;
    }
    // Counts the commands given. At most one is allowed; --force and --demo-blacklist belong only
    // to creation (zero commands), and --admin only to --add-operator.
    const int commands = int(upgrading) + int(resetCentral) + int(showKey) + int(rekey) + int(recover) +
                         int(verifyAudit) + int(!newOperator.isEmpty());
    if (commands > 1 || (commands == 1 && (force || demo)) || (admin && newOperator.isEmpty())) return usage();
    // Made absolute with a trailing slash, so `dir + "photo"` and DatabasePath join onto it
    // correctly.
    dir = QDir(dir).absolutePath() + QLatin1Char('/');
    const QString path = DatabasePath(dir);
    // What changes the key, the schema, the central link or the operators waits until the program
    // has ended: its connections would go on with what was changed under them. The program's own
    // single-instance lock is held for the command's length (and keeps it from starting meanwhile).
    if ((rekey || recover || upgrading || resetCentral || !newOperator.isEmpty()) &&
        !AcquireInstanceLock(QStringLiteral("vekIDcard")))
        return fail(QString::fromUtf8("程序正在运行，请先退出"));
    // Every command but the making of a file works on the file there.
    if (commands == 1 && !QFileInfo::exists(path)) return fail(QStringLiteral("%1 does not exist").arg(path));
    // Shared by openCurrent and auditKey, so a command that has already opened the file audits
    // through the same connection.
    DbConnection db;
    QString error;
    // Opens with SchemaUse::RequireCurrent, unlike upgrade's SchemaUse::Upgrade; a failure leaves
    // its reason in `error` for DbFailureText.
    const auto openCurrent = [&] { return OpenProgramDatabase(db, path, SchemaUse::RequireCurrent, &error); };
    // The password is read before the database is opened, so a slow open never holds up the
    // prompt.
    if (!newOperator.isEmpty()) {
        // The prompt goes to the error output only when standard input is a terminal, so piped
        // input gets no extra text.
        if (::isatty(0)) std::fprintf(stderr, "password for %s: ", newOperator.toUtf8().constData());
        // fgets reads at most 255 bytes up to the newline. At end of input it returns null and the
        // password is empty; trimmed() strips the newline and surrounding spaces.
        char line[256] = {};
        const QString password = QString::fromUtf8(std::fgets(line, sizeof line, stdin) ? line : "").trimmed();
        if (!openCurrent()) return fail(DbFailureText(error));
        // Without --admin the operator gets Role::Operator. SetOperator's own text is printed as
        // is, not passed through DbFailureText.
        if (!SetOperator(db, newOperator, password, admin ? Role::Admin : Role::Operator, &error)) return fail(error);
        std::printf("%s %s can sign in\n", admin ? "管理员" : "操作员", newOperator.toUtf8().constData());
        return 0;
    }
    // Exit status: 0 when the chain is intact, 1 when it breaks, and also 1 (through fail) when
    // the file cannot be opened or checked.
    if (verifyAudit) {
        AuditChainCheck check;
        if (!openCurrent() || !CheckAuditChain(db, &check, &error))
            return fail(DbFailureText(error));
        std::printf("%s (%lld)\n", check.text().toUtf8().constData(), check.entries);
        return check.intact() ? 0 : 1;
    }
    // What became of the key is audited in the database itself.
    const auto auditKey = [&](const char* what) {
        // Reuses the open connection or opens one. Because of &&, WriteAudit runs only on an open
        // database.
        return (db.isOpen() || openCurrent()) && WriteAudit(db, AuditAction::DatabaseKey, 0, {}, QString::fromUtf8(what), &error);
    };
    if (showKey || rekey || recover) {
        // The database is not opened first: the key file is written back from the code, and only
        // auditKey opens the file afterwards.
        if (recover) {
            if (::isatty(0)) std::fprintf(stderr, "recovery code of %s: ", path.toUtf8().constData());
            char line[256] = {};
            const QString code = QString::fromUtf8(std::fgets(line, sizeof line, stdin) ? line : "").trimmed();
            // RecoverDatabaseKey's error text is printed as is.
            if (!RecoverDatabaseKey(path, code, &error)) return fail(error);
            std::printf("the key file %s of %s is written again\n", KeyFilePath(DatabaseId(path)).toUtf8().constData(),
                        path.toUtf8().constData());
            // If this audit fails, the exit status is 1 even though the key file has already been
            // written.
            if (!auditKey("以恢复码写回密钥文件")) return fail(DbFailureText(error));
            return 0;
        }
        // Opened before either action, so a file that cannot be opened gets neither a new key nor
        // a printed code.
        if (!openCurrent()) return fail(DbFailureText(error));
        // The backup copies share the file's key file: those that open with the key it has now
        // are given the new one with it, else they could not be read any more.
        std::vector<std::pair<QString, std::unique_ptr<DbConnection>>> copies;
        // Taken before the rekey, so the code printed for a backup that keeps its old key is the
        // old one.
        const QString oldCode = rekey ? RecoveryCode(path, &error) : QString();
        // Only copies that open with the current key and for which OpenWithItsKey sets no `fixed`
        // are kept open in `copies`; the rest are left as they are.
        if (rekey)
            for (const QString& copy : BackupCopies(path)) {
                auto c = std::make_unique<DbConnection>();
                QString key;
                bool fixed = false;
                if (OpenWithItsKey(*c, copy, &key, &fixed) && !fixed) copies.emplace_back(copy, std::move(c));
            }
        // The main file is rekeyed first; if that fails, the tool exits 1 and no copy is touched.
        if (rekey && !RekeyDatabase(db, path, true, &error)) return fail(error);
        // Each copy is rekeyed with false as the third argument. A failure only prints the old
        // recovery code for that copy and does not change the exit status.
        for (auto& [copy, c] : copies) {
            QString why;
            if (RekeyDatabase(*c, copy, false, &why))
                std::printf("backup %s has the new key too\n", copy.toUtf8().constData());
            else
                std::printf("backup %s keeps its old key (%s); its recovery code:\n%s\n", copy.toUtf8().constData(),
                            why.toUtf8().constData(), oldCode.toUtf8().constData());
        }
        // The audit row is written after the rekey, so it goes into the file under its new key.
        if (!auditKey(rekey ? "更换密钥" : "显示恢复码")) return fail(DbFailureText(error));
        // Read after any rekey, so this is the new code.
        const QString code = RecoveryCode(path, &error);
        if (code.isEmpty()) return fail(error);
        // The heading line is printed only for --rekey; --show-recovery-key prints the bare code.
        std::printf("%s%s\n", rekey ? "the database has a new key; its recovery code:\n" : "", code.toUtf8().constData());
        return 0;
    }
    // upgrade uses its own connection, not `db`.
    if (upgrading) return upgrade(path);
    if (resetCentral) {
        if (!openCurrent() || !ResetCentralLink(db, &error))
            return fail(DbFailureText(error));
        std::printf("the desk will sync with the central database it reaches next, as at a first contact\n");
        return 0;
    }
    // From here on the database is being created; an existing file is refused unless --force is
    // given.
    if (QFileInfo::exists(path) && !force)
        return fail(
            QStringLiteral("%1 exists; use --upgrade to bring it up to date or --force to replace it").arg(path));
    // The data folder comes first, then the database's own folder, the parent of `path`.
    if (!MakeDataFolder(dir) || !QDir().mkpath(QFileInfo(path).absolutePath()))
        return fail(QStringLiteral("cannot create %1").arg(QFileInfo(path).absolutePath()));

    // Built aside and moved into place, so a failure never leaves a half-made database.
    const QString temp = path + QStringLiteral(".new");
    // Removes any temporary file, and its -wal and -shm files, left by an earlier run that stopped
    // part way.
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(temp + QLatin1String(suffix));
    {
        // An inner scope: this connection, which shadows the outer `db`, is closed at the closing
        // brace, before the rename below.
        DbConnection db;
        // With journal mode DELETE no -wal or -shm file stays beside the temporary file, so moving
        // that one file is enough.
        if (!db.create(temp) ||
            !db.execScript(QStringLiteral("PRAGMA journal_mode = DELETE;")))
            return fail(db.lastError());
        // The schema is given the data folder's photo path.
        if (!CreateSchema(db, dir + QStringLiteral("photo"), &error)) return fail(error);
        if (demo) {
            // The two sample cards on the blacklist, one of them with the reason the desk sees.
            DbQuery q(db);
            // One statement, prepared once, is run for each entry with new parameters.
            q.setSql(QStringLiteral("insert into blackIdcardInfo(IdCardNo,Name,setTime,reserve,reason) "
                                    "values(:p1,:p2,:p3,:p4,:p5)"));
            // Both entries get the same set time, in the form 2024-01-31 13:05:00.
            const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            // An entry with a null reason gets a null QVariant, so its reason column stays NULL.
            const struct {
                const char *id, *name, *reason;
            } entries[] = {{"41010219700101003X", "王建国", nullptr},
                           {"33010219800915004X", "周立新", "涉嫌诈骗，请联系辖区派出所"}};
            for (const auto& e : entries) {
                // The order follows :p1 to :p5: card number, name, time, reserve, reason.
                q.setParams({QLatin1String(e.id), QString::fromUtf8(e.name), now, QString::fromUtf8("示例黑名单"),
                             e.reason ? QVariant(QString::fromUtf8(e.reason)) : QVariant()});
                if (!q.exec()) return fail(q.lastError());
            }
        }
    }
    // QFile::rename does not overwrite an existing target, so a file kept under --force is removed
    // first, with its side files.
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    // If the move fails, the old file is already gone and the new one stays under its .new name.
    if (!QFile::rename(temp, path)) return fail(QStringLiteral("cannot move %1 into place").arg(temp));
    // Only the path is printed on success.
    std::printf("%s\n", path.toUtf8().constData());
    return 0;
}
