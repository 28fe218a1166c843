#pragma once

#include <QByteArray>
#include <QString>

// Whether Qt can show a window, judged from QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY, before Qt itself
// aborts with a message about reinstalling. Platforms that need no display (offscreen, vnc…) always can.
bool DisplayAvailable(const QByteArray& platform, const QByteArray& x11Display, const QByteArray& waylandDisplay);
// The one line shown instead, naming how to start the program on a machine without a display.
QString NoDisplayMessage(const QString& program);
