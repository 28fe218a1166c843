/*
 * Builds and maintains the desktop autostart entry. AutostartPath picks the file under the XDG
 * config folder, DesktopExecLine turns a program and its arguments into the entry's Exec value,
 * and SetAutostart writes or deletes the file. Whether autostart is on is read from the file's
 * existence alone.
 */
#include "settings/uAutostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

QString AutostartPath()
{
    QString config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    // An unset or relative XDG_CONFIG_HOME gives way to ~/.config: "cfg" yields $HOME/.config.
    if (config.isEmpty() || QDir::isRelativePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/io.github.tarquel.TarquelMONITOR.desktop");
}

bool AutostartEnabled()
{
    return QFileInfo::exists(AutostartPath());
}

QString DesktopExecLine(const QStringList& command)
{
    QStringList parts;
    for (QString argument : command) {
        // A field code would be expanded by the launcher; a literal percent sign is doubled.
        argument.replace(QLatin1Char('%'), QStringLiteral("%%"));
        static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
        // Example: "/opt/my app" has a space and is wrapped in double quotes. "a$b" becomes "a\$b"
        // in quotes, and the doubling below then gives "a\\$b". "--user-data" stays bare.
        const bool quote = argument.isEmpty()
            || std::any_of(argument.cbegin(), argument.cend(), [](QChar c) { return reserved.contains(c); });
        if (quote) {
            QString quoted;
            for (const QChar c : std::as_const(argument)) {
                if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                    quoted += QLatin1Char('\\');
                quoted += c;
            }
            argument = QLatin1Char('"') + quoted + QLatin1Char('"');
        }
        // The key file format reads backslash escapes in every value before the Exec rules apply.
        argument.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        parts << argument;
    }
    return parts.join(QLatin1Char(' '));
}

bool SetAutostart(bool on, const QStringList& command, QString* error)
{
    const QString path = AutostartPath();
    if (!on) {
        QFile file(path);
        // A missing file already means off, so there is nothing to remove and the call succeeds.
        if (!file.exists() || file.remove())
            return true;
        *error = QDir::toNativeSeparators(path) + QStringLiteral(": ") + file.errorString();
        return false;
    }
    const QString folder = QFileInfo(path).absolutePath();
    // Only the folder that could not be made is reported, with no reason.
    if (!QDir().mkpath(folder)) {
        *error = QDir::toNativeSeparators(folder);
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed
    // write leaves any earlier entry as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QDir::toNativeSeparators(path) + QStringLiteral(": ") + file.errorString();
        return false;
    }
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Tarquel MONITOR\n"
                                         "Icon=io.github.tarquel.TarquelMONITOR\n"
                                         "Exec=%1\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(DesktopExecLine(command));
    file.write(entry.toUtf8());
    if (!file.commit()) {
        *error = QDir::toNativeSeparators(path) + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}
