/*
 * Helpers around the SQLite database file. The code covers a lock between running copies, made
 * from an abstract Unix socket named after the file's device and inode, and a check and tightening
 * of the permissions on the file, its journal files and its folder. It can also find a file moved
 * away under the open connection and write the connection's contents back at the file's name.
 * Per-database flags are kept in an INI file outside the database. RestoreDbFile relies on
 * CopyDbInto and then SyncFolderOf, in that order.
 */
#include "store/uDbFile.h"

#include "i18n/uFormat.h"
#include "i18n/uLanguage.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace

TDbInstanceLock::~TDbInstanceLock()
{
    Release();
}

// True when the lock is taken or cannot be tried at all. False only when the name is already bound
// by another process. Any lock held before is released first.
bool TDbInstanceLock::Acquire(const QString& path)
{
    Release();
    struct stat st
    {
    };
    // A file that does not exist yet has no inode to name, so no lock is held and opening goes on.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return true;
    // Keying on device and inode gives two paths to the same file, such as links or different
    // working directories, one shared name.
    const QByteArray name
        = "TarquelMONITOR.db/" + QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A leading NUL puts the name in the abstract namespace: no file, nothing left behind after a crash.
    std::memcpy(addr.sun_path + 1, name.constData(), std::size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true;
    // The length counts the leading NUL and the name bytes with no terminator, because abstract
    // names are matched byte for byte.
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + std::size_t(name.size()));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
        const int err = errno;
        ::close(fd);
        return err != EADDRINUSE;
    }
    // The open socket is the lock; closing it, in Release or at process exit, frees the name.
    m_fd = fd;
    return true;
}

void TDbInstanceLock::Release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// Empty when writable, else the reason. The folder needs write and search rights so the file and
// its journals can be created there.
QString DbNotWritableReason(const QString& path)
{
    const QFileInfo info(path);
    if (info.exists() && ::access(QFile::encodeName(path).constData(), W_OK) != 0)
        return errnoText(errno);
    const QString folder = info.absolutePath();
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        return QDir::toNativeSeparators(folder) + QStringLiteral(": ") + errnoText(errno);
    return QString();
}

QStringList SecureDbFiles(const QString& path)
{
    QStringList notes;
    for (const QString& suffix :
         { QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal") }) {
        const QString name = path + suffix;
        const QByteArray encoded = QFile::encodeName(name);
        struct stat st
        {
        };
        // A link is left alone: chmod would change whatever it points at.
        if (::lstat(encoded.constData(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) == 0)
            continue;
        // Masking with 0700 keeps only the owner's bits, so a regular file with mode 0644 becomes
        // 0600.
        if (::chmod(encoded.constData(), st.st_mode & 0700) == 0)
            notes << FormatEntry(txtDbFileTightened, { QDir::toNativeSeparators(name) });
    }
    const QString folder = QFileInfo(path).absolutePath();
    struct stat st
    {
    };
    // A folder writable by group or others is only reported, never changed.
    if (::stat(QFile::encodeName(folder).constData(), &st) == 0 && (st.st_mode & 022) != 0)
        notes << FormatEntry(txtDbFolderOpen, { QDir::toNativeSeparators(folder) });
    return notes;
}

bool DbFileMoved(sqlite3* db)
{
    int moved = 0;
    // A failed file-control call counts as not moved.
    return sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

// Returns an empty string on success, else the engine's message. A step of -1 copies every page at
// once.
QString CopyDbInto(sqlite3* db, const QString& target)
{
    sqlite3* copy = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(target).constData(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                             nullptr);
    QString failure;
    if (rc == SQLITE_OK) {
        sqlite3_backup* backup = sqlite3_backup_init(copy, "main", db, "main");
        if (backup) {
            rc = sqlite3_backup_step(backup, -1);
            sqlite3_backup_finish(backup);
            if (rc != SQLITE_DONE)
                failure = QString::fromUtf8(sqlite3_errstr(rc));
        } else {
            failure = QString::fromUtf8(sqlite3_errmsg(copy));
        }
    } else {
        failure = QString::fromUtf8(sqlite3_errstr(rc));
    }
    // The close error is reported only when nothing earlier failed.
    if (sqlite3_close(copy) != SQLITE_OK && failure.isEmpty())
        failure = QString::fromUtf8(sqlite3_errmsg(copy));
    return failure;
}

// keptAs receives the name under which whatever stood at the path was set aside. It is empty when
// nothing was there or when it was put back.
QString RestoreDbFile(sqlite3* db, const QString& path, QString* keptAs)
{
    keptAs->clear();
    // The process id keeps the temporary name distinct from another copy's.
    const QString temporary = path + QStringLiteral(".restore-%1").arg(QCoreApplication::applicationPid());
    const QByteArray temporaryName = QFile::encodeName(temporary);
    ::unlink(temporaryName.constData());
    // The file holds the mail passwords: readable by its owner only, as at creation.
    const int fd = ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errnoText(errno);
    ::close(fd);

    const QString failure = CopyDbInto(db, temporary);
    if (!failure.isEmpty()) {
        ::unlink(temporaryName.constData());
        return failure;
    }

    const QByteArray target = QFile::encodeName(path);
    struct stat st
    {
    };
    // lstat means a link at the path is itself moved aside rather than followed.
    if (::lstat(target.constData(), &st) == 0) {
        // Whatever was put in its place may be someone's own: kept, not overwritten.
        const QString aside = path + QStringLiteral(".replaced-")
            + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        if (::rename(target.constData(), QFile::encodeName(aside).constData()) != 0) {
            const int err = errno;
            ::unlink(temporaryName.constData());
            return errnoText(err);
        }
        *keptAs = aside;
    }
    if (::rename(temporaryName.constData(), target.constData()) != 0) {
        const int err = errno;
        ::unlink(temporaryName.constData());
        // When the final rename fails, the displaced file is renamed back, and keptAs is cleared
        // only if that succeeds.
        if (!keptAs->isEmpty() && ::rename(QFile::encodeName(*keptAs).constData(), target.constData()) == 0)
            keptAs->clear();
        return errnoText(err);
    }
    // A rename lives in the folder: until the folder is synced a power cut may bring back the old entry.
    SyncFolderOf(path);
    return QString();
}

void SyncFolderOf(const QString& path)
{
    const int fd
        = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

namespace StoreMemory {
namespace {

// An existing file's canonical path is used, so differing spellings of it share flags; a missing
// file falls back to its absolute path.
QString keyOf(const QString& path, const char* what)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath().isEmpty() ? info.absoluteFilePath() : info.canonicalFilePath();
    // A path holds the separators of the settings' groups: written as one key.
    return QString::fromLatin1(canonical.toUtf8().toPercentEncoding()) + QLatin1Char('/') + QLatin1String(what);
}

bool flag(const QString& path, const char* what)
{
    return QSettings(FileName(), QSettings::IniFormat).value(keyOf(path, what)).toBool();
}

// Written only when not yet set, and synced at once so another copy reads it.
void setFlag(const QString& path, const char* what)
{
    QSettings settings(FileName(), QSettings::IniFormat);
    const QString key = keyOf(path, what);
    if (settings.value(key).toBool())
        return;
    settings.setValue(key, true);
    settings.sync();
}

} // namespace

QString FileName()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/TarquelMONITOR/databases.ini");
}

// An absent key reads as false.
bool WasInUse(const QString& path)
{
    return flag(path, "inUse");
}

void SetInUse(const QString& path)
{
    setFlag(path, "inUse");
}

bool UpgradeDeclined(const QString& path)
{
    return flag(path, "upgradeDeclined");
}

void SetUpgradeDeclined(const QString& path)
{
    setFlag(path, "upgradeDeclined");
}

} // namespace StoreMemory
