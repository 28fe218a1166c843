/*
 * Runs an export behind a save dialog. Execute asks for a name, forces the .csv extension, hands
 * the path to the caller's writer and then offers to open the result. Any EMonitorError is turned
 * into an error box. The dialog and the opener are std::function members, so they can be swapped.
 */
#include "csv/uCsvCommand.h"

#include "common/uError.h"
#include "common/uNotify.h"
#include "i18n/uFormat.h"
#include "i18n/uLanguage.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QUrl>

TCsvCommand::TCsvCommand(QWidget* parent)
{
    AskSaveFileName = [parent](const QString& filter) {
        return QFileDialog::getSaveFileName(parent, QString(), QString(), filter);
    };
    OpenDocument = [](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
}

QString WithExtension(QString name, const QString& extension)
{
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Only a dot after the last slash starts an extension: "report.txt" becomes "report.csv",
    // "dir.v/report" becomes "dir.v/report.csv", and "report" becomes "report.csv".
    if (dot > slash)
        name.truncate(dot);
    return name + extension;
}

QString TCsvCommand::Execute(const std::function<void(const QString& path)>& write) const
{
    try {
        const QString chosen = AskSaveFileName(FileDialogFilter(txtCsvFileFilter));
        if (chosen.isEmpty())
            return QString();
        const QString name = WithExtension(chosen, QStringLiteral(".csv"));
        // write may raise. The offer to open follows only a written file, and the path is shown
        // only when the operator wanted the file opened and nothing could open it.
        write(name);
        // Without a program for the file type the file would seem lost.
        if (Notify::Confirm(txtCsvWrittenOpen) && !OpenDocument(name))
            Notify::ShowInformation(FormatEntry(txtCsvSavedAt, { QDir::toNativeSeparators(name) }));
        return name;
    } catch (const EMonitorError& e) {
        Notify::ShowError(e.Message());
    }
    return QString();
}
