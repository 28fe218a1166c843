/*
 * Decides, before Qt starts, whether any platform named in QT_QPA_PLATFORM has the display it
 * needs; an empty value is checked as xcb then wayland. Also words the one-line message shown when
 * none has.
 */
#include "app/uDisplay.h"

#include <QList>

bool DisplayAvailable(const QByteArray& platform, const QByteArray& x11Display, const QByteArray& waylandDisplay)
{
    // Qt tries each platform of a "wayland;xcb" list in turn; unset means xcb, or wayland in a Wayland session.
    QList<QByteArray> names = platform.split(';');
    if (platform.trimmed().isEmpty())
        names = { "xcb", "wayland" };
    for (const QByteArray& entry : names) {
        // Options after a colon, as in "xcb:opt", are dropped; only the name counts.
        const QByteArray name = entry.split(':').first().trimmed();
        if (name == "xcb") {
            if (!x11Display.isEmpty())
                return true;
        } else if (name.startsWith("wayland")) {
            if (!waylandDisplay.isEmpty())
                return true;
        } else if (!name.isEmpty()) {
            // Any other named platform needs neither variable and is taken as able to show a
            // window.
            return true;
        }
    }
    return false;
}

QString NoDisplayMessage(const QString& program)
{
    return QStringLiteral("TarquelMONITOR needs a display (a graphical session: X11 or Wayland); on a machine "
                          "without one, start it with: xvfb-run -a %1")
        .arg(program);
}
