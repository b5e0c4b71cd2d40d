#pragma once

#include "RecordsScope.h"
#include "ReadStats.h"

#include <QDialog>
#include <QImage>
#include <QString>

#include <memory>
#include <vector>

class RecordsSource;
class QChart;
class QChartView;
class QComboBox;
class QDateEdit;
class QPainter;
class QPushButton;
class QStatusBar;
class QTimer;
class QTableWidget;
class QTabWidget;

/// The chart of a view, with "无数据" in its middle when the view has no values. The caller owns it.
QChart* MakeStatsChart(const StatsView& view);
/// The chart of a view drawn on a white image of `size` pixels, with `caption` (what was counted,
/// where and when made) in a line under it when given.
QImage StatsChartImage(const StatsView& view, const QSize& size, const QString& caption = {});
/// Draws the one-page summary on `page` (a painter's rectangle of an A4 sheet, portrait): the
/// title, what was counted over which days, the totals, and the charts of every view.
void PaintStatsSummary(QPainter& painter, const QRectF& page, const ReadStats& stats,
                       const std::vector<StatsView>& views, const QString& heading);

/// The statistics window (查询管理 → 刷卡统计分析): a range of days, on this desk's log or the
/// central one, counted into six views, each a chart with its table; charts exported as PNG or
/// PDF, the tables as .xlsx with the workbook's own charts, and a one-page summary printed.
class TStatsfrm : public QDialog {
    Q_OBJECT
public:
    explicit TStatsfrm(QWidget* parent = nullptr);
    ~TStatsfrm() override;

    QDateEdit *begin_pick, *end_pick;
    QComboBox *scope_cmb, *desk_cmb;
    QTabWidget* pages;
    QPushButton *querybtn, *chartbtn, *exceloutbtn, *printbtn, *retbtn;
    QStatusBar* StatusBar1;

    /// Counts the chosen range; false (after its box) when it cannot.
    bool querybtnClick();
    void chartbtnClick();
    void exceloutbtnClick();
    void printbtnClick();
    QString StatusText() const;
    const ReadStats& stats() const { return m_stats; }
    const std::vector<StatsView>& views() const { return m_views; }
    /// What was counted over which days: "2026-11-14 至 2026-12-13，本机（desk）".
    QString Heading() const;
    /// The line an export carries: the heading and the time it was made.
    QString ExportCaption() const;
    /// Counts again after the dates or the desks changed (a moment after the last change).
    QTimer* recount;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void Show();
    /// Counts on the window thread with a progress dialog for long counts (this desk's database).
    bool CountHere(RecordsSource& source, const QDate& begin, const QDate& end, ReadStats* counted, QString* error,
                   bool* cancelled);
    /// Counts on a thread beside the window, which waits with a progress dialog after a moment and
    /// can cancel the server's statement (the central log).
    bool CountBeside(RecordsSource& source, const QDate& begin, const QDate& end, const QString& desk,
                     ReadStats* counted, QString* error, bool* cancelled);

    ReadStats m_stats;
    std::vector<StatsView> m_views;
    QString m_heading;
    RecordsScope m_scope;
    QString m_lastChart, m_lastBook = QStringLiteral("statistics");
};
