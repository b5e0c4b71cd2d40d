#include "RecordsGrid.h"
#include "ReadLog.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCoreApplication>
#include <QProgressDialog>
#include <QDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableView>

#include "BandedReport.h"
#include "FailureText.h"
#include "PagedGrid.h"
#include "Placement.h"
#include "Prompts.h"
#include "U_Global.h"

#include <cmath>
#include <vector>

namespace {

constexpr int kIndicatorWidth = 12;
constexpr int kCellPadding = 8;  // beside the characters of a column's display width
constexpr int kTextMargins = 12; // beside a text that has to show whole in a cell or a title

/// The widths for `room` pixels: the wanted ones where they fit, otherwise the wanted ones
/// scaled down alike, each column held at its minimum once the scaling reaches it.
std::vector<int> fitWidths(const std::vector<int>& wanted, const std::vector<int>& minimum, int room) {
    const size_t n = wanted.size();
    int total = 0;
    for (int w : wanted)
        total += w;
    if (total <= room) return wanted;
    std::vector<bool> atMinimum(n, false);
    for (;;) {
        int held = 0, free = 0;
        for (size_t c = 0; c < n; ++c) {
            if (atMinimum[c])
                held += minimum[c];
            else
                free += wanted[c];
        }
        const double scale = free > 0 ? double(room - held) / free : 0.0;
        bool changed = false;
        for (size_t c = 0; c < n; ++c)
            if (!atMinimum[c] && wanted[c] * scale < minimum[c]) {
                atMinimum[c] = true;
                changed = true;
            }
        if (changed) continue;
        std::vector<int> widths(n);
        for (size_t c = 0; c < n; ++c)
            widths[c] = atMinimum[c] ? minimum[c] : int(std::floor(wanted[c] * scale));
        return widths;
    }
}

/// Keeps a grid's columns within its width, again whenever the grid's size or font changes.
class ColumnFit : public QObject {
public:
    ColumnFit(QTableView* grid, const int* chars, const char* const* fitTexts, int columns)
        : QObject(grid), m_grid(grid) {
        for (int c = 0; c < columns; ++c) {
            m_chars.push_back(chars[c]);
            m_fitTexts.push_back(fitTexts && fitTexts[c] ? QString::fromUtf8(fitTexts[c]) : QString());
        }
        grid->installEventFilter(this);
        // A model may show more of its columns after a reset (the read log's desk column).
        connect(grid->horizontalHeader(), &QHeaderView::sectionCountChanged, this, [this] { fit(); });
        // A model may ask for columns as wide as what it holds (the audit's users).
        if (grid->model()) connect(grid->model(), &QAbstractItemModel::modelReset, this, [this] { fit(); });
        fit();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (watched == m_grid && (type == QEvent::Resize || type == QEvent::Show || type == QEvent::FontChange ||
                                  type == QEvent::StyleChange))
            fit();
        return false;
    }

private:
    void fit() {
        const QFontMetrics cells = m_grid->fontMetrics();
        const QFontMetrics titles = m_grid->horizontalHeader()->fontMetrics();
        const QAbstractItemModel* model = m_grid->model();
        const int digit = cells.horizontalAdvance(QLatin1Char('0'));
        std::vector<int> wanted, minimum;
        const size_t columns = model ? std::min(m_chars.size(), size_t(model->columnCount())) : m_chars.size();
        for (size_t c = 0; c < columns; ++c) {
            const QVariant asked = model ? model->headerData(int(c), Qt::Horizontal, kColumnCharsRole) : QVariant();
            wanted.push_back((asked.isValid() ? asked.toInt() : m_chars[c]) * digit + kCellPadding);
            const QString title =
                model ? model->headerData(int(c), Qt::Horizontal, Qt::DisplayRole).toString() : QString();
            const QString whole =
                model ? model->headerData(int(c), Qt::Horizontal, kColumnWholeTextRole).toString() : QString();
            minimum.push_back(std::max({titles.horizontalAdvance(title), cells.horizontalAdvance(m_fitTexts[c]),
                                        cells.horizontalAdvance(whole)}) +
                              kTextMargins);
        }
        // The room beside the row indicator, with the vertical scroll bar there or not: the
        // last column, which stretches, takes the scroll bar's place while it is away.
        const int indicator = m_grid->verticalHeader()->isHidden() ? 0 : m_grid->verticalHeader()->width();
        const int scrollBar = m_grid->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_grid);
        const int room = m_grid->contentsRect().width() - indicator - scrollBar;
        const std::vector<int> widths = fitWidths(wanted, minimum, room);
        for (size_t c = 0; c < widths.size(); ++c)
            m_grid->setColumnWidth(int(c), widths[c]);
    }

    QTableView* m_grid;
    std::vector<int> m_chars;
    std::vector<QString> m_fitTexts;
};

/// Filters what is typed or pasted into an ID box; see FilterIdBox.
class IdBoxFilter : public QObject {
public:
    IdBoxFilter(QLineEdit* box, const QString& letters) : QObject(box), m_box(box), m_letters(letters) {
        box->installEventFilter(this);
        connect(box, &QLineEdit::textEdited, this, &IdBoxFilter::edited);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // A box being destroyed while it holds the focus is told that it loses it, when it is no
        // line edit any more (qobject_cast sees what is left of it): nothing to do then.
        if (watched != m_box || !qobject_cast<QLineEdit*>(watched)) return false;
        // Every change by the operator comes with an event to the box: the text before it.
        m_before = m_box->text();
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Paste)) {
            if (!m_box->isReadOnly()) m_box->insert(allowed(QApplication::clipboard()->text()));
            return true;
        }
        // Shortcuts (Ctrl+A, Ctrl+C, Ctrl+Z, ...) and keys that type nothing printable (Tab,
        // Backspace, Delete, Enter, Esc, arrows, Home, End) go to the box as they are.
        const Qt::KeyboardModifiers mods = key->modifiers();
        if ((mods & Qt::MetaModifier) || ((mods & Qt::ControlModifier) && !(mods & Qt::AltModifier))) return false;
        const QString text = key->text();
        bool printable = false;
        for (QChar c : text)
            printable = printable || c.isPrint();
        if (!printable) return false;
        const QString kept = allowed(text);
        if (kept == text) return false;
        if (!kept.isEmpty()) m_box->insert(kept);
        return true;
    }

private:
    bool allowed(QChar c) const { return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || m_letters.contains(c); }
    QString allowed(const QString& text) const {
        QString kept;
        for (QChar c : text)
            if (allowed(c)) kept += c;
        return kept;
    }

    // What came in some other way (the context menu's paste, a drop, an input method) is
    // filtered here: the part that is new against the text before.
    void edited(const QString& now) {
        const QString& before = m_before;
        const int most = int(std::min(before.size(), now.size()));
        int head = 0;
        while (head < most && before[head] == now[head])
            ++head;
        int tail = 0;
        while (tail < most - head && before[before.size() - 1 - tail] == now[now.size() - 1 - tail])
            ++tail;
        const QString inserted = now.mid(head, now.size() - head - tail);
        const QString kept = allowed(inserted);
        if (kept != inserted) {
            m_box->setText(now.left(head) + kept + now.right(tail));
            m_box->setCursorPosition(head + int(kept.size()));
        }
        m_before = m_box->text();
    }

    QLineEdit* m_box;
    QString m_letters;
    QString m_before;
};

} // namespace

void SetUpRecordsGrid(PagedGrid* grid, QAbstractItemModel* model, const int* chars, const char* const* fitTexts,
                      int columns) {
    grid->setResultModel(model);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->verticalHeader()->setDefaultSectionSize(20); // the grid keeps its rows of one height
    grid->verticalHeader()->setFixedWidth(kIndicatorWidth);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    grid->horizontalHeader()->setStretchLastSection(true);
    new ColumnFit(grid, chars, fitTexts, columns);
}

void PaintAllSelected(PagedGrid* grid, bool all) {
    grid->clearChoice();
    QPalette palette = grid->palette();
    const QPalette standard = QApplication::palette(grid);
    palette.setColor(QPalette::Base, standard.color(all ? QPalette::Highlight : QPalette::Base));
    palette.setColor(QPalette::Text, standard.color(all ? QPalette::Base : QPalette::Text));
    grid->setPalette(palette);
}

void ChooseNone(QCheckBox* all, PagedGrid* grid) {
    all->setChecked(false);
    PaintAllSelected(grid, false);
}

QString CountText(int total, int selected) {
    return QString::fromUtf8(" 提示：合计记录：") + QString::number(total) + QString::fromUtf8(" 笔，选定记录 ") +
           QString::number(selected) + QString::fromUtf8(" 笔");
}

void FilterIdBox(QLineEdit* box, const QString& letters) {
    new IdBoxFilter(box, letters);
}

void PlaceButtons(QDialog* window, std::initializer_list<WindowButton> buttons, int x, int y, int step) {
    for (const WindowButton& b : buttons) {
        *b.button = Place(new QPushButton(QString::fromUtf8(b.text), window), b.name, x, y, 108, 32);
        if (b.click)
            QObject::connect(*b.button, &QPushButton::clicked, window, b.click);
        else
            QObject::connect(*b.button, &QPushButton::clicked, window, &QDialog::close);
        x += step;
    }
}

void NoDefaultButtons(QDialog* window) {
    for (QPushButton* b : window->findChildren<QPushButton*>()) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
}

CommandProgress::CommandProgress(QWidget* owner, const QString& label, int total, bool shown) : m_label(label) {
    if (!shown) return;
    m_dialog = std::make_unique<QProgressDialog>(label, QString::fromUtf8("取消"), 0, total, owner);
    if (owner) m_dialog->setWindowTitle(owner->windowTitle());
    m_dialog->setWindowModality(Qt::ApplicationModal);
    m_dialog->setMinimumDuration(0);
    m_dialog->setAutoClose(false);
    m_dialog->setAutoReset(false);
    m_dialog->setValue(0);
    m_dialog->show(); // at once: the command's first rows may take a moment already
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

CommandProgress::~CommandProgress() = default;

bool CommandProgress::step(int done) {
    if (m_dialog && !m_cancelled) {
        if (m_dialog->maximum() == 0)
            m_dialog->setLabelText(m_label + QLatin1Char(' ') + QString::number(done));
        else
            m_dialog->setValue(std::min(done, m_dialog->maximum()));
        if (m_dialog->maximum() > 0 && done >= m_dialog->maximum()) m_dialog->hide(); // the work is through
        QCoreApplication::processEvents(); // the cancel button and the closing program get through
        m_cancelled = m_dialog->wasCanceled();
    }
    m_cancelled = m_cancelled || Prompts::closing();
    return !m_cancelled;
}

bool PrintList(QWidget* window, BandedReport& report, bool fitPage, bool showProgress,
               const std::function<QString()>& fetchError) {
    std::unique_ptr<CommandProgress> progress; // once the pages are laid out, not for a missing printer
    const int rows = report.rows;
    report.paginating = [&](int done) {
        if (!progress)
            progress =
                std::make_unique<CommandProgress>(window, QString::fromUtf8("正在准备打印…"), rows, showProgress);
        return fetchError().isEmpty() && progress->step(done);
    };
    const PreviewOutcome out = report.Preview(window, fitPage);
    bool shown = out.shown;
    if (!out.print.ok)
        WarningBox(QString::fromUtf8("打印操作失败，请检查系统是否设置了默认打印机或默认打印机是否正常工作！\n") +
                   out.print.cause);
    else if (!fetchError().isEmpty())
        ErrorBox(DbFailureText(fetchError())), shown = false;
    report.paginating = nullptr; // it holds this function's locals
    return shown;
}
