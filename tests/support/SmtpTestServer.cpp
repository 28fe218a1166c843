/*
 * Runs a Python aiosmtpd script as a child process and learns its port from the first line the
 * script prints, "PORT <n>". The script appends one JSON object per line to events.jsonl in this
 * object's temporary folder. Events reads that file afresh on each call, and WaitForEvent polls it
 * while the Qt event loop keeps running. Start first stops any earlier run, so one object can be
 * restarted with other options. Port is 0 whenever no server is running.
 */
#include "SmtpTestServer.h"

#include "TestProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTest>
#include <QThread>

namespace {
const QString Python = QStringLiteral("/usr/bin/python3");
const QString Script = QStringLiteral(TM_TEST_SUPPORT_DIR "/smtp_test_server.py");
} // namespace

SmtpTestServer::~SmtpTestServer()
{
    Stop();
}

QString SmtpTestServer::Unavailable()
{
    // As a static local, the probe runs at most once per process, and every later call returns the
    // stored reason.
    static const QString reason = [] {
        if (!QFileInfo(Python).isExecutable())
            return QStringLiteral("%1 is missing").arg(Python);
        QProcess probe;
        probe.start(Python, { QStringLiteral("-c"), QStringLiteral("import aiosmtpd") });
        // An import that times out also counts as the module not being installed.
        if (!probe.waitForFinished(20000) || probe.exitCode() != 0)
            return QStringLiteral("python3-aiosmtpd is not installed for %1").arg(Python);
        return QString();
    }();
    return reason;
}

bool SmtpTestServer::Start(const QString& mode, const QString& user, const QString& password, int greetDelayMs)
{
    TSmtpServerOptions options;
    options.Mode = mode;
    options.User = user;
    options.Password = password;
    options.GreetDelayMs = greetDelayMs;
    return Start(options);
}

bool SmtpTestServer::Start(const TSmtpServerOptions& options)
{
    Stop();
    m_error.clear();
    const QString events = m_dir.filePath(QStringLiteral("events.jsonl"));
    // Removing the old file keeps events from a previous run out of Events after a restart.
    QFile::remove(events);
    m_process.setProgram(Python);
    m_process.setArguments({ Script,
                             QStringLiteral("--mode"),
                             options.Mode,
                             QStringLiteral("--user"),
                             options.User,
                             QStringLiteral("--password"),
                             options.Password,
                             QStringLiteral("--events"),
                             events,
                             QStringLiteral("--greet-delay-ms"),
                             QString::number(options.GreetDelayMs),
                             QStringLiteral("--reply-delay-ms"),
                             QString::number(options.ReplyDelayMs),
                             QStringLiteral("--security"),
                             options.Security,
                             QStringLiteral("--cert"),
                             options.CertFile,
                             QStringLiteral("--key"),
                             options.KeyFile,
                             QStringLiteral("--port"),
                             QString::number(options.Port),
                             QStringLiteral("--defer-count"),
                             QString::number(options.DeferCount) });
    if (options.SmtpUtf8)
        m_process.setArguments(m_process.arguments() << QStringLiteral("--smtputf8"));
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // Standard error goes to a file so it can be quoted in the error text even after the process
    // is gone.
    m_process.setStandardErrorFile(m_dir.filePath(QStringLiteral("stderr.txt")));
    m_process.start();
    const QDeadlineTimer deadline(20000);
    QByteArray out;
    // Reads until a whole line has arrived, the 20 s deadline passes or the process exits; qMax
    // keeps each wait at no less than 1 ms as the deadline runs out.
    while (!out.contains('\n') && !deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
        m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        out += m_process.readAllStandardOutput();
    }
    if (out.startsWith("PORT ")) {
        // Example: "PORT 2525\n" gives mid(5) "2525\n", which is trimmed and parsed to 2525; text
        // that does not parse gives 0 and counts as a failure.
        m_port = quint16(out.mid(5).trimmed().toUInt());
        if (m_port != 0)
            return true;
    }
    QFile err(m_dir.filePath(QStringLiteral("stderr.txt")));
    err.open(QIODevice::ReadOnly);
    // The error holds both what the script printed and its standard error.
    m_error = QStringLiteral("SMTP test server did not start: %1 %2")
                  .arg(QString::fromUtf8(out), QString::fromUtf8(err.readAll()));
    Stop();
    return false;
}

void SmtpTestServer::Stop()
{
    StopTestProcess(m_process);
    m_port = 0;
}

QList<QJsonObject> SmtpTestServer::Events() const
{
    QList<QJsonObject> events;
    QFile file(m_dir.filePath(QStringLiteral("events.jsonl")));
    if (!file.open(QIODevice::ReadOnly))
        return events;
    // Blank lines, such as the one after the final newline, are skipped; a line that is not valid
    // JSON adds an empty object.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            events << QJsonDocument::fromJson(line).object();
    }
    return events;
}

QStringList SmtpTestServer::EventNames() const
{
    QStringList names;
    for (const QJsonObject& event : Events())
        names << event.value(QStringLiteral("event")).toString();
    return names;
}

bool SmtpTestServer::WaitForEvent(const QString& name, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    // Each pass reads the whole event file again.
    while (!EventNames().contains(name)) {
        if (deadline.hasExpired())
            return false;
        // The program's sendings are started from its event loop.
        QTest::qWait(20);
    }
    return true;
}

quint16 FreeLocalPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    // The system picked the port for port 0; the server closes when it goes out of scope, so the
    // port is free again but can be taken by someone else before the caller binds it.
    return server.serverPort();
}
