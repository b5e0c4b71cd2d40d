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

/// Where the data of a program in programDir lives (database, photo and finger folders,
/// Config.ini, exports, the simulated devices' state), ending in a separator:
///  - TESSARO_DATA_DIR when it is set;
///  - the program folder when it holds a "database" folder (the development build, the tests, a
///    copied program folder) or was not installed by the package;
///  - for a packaged program (its folder holds the file "installed"), the user's data folder
///    "$XDG_DATA_HOME/tessaro" (~/.local/share/tessaro), which upgrading or removing the package
///    never touches.
QString DataFolderFor(const QString& programDir);

/// Creates a data folder (with its parents) when it is missing; a folder made here is for its
/// owner only, as it will hold personal data. False when it cannot be had.
bool MakeDataFolder(const QString& dir);

/// Makes a file that holds personal data readable and writable by its owner only.
bool MakeOwnerOnly(const QString& path);

class QSaveFile;

/// Every file and folder the process makes from now on is its owner's only (0600, 0700): photos,
/// fingerprint files, exports, the configuration that may hold the central password.
void KeepNewFilesPrivate();
/// Opens `f` for writing, a file it replaces made its owner's only first: the new file takes the
/// permissions of the one it replaces.
bool OpenPrivately(QSaveFile& f);
/// The folders of personal data in the data folder `dir` (photos, fingerprints, exports, the
/// database) and its Config.ini made their owner's only, as files made before may have left them.
void MakePersonalDataPrivate(const QString& dir);
