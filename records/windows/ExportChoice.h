#pragma once

#include "ReadLog.h"

#include <QString>

/// The folder the exports and imports of the records windows start in: the program's folder
/// followed by "output/", made when it is missing.
QString ExchangeFolder();

/// Chooses the target of an export: the save dialog in ExchangeFolder() with the format's
/// filter, the extension forced, and the question before an existing file is replaced. The
/// file is left as it is: the export writes beside it and replaces it only once it is whole.
/// `lastName` is the name the dialog holds and keeps between exports. Empty when the operator
/// gives up.
QString ExportFileChoice(ExportFormat format, bool useXlsx, QString& lastName, const QString& proposed = {});

/// The same for any file: `filter` for the dialog; the first of `extensions` is forced as above
/// unless the name ends in one of the others (in either case), which is kept as it is.
QString SaveFileChoice(const QString& filter, const QStringList& extensions, QString& lastName);

/// Writes a finished export to the audit trail: what was exported, the format, the rows, the ID
/// numbers of the first rows and the file. A failure is shown in the error box.
void AuditExport(DbConnection& db, const QString& what, ExportFormat format, int rows, const QStringList& ids,
                 const QString& path, bool masked);
/// The same for a file of another kind: `format` names it ("PNG图片", "PDF").
void AuditExport(DbConnection& db, const QString& what, const QString& format, int rows, const QStringList& ids,
                 const QString& path, bool masked);
/// Audits a print (its preview shown): what was printed, its rows and first numbers.
void AuditPrint(DbConnection& db, const QString& what, int rows, const QStringList& ids, bool masked);
