#include "TempDatabase.h"

#include "store/uDM.h"

#include <QDir>
#include <QStandardPaths>

TempWorkDir::TempWorkDir()
    : m_previous(QDir::currentPath())
{
    // What the program remembers of its files goes to the test's own configuration, not the user's.
    QStandardPaths::setTestModeEnabled(true);
    m_entered = m_dir.isValid() && QDir::setCurrent(m_dir.path());
}

TempWorkDir::~TempWorkDir()
{
    if (m_entered)
        QDir::setCurrent(m_previous);
}

TempDatabase::TempDatabase(bool open)
{
    if (open)
        Open();
}

// The data module goes before the directory it lives in.
TempDatabase::~TempDatabase()
{
    Close();
}

TfDM* TempDatabase::Open()
{
    Close();
    if (isValid())
        m_dm = std::make_unique<TfDM>();
    return m_dm.get();
}

void TempDatabase::Close()
{
    m_dm.reset();
}

QString TempDatabase::databasePath() const
{
    return filePath(QString::fromLatin1(DatabaseFileName));
}
