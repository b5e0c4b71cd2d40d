#include "InstanceLock.h"

#include "FixedPaths.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

QString InstanceLockPath(const QString& name) {
    const QString dir = PrivateTempDir();
    return dir.isEmpty() ? QString() : QDir(dir).filePath(name + QStringLiteral(".lock"));
}

bool AcquireInstanceLock(const QString& name) {
    const QByteArray path = QFile::encodeName(InstanceLockPath(name));
    if (path.isEmpty()) return true; // no place for a lock: run rather than refuse to start
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return true; // no place for a lock: run rather than refuse to start
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    // The descriptor stays open on purpose: the lock lives as long as the process.
    return true;
}
