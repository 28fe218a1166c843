#include "app/uDisplay.h"
#include "app/uIcons.h"
#include "app/uMain.h"
#include "app/uMessageBox.h"
#include "ping/PingThrd.h"
#include "service/uCommandLine.h"
#include "service/uControl.h"
#include "service/uService.h"
#include "store/uDM.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>

#include <cstdio>

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const TCommandLine commandLine = ParseCommandLine(arguments);
    switch (commandLine.Action) {
    case TCommandLine::Invalid:
        std::fprintf(stderr, "TarquelMONITOR: %s (see --help)\n", qPrintable(commandLine.Text));
        return 2;
    case TCommandLine::Help:
        std::fputs(qPrintable(commandLine.Text), stdout);
        return 0;
    case TCommandLine::Version:
        std::printf("%s\n", qPrintable(ProgramVersionText()));
        return 0;
    default:
        break;
    }
    QString error;
    const QString database = DatabaseFileOf(commandLine, &error);
    if (database.isEmpty()) {
        std::fprintf(stderr, "TarquelMONITOR: %s\n", qPrintable(error));
        return 1;
    }
    if (commandLine.Action == TCommandLine::HostCommand || commandLine.Action == TCommandLine::Headless) {
        // No window, no display: nothing of Qt's GUI is created.
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Tarquel MONITOR"));
        return commandLine.Action == TCommandLine::Headless ? RunHeadless(database) : RunCommand(commandLine, database);
    }

    if (!DisplayAvailable(qgetenv("QT_QPA_PLATFORM"), qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY"))) {
        std::fprintf(stderr, "%s\n", qPrintable(NoDisplayMessage(QString::fromLocal8Bit(argv[0]))));
        return 1;
    }
    RaisePingFileLimit();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarquel MONITOR"));
    SetDesktopIdentity();

    // A second start on the same database brings the running window forward.
    TCommandOutcome raised;
    if (SendToRunningCopy(database, QStringLiteral("raise"), {}, {}, &raised, 3000)) {
        if (raised.Status == 0)
            return 0;
        // The service holds the file: it says so in its own language.
        if (raised.Status == 2) {
            QMessageBox::critical(nullptr, QApplication::applicationName(), raised.Err);
            return 1;
        }
    }

    SetDatabasePath(database);
    fMain = new TfMain;
    InstallMessageBoxes(fMain);
    fDM = new TfDM;
    // The other copy keeps the file; this one has said so and leaves rather than open an empty window.
    if (fDM->HeldByAnotherCopy()) {
        delete fMain;
        delete fDM;
        return 1;
    }
    fMain->BindData();
    TControlServer control;
    if (fDM->Opened()) {
        control.Listen(fDM->Path(), &error);
        control.OnCommand = [](const QString& command, const QStringList& values, const QByteArray& input) {
            return RunHostCommand(*fDM, command, values, input);
        };
        control.OnRaise = [] {
            if (!fMain)
                return false;
            fMain->show();
            fMain->setWindowState((fMain->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
            fMain->raise();
            fMain->activateWindow();
            return true;
        };
    }
    // The window may hide to the tray, and a box may then be the last window shown: the program ends when the
    // window closes for good, not when the last window does.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(fMain, &TfMain::Closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    fMain->show();
    app.exec();
    ShutdownPingThreads();
    delete fMain;
    delete fDM;
    return 0;
}
