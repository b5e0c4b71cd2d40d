#pragma once

#include "ReadLog.h"

#include <QString>

/// Chooses the target of an export: the save dialog in the program's "output" folder with the
/// format's filter, the extension forced, and the question before an existing file is replaced
/// (which is then deleted). `lastName` is the name the dialog holds and keeps between exports.
/// Empty when the operator gives up.
QString ExportFileChoice(ExportFormat format, bool useXlsx, QString& lastName, const QString& proposed = {});
