#include "Sheets.h"

#include "GbkText.h"

#include <QFile>

#include <xlsxwriter.h>

bool WriteGbkText(const QString& path, const QStringList& header, int count, const SheetRow& row, QString* why,
                  const SheetProgress& progress) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) {
        if (why) *why = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    QByteArray buffer = ToGbk(header.join(QLatin1Char(','))) + "\r\n";
    for (int i = 0; i < count; ++i) {
        buffer += ToGbk(row(i).join(QLatin1Char(','))) + "\r\n";
        if (buffer.size() > (1 << 20)) {
            if (f.write(buffer) != buffer.size()) break;
            buffer.clear();
            if (progress) progress(i + 1);
        }
    }
    const bool ok = f.write(buffer) == buffer.size() && f.flush();
    if (!ok && why) *why = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
    return ok;
}

bool WriteXlsx(const QString& path, const QStringList& header, const QVector<double>& widths, int count,
               const SheetRow& row, QString* why, const SheetProgress& progress) {
    const QByteArray file = QFile::encodeName(path);
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE; // rows go out as they are written: big exports stay small
    lxw_workbook* book = workbook_new_opt(file.constData(), &options);
    if (!book) {
        if (why) *why = QStringLiteral("cannot create %1").arg(path);
        return false;
    }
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
    for (int i = 0; i < count; ++i) {
        put(i + 1, row(i), nullptr);
        if (progress && (i + 1) % 5000 == 0) progress(i + 1);
    }
    const lxw_error error = workbook_close(book);
    if (error != LXW_NO_ERROR) {
        if (why) *why = QString::fromUtf8(lxw_strerror(error));
        QFile::remove(path);
        return false;
    }
    return true;
}
