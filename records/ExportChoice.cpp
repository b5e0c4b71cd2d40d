/*
 * Asks for an export's target file: the extension and filter follow the format, the dialog starts
 * in the program's output folder with the remembered name, and an existing file is removed once
 * the operator confirms.
 */
#include "ExportChoice.h"

#include "Prompts.h"
#include "U_Global.h"

#include <QFile>
#include <QFileInfo>

QString ExportFileChoice(ExportFormat format, bool useXlsx, QString& lastName, const QString& proposed) {
    const bool text = format == ExportFormat::Text;
    const QString ext = text ? QStringLiteral(".txt") : useXlsx ? QStringLiteral(".xlsx") : QStringLiteral(".xls");
    const QString filter = text      ? QString::fromUtf8("文本文件（.txt） (*.txt)")
                           : useXlsx ? QString::fromUtf8("Excel表格（.xlsx） (*.xlsx)")
                                     : QString::fromUtf8("Excel表格（.xls） (*.xls)");
    // A proposed name replaces the remembered one; after the dialog the chosen file's base name,
    // "a" from "a.xlsx", is remembered instead.
    if (!proposed.isEmpty()) lastName = proposed;
    const QString start = AppDir() + QStringLiteral("output/") + lastName + ext;
    QString chosen = Prompts::current().saveFile(QString::fromUtf8("导出"), start, filter);
    if (chosen.isEmpty()) return {};
    chosen = ForceExtension(chosen, ext);
    lastName = QFileInfo(chosen).completeBaseName();
    if (QFileInfo::exists(chosen)) {
        if (!ConfirmBox(QString::fromUtf8("此文件已存在将被覆盖，是否继续？"))) return {};
        QFile::remove(chosen);
    }
    return chosen;
}
