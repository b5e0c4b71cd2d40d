#include "FixedPaths.h"
#include "Sheets.h"

#include "FailureText.h"
#include "GbkText.h"
#include "ReadStats.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryFile>

#include <filesystem>
#include <system_error>

#include <minizip/unzip.h>
#include <xlsxwriter.h>

QString CannotWriteText(const QString& path, const QString& reason) {
    return QString::fromUtf8("无法写入文件%1：%2").arg(path, FileFailureText(reason));
}

bool WriteGbkText(const QString& path, const QStringList& header, int count, const SheetRow& row, QString* why,
                  const SheetProgress& progress, TextFields fields) {
    // Written beside the target and put in its place once whole: a failure (a read-only folder,
    // a full disk) leaves the file that was there as it was, and no half export.
    QSaveFile f(path);
    const auto fail = [&] {
        if (why) *why = CannotWriteText(path, f.errorString());
        f.cancelWriting();
        return false;
    };
    const auto stop = [&] {
        if (why) why->clear();
        f.cancelWriting();
        return false;
    };
    if (!OpenPrivately(f)) return fail();
    // The lines are encoded a megabyte at a time, not one by one: GBK has no state between
    // characters, so the bytes are the same.
    const auto field = [fields](const QString& v) {
        static const QRegularExpression special(QStringLiteral("[,\"\r\n]"));
        if (fields == TextFields::AsTheyAre || !v.contains(special)) return v;
        return QLatin1Char('"') + QString(v).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    };
    QString lines;
    for (qsizetype c = 0; c < header.size(); ++c) lines += (c ? QStringLiteral(",") : QString()) + field(header[c]);
    lines += QStringLiteral("\r\n");
    const auto write = [&] {
        const QByteArray bytes = ToGbk(lines);
        lines.clear();
        return f.write(bytes) == bytes.size();
    };
    for (int i = 0; i < count; ++i) {
        const QStringList cells = row(i);
        for (qsizetype c = 0; c < cells.size(); ++c) {
            if (c) lines += QLatin1Char(',');
            lines += field(cells[c]);
        }
        lines += QLatin1String("\r\n");
        if (lines.size() > (1 << 19)) {
            if (!write()) return fail();
            if (progress && !progress(i + 1)) return stop();
        }
    }
    if (progress && !progress(count)) return stop();
    // The last bytes are flushed here and not by commit(), which would not notice when they
    // cannot all be written (a full disk) and put the cut-off file in place all the same.
    if (!write() || !f.flush() || !f.commit()) return fail();
    return true;
}

namespace {

// The writer does not notice when its temporary files hit a full disk: the workbook then comes
// out with a cut-off sheet. A whole sheet ends with its closing tag.
bool worksheetComplete(const QByteArray& file, int sheet) {
    unzFile zip = unzOpen64(file.constData());
    if (!zip) return false;
    QByteArray tail;
    const QByteArray name = "xl/worksheets/sheet" + QByteArray::number(sheet) + ".xml";
    bool ok = unzLocateFile(zip, name.constData(), 0) == UNZ_OK && unzOpenCurrentFile(zip) == UNZ_OK;
    if (ok) {
        char buffer[65536];
        int n = 0;
        while ((n = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0)
            tail = (tail + QByteArray(buffer, n)).right(64);
        ok = unzCloseCurrentFile(zip) == UNZ_OK && n == 0;
    }
    unzClose(zip);
    return ok && tail.trimmed().endsWith("</worksheet>");
}

} // namespace

bool WriteWorkbook(const QString& path, bool constantMemory, int sheets,
                   const std::function<bool(lxw_workbook*)>& fill, QString* why) {
    // The workbook is written to a temporary file beside the target and put in its place once
    // it is whole: a failure leaves the file that was there as it was.
    const QFileInfo target(path);
    QTemporaryFile reserve(
        target.absoluteDir().filePath(QStringLiteral(".") + target.fileName() + QStringLiteral(".XXXXXX")));
    if (!reserve.open()) {
        if (why) *why = CannotWriteText(path, reserve.errorString());
        return false;
    }
    reserve.close(); // the writer opens it by its name; it is removed unless it took the target's place
    const QString temporary = reserve.fileName();
    const QByteArray file = QFile::encodeName(temporary);
    lxw_workbook_options options{};
    options.constant_memory = constantMemory ? LXW_TRUE : LXW_FALSE;
    lxw_workbook* book = workbook_new_opt(file.constData(), &options);
    if (!book) {
        if (why) *why = QStringLiteral("cannot create %1").arg(path);
        return false;
    }
    const bool stopped = !fill(book);
    const lxw_error error = workbook_close(book);
    if (stopped) {
        if (why) why->clear();
        return false; // the temporary file goes with `reserve`
    }
    bool complete = error == LXW_NO_ERROR;
    for (int sheet = 1; complete && sheet <= sheets; ++sheet) complete = worksheetComplete(file, sheet);
    if (!complete) {
        if (why)
            *why = error != LXW_NO_ERROR
                       ? QString::fromUtf8(lxw_strerror(error))
                       : CannotWriteText(path, QStringLiteral("the sheet came out incomplete: No space left on device?"));
        return false;
    }
    // An export holds personal data: its owner's only, whatever the file it replaces allowed.
    MakeOwnerOnly(temporary);
    std::error_code renamed;
    std::filesystem::rename(std::filesystem::path(file.constData()),
                            std::filesystem::path(QFile::encodeName(path).constData()), renamed);
    if (renamed) {
        if (why) *why = CannotWriteText(path, QString::fromLocal8Bit(renamed.message()));
        return false;
    }
    reserve.setAutoRemove(false); // it is the target now
    return true;
}

bool WriteXlsx(const QString& path, const QStringList& header, const QVector<double>& widths, int count,
               const SheetRow& row, QString* why, const SheetProgress& progress) {
    // Rows go out as they are written: big exports stay small.
    return WriteWorkbook(path, true, 1, [&](lxw_workbook* book) {
        lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
        lxw_format* bold = workbook_add_format(book);
        format_set_bold(bold);
        format_set_align(bold, LXW_ALIGN_CENTER);
        format_set_num_format(bold, "@");
        lxw_format* text = workbook_add_format(book);
        format_set_num_format(text, "@");
        worksheet_set_row(sheet, 0, LXW_DEF_ROW_HEIGHT, bold);
        for (int c = 0; c < widths.size(); ++c)
            worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), widths[c], c == 0 ? text : nullptr);
        auto put = [&](int r, const QStringList& values, lxw_format* rowFormat) {
            for (int c = 0; c < values.size(); ++c)
                worksheet_write_string(sheet, lxw_row_t(r), lxw_col_t(c), values[c].toUtf8().constData(),
                                       rowFormat ? rowFormat : (c == 0 ? text : nullptr));
        };
        put(0, header, bold);
        bool stopped = false;
        for (int i = 0; i < count && !stopped; ++i) {
            put(i + 1, row(i), nullptr);
            stopped = progress && (i + 1) % 5000 == 0 && !progress(i + 1);
        }
        return !stopped && !(progress && !progress(count));
    }, why);
}

bool WriteStatsXlsx(const QString& path, const std::vector<StatsView>& views, const QString& heading, QString* why) {
    return WriteWorkbook(path, false, int(views.size()), [&](lxw_workbook* book) {
        lxw_format* bold = workbook_add_format(book);
        format_set_bold(bold);
        lxw_format* header = workbook_add_format(book);
        format_set_bold(header);
        format_set_align(header, LXW_ALIGN_CENTER);
        format_set_bottom(header, LXW_BORDER_THIN);
        for (const StatsView& v : views) {
            const QByteArray name = v.name.toUtf8();
            lxw_worksheet* sheet = workbook_add_worksheet(book, name.constData());
            lxw_format* number = workbook_add_format(book);
            format_set_num_format(number, v.decimals ? "0.0" : "0");
            worksheet_set_column(sheet, 0, 0, 16, nullptr);
            worksheet_set_column(sheet, 1, lxw_col_t(v.columns.size() - 1), 11, nullptr);
            // Row 1: what and when; row 3: the columns; the rows from row 4, then 合计.
            worksheet_write_string(sheet, 0, 0, (v.title + QStringLiteral("  ") + heading).toUtf8().constData(), bold);
            for (int c = 0; c < v.columns.size(); ++c)
                worksheet_write_string(sheet, 2, lxw_col_t(c), v.columns[c].toUtf8().constData(), header);
            for (int r = 0; r < v.tableRows(); ++r) {
                const lxw_row_t row = lxw_row_t(3 + r);
                worksheet_write_string(sheet, row, 0, v.cell(r, 0).toUtf8().constData(), nullptr);
                const std::vector<double>& line = r < int(v.labels.size()) ? v.values[size_t(r)] : v.totals;
                for (size_t c = 0; c < line.size(); ++c)
                    worksheet_write_number(sheet, row, lxw_col_t(c + 1), line[c], number);
            }
            const lxw_col_t chartColumn = lxw_col_t(v.columns.size() + 1);
            if (v.empty()) {
                worksheet_write_string(sheet, 2, chartColumn, "\xe6\x97\xa0\xe6\x95\xb0\xe6\x8d\xae", bold); // 无数据
                continue;
            }
            // The workbook's chart types closest to the window's; reads and holders are two
            // columns a group there.
            uint8_t type = LXW_CHART_COLUMN;
            switch (v.chart) {
            case StatsView::Chart::StackedBars:
                type = LXW_CHART_COLUMN_STACKED;
                break;
            case StatsView::Chart::HorizontalBars:
                type = LXW_CHART_BAR;
                break;
            case StatsView::Chart::Pie:
                type = LXW_CHART_PIE;
                break;
            default:
                break;
            }
            lxw_chart* chart = workbook_add_chart(book, type);
            chart_title_set_name(chart, v.title.toUtf8().constData());
            const lxw_row_t first = 3, last = lxw_row_t(3 + v.labels.size() - 1);
            for (int c = 1; c < v.columns.size(); ++c) {
                lxw_chart_series* series = chart_add_series(chart, nullptr, nullptr);
                chart_series_set_categories(series, name.constData(), first, 0, last, 0);
                chart_series_set_values(series, name.constData(), first, lxw_col_t(c), last, lxw_col_t(c));
                chart_series_set_name_range(series, name.constData(), 2, lxw_col_t(c));
            }
            if (type == LXW_CHART_BAR) chart_axis_set_reverse(chart->x_axis); // the first row on top
            if (v.columns.size() == 2 && type != LXW_CHART_PIE) chart_legend_set_position(chart, LXW_CHART_LEGEND_NONE);
            lxw_chart_options placed{};
            placed.x_scale = 1.6;
            placed.y_scale = 1.6;
            worksheet_insert_chart_opt(sheet, 2, chartColumn, chart, &placed);
        }
        return true;
    }, why);
}
