#pragma once

#include "service/uHostCommands.h"

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;
class QLocalSocket;

// The local socket of the copy of the program that holds a database: only the same user (and root) may open
// it. Through it a second start raises the first window, and the host commands reach the running copy.
QString ControlSocketPath(const QString& databasePath);

class TControlServer : public QObject
{
    Q_OBJECT

public:
    explicit TControlServer(QObject* parent = nullptr);
    ~TControlServer() override;

    // Takes over a socket left by a crashed copy (this copy holds the database, so no other copy serves it).
    bool Listen(const QString& databasePath, QString* error);

    // A command of the command line, run on this thread.
    std::function<TCommandOutcome(const QString& command, const QStringList& values, const QByteArray& input)>
        OnCommand;
    // A second start asks for the window; false when there is none to show.
    std::function<bool()> OnRaise;
    // Without a window: why a second start cannot have one (status 2), in this copy's language.
    QString RaiseRefused;

private:
    void accept();
    void serve(QLocalSocket* socket);

    QLocalServer* m_server = nullptr;
    int m_connections = 0;
};

// Hands a command to the copy that holds the database ("raise" for the window). False when no copy answers
// within the time allowed; *outcome is then untouched.
bool SendToRunningCopy(const QString& databasePath, const QString& command, const QStringList& values,
                       const QByteArray& input, TCommandOutcome* outcome, int timeoutMs = 10000);
