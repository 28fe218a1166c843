#pragma once

#include <QString>
#include <QStringList>

struct sqlite3;

// Marks a database file as held by this copy of the program, by the file's device and inode, so that a second
// copy can tell its own kind apart from any other process holding the engine's lock. The mark is an abstract
// socket name: the kernel drops it with the process, however it ends.
class TDbInstanceLock
{
public:
    TDbInstanceLock() = default;
    ~TDbInstanceLock();
    TDbInstanceLock(const TDbInstanceLock&) = delete;
    TDbInstanceLock& operator=(const TDbInstanceLock&) = delete;

    // False when another copy of the program holds the file. A file that cannot be examined takes no mark and
    // gives true: the engine then reports what is wrong with it.
    bool Acquire(const QString& path);
    void Release();

private:
    int m_fd = -1;
};

// Empty when this process may write the file (if it exists) and create the engine's journal beside it; else the
// reason, naming the folder when it is the folder that cannot be written.
QString DbNotWritableReason(const QString& path);

// The database file and its journals hold the mail passwords: any of them readable by group or others is set to
// 0600. Returns one line per file changed (the operator's language), and one when the folder lets other users
// write in it, for they could then create the journal under its name before the engine does and read it.
QStringList SecureDbFiles(const QString& path);

// True when the file the connection has open is no longer the one at its name: deleted, renamed or replaced.
bool DbFileMoved(sqlite3* db);

// Writes what the open connection reads into the database file target (created when missing, replaced
// otherwise). Returns the reason on failure.
QString CopyDbInto(sqlite3* db, const QString& target);

// Syncs the folder holding path, so that a rename or a new file in it outlasts a power cut.
void SyncFolderOf(const QString& path);

// Writes the open database into a new file (0600) and puts it at path in one rename. A file found at path is
// kept under *keptAs (empty when there was none). Returns the reason on failure, with path untouched.
QString RestoreDbFile(sqlite3* db, const QString& path, QString* keptAs);

// What the program remembers of a database file outside it, in the user's configuration, keyed by the file's
// canonical path: what it must know even when the file is gone, emptied or to be left exactly as it is.
namespace StoreMemory {
// The file held data when this user's program last opened it.
bool WasInUse(const QString& path);
void SetInUse(const QString& path);
// The operator answered No to the upgrade of this file.
bool UpgradeDeclined(const QString& path);
void SetUpgradeDeclined(const QString& path);
// Where it is kept.
QString FileName();
} // namespace StoreMemory
