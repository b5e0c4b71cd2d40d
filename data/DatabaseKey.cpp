#include "DatabaseKey.h"

#include "Db.h"
#include "Schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <sqlite3.h>

#include <cctype>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace {

constexpr int kKeyBytes = 32, kSaltBytes = 16;
// The engine's key derivation for the fixed key: PBKDF2-HMAC-SHA512, 256,000 rounds.
constexpr int kFixedKeyRounds = 256000;

/// The first 16 bytes of a file. Read through a descriptor kept open for the life of the process:
/// closing any descriptor of a file drops every lock the process holds on it (POSIX), so a
/// descriptor opened and closed beside the engine's would let another process take the file's
/// write-ahead log from under this one's connections.
QByteArray fileSalt(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) return {};
    static std::mutex lock;
    static std::map<std::pair<dev_t, ino_t>, int> kept;
    const std::lock_guard<std::mutex> held(lock);
    auto at = kept.find({st.st_dev, st.st_ino});
    if (at == kept.end()) {
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return {};
        at = kept.emplace(std::make_pair(st.st_dev, st.st_ino), fd).first;
    }
    char salt[kSaltBytes];
    return ::pread(at->second, salt, kSaltBytes, 0) == kSaltBytes ? QByteArray(salt, kSaltBytes) : QByteArray();
}

QString raw(const QByteArray& key, const QByteArray& salt) {
    return QStringLiteral("x'%1%2'").arg(QString::fromLatin1(key.toHex()), QString::fromLatin1(salt.toHex()));
}

QByteArray randomBytes(int n) {
    QByteArray b(n, '\0');
    return RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), n) == 1 ? b : QByteArray();
}

/// The key a key file holds (64 hex digits), empty when it holds none.
QByteArray readKeyFile(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray text = f.read(256).trimmed();
    const QByteArray key = QByteArray::fromHex(text);
    return text.size() == 2 * kKeyBytes && key.size() == kKeyBytes && key.toHex() == text.toLower() ? key : QByteArray();
}

/// Writes a key file whole or not at all: 0600, its folder made 0700 when it is new.
bool writeKeyFile(const QString& file, const QByteArray& key, QString* error) {
    const QString folder = QFileInfo(file).absolutePath();
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder)) {
            *error = QStringLiteral("cannot create the key folder %1").arg(folder);
            return false;
        }
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    const QByteArray part = QFile::encodeName(file + QStringLiteral(".part"));
    ::unlink(part.constData());
    const int fd = ::open(part.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const QByteArray text = key.toHex() + '\n';
    const bool ok = fd >= 0 && ::write(fd, text.constData(), size_t(text.size())) == text.size() && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok || ::rename(part.constData(), QFile::encodeName(file).constData()) != 0) {
        ::unlink(part.constData());
        *error = QStringLiteral("cannot write the key file %1").arg(file);
        return false;
    }
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

QString pendingFile(const QString& file) {
    return file + QStringLiteral(".new");
}

} // namespace

QString DatabaseId(const QString& path) {
    return QString::fromLatin1(fileSalt(path).toHex());
}

QString KeyFilePath(const QString& id) {
    const QString named = qEnvironmentVariable("TESSARO_KEY_FILE");
    if (!named.isEmpty()) return named;
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty()) config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/tessaro/keys/") + id + QStringLiteral(".key");
}

bool FixedKeyKept(const QString& path) {
    // The database lies in database/ of the data folder, beside Config.ini.
    const QSettings ini(QFileInfo(path).absoluteDir().absoluteFilePath(QStringLiteral("../Config.ini")),
                        QSettings::IniFormat);
    return ini.value(QStringLiteral("Database/FixedKey")).toString().trimmed() == QLatin1String("1");
}

QString InstallationKey(const QString& path) {
    const QByteArray salt = fileSalt(path);
    const QByteArray key = salt.isEmpty() ? QByteArray() : readKeyFile(KeyFilePath(QString::fromLatin1(salt.toHex())));
    return key.isEmpty() ? QString() : raw(key, salt);
}

QString FixedKey(const QString& path) {
    const QByteArray salt = fileSalt(path);
    if (salt.isEmpty()) return QString::fromLatin1(kDatabaseKey);
    static std::mutex lock;
    static std::map<QByteArray, QString> derived;
    const std::lock_guard<std::mutex> held(lock);
    auto at = derived.find(salt);
    if (at == derived.end()) {
        QByteArray key(kKeyBytes, '\0');
        if (PKCS5_PBKDF2_HMAC(kDatabaseKey, int(qstrlen(kDatabaseKey)), reinterpret_cast<const unsigned char*>(salt.constData()),
                              kSaltBytes, kFixedKeyRounds, EVP_sha512(), kKeyBytes,
                              reinterpret_cast<unsigned char*>(key.data())) != 1)
            return QString::fromLatin1(kDatabaseKey);
        at = derived.emplace(salt, raw(key, salt)).first;
    }
    return at->second;
}

QString DatabaseKey(const QString& path) {
    const QString installed = InstallationKey(path);
    return installed.isEmpty() ? FixedKey(path) : installed;
}

bool OpenWithItsKey(DbConnection& db, const QString& path, QString* key, bool* fixed) {
    const QByteArray salt = fileSalt(path);
    const QString file = KeyFilePath(QString::fromLatin1(salt.toHex()));
    // A rekey cut short leaves the new key beside the old one: the file opens with one of them.
    const QByteArray installed = readKeyFile(file), pending = readKeyFile(pendingFile(file));
    for (const QByteArray* k : {&installed, &pending}) {
        if (k->isEmpty() || salt.isEmpty()) continue;
        if (db.openToInspect(path, raw(*k, salt))) {
            if (k == &pending)
                ::rename(QFile::encodeName(pendingFile(file)).constData(), QFile::encodeName(file).constData());
            *key = raw(*k, salt);
            *fixed = false;
            return true;
        }
        if (db.lastErrorCode() != SQLITE_NOTADB) return false;
    }
    *key = FixedKey(path);
    *fixed = true;
    return db.openToInspect(path, *key);
}

QString NewDatabaseKey(QString* error) {
    const QByteArray salt = randomBytes(kSaltBytes);
    QByteArray key = randomBytes(kKeyBytes);
    if (salt.isEmpty() || key.isEmpty()) {
        *error = QStringLiteral("no random bytes for a key");
        return {};
    }
    const QString file = KeyFilePath(QString::fromLatin1(salt.toHex()));
    const QByteArray kept = readKeyFile(file);
    if (!kept.isEmpty())
        key = kept;
    else if (!writeKeyFile(file, key, error))
        return {};
    return raw(key, salt);
}

namespace {

// Whether a connection of its own opens `path` with `key` and reads its schema.
bool opensWith(const QString& path, const QString& key, int compatibility) {
    DbConnection probe;
    return probe.openToInspect(path, key, compatibility);
}

} // namespace

bool RekeyDatabase(DbConnection& db, const QString& path, bool fresh, QString* error, int compatibility) {
    const QByteArray salt = fileSalt(path);
    if (salt.isEmpty()) {
        *error = QStringLiteral("%1 has no key to change").arg(path);
        return false;
    }
    const QString file = KeyFilePath(QString::fromLatin1(salt.toHex()));
    const QByteArray kept = readKeyFile(file);
    const QByteArray key = !fresh && !kept.isEmpty() ? kept : randomBytes(kKeyBytes);
    if (key.isEmpty()) {
        *error = QStringLiteral("no random bytes for a key");
        return false;
    }
    const bool newFile = key != kept;
    if (newFile && !writeKeyFile(pendingFile(file), key, error)) return false;
    const QString newKey = raw(key, salt);
    // The keys the file may have had: its installation key and the fixed one (in the older format
    // the fixed passphrase, which that format derives its own way).
    QStringList oldKeys;
    if (!kept.isEmpty() && kept != key) oldKeys << raw(kept, salt);
    oldKeys << (compatibility ? QString::fromLatin1(kDatabaseKey) : FixedKey(path));
    // The engine answers the rekey with OK even when it could not rewrite the file (another
    // connection holds the write lock, the disk is full), and this connection's page cache still
    // reads: the new key counts only once a connection of its own reads the file with it and none
    // of the old keys opens it any more.
    const bool ran = db.execScript(QStringLiteral("PRAGMA rekey = '%1';").arg(QString(newKey).replace(QLatin1Char('\''), QStringLiteral("''"))));
    bool proven = ran && opensWith(path, newKey, compatibility);
    for (const QString& old : oldKeys)
        if (proven && opensWith(path, old, compatibility)) proven = false;
    if (!proven) {
        const QString why = ran ? QStringLiteral("the file does not read with the new key (is another program using it?)")
                                : db.lastError();
        *error = QStringLiteral("the key of %1 was not changed: %2").arg(path, why);
        if (newFile) QFile::remove(pendingFile(file));
        // This connection may write with the new key into a file that has the old one: it goes.
        db.close();
        return false;
    }
    if (newFile && ::rename(QFile::encodeName(pendingFile(file)).constData(), QFile::encodeName(file).constData()) != 0) {
        *error = QStringLiteral("the new key of %1 is in %2: cannot rename it to %3").arg(path, pendingFile(file), file);
        return false;
    }
    return true;
}

QString RecoveryCode(const QString& path, QString* error) {
    const QByteArray salt = fileSalt(path);
    const QString file = KeyFilePath(QString::fromLatin1(salt.toHex()));
    const QByteArray key = salt.isEmpty() ? QByteArray() : readKeyFile(file);
    if (key.isEmpty()) {
        *error = QStringLiteral("%1 has no installation key (no key file %2)").arg(path, file);
        return {};
    }
    const QString hex = QString::fromLatin1(key.toHex().toUpper());
    QStringList groups;
    for (int i = 0; i < hex.size(); i += 4) groups << hex.mid(i, 4);
    return groups.join(QLatin1Char('-'));
}

bool RecoverDatabaseKey(const QString& path, const QString& code, QString* error) {
    QByteArray hex;
    for (const QChar c : code)
        if (std::isxdigit(c.unicode()) && c.unicode() < 128) hex += char(c.toLower().unicode());
    const QByteArray key = QByteArray::fromHex(hex);
    const QByteArray salt = fileSalt(path);
    if (hex.size() != 2 * kKeyBytes || key.size() != kKeyBytes) {
        *error = QStringLiteral("a recovery code has 64 hex digits");
        return false;
    }
    if (salt.isEmpty()) {
        *error = QStringLiteral("%1 is not a database").arg(path);
        return false;
    }
    DbConnection db;
    if (!db.openToInspect(path, raw(key, salt))) {
        *error = QStringLiteral("the code does not open %1: %2").arg(path, db.lastError());
        return false;
    }
    db.close();
    return writeKeyFile(KeyFilePath(QString::fromLatin1(salt.toHex())), key, error);
}
