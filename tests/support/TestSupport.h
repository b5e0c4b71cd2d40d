#pragma once

#include "Prompts.h"
#include "U_DM.h"

#include <QAbstractItemModel>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

class QTableView;
class QTimer;
class QWidget;

#include <deque>
#include <ostream>
#include <functional>
#include <vector>

/// Readable QString values in test failure messages.
void PrintTo(const QString& s, std::ostream* os);

namespace testsupport {

/// A temporary program folder: the program's units take it as their own folder, the simulated
/// devices keep their state in its `simdevice/`, and the system temp directory is its `tmp/`
/// (with the private folder of the fixed file names in it).
/// Everything is restored and removed on destruction.
class TempProgramFolder {
public:
    /// `name` becomes part of the folder's name (blanks and Chinese characters allowed).
    explicit TempProgramFolder(const QString& name = QStringLiteral("program"));
    ~TempProgramFolder();
    QString path() const;                        ///< ends without a separator
    QString file(const QString& relative) const; ///< path() + "/" + relative
    QString tmp() const { return file(QStringLiteral("tmp")); }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldSim, m_oldTmp, m_oldRuntime;
};

/// Prompts answered from a script. Each expected prompt is queued with the text it must show;
/// a prompt nobody queued, or a different one, fails the running test, and so does a queued
/// answer left unused when the object is destroyed.
class ScriptedPrompts : public Prompts {
public:
    struct Shown {
        QString kind; // "message", "confirm", "open", "save", "folder"
        Icon icon;
        QString title;
        QString text;
        QString dir;    ///< the folder or file name a dialog was started on
        QString filter; ///< the name filter a dialog was given
    };

    ScriptedPrompts();
    ~ScriptedPrompts() override;

    /// The next prompt is a message box with this title and text (the icon is checked too).
    ScriptedPrompts& expectMessage(Icon icon, const QString& title, const QString& text);
    /// The next prompt is a message box whose text begins with `start` (for texts that carry
    /// the system's own error text).
    ScriptedPrompts& expectMessageStartingWith(Icon icon, const QString& title, const QString& start);
    /// The next prompt is a confirmation box with this text; it is answered with `ok`.
    ScriptedPrompts& expectConfirm(const QString& text, bool ok);
    /// The next prompt is a dialog of `kind` ("open", "save", "folder"); it returns `answer`.
    ScriptedPrompts& expectDialog(const QString& kind, const QString& answer, const QString& filter = {});
    /// Runs `act` when the prompt queued last is shown, before it is answered (as if something
    /// happened while the operator looked at it).
    ScriptedPrompts& whenShown(std::function<void()> act);

    const std::vector<Shown>& shown() const { return m_shown; }
    int pending() const { return int(m_queue.size()); }

    void message(Icon icon, const QString& title, const QString& text) override;
    bool confirm(const QString& title, const QString& text) override;
    QString openFile(const QString& caption, const QString& dir, const QString& filter,
                     QString* selectedFilter) override;
    QString saveFile(const QString& caption, const QString& dir, const QString& filter,
                     QString* selectedFilter) override;
    QString folder(const QString& caption, const QString& dir) override;

private:
    struct Expected {
        QString kind;
        Icon icon;
        QString title;
        QString text;
        bool ok;
        QString answer;
        QString filter;
        std::function<void()> act;
        bool prefix; ///< the text only has to begin with `text`
    };
    Expected take(const QString& kind, Icon icon, const QString& title, const QString& text, const QString& dir = {},
                  const QString& filter = {});

    std::deque<Expected> m_queue;
    std::vector<Shown> m_shown;
    Prompts* m_previous;
};

/// Replaces the blocking wait; records every wait and runs an optional hook during it.
class FakeWait {
public:
    explicit FakeWait(std::function<void(int)> during = {});
    ~FakeWait();
    std::vector<int> waits;

private:
    std::function<void(int)> m_during;
};

/// Runs `act` on the first application-modal window that appears (polled every 10 ms), for
/// answering the program's own modal windows, or on the first shown top-level window of the given
/// object name. Stops when destroyed or once `act` has run.
class OnModal {
public:
    explicit OnModal(std::function<void(QWidget*)> act);
    OnModal(const QString& window, std::function<void(QWidget*)> act);
    ~OnModal();
    bool done() const { return m_done; }

private:
    std::function<void(QWidget*)> m_act;
    bool m_done = false;
    QTimer* m_timer;
};

/// The fields of a card file for the simulated reader.
struct CardFields {
    QString name = QString::fromUtf8("张三");
    QString sex = QStringLiteral("1");
    QString nation = QStringLiteral("01");
    QString born = QStringLiteral("19800102");
    QString address = QString::fromUtf8("北京市海淀区中关村大街1号");
    QString idNumber = QStringLiteral("110108198001020014");
    QString grantDept = QString::fromUtf8("北京市公安局海淀分局");
    QString lifeBegin = QStringLiteral("20100101");
    QString lifeEnd = QStringLiteral("20300101");
    QString fingers; ///< e.g. "11,17"
    QString newAddress1, newAddress2;
    QMap<QString, QString> extra; ///< further [Card] keys (Photo, ReadError)
    QByteArray rawCardData;       ///< [Raw] CardData, used as it stands when set
    QByteArray rawFingerBlock;    ///< [Raw] FingerBlock when set
};

/// Writes a card file into `dir` and returns its path.
QString WriteCard(const QString& dir, const QString& fileName, const CardFields& card);
/// Lays the card file on the simulated reader (a new placement).
void PlaceCard(const QString& cardFile);
void RemoveCard();
void SetReader(bool attached, int port = 1001);
/// Lines of the simulated reader's event log ("sound 37", "led 1", "find", "baud ...").
QStringList ReaderEvents();
/// Number of event lines equal to `line`.
int CountEvents(const QString& line);

/// Creates the program's database in the current program folder, as the database tool does.
void CreateDatabase();
/// Takes the current program's database back to what the earliest versions made (schema version
/// 1): everything the later steps added goes, the rows of the five tables stay.
void MakeEarliestVersion();
/// The program's data module on the current program's database, installed as DM_Main for its
/// lifetime. Fails the test when the database does not open.
class DataModule : public TDM_Main {
public:
    DataModule();
    ~DataModule();
};

/// Runs one statement on a connection of its own to the current program's database; the rows'
/// values, row by row. Fails the test on an error.
QList<QVariantList> Rows(const QString& sql, const QVariantList& params = {});
/// Runs one statement without result on a connection of its own.
void Exec(const QString& sql, const QVariantList& params = {});

QByteArray ReadFile(const QString& path);
bool WriteFile(const QString& path, const QByteArray& bytes);

/// Every column of the grid lies inside its viewport: their widths add up to no more than it and
/// no horizontal scroll bar shows (`rows` names the case in failure messages).
void ExpectEveryColumnVisible(QTableView* grid, int rows);

/// Cancels the first progress dialog the window shows for its next command, as the operator
/// would; `shown` tells afterwards whether one was showing.
void CancelTheProgress(QWidget* window, bool* shown);

/// Nothing can be created in or removed from the folder until destruction, for root as well
/// (which the permission bits do not stop: the folder is made immutable then).
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& path);
    ~ReadOnlyFolder();
    bool ok() const { return m_ok; }

private:
    QString m_path;
    bool m_ok = false;
    bool m_immutable = false;
};

/// Files this process writes cannot grow past `bytes` until destruction, as on a full disk
/// (writes fail with EFBIG instead of ENOSPC).
class FileSizeLimit {
public:
    explicit FileSizeLimit(long long bytes);
    ~FileSizeLimit();

private:
    long long m_old[2];
};

/// Runs Qt's model checks on `model` for as long as it lives: every reset, row count and value it
/// gives is checked, and a broken one ends the test program.
void CheckModel(QAbstractItemModel* model);

} // namespace testsupport
