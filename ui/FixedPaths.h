#pragma once

#include <QString>

/// The fixed Windows paths the system uses ("c:\tmp.jpg", "c:\tmp_FP.wlt", "c:\testPage.bmp")
/// become the same file names in the system temp directory.
QString MapFixedPath(const QString& windowsPath);
