/*
 * Runs this test executable again in a child process under setpriv, with nobody's user and group
 * ids and no supplementary groups, passing the one test function name. Only a normal exit with
 * code 0 counts as a pass.
 */
#include "UnprivilegedRun.h"

#include <QCoreApplication>
#include <QProcess>

#include <unistd.h>

bool RunningAsRoot()
{
    return geteuid() == 0;
}

QString RunTestAsNobody(const QString& function)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("setpriv"),
                { QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                  QStringLiteral("--"), QCoreApplication::applicationFilePath(), function });
    // Waits up to two minutes; standard output and standard error arrive merged.
    const bool finished = child.waitForFinished(120000);
    const QString output = QString::fromLocal8Bit(child.readAll());
    if (finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0)
        return QString();
    if (!finished)
        child.kill();
    return QStringLiteral("as nobody (%1): %2").arg(child.errorString(), output);
}
