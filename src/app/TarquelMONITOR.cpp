#include "app/uDisplay.h"
#include "app/uMain.h"
#include "app/uMessageBox.h"
#include "ping/PingThrd.h"
#include "store/uDM.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    if (!DisplayAvailable(qgetenv("QT_QPA_PLATFORM"), qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY"))) {
        std::fprintf(stderr, "%s\n", qPrintable(NoDisplayMessage(QString::fromLocal8Bit(argv[0]))));
        return 1;
    }
    RaisePingFileLimit();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarquel MONITOR"));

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
    fMain->show();
    app.exec();
    ShutdownPingThreads();
    delete fMain;
    delete fDM;
    return 0;
}
