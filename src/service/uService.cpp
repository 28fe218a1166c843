/*
 * Runs the program as a service without a window, and runs one command-line command either through
 * the running copy or on the database itself. RunHeadless opens the data module, binds the
 * monitor, starts the metrics feed and the control socket, and runs the event loop until SIGTERM
 * or SIGINT. The signal handler only writes a byte to a socket pair, and a QSocketNotifier reads
 * it on the event loop, which shuts the monitor down and leaves exec. RunCommand reads any file or
 * standard input the command needs in the calling process, tries SendToRunningCopy, and opens the
 * database itself only when no copy answers.
 */
#include "service/uService.h"

#include "agent/uMetricsFeed.h"
#include "agent/uMonitor.h"
#include "alerts/uAlerts.h"
#include "common/uNotify.h"
#include "i18n/uFormat.h"
#include "i18n/uLanguage.h"
#include "ping/PingThrd.h"
#include "service/uCommandLine.h"
#include "service/uControl.h"
#include "service/uHostCommands.h"
#include "store/uDM.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// [1] is written by the signal handler and [0] is read by the event loop; both stay -1 until
// catchStopSignals.
int signalPipe[2] = { -1, -1 };

void onSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    // Only async-signal-safe calls here: the event loop reads the byte.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

bool catchStopSignals()
{
    // Non-blocking, so a full buffer makes the handler's write fail at once rather than block
    // inside the handler.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets interrupted system calls resume rather than fail.
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}

// Boxes become lines; the one question asked at opening (upgrade a file of an earlier version) has no one to
// answer it and is taken as yes, so that the service has every table it needs.
void messagesToStandardError()
{
    Notify::SetErrorHandler([](const QString& message) { WriteLogLine(message); });
    Notify::SetInformationHandler([](const QString& message) { WriteLogLine(message); });
    Notify::SetConfirmHandler([](const QString& question) {
        WriteLogLine(question + QStringLiteral(" yes"));
        return true;
    });
    // Destructive confirmations are refused without being logged.
    Notify::SetDestructiveConfirmHandler([](const QString&) { return false; });
}

bool writeFileAtomically(const QString& path, const QByteArray& content, QString* error)
{
    // QSaveFile writes a temporary file and renames it on commit, so a failed export leaves any
    // earlier file in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    // The file lists the operator's hosts.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(content);
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace

void WriteLogLine(const QString& line)
{
    // Line breaks inside the message become spaces, so each message stays one timestamped line.
    const QByteArray text
        = (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss "))
           + QString(line).replace(QLatin1Char('\n'), QLatin1Char(' ')).remove(QLatin1Char('\r')) + QLatin1Char('\n'))
              .toUtf8();
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}

int RunHeadless(const QString& databasePath)
{
    messagesToStandardError();
    if (!catchStopSignals()) {
        WriteLogLine(QStringLiteral("cannot catch SIGTERM: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return 1;
    }
    RaisePingFileLimit();
    // The path is set before TfDM is built, since constructing it opens the database.
    SetDatabasePath(databasePath);
    auto* dm = new TfDM;
    if (!dm->Opened()) {
        delete dm;
        return 1;
    }

    auto* monitor = new TMonitor;
    QObject::connect(monitor, &TMonitor::Message, [](TMessageKind, const QString& text) { WriteLogLine(text); });
    QObject::connect(monitor, &TMonitor::LogLine, &WriteLogLine);
    // Only the host that changed is refreshed in the data module.
    QObject::connect(monitor, &TMonitor::HostChanged, [dm](const QString& host) { dm->qryHosts->RefreshHost(host); });
    monitor->Bind();
    monitor->Alerts->Load();
    TMetricsFeed metrics(monitor);
    const QString refused = metrics.Start();
    if (!refused.isEmpty())
        WriteLogLine(refused);
    else if (!metrics.Address().isEmpty())
        WriteLogLine(FormatEntry(txtMetricsListening, { metrics.Address() }));

    TControlServer control;
    QString error;
    // A socket that cannot be opened is logged, and monitoring still starts.
    if (!control.Listen(dm->Path(), &error))
        WriteLogLine(error);
    // No OnRaise is set, so a second start is answered with status 2 and this text.
    control.RaiseRefused = FormatEntry(txtDatabaseHeldByService, { dm->Path() });
    control.OnCommand = [dm](const QString& command, const QStringList& values, const QByteArray& input) {
        return RunHostCommand(*dm, command, values, input);
    };

    int status = 0;
    QSocketNotifier stop(signalPipe[0], QSocketNotifier::Read);
    // The pipe is drained and the notifier turned off, so later signals are not handled again
    // while the monitor gets up to 1500 to shut down.
    QObject::connect(&stop, &QSocketNotifier::activated, [&] {
        char bytes[16];
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) { }
        stop.setEnabled(false);
        monitor->Shutdown(1500);
        QCoreApplication::exit(status);
    });

    // With a settings problem the event loop is never entered, and the run ends with status 1
    // after the cleanup below.
    if (const QString problem = monitor->SettingsProblem(); !problem.isEmpty()) {
        WriteLogLine(problem);
        status = 1;
    } else {
        monitor->StartAgent();
        WriteLogLine(QStringLiteral("%1 monitoring %2 hosts of %3")
                         .arg(ProgramVersionText())
                         .arg(dm->HostsList.size())
                         .arg(dm->Path()));
        status = QCoreApplication::exec();
    }
    // Ping threads are stopped before the monitor and the data module are deleted.
    ShutdownPingThreads();
    delete monitor;
    delete dm;
    return status;
}

int RunCommand(const TCommandLine& commandLine, const QString& databasePath)
{
    messagesToStandardError();
    QByteArray input;
    const QString& command = commandLine.Command;
    QStringList values = commandLine.Values;
    // The file is read here because the copy that runs the command may be another process.
    if (command == QLatin1String("import-hosts")) {
        QFile file(values.value(0));
        if (!file.open(QIODevice::ReadOnly)) {
            WriteLogLine(QStringLiteral("%1: %2").arg(values.value(0), file.errorString()));
            return 1;
        }
        input = file.readAll();
    } else if (command == QLatin1String("set") && values.value(0).endsWith(QLatin1String("=-"))) {
        QFile in;
        if (in.open(stdin, QIODevice::ReadOnly))
            input = in.readLine(4096);
    }

    TCommandOutcome outcome;
    // When no copy answers, this process opens the database and runs the command itself.
    if (!SendToRunningCopy(databasePath, command, values, input, &outcome)) {
        SetDatabasePath(databasePath);
        TfDM dm;
        if (!dm.Opened())
            return 1;
        outcome = RunHostCommand(dm, command, values, input);
    }
    // For an export, Out holds the CSV text: it is written to the named file and then cleared, so
    // it is not printed too.
    if (outcome.Status == 0 && command == QLatin1String("export-hosts")) {
        QString error;
        if (!writeFileAtomically(values.value(0), outcome.Out.toUtf8(), &error)) {
            outcome.Status = 1;
            outcome.Err = QStringLiteral("%1: %2").arg(values.value(0), error);
        }
        outcome.Out.clear();
    }
    const QByteArray out = outcome.Out.toUtf8();
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fflush(stdout);
    if (!outcome.Err.isEmpty()) {
        const QByteArray err = (outcome.Err + QLatin1Char('\n')).toUtf8();
        std::fwrite(err.constData(), 1, size_t(err.size()), stderr);
    }
    return outcome.Status;
}
