#pragma once

#include <QString>
#include <QStringList>

// The desktop's autostart entry of the program: $XDG_CONFIG_HOME/autostart/io.github.tarquel.TarquelMONITOR.desktop
// (~/.config when the variable is unset or not absolute).
QString AutostartPath();
bool AutostartEnabled();
// Writes the entry that starts command (the program and its arguments), or removes it. False with the reason in
// *error; an entry that is already as asked is no failure.
bool SetAutostart(bool on, const QStringList& command, QString* error);
// The Exec value of command: each argument quoted as the desktop entry format needs.
QString DesktopExecLine(const QStringList& command);
