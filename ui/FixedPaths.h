#pragma once

#include <QString>

/// The private per-user folder for the fixed file names: "tessaro-<uid>" under the runtime
/// directory (or the temp directory without one), mode 0700, owned by this user and never a
/// link. Something else planted at that name is left alone and a fresh private folder is made
/// beside it. Created on first use; empty when no private folder can be had.
QString PrivateTempDir();

/// The fixed Windows paths the system uses ("c:\tmp.jpg", "c:\tmp_FP.wlt", "c:\testPage.bmp")
/// become the same file names in the private per-user folder.
QString MapFixedPath(const QString& windowsPath);

/// Makes a file that holds personal data readable and writable by its owner only.
bool MakeOwnerOnly(const QString& path);
