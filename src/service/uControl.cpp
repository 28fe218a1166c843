/*
 * Finds the local socket for a database, serves one JSON-line request per connection on it, and
 * sends such a request from another process. ControlSocketPath gives the server and the client the
 * same path from the database's path, so a copy that called Listen and a later SendToRunningCopy
 * meet without any other setup. Each accepted connection gets a deadline. Its first complete line
 * is read as a JSON object with "command", "values" and base64 "input", handed to OnRaise or
 * OnCommand, and answered with one compact line of status, out and err before the server
 * disconnects. accept() and each socket's destroyed signal share m_connections, which caps how
 * many clients are served at once.
 */
#include "service/uControl.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <unistd.h>

namespace {

// The most bytes a client may send before a line end; an imported file travels base64-encoded,
// which adds a third to its size.
constexpr qint64 requestLimit = 16 * 1024 * 1024;
// Connections beyond this many at once are aborted as they arrive.
constexpr int connectionLimit = 16;
constexpr int requestTimeoutMs = 10000;

} // namespace

QString ControlSocketPath(const QString& databasePath)
{
    const QFileInfo file(databasePath);
    // The canonical path is used when the file exists, so relative paths and links to one database
    // give one socket.
    const QString canonical = file.exists() ? file.canonicalFilePath() : file.absoluteFilePath();
    // Beside the database, where a service with a private /tmp and the commands of an administrator both find
    // it; in the runtime folder when that folder cannot take it.
    const QFileInfo folder(QFileInfo(canonical).absolutePath());
    const QString beside
        = folder.absoluteFilePath() + QStringLiteral("/.") + QFileInfo(canonical).fileName() + QStringLiteral(".sock");
    // The size check keeps the encoded path within the path field of a Unix socket address.
    if (folder.isWritable() && QFile::encodeName(beside).size() < 100)
        return beside;
    // The fallback name joins the user id with the first 20 hex digits of the path's SHA-256, so
    // other users and other databases get other names in a shared folder.
    const QByteArray hash = QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(20);
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // An unset runtime variable, or one that names no folder, falls back to the temporary folder.
    if (runtime.isEmpty() || !QFileInfo(runtime).isDir())
        runtime = QDir::tempPath();
    return QStringLiteral("%1/TarquelMONITOR-%2-%3").arg(runtime).arg(getuid()).arg(QString::fromLatin1(hash));
}

TControlServer::TControlServer(QObject* parent)
    : QObject(parent)
    , m_server(new QLocalServer(this))
{
    // Only the owning user may connect.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &TControlServer::accept);
}

TControlServer::~TControlServer()
{
    m_server->close();
}

bool TControlServer::Listen(const QString& databasePath, QString* error)
{
    const QString path = ControlSocketPath(databasePath);
    // A leftover socket file would make listen fail, so it is removed first.
    QLocalServer::removeServer(path);
    if (m_server->listen(path))
        return true;
    if (error)
        *error = QStringLiteral("%1: %2").arg(path, m_server->errorString());
    return false;
}

void TControlServer::accept()
{
    // Every pending connection is taken in one call, since one newConnection signal may stand for
    // several.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (m_connections >= connectionLimit) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_connections;
        // The count drops however the socket ends: disconnect, deadline or an oversized request.
        connect(socket, &QObject::destroyed, this, [this] { --m_connections; });
        serve(socket);
    }
}

void TControlServer::serve(QLocalSocket* socket)
{
    // A client that never finishes its request is dropped.
    auto* deadline = new QTimer(socket);
    // The timer is the socket's child, so it goes away with the socket.
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    deadline->start(requestTimeoutMs);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        // Only the first line is answered; any bytes after it are ignored.
        if (socket->property("answered").toBool())
            return;
        // A partial line is kept until its newline arrives, unless the buffer has grown past
        // requestLimit.
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > requestLimit) {
                socket->abort();
                socket->deleteLater();
            }
            return;
        }
        socket->setProperty("answered", true);
        // Malformed JSON gives an empty object, so the command is empty and OnCommand or status 1
        // handles it.
        const QJsonObject request = QJsonDocument::fromJson(socket->readLine()).object();
        const QString command = request.value(QLatin1String("command")).toString();
        TCommandOutcome outcome;
        if (command == QLatin1String("raise")) {
            // With no OnRaise and a refusal text the answer is status 2 with that text; otherwise
            // 0 when OnRaise returns true, and 1 when it returns false or is unset.
            if (!OnRaise && !RaiseRefused.isEmpty()) {
                outcome.Status = 2;
                outcome.Err = RaiseRefused;
            } else {
                outcome.Status = OnRaise && OnRaise() ? 0 : 1;
            }
        } else if (OnCommand) {
            QStringList values;
            for (const QJsonValue& value : request.value(QLatin1String("values")).toArray())
                values << value.toString();
            const QByteArray input
                = QByteArray::fromBase64(request.value(QLatin1String("input")).toString().toLatin1());
            outcome = OnCommand(command, values, input);
        } else {
            outcome.Status = 1;
        }
        const QJsonObject reply{ { QStringLiteral("status"), outcome.Status },
                                 { QStringLiteral("out"), outcome.Out },
                                 { QStringLiteral("err"), outcome.Err } };
        socket->write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
        // Once the peer has gone, the disconnected connection deletes the socket.
        socket->disconnectFromServer();
    });
}

bool SendToRunningCopy(const QString& databasePath, const QString& command, const QStringList& values,
                       const QByteArray& input, TCommandOutcome* outcome, int timeoutMs)
{
    // One deadline covers connecting, writing and reading; each wait gets what is left of it, at
    // least 1 ms.
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(ControlSocketPath(databasePath));
    if (!socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime()))))
        return false;
    const QJsonObject request{ { QStringLiteral("command"), command },
                               { QStringLiteral("values"), QJsonArray::fromStringList(values) },
                               { QStringLiteral("input"), QString::fromLatin1(input.toBase64()) } };
    socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    if (!socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime()))))
        return false;
    QByteArray reply;
    // Reading goes on until the reply ends in a newline or the deadline passes.
    while (!reply.endsWith('\n')) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        reply += socket.readAll();
    }
    reply += socket.readAll();
    // A reply without its line end counts as no answer, and *outcome is left as it was.
    if (!reply.endsWith('\n'))
        return false;
    const QJsonObject answer = QJsonDocument::fromJson(reply).object();
    // A reply with no status reads as 1.
    outcome->Status = answer.value(QLatin1String("status")).toInt(1);
    outcome->Out = answer.value(QLatin1String("out")).toString();
    outcome->Err = answer.value(QLatin1String("err")).toString();
    return true;
}
