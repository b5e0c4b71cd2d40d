#pragma once

/// Maps the Windows font families the windows and pages are designed with (宋体, 黑体, Arial)
/// onto installed fonts. Call once after the application object exists.
void InstallFontSubstitutes();
