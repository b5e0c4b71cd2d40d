#pragma once

#include <QString>

/// Takes the per-user, per-machine lock `name` for the rest of the process's life. The system
/// frees it when the process ends in any way, so a copy that crashed never blocks the next start.
/// False when another running process holds it.
bool AcquireInstanceLock(const QString& name);
/// Where the lock of `name` lives: the private per-user folder of the fixed file names.
QString InstanceLockPath(const QString& name);
