#pragma once

/// The program's start-up on an existing application object: the single-instance lock, the
/// text formats, the splash, the data module and the main window, then the message loop.
/// Returns the exit code.
int TessaroMain();
