/*
 * Runs an HTTP test server as a python3 child process and reads back what it recorded. Start
 * launches the script with an events file in the object's temporary directory, then waits for a
 * "PORT n" line on the child's standard output. Url builds loopback addresses from that port.
 * Requests parses the events file, one JSON object per line. Stop, also run on destruction, ends
 * the process and resets the port to zero.
 */
#include "HttpTestServer.h"

#include "TestProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>

HttpTestServer::~HttpTestServer()
{
    Stop();
}

bool HttpTestServer::Start()
{
    // Stopping first keeps a repeated Start from leaving an old process running. Removing the
    // events file makes Requests report only this run's requests.
    Stop();
    const QString events = m_dir.filePath(QStringLiteral("events.jsonl"));
    QFile::remove(events);
    m_process.setProgram(QStringLiteral("/usr/bin/python3"));
    m_process.setArguments(
        { QStringLiteral(TM_TEST_SUPPORT_DIR "/http_test_server.py"), QStringLiteral("--events"), events });
    m_process.setStandardErrorFile(m_dir.filePath(QStringLiteral("stderr.txt")));
    m_process.start();
    const QDeadlineTimer deadline(20000);
    QByteArray out;
    while (!out.contains('\n') && !deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
        // The wait is at least 1 ms so the timeout passed is never zero or negative. The loop ends
        // on a newline, on the 20 s deadline or when the child exits.
        m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        out += m_process.readAllStandardOutput();
    }
    if (out.startsWith("PORT ")) {
        // For "PORT 8123\n", mid(5) gives "8123\n" and trimming gives 8123. Text that is not a
        // number gives 0, which counts as a failed start.
        m_port = quint16(out.mid(5).trimmed().toUInt());
        if (m_port != 0)
            return true;
    }
    QFile err(m_dir.filePath(QStringLiteral("stderr.txt")));
    err.open(QIODevice::ReadOnly);
    m_error = QStringLiteral("HTTP test server did not start: %1 %2")
                  .arg(QString::fromUtf8(out), QString::fromUtf8(err.readAll()));
    Stop();
    return false;
}

void HttpTestServer::Stop()
{
    StopTestProcess(m_process);
    m_port = 0;
}

QString HttpTestServer::Url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

QList<HttpTestServer::TRequest> HttpTestServer::Requests() const
{
    QList<TRequest> requests;
    QFile file(m_dir.filePath(QStringLiteral("events.jsonl")));
    if (!file.open(QIODevice::ReadOnly))
        return requests;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        // A line that is not a JSON object yields a request with empty fields. The body arrives
        // base64-encoded and is decoded here.
        requests << TRequest{ event.value(QStringLiteral("method")).toString(),
                              event.value(QStringLiteral("path")).toString(),
                              event.value(QStringLiteral("headers")).toObject(),
                              QByteArray::fromBase64(event.value(QStringLiteral("body")).toString().toLatin1()) };
    }
    return requests;
}
