/*
 * Picks export targets in a shared output folder and writes export and print entries to the audit
 * trail. The extension is forced unless an accepted alternative is kept, and replacing an existing
 * file needs confirmation. Each audit detail joins its parts with full-width commas.
 */
#include "ExportChoice.h"

#include "Db.h"
#include "FailureText.h"
#include "Privacy.h"

#include "Prompts.h"
#include "U_Global.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

// mkpath runs on every call. The result ends in a slash, so a file name can be appended directly.
QString ExchangeFolder() {
    const QString folder = DataDir() + QStringLiteral("output/");
    QDir().mkpath(folder);
    return folder;
}

QString ExportFileChoice(ExportFormat format, bool useXlsx, QString& lastName, const QString& proposed) {
    const bool text = format == ExportFormat::Text;
    // useXlsx only matters for spreadsheets, where it picks .xlsx over .xls.
    const QString ext = text ? QStringLiteral(".txt") : useXlsx ? QStringLiteral(".xlsx") : QStringLiteral(".xls");
    const QString filter = text      ? QString::fromUtf8("文本文件（.txt） (*.txt)")
                           : useXlsx ? QString::fromUtf8("Excel表格（.xlsx） (*.xlsx)")
                                     : QString::fromUtf8("Excel表格（.xls） (*.xls)");
    // A proposed name replaces the remembered one and stays for later exports.
    if (!proposed.isEmpty()) lastName = proposed;
    return SaveFileChoice(filter, {ext}, lastName);
}

QString SaveFileChoice(const QString& filter, const QStringList& extensions, QString& lastName) {
    // For example, lastName "auditlog" with ".xlsx" starts the dialog at output/auditlog.xlsx.
    const QString start = ExchangeFolder() + lastName + extensions.first();
    QString chosen = Prompts::current().saveFile(QString::fromUtf8("导出"), start, filter);
    if (chosen.isEmpty()) return {};
    // Only the extensions after the first are tested; with {".txt", ".csv"}, "a.CSV" is kept,
    // while any other name gets ".txt" forced.
    const bool kept = std::any_of(extensions.begin() + 1, extensions.end(),
                                  [&](const QString& ext) { return chosen.endsWith(ext, Qt::CaseInsensitive); });
    if (!kept) chosen = ForceExtension(chosen, extensions.first());
    // completeBaseName drops only the last suffix, so "a.b.xlsx" is remembered as "a.b".
    lastName = QFileInfo(chosen).completeBaseName();
    // The old file stays until the new one is whole (the writers replace it then).
    if (QFileInfo::exists(chosen) && !ConfirmBox(QString::fromUtf8("此文件已存在将被覆盖，是否继续？"))) return {};
    return chosen;
}

void AuditExport(DbConnection& db, const QString& what, ExportFormat format, int rows, const QStringList& ids,
                 const QString& path, bool masked) {
    AuditExport(db, what, format == ExportFormat::Text ? QString::fromUtf8("文本") : QStringLiteral("Excel"), rows, ids,
                path, masked);
}

void AuditExport(DbConnection& db, const QString& what, const QString& format, int rows, const QStringList& ids,
                 const QString& path, bool masked) {
    // For example, what "操作审计", format "Excel" and the path become the three parts joined by "，",
    // and a masked export gets one more part.
    const QString detail = what + QString::fromUtf8("，") + format + QString::fromUtf8("，") + path +
                           (masked ? QString::fromUtf8("，隐藏号码姓名") : QString());
    QString error;
    // A failed audit write only shows an error; the exported file stays.
    if (!WriteAudit(db, AuditAction::Export, rows, ids, detail, &error)) ErrorBox(DbFailureText(error));
}

void AuditPrint(DbConnection& db, const QString& what, int rows, const QStringList& ids, bool masked) {
    QString error;
    if (!WriteAudit(db, AuditAction::Print, rows, ids, what + (masked ? QString::fromUtf8("，隐藏号码姓名") : QString()),
                    &error))
        ErrorBox(DbFailureText(error));
}
