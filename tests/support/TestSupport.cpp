/*
 * Test helpers that stand in for the program's surroundings. Most types here change process-wide
 * state in their constructor (environment variables, the program-folder override, the installed
 * Prompts handler, the wait function, the file size limit, file flags) and put it back in their
 * destructor, so each must outlive the code under test, and nested ones unwind in reverse order.
 * ScriptedPrompts checks each prompt against a first-in, first-out queue of expectations, and
 * OnModal polls for windows on a timer. The reader helpers read, change and save the simulated
 * reader's state. The database helpers open a fresh connection per call on the database under
 * AppDir().
 */
#include "TestSupport.h"

#include "Db.h"
#include "Schema.h"
#include "SimState.h"
#include "U_Global.h"
#include "Wait.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QWidget>
#include <QFile>
#include <QHeaderView>
#include <QProgressDialog>
#include <QScrollBar>
#include <QTableView>
#include <QTextStream>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

// GoogleTest uses this overload when it prints a QString in a failed expectation. The text goes
// out as UTF-8 between quotes, and quotes inside it are not escaped.
void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace testsupport {

namespace {
// Names the icon for failure messages. The "?" after the switch covers a value outside the listed
// enumerators, since the switch has no default.
const char* kindName(Prompts::Icon icon) {
    switch (icon) {
    case Prompts::Icon::None:
        return "none";
    case Prompts::Icon::Information:
        return "information";
    case Prompts::Icon::Warning:
        return "warning";
    case Prompts::Icon::Error:
        return "error";
    case Prompts::Icon::Question:
        return "question";
    }
    return "?";
}
} // namespace

// QTemporaryDir replaces the six X's with random characters, so folders of the same name get
// distinct paths. The member initialisers save the old values of the three variables before the
// body changes them, so the destructor can put them back.
TempProgramFolder::TempProgramFolder(const QString& name)
    : m_dir(QDir(QDir::tempPath()).filePath(name + QStringLiteral("-XXXXXX"))),
      m_oldSim(qgetenv("TESSARO_SIMDEVICE_DIR")), m_oldTmp(qgetenv("TMPDIR")),
      m_oldRuntime(qgetenv("XDG_RUNTIME_DIR")) {
    QDir(path()).mkpath(QStringLiteral("simdevice-state"));
    QDir(path()).mkpath(QStringLiteral("tmp"));
    // m_dir was built from QDir::tempPath() before TMPDIR changes below, so the folder itself lies
    // under the outer temp path, while everything that reads TMPDIR from here on gets this
    // folder's tmp/.
    SetAppDirOverride(path());
    qputenv("TESSARO_SIMDEVICE_DIR", QFile::encodeName(file(QStringLiteral("simdevice-state"))));
    qputenv("TMPDIR", QFile::encodeName(tmp()));
    // The private folder of the fixed file names then lies in tmp/ too, one per test.
    qunsetenv("XDG_RUNTIME_DIR");
    // TESSARO_PRIVATE_DIR is unset here and again in the destructor, and unlike the other three
    // variables its earlier value is not kept.
    qunsetenv("TESSARO_PRIVATE_DIR");
}

TempProgramFolder::~TempProgramFolder() {
    // The override is cleared first. The QTemporaryDir member is destroyed after this body and
    // removes the folder with everything in it.
    SetAppDirOverride(QString());
    auto restore = [](const char* name, const QByteArray& old) {
        // An empty saved value is treated as unset, so a variable that was set to an empty string
        // comes back unset.
        if (old.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, old);
    };
    restore("TESSARO_SIMDEVICE_DIR", m_oldSim);
    restore("TMPDIR", m_oldTmp);
    restore("XDG_RUNTIME_DIR", m_oldRuntime);
    qunsetenv("TESSARO_PRIVATE_DIR");
}

QString TempProgramFolder::path() const {
    return m_dir.path();
}
QString TempProgramFolder::file(const QString& relative) const {
    return m_dir.filePath(relative);
}

// Installs itself as the prompt handler at once and keeps what Prompts::install returned, so the
// destructor can put that back. Instances therefore nest, and the innermost must be destroyed
// first.
ScriptedPrompts::ScriptedPrompts() : m_previous(Prompts::install(this)) {}

// Restores the previous handler first, then reports each expectation still in the queue as a
// separate non-fatal failure of the running test.
ScriptedPrompts::~ScriptedPrompts() {
    Prompts::install(m_previous);
    for (const Expected& e : m_queue)
        ADD_FAILURE() << "queued prompt never shown: " << e.kind.toStdString() << " \"" << e.text.toStdString() << "\"";
}

ScriptedPrompts& ScriptedPrompts::expectMessage(Icon icon, const QString& title, const QString& text) {
    // The fields are in Expected's order: kind, icon, title, text, ok, answer, filter, act,
    // prefix. ok is true although a message's answer is never read.
    m_queue.push_back({QStringLiteral("message"), icon, title, text, true, {}, {}, {}, false});
    return *this;
}

ScriptedPrompts& ScriptedPrompts::expectMessageStartingWith(Icon icon, const QString& title, const QString& start) {
    // Same entry as expectMessage, but prefix is true, so take compares with startsWith. An empty
    // start matches any text.
    m_queue.push_back({QStringLiteral("message"), icon, title, start, true, {}, {}, {}, true});
    return *this;
}

ScriptedPrompts& ScriptedPrompts::expectConfirm(const QString& text, bool ok) {
    // The title is fixed to this literal, so a confirm shown with any other title fails in take.
    m_queue.push_back(
        {QStringLiteral("confirm"), Icon::Question, QString::fromUtf8("提示"), text, ok, {}, {}, {}, false});
    return *this;
}

ScriptedPrompts& ScriptedPrompts::expectDialog(const QString& kind, const QString& answer, const QString& filter) {
    // Dialogs are matched on kind alone. Here filter is not a check: it is what openFile or
    // saveFile report back as the chosen filter.
    m_queue.push_back({kind, Icon::Question, {}, {}, true, answer, filter, {}, false});
    return *this;
}

// Attaches to the entry queued last, so it must follow the expect call it belongs to. On an empty
// queue it only fails the test and drops act.
ScriptedPrompts& ScriptedPrompts::whenShown(std::function<void()> act) {
    if (m_queue.empty())
        ADD_FAILURE() << "whenShown without a queued prompt";
    else
        m_queue.back().act = std::move(act);
    return *this;
}

ScriptedPrompts::Expected ScriptedPrompts::take(const QString& kind, Icon icon, const QString& title,
                                                const QString& text, const QString& dir, const QString& filter) {
    // Every prompt is recorded before any check, so shown() lists unexpected prompts too.
    m_shown.push_back({kind, icon, title, text, dir, filter});
    if (m_queue.empty()) {
        ADD_FAILURE() << "unexpected " << kind.toStdString() << " prompt [" << title.toStdString() << "] \""
                      << text.toStdString() << "\"";
        // For an unexpected prompt the made-up answer has ok false and an empty answer, so confirm
        // returns false and a dialog returns an empty path.
        return {kind, icon, title, text, false, {}, {}, {}, false};
    }
    // The front entry is consumed even when it does not match, so later prompts are compared with
    // the entries behind it.
    Expected e = m_queue.front();
    m_queue.pop_front();
    // Any kind other than message or confirm counts as a dialog, which only has to agree on kind.
    // Example: expectMessage(Warning, "A", "x") met by message(Error, "A", "x") fails on the icon
    // alone.
    const bool dialog = kind != QLatin1String("message") && kind != QLatin1String("confirm");
    const bool textOk = e.prefix ? text.startsWith(e.text) : e.text == text;
    if (e.kind != kind || (!dialog && (!textOk || e.title != title || e.icon != icon)))
        ADD_FAILURE() << "expected " << e.kind.toStdString() << " [" << e.title.toStdString() << "/" << kindName(e.icon)
                      << "] \"" << e.text.toStdString() << "\" but got " << kind.toStdString() << " ["
                      << title.toStdString() << "/" << kindName(icon) << "] \"" << text.toStdString() << "\"";
    // The hook runs after the check and before the answer goes back to the code under test, so it
    // can change state that code reads next.
    if (e.act) e.act();
    return e;
}

void ScriptedPrompts::message(Icon icon, const QString& title, const QString& text) {
    take(QStringLiteral("message"), icon, title, text);
}

bool ScriptedPrompts::confirm(const QString& title, const QString& text) {
    return take(QStringLiteral("confirm"), Icon::Question, title, text).ok;
}

QString ScriptedPrompts::openFile(const QString& caption, const QString& dir, const QString& filter,
                                  QString* selectedFilter) {
    const Expected e = take(QStringLiteral("open"), Icon::Question, caption, {}, dir, filter);
    // selectedFilter is written only when the caller gave one and the script set a filter;
    // otherwise it keeps its value.
    if (selectedFilter && !e.filter.isEmpty()) *selectedFilter = e.filter;
    return e.answer;
}

QString ScriptedPrompts::saveFile(const QString& caption, const QString& dir, const QString& filter,
                                  QString* selectedFilter) {
    const Expected e = take(QStringLiteral("save"), Icon::Question, caption, {}, dir, filter);
    if (selectedFilter && !e.filter.isEmpty()) *selectedFilter = e.filter;
    return e.answer;
}

QString ScriptedPrompts::folder(const QString& caption, const QString& dir) {
    return take(QStringLiteral("folder"), Icon::Question, caption, {}, dir).answer;
}

FakeWait::FakeWait(std::function<void(int)> during) : m_during(std::move(during)) {
    // The lambda captures this, so the object has to stay in place while it is installed. Each
    // requested duration is recorded before the hook sees it.
    SetWaitFunction([this](int ms) {
        waits.push_back(ms);
        if (m_during) m_during(ms);
    });
}

FakeWait::~FakeWait() {
    // Installs an empty function, not whatever was installed before construction.
    SetWaitFunction({});
}

OnModal::OnModal(std::function<void(QWidget*)> act) : OnModal(QString(), std::move(act)) {}

OnModal::OnModal(const QString& window, std::function<void(QWidget*)> act)
    : m_act(std::move(act)), m_timer(new QTimer) {
    QObject::connect(m_timer, &QTimer::timeout, [this, window] {
        QWidget* found = nullptr;
        // With no name this takes whichever modal widget is active. With a name it takes the last
        // visible top-level widget of that name, in topLevelWidgets() order.
        if (window.isEmpty()) {
            found = QApplication::activeModalWidget();
        } else {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == window && w->isVisible()) found = w;
        }
        // m_done and stop() are set before act runs, so a nested event loop inside act (a dialog's
        // exec, say) cannot fire act a second time.
        if (found && !m_done) {
            m_done = true;
            m_timer->stop();
            m_act(found);
        }
    });
    // Ticks run only while an event loop spins, for instance the modal exec the test is waiting
    // in.
    m_timer->start(10);
}

OnModal::~OnModal() {
    delete m_timer;
}

QString WriteCard(const QString& dir, const QString& fileName, const CardFields& c) {
    // Builds the text in memory and writes it as UTF-8. The fixed keys always appear, even when
    // empty; Fingers, the new addresses and the [Raw] section appear only when set.
    QString text;
    QTextStream out(&text);
    out << "[Card]\n"
        << "Name=" << c.name << "\nSex=" << c.sex << "\nNation=" << c.nation << "\nBorn=" << c.born
        << "\nAddress=" << c.address << "\nIDCardNo=" << c.idNumber << "\nGrantDept=" << c.grantDept
        << "\nUsefulLifeBegin=" << c.lifeBegin << "\nUsefulLifeEnd=" << c.lifeEnd << "\n";
    if (!c.fingers.isEmpty()) out << "Fingers=" << c.fingers << "\n";
    if (!c.newAddress1.isEmpty()) out << "NewAddress1=" << c.newAddress1 << "\n";
    if (!c.newAddress2.isEmpty()) out << "NewAddress2=" << c.newAddress2 << "\n";
    // QMap iterates in key order, so the extra keys always come out in the same order.
    for (auto it = c.extra.begin(); it != c.extra.end(); ++it)
        out << it.key() << "=" << it.value() << "\n";
    if (!c.rawCardData.isEmpty() || !c.rawFingerBlock.isEmpty()) {
        out << "[Raw]\n";
        // toHex writes lowercase pairs: the bytes 0x01 0xAB become "01ab".
        if (!c.rawCardData.isEmpty()) out << "CardData=" << c.rawCardData.toHex() << "\n";
        if (!c.rawFingerBlock.isEmpty()) out << "FingerBlock=" << c.rawFingerBlock.toHex() << "\n";
    }
    const QString path = QDir(dir).filePath(fileName);
    WriteFile(path, text.toUtf8());
    return path;
}

void PlaceCard(const QString& cardFile) {
    // The placement counter goes up on every call, even for the same file, so each call counts as
    // a new placement.
    sim::ReaderState s = sim::loadReader();
    s.card = cardFile;
    ++s.placement;
    sim::saveReader(s);
}

void RemoveCard() {
    // Clears only the card; the placement count, attachment and port stay as they were.
    sim::ReaderState s = sim::loadReader();
    s.card.clear();
    sim::saveReader(s);
}

void SetReader(bool attached, int port) {
    sim::ReaderState s = sim::loadReader();
    s.attached = attached;
    s.port = port;
    sim::saveReader(s);
}

QStringList ReaderEvents() {
    return sim::events();
}

int CountEvents(const QString& line) {
    // Counts whole lines equal to line, not substrings: "sound 37" does not match "sound 370".
    return int(sim::events().count(line));
}

void CreateDatabase() {
    QDir().mkpath(AppDir() + QStringLiteral("database"));
    DbConnection db;
    // ASSERT_TRUE returns from this void function, so a failed create skips the schema step as
    // well as failing the test.
    ASSERT_TRUE(db.create(DatabasePath(AppDir()))) << db.lastError().toStdString();
    QString error;
    ASSERT_TRUE(CreateSchema(db, AppDir() + QStringLiteral("photo"), &error)) << error.toStdString();
}

void MakeEarliestVersion() {
    // Removes the later additions in dependency order (each trigger before the table it works on,
    // the index, then the added columns and tables) and finally sets user_version to 1. A failing
    // statement fails the test, but the loop still runs the rest, because the assertion returns
    // only from runOn.
    for (const char* sql :
         {"drop trigger read_stats_insert", "drop trigger read_stats_delete", "drop trigger read_stats_update",
          "drop trigger alert_days_insert", "drop trigger alert_days_delete", "drop trigger alert_days_update",
          "drop trigger day_holders_holder_insert", "drop trigger day_holders_holder_update",
          "drop trigger day_holders_holder_delete", "drop table read_hours", "drop table day_holders",
          "drop table alert_days", "drop trigger read_days_insert", "drop trigger read_days_delete", "drop trigger read_days_update",
          "drop table read_days", "drop index idcardinfo_list", "drop trigger read_alerts_delete",
          "drop table read_alerts", "drop table alert_settings", "alter table blackIdcardInfo drop column reason",
          "alter table blackIdcardInfo drop column endDate", "drop table privacy_settings", "drop table auditlog",
          "drop table audit_anchor", "drop table operators", "drop table signin_failures", "drop table purge_files",
          "drop table sync_state",
          "PRAGMA user_version = 1"})
        Exec(QLatin1String(sql));
}

DataModule::DataModule() {
    QString error;
    // DM_Main is set whether or not the database opened, and the destructor clears it
    // unconditionally.
    if (!DataModuleCreate(&error)) ADD_FAILURE() << "database does not open: " << error.toStdString();
    DM_Main = this;
}

DataModule::~DataModule() {
    DM_Main = nullptr;
}

namespace {
// Opens its own connection on each call, so it sees only committed data whatever connection the
// test holds. A non-null rows selects open() and copies every cell row by row; null selects
// exec(). A failed assertion returns from here only, so Rows then returns what had been collected,
// nothing if open failed.
void runOn(const QString& sql, const QVariantList& params, QList<QVariantList>* rows) {
    DbConnection db;
    ASSERT_TRUE(db.open(DatabasePath(AppDir()))) << db.lastError().toStdString();
    DbQuery q(db);
    q.setSql(sql);
    q.setParams(params);
    ASSERT_TRUE(rows ? q.open() : q.exec()) << q.lastError().toStdString() << " in " << sql.toStdString();
    for (int r = 0; rows && r < q.rowCount(); ++r) {
        QVariantList row;
        for (int c = 0; c < q.columnCount(); ++c)
            row << q.value(r, c);
        rows->append(row);
    }
}
} // namespace

QList<QVariantList> Rows(const QString& sql, const QVariantList& params) {
    QList<QVariantList> rows;
    runOn(sql, params, &rows);
    return rows;
}

void Exec(const QString& sql, const QVariantList& params) {
    runOn(sql, params, nullptr);
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    // A missing or unreadable file gives an empty array, just as an empty file does.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // Truncates first. The result is true only when every byte was written, so a short write, such
    // as one under FileSizeLimit, gives false.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

void CancelTheProgress(QWidget* window, bool* shown) {
    // The zero-delay call runs at the next pass of the event loop, after the test has started the
    // command, and is dropped if window is destroyed first. *shown is written then, not when this
    // function returns. Only the first QProgressDialog child found is looked at.
    QTimer::singleShot(0, window, [window, shown] {
        auto* progress = window->findChild<QProgressDialog*>();
        *shown = progress && progress->isVisible();
        if (progress) progress->cancel();
    });
}

// Each column's right edge is checked against the viewport. Example: a column at viewport position
// 600 with width 150 in a 700-pixel viewport ends at 750 and fails. The sum and scroll-bar checks
// follow.
void ExpectEveryColumnVisible(QTableView* grid, int rows) {
    int sum = 0;
    for (int c = 0; c < grid->model()->columnCount(); ++c) {
        sum += grid->columnWidth(c);
        EXPECT_LE(grid->horizontalHeader()->sectionViewportPosition(c) + grid->columnWidth(c),
                  grid->viewport()->width())
            << "column " << c << " with " << rows << " rows";
    }
    EXPECT_LE(sum, grid->viewport()->width()) << rows;
    EXPECT_FALSE(grid->horizontalScrollBar()->isVisible()) << rows;
}

ReadOnlyFolder::ReadOnlyFolder(const QString& path) : m_path(path) {
    QDir().mkpath(path);
    // Leaves only the read and enter bits for owner and group. Root is not stopped by these bits,
    // so for root the immutable flag is set too, and ok() then reports whether that worked.
    m_ok = QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
    if (m_ok && ::geteuid() == 0) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        // The comma expression ORs in the flag only after FS_IOC_GETFLAGS succeeded, so the
        // existing flags are kept.
        m_immutable = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                      (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
        if (fd >= 0) ::close(fd);
        m_ok = m_immutable;
    }
}

ReadOnlyFolder::~ReadOnlyFolder() {
    // The immutable flag is cleared first because an immutable inode refuses permission changes.
    // The folder then gets full owner rights and nothing for group, whatever its mode was before
    // construction.
    if (m_immutable) {
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0) ::close(fd);
    }
    QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

FileSizeLimit::FileSizeLimit(long long bytes) {
    // Past the limit a write fails with EFBIG; the signal that would end the process is ignored.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // Both old values are kept for the destructor, which restores soft and hard limits together.
    m_old[0] = static_cast<long long>(old.rlim_cur);
    m_old[1] = static_cast<long long>(old.rlim_max);
    rlimit now = old;
    // Only the soft limit changes. A value above the hard limit is refused by setrlimit, and the
    // old limit stays.
    now.rlim_cur = static_cast<rlim_t>(bytes);
    ::setrlimit(RLIMIT_FSIZE, &now);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit old{static_cast<rlim_t>(m_old[0]), static_cast<rlim_t>(m_old[1])};
    ::setrlimit(RLIMIT_FSIZE, &old);
}

void CheckModel(QAbstractItemModel* model) {
    // The tester is parented to the model, so Qt deletes it with the model and nothing else needs
    // to keep it.
    new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::Fatal, model);
}

} // namespace testsupport
