#pragma once

/// Maps the Windows font families the windows and pages are designed with (宋体, 黑体, Arial)
/// onto installed fonts. Call once after the application object exists.
void InstallFontSubstitutes();

/// Makes Chinese (China) the locale of every widget whatever the system's, and loads Qt's own
/// Chinese texts (the buttons of message boxes, the file, folder and print dialogs). Call once
/// after the application object exists; false when the texts are not installed.
bool InstallChineseTranslations();
