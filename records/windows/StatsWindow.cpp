/*
 * Counts reads over a date range and shows the result as charts and tables. A count runs either in
 * this thread against the local database or on a worker thread against the central server. It
 * yields a ReadStats, which StatsViews turns into views, each shown as a chart and a table on one
 * tab page. MakeStatsChart builds the chart for one view; drawChart lays it out at a fixed width
 * in a scene of its own, so images, PDF pages and the printed summary draw alike. querybtnClick is
 * the one path that replaces m_stats, m_views and m_heading, which the exports, the print and the
 * status text then read; a failed or cancelled count leaves all three as they were.
 */
#include "FixedPaths.h"
#include "StatsWindow.h"
#include "Privacy.h"

#include "BandedReport.h"
#include "CentralDesk.h"
#include "ExportChoice.h"
#include "FailureText.h"
#include "RecordsSource.h"
#include "Placement.h"
#include "Prompts.h"
#include "ReadLog.h"
#include "RecordsGrid.h"
#include "Sheets.h"
#include "U_DM.h"
#include "U_Global.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QFileInfo>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QHeaderView>
#include <QLabel>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QTimer>
#include <QDateTime>
#include <QPrinter>
#include <QPushButton>
#include <QSaveFile>
#include <QShowEvent>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QHorizontalBarSeries>
#include <QtCharts/QLineSeries>
#include <QtCharts/QPieSeries>
#include <QtCharts/QStackedBarSeries>
#include <QtCharts/QValueAxis>

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>
#include <thread>

namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

// From this many holder rows of a range on, the count shows its progress.
constexpr qint64 kProgressFrom = 1000000;
// A central count shows its progress once it has taken this long.
constexpr int kCentralProgressAfterMs = 300;

// The width a chart is laid out at before it is drawn on an image or a page; its height
// follows the target's shape. Texts keep their size in this layout: a narrower layout makes them
// larger on the target.
constexpr qreal kChartWidth = 760;

/// The value axis from 0 to a round number above the largest value.
QValueAxis* valueAxis(double largest, int decimals) {
    auto* axis = new QValueAxis;
    // The top is at least 4 for whole counts and 1 for decimals, so an all-zero view still gets
    // ticks. applyNiceNumbers then rounds the range outward, so a largest value of 37 gets a round
    // top above it.
    axis->setRange(0, std::max(largest, decimals ? 1.0 : 4.0));
    axis->applyNiceNumbers();
    axis->setLabelFormat(decimals ? QStringLiteral("%.1f") : QStringLiteral("%d"));
    return axis;
}

/// The largest value of a row, or of a row's sum when its values are stacked.
double largest(const StatsView& v, bool stacked) {
    double top = 0;
    for (const auto& row : v.values) {
        double rowTop = 0;
        // For stacked bars the row's sum counts: values 3, 5 and 2 give 10. Otherwise the row's
        // largest value counts, here 5.
        for (double x : row) rowTop = stacked ? rowTop + x : std::max(rowTop, x);
        top = std::max(top, rowTop);
    }
    return top;
}

/// Lays the chart out `width` wide in a scene of its own and draws it into `target` of the painter.
void drawChart(const StatsView& view, QPainter& painter, const QRectF& target, qreal width = kChartWidth) {
    // The scene lives on the stack and deletes the chart it owns when the function returns, after
    // the render.
    QGraphicsScene scene;
    QChart* chart = MakeStatsChart(view);
    scene.addItem(chart); // the scene owns it now
    // The layout keeps the target's shape at the given width. A 600 x 400 target gives a 760 x
    // 506.7 layout, which KeepAspectRatio then scales onto the target.
    const QRectF layout(0, 0, width, width * target.height() / target.width());
    chart->setGeometry(layout);
    // Activating the layout settles the plot area and axes at this geometry before the render,
    // without waiting for a pending layout request.
    chart->layout()->activate();
    scene.render(&painter, target, layout, Qt::KeepAspectRatio);
}

} // namespace

QChart* MakeStatsChart(const StatsView& view) {
    auto* chart = new QChart;
    // Charts are drawn at once into images and pages, so animations are off.
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->setTitle(view.title);
    QFont titleFont = chart->titleFont();
    titleFont.setPointSize(11);
    titleFont.setBold(true);
    chart->setTitleFont(titleFont);
    chart->legend()->setAlignment(Qt::AlignBottom);
    // The legend shows when there is more than one value column (column 0 holds the labels), or
    // for a pie.
    chart->legend()->setVisible(view.columns.size() > 2 || view.chart == StatsView::Chart::Pie);
    if (view.empty()) {
        chart->legend()->setVisible(false);
        // The text item is a child of the chart and goes with it. It is re-centred on the plot
        // area, or on the whole chart while that area is empty, whenever either changes.
        auto* none = new QGraphicsSimpleTextItem(u("无数据"), chart);
        QFont f = none->font();
        f.setPointSize(18);
        none->setFont(f);
        none->setBrush(Qt::darkGray);
        const auto centre = [chart, none] {
            const QRectF area = chart->plotArea().isEmpty() ? chart->rect() : chart->plotArea();
            none->setPos(area.center() - none->boundingRect().center());
        };
        QObject::connect(chart, &QChart::plotAreaChanged, chart, centre);
        QObject::connect(chart, &QGraphicsWidget::geometryChanged, chart, centre);
        return chart;
    }
    const int n = int(view.labels.size());
    if (view.chart == StatsView::Chart::Pie) {
        auto* pie = new QPieSeries;
        double sum = 0;
        // Only column 0 is summed. A slice of 30 out of 120 is labelled with its value and
        // "(25.0%)".
        for (const auto& row : view.values) sum += row[0];
        // Colours far apart, so that neighbouring slices never look alike.
        static const QRgb colours[] = {0x3b7dd8, 0xe8853a, 0x3aa655, 0xd64545, 0x8c62c4, 0x8a5a44,
                                       0xd966b5, 0x7f7f7f, 0xbcbd22, 0x17becf, 0x2f4b7c};
        for (int i = 0; i < n; ++i) {
            const double x = view.values[size_t(i)][0];
            QPieSlice* slice = pie->append(
                QStringLiteral("%1 %2 (%3%)").arg(view.labels[i]).arg(x, 0, 'f', 0).arg(100 * x / sum, 0, 'f', 1), x);
            // The colours start over after the eleventh slice.
            slice->setColor(QColor(colours[size_t(i) % std::size(colours)]));
            slice->setLabelVisible(x / sum >= 0.05); // the thinner slices are named in the legend
        }
        chart->addSeries(pie);
        chart->legend()->setAlignment(Qt::AlignRight);
        return chart;
    }
    const bool horizontal = view.chart == StatsView::Chart::HorizontalBars;
    const bool stacked = view.chart == StatsView::Chart::StackedBars;
    QAbstractBarSeries* bars = horizontal ? static_cast<QAbstractBarSeries*>(new QHorizontalBarSeries)
                               : stacked  ? static_cast<QAbstractBarSeries*>(new QStackedBarSeries)
                                          : static_cast<QAbstractBarSeries*>(new QBarSeries);
    // Bars from the bottom up: a ranking is drawn reversed so that its first row is on top.
    QStringList categories;
    for (int i = 0; i < n; ++i) categories << view.labels[horizontal ? n - 1 - i : i];
    // BarsAndLine draws only value column 0 as bars, since its column 1 becomes the line. Other
    // charts draw one set per value column, and set c is named by columns[c + 1].
    const int barColumns = view.chart == StatsView::Chart::BarsAndLine ? 1 : int(view.columns.size()) - 1;
    for (int c = 0; c < barColumns; ++c) {
        auto* set = new QBarSet(view.columns[c + 1]);
        // Alpha is forced opaque, so view colours are plain RGB. Sets beyond the view's colours
        // keep the chart's own colours.
        if (size_t(c) < view.colours.size()) set->setColor(QColor(QRgb(0xff000000u | view.colours[size_t(c)])));
        for (int i = 0; i < n; ++i) set->append(view.values[size_t(horizontal ? n - 1 - i : i)][size_t(c)]);
        bars->append(set);
    }
    chart->addSeries(bars);
    auto* categoryAxis = new QBarCategoryAxis;
    categoryAxis->append(categories);
    categoryAxis->setTruncateLabels(false);
    // With more than 12 categories under vertical bars the labels stand upright.
    if (n > 12 && !horizontal) categoryAxis->setLabelsAngle(-90);
    QValueAxis* values = valueAxis(largest(view, stacked), view.decimals);
    // Horizontal bars swap the axes: categories on the left, values along the bottom.
    chart->addAxis(categoryAxis, horizontal ? Qt::AlignLeft : Qt::AlignBottom);
    chart->addAxis(values, horizontal ? Qt::AlignBottom : Qt::AlignLeft);
    bars->attachAxis(categoryAxis);
    bars->attachAxis(values);
    if (view.chart == StatsView::Chart::BarsAndLine) {
        // The holders on the same axis as the reads, a point a group.
        auto* line = new QLineSeries;
        line->setName(view.columns[2]);
        // Each point sits at x = i, the category's index, over its bar. Column 1 shares the value
        // axis, whose top largest() took over every column of each row.
        for (int i = 0; i < n; ++i) line->append(i, view.values[size_t(i)][1]);
        QPen pen(QColor(0xc0, 0x30, 0x30));
        pen.setWidthF(2);
        line->setPen(pen);
        chart->addSeries(line);
        line->attachAxis(categoryAxis);
        line->attachAxis(values);
    }
    return chart;
}

namespace {

// The chart in `target`, the caption (when given) in a line of its own under it.
void drawCaptioned(const StatsView& view, QPainter& painter, const QRectF& target, const QString& caption) {
    if (caption.isEmpty()) {
        drawChart(view, painter, target);
        return;
    }
    // The caption takes a 24th of the height at the bottom, in a font 0.6 of that line. A 756 high
    // image gives a 31.5 line and an 18 pixel font.
    const qreal line = target.height() / 24;
    drawChart(view, painter, target.adjusted(0, 0, 0, -line));
    QFont font = painter.font();
    font.setPixelSize(int(line * 0.6));
    // save and restore give the caller back its own font and pen.
    painter.save();
    painter.setFont(font);
    painter.setPen(Qt::darkGray);
    painter.drawText(QRectF(target.left() + line / 2, target.bottom() - line, target.width() - line, line),
                     Qt::AlignLeft | Qt::AlignVCenter, caption);
    painter.restore();
}

} // namespace

QImage StatsChartImage(const StatsView& view, const QSize& size, const QString& caption) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // The new image's pixels are undefined; the white fill becomes the chart's background.
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    drawCaptioned(view, p, QRectF(QPointF(), QSizeF(size)), caption);
    return image;
}

void PaintStatsSummary(QPainter& painter, const QRectF& page, const ReadStats& stats,
                       const std::vector<StatsView>& views, const QString& heading) {
    // All sizes follow the page width as if it were 210 mm, so the layout is the same at any
    // printer resolution.
    const qreal mm = page.width() / 210.0;
    const QRectF area = page.adjusted(15 * mm, 12 * mm, -15 * mm, -12 * mm);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::black);
    QFont title(u("宋体"));
    title.setPixelSize(int(7 * mm));
    title.setBold(true);
    painter.setFont(title);
    qreal y = area.top();
    painter.drawText(QRectF(area.left(), y, area.width(), 10 * mm), Qt::AlignHCenter | Qt::AlignVCenter,
                     u("刷卡统计分析"));
    y += 11 * mm;
    QFont text(u("宋体"));
    text.setPixelSize(int(3.6 * mm));
    painter.setFont(text);
    // Each group's four alert counts are summed in the order the line below names them.
    qint64 alerts[4] = {};
    for (const StatsGroup& g : stats.groups)
        for (size_t k = 0; k < 4; ++k) alerts[k] += g.alerts[k];
    const QStringList lines = {
        heading,
        u("刷卡 %1 人次，%2 人；报警：黑名单 %3 次，校验错误 %4 次，过期 %5 次，未成年 %6 次")
            .arg(QString::number(stats.reads), QString::number(stats.holders), QString::number(alerts[0]), QString::number(alerts[1]),
                 QString::number(alerts[2]), QString::number(alerts[3])),
        u("制表时间：") + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))};
    for (const QString& line : lines) {
        painter.drawText(QRectF(area.left(), y, area.width(), 6 * mm), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += 6 * mm;
    }
    y += 2 * mm;
    // The charts two a row, three rows.
    const int rows = int(views.size() + 1) / 2;
    const qreal gap = 4 * mm;
    const qreal w = (area.width() - gap) / 2, h = (area.bottom() - y - gap * (rows - 1)) / rows;
    for (size_t i = 0; i < views.size(); ++i) {
        const QRectF cell(area.left() + qreal(i % 2) * (w + gap), y + qreal(i / 2) * (h + gap), w, h);
        painter.setPen(QPen(Qt::lightGray, 0.2 * mm));
        painter.drawRect(cell);
        // A 520 wide layout, narrower than the default, makes the texts relatively larger in these
        // small cells.
        drawChart(views[i], painter, cell.adjusted(mm, mm, -mm, -mm), 520);
    }
    painter.restore();
}

TStatsfrm::TStatsfrm(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("statsfrm"));
    setWindowTitle(u("刷卡统计分析"));
    setFixedSize(900, 610);
    // The window deletes itself on close, so no pointer to it may be used after that.
    setAttribute(Qt::WA_DeleteOnClose);

    auto caption = [this](const char* text, int x, int width) {
        (new QLabel(u(text), this))->setGeometry(x, 10, width, 22);
    };
    caption("起始日期:", 10, 64);
    begin_pick = Place(new QDateEdit(this), "begin_pick", 76, 10, 140, 22);
    caption("截止日期:", 226, 64);
    end_pick = Place(new QDateEdit(this), "end_pick", 292, 10, 140, 22);
    for (QDateEdit* d : {begin_pick, end_pick}) {
        d->setCalendarPopup(true);
        d->setDisplayFormat(u("yyyy'年'M'月'd'日'"));
    }
    m_scope.placeChoices(this, &scope_cmb, &desk_cmb, 10, 510, 100, 676, 104, u("窗口:"));
    querybtn = Place(new QPushButton(u("统 计(&Q)"), this), "querybtn", 792, 8, 98, 26);
    connect(querybtn, &QPushButton::clicked, this, &TStatsfrm::querybtnClick);
    // A change of the dates or the desks counts again by itself, once the operator paused, so that
    // the charts never show another range than the one chosen. Dates the wrong way round wait for
    // the operator (统计 says so).
    recount = new QTimer(this);
    recount->setObjectName(QStringLiteral("recount"));
    recount->setSingleShot(true);
    recount->setInterval(600);
    connect(recount, &QTimer::timeout, this, [this] {
        if (begin_pick->date() <= end_pick->date()) querybtnClick();
    });
    for (QDateEdit* d : {begin_pick, end_pick})
        connect(d, &QDateEdit::dateChanged, recount, qOverload<>(&QTimer::start));
    for (QComboBox* c : {scope_cmb, desk_cmb})
        if (c) connect(c, &QComboBox::currentIndexChanged, recount, qOverload<>(&QTimer::start));

    pages = Place(new QTabWidget(this), "pages", 8, 42, 884, 486);
    // Each view a page: its chart, its table beside it.
    for (int i = 0; i < 6; ++i) {
        auto* page = new QWidget;
        page->setObjectName(QStringLiteral("page_%1").arg(i));
        auto* chart = Place(new QChartView(page), qPrintable(QStringLiteral("chart_%1").arg(i)), 2, 2, 600, 450);
        chart->setRenderHint(QPainter::Antialiasing);
        auto* table = Place(new QTableWidget(page), qPrintable(QStringLiteral("table_%1").arg(i)), 606, 2, 268, 450);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->verticalHeader()->setVisible(false);
        table->verticalHeader()->setDefaultSectionSize(22);
        pages->addTab(page, QString());
    }

    PlaceButtons(this,
                 {{&chartbtn, "chartbtn", "导出图表(&G)", [this] { chartbtnClick(); }},
                  {&exceloutbtn, "exceloutbtn", "Excel导出(&E)", [this] { exceloutbtnClick(); }},
                  {&printbtn, "printbtn", "打印摘要(&P)", [this] { printbtnClick(); }},
                  {&retbtn, "retbtn", "返 回(&R)", nullptr}},
                 428, 536, 116);
    StatusBar1 = Place(new QStatusBar(this), "StatusBar1", 0, 588, 900, 22);
    TwoPanelStatusBar(StatusBar1, 220);
    NoDefaultButtons(this);
    CenterOnScreen(this);
}

TStatsfrm::~TStatsfrm() = default;

void TStatsfrm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Only a show the program asks for resets the dates and counts. A show from the window system,
    // such as restoring a minimized window, does not.
    if (e->spontaneous()) return;
    // The last 30 days, today included.
    end_pick->setDate(QDate::currentDate());
    // 29 days back plus today make the 30 days.
    begin_pick->setDate(QDate::currentDate().addDays(-29));
    querybtnClick();
}

QString TStatsfrm::StatusText() const {
    // The status label is looked up by its object name each time.
    return StatusBar1->findChild<QLabel*>(QStringLiteral("StatusPanel1"))->text();
}

QString TStatsfrm::Heading() const {
    return m_heading;
}

QString TStatsfrm::ExportCaption() const {
    return m_heading + u("，制作时间：") + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

bool TStatsfrm::querybtnClick() {
    recount->stop(); // this count is the one a change asked for
    const QDate begin = begin_pick->date(), end = end_pick->date();
    // The recount timer never reaches this warning, because it checks the order of the dates
    // first.
    if (begin > end) {
        WarningBox(u("起始日期不能晚于截止日期！"));
        return false;
    }
    RecordsSource& source = m_scope.source();
    const bool central = source.central();
    const QString desk = m_scope.desk();
    ReadStats counted;
    QString error;
    bool cancelled = false;
    // A central count runs on a worker thread while this thread polls it. A local count runs here,
    // driven by its progress callback.
    const bool ok = central ? CountBeside(source, begin, end, desk, &counted, &error, &cancelled)
                            : CountHere(source, begin, end, &counted, &error, &cancelled);
    // A cancelled count shows no error, and the views on screen stay as they were.
    if (cancelled) return false;
    if (!ok) {
        m_scope.showFailure(error);
        return false;
    }
    m_stats = std::move(counted);
    m_views = StatsViews(m_stats);
    // The heading is the range joined by " 至 ", then the scope. That is "全部窗口" with the desk after
    // a colon when one is chosen, or "本机" with this desk's name.
    m_heading = begin.toString(QStringLiteral("yyyy-MM-dd")) + u(" 至 ") + end.toString(QStringLiteral("yyyy-MM-dd")) +
                u("，") + (central ? u("全部窗口") + (desk.isEmpty() ? QString() : u("：") + desk) : u("本机（") + DeskName() + u("）"));
    Show();
    return true;
}

bool TStatsfrm::CountHere(RecordsSource& source, const QDate& begin, const QDate& end, ReadStats* counted,
                          QString* error, bool* cancelled) {
    // A long count (a range of a year or more on a busy desk) shows its progress and can be
    // cancelled; the views shown stay as they were then.
    std::unique_ptr<CommandProgress> progress;
    return source.LoadStats(begin, end, QString(), counted, error, [&](qint64 done, qint64 total) {
        // The dialog appears only once the total reaches 1,000,000 holder rows, and its values are
        // capped at INT_MAX. Without a dialog nothing can cancel, so the callback keeps returning
        // true.
        if (!progress && total >= kProgressFrom)
            progress = std::make_unique<CommandProgress>(this, u("正在统计…"), int(std::min<qint64>(total, INT_MAX)),
                                                         true);
        *cancelled = progress && !progress->step(int(std::min<qint64>(done, INT_MAX)));
        return !*cancelled;
    });
}

bool TStatsfrm::CountBeside(RecordsSource& source, const QDate& begin, const QDate& end, const QString& desk,
                            ReadStats* counted, QString* error, bool* cancelled) {
    // done, stop and finished are shared with the worker, hence atomics. ok, counted and error are
    // written by the worker and read here only after join.
    std::atomic<qint64> done{0};
    std::atomic<bool> stop{false}, finished{false};
    bool ok = false;
    std::thread worker([&] {
        // The worker checks stop before it starts and in each callback. The steps it reports are
        // shown against kCentralStatsSteps, the dialog's total.
        ok = !stop && source.LoadStats(begin, end, desk, counted, error, [&](qint64 steps, qint64) {
                 done = steps;
                 return !stop;
             });
        finished = true;
    });
    // The window waits; it takes no input meanwhile (the progress dialog is modal).
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<CommandProgress> progress;
    while (!finished) {
        // The dialog appears after 300 ms, so a quick count shows none. Until then only the
        // program's closing can stop the count.
        if (!progress && clock.elapsed() >= kCentralProgressAfterMs)
            progress = std::make_unique<CommandProgress>(this, u("正在统计…"), kCentralStatsSteps, true);
        if (!stop && (progress ? !progress->step(int(done)) : Prompts::closing())) {
            stop = true;
            // Besides the flag the callback returns, Cancel is called on the source from this
            // thread while the worker is still running.
            source.Cancel();
        }
        // The loop polls every 10 ms. step itself processes events, which keeps the dialog and its
        // cancel button live.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    worker.join();
    *cancelled = stop;
    // A count that finished after stop was set is still reported as cancelled.
    return ok && !stop;
}

void TStatsfrm::Show() {
    // Pages and views are paired only as far as both go.
    for (int i = 0; i < pages->count() && size_t(i) < m_views.size(); ++i) {
        const StatsView& v = m_views[size_t(i)];
        pages->setTabText(i, v.name);
        auto* view = pages->widget(i)->findChild<QChartView*>();
        QChart* old = view->chart();
        view->setChart(MakeStatsChart(v));
        // setChart releases the previous chart to the caller, so it is deleted here after the new
        // one is in place.
        delete old;
        auto* table = pages->widget(i)->findChild<QTableWidget*>();
        // clear removes the items and the header labels before the table is filled again.
        table->clear();
        table->setColumnCount(int(v.columns.size()));
        table->setHorizontalHeaderLabels(v.columns);
        table->setRowCount(v.tableRows());
        for (int r = 0; r < v.tableRows(); ++r)
            for (int c = 0; c < v.columns.size(); ++c) {
                auto* item = new QTableWidgetItem(v.cell(r, c));
                if (c > 0) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                // The row at index labels.size(), past the labelled rows, is set in bold.
                if (r == int(v.labels.size())) {
                    QFont bold = item->font();
                    bold.setBold(true);
                    item->setFont(bold);
                }
                table->setItem(r, c, item);
            }
        table->resizeColumnsToContents();
        table->horizontalHeader()->setStretchLastSection(true);
    }
    StatusBar1->findChild<QLabel*>(QStringLiteral("StatusPanel1"))
        ->setText(u(" 提示：") + m_heading + u("，刷卡 ") + QString::number(m_stats.reads) + u(" 人次，") +
                  QString::number(m_stats.holders) + u(" 人"));
}

void TStatsfrm::chartbtnClick() {
    if (m_views.empty()) return;
    const StatsView& v = m_views[size_t(pages->currentIndex())];
    // m_lastChart is set here only while it is empty, so the first export offers the view's name.
    if (m_lastChart.isEmpty()) m_lastChart = v.name;
    const QString chosen = SaveFileChoice(u("PNG图片（.png） (*.png);;PDF文件（.pdf） (*.pdf)"),
                                          {QStringLiteral(".png"), QStringLiteral(".pdf")}, m_lastChart);
    if (chosen.isEmpty()) return;
    // The format follows the chosen name's ending, in any case. Anything not ending in .pdf is
    // written as PNG.
    const bool pdf = chosen.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive);
    // Written beside the file and put in its place once whole.
    QSaveFile file(chosen);
    bool ok = OpenPrivately(file);
    if (ok && pdf) {
        QPdfWriter writer(&file);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageOrientation(QPageLayout::Landscape);
        // This is A4 landscape at 300 dpi. The page's paint rectangle in pixels is the target, so
        // the 760 wide layout is scaled up onto it.
        writer.setResolution(300);
        writer.setTitle(v.title);
        QPainter p(&writer);
        const QRect page = writer.pageLayout().paintRectPixels(writer.resolution());
        drawCaptioned(v, p, QRectF(QPointF(), QSizeF(page.size())), ExportCaption());
        // p.end() tells whether the PDF painting completed.
        ok = p.end();
    } else if (ok) {
        ok = StatsChartImage(v, QSize(1200, 756), ExportCaption()).save(&file, "PNG");
    }
    // commit runs only after a whole write. An uncommitted QSaveFile is discarded, which leaves
    // any existing file as it was.
    ok = ok && file.commit();
    if (!ok) {
        ErrorBox(CannotWriteText(chosen, file.errorString()));
        return;
    }
    // The export is recorded only when a data module exists.
    if (DM_Main) AuditExport(DM_Main->con1, u("统计图表：") + v.name, pdf ? QStringLiteral("PDF") : u("PNG图片"), 1, {}, chosen, false);
    InfoBox(u("图表已导出：") + chosen);
}

void TStatsfrm::exceloutbtnClick() {
    if (m_views.empty()) return;
    const QString path = ExportFileChoice(ExportFormat::Xlsx, true, m_lastBook);
    if (path.isEmpty()) return;
    QString why;
    if (!WriteStatsXlsx(path, m_views, ExportCaption(), &why)) {
        ErrorBox(why.isEmpty() ? u("保存Excle表格失败！") : why);
        return;
    }
    if (DM_Main) AuditExport(DM_Main->con1, u("统计表：") + m_heading, QStringLiteral("Excel"), int(m_views.size()), {}, path, false);
    InfoBox(u("统计表已导出：") + path);
}

void TStatsfrm::printbtnClick() {
    if (m_views.empty()) return;
    // Without a printer the preview is still shown; its print command then writes a PDF file.
    const PreviewOutcome out = PrintPreview(this, u("Tessaro 统计摘要"), true, true, [this](QPrinter* printer) {
        QPainter p(printer);
        // The full page rectangle is used, so the summary's 15 and 12 mm margins are measured from
        // the paper's edge.
        PaintStatsSummary(p, QRectF(QPointF(), QSizeF(printer->pageLayout().fullRectPixels(printer->resolution()).size())),
                          m_stats, m_views, m_heading);
    }, QStringLiteral("ReportPreview"));
    if (!out.print.ok)
        WarningBox(u("打印操作失败，请检查系统是否设置了默认打印机或默认打印机是否正常工作！\n") + out.print.cause);
    // The print is recorded after the preview whenever a data module exists, whatever the print
    // outcome was.
    if (DM_Main) AuditPrint(DM_Main->con1, u("统计摘要：") + m_heading, 1, {}, false);
}
