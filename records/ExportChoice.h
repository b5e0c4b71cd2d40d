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
