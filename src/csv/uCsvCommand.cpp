#include "csv/uCsvCommand.h"

#include "common/uError.h"
#include "common/uNotify.h"
#include "i18n/uLanguage.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

TCsvCommand::TCsvCommand(QWidget* parent)
{
    AskSaveFileName = [parent](const QString& filter) {
        return QFileDialog::getSaveFileName(parent, QString(), QString(), filter);
    };
    OpenDocument = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
}

QString WithExtension(QString name, const QString& extension)
{
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > slash)
        name.truncate(dot);
    return name + extension;
}

QString TCsvCommand::Execute(const std::function<void(const QString& path)>& write) const
{
    try {
        QString filter = txtCsvFileFilter;
        const qsizetype bar = filter.indexOf(QLatin1Char('|'));
        if (bar >= 0)
            filter = filter.left(bar) + QStringLiteral(" (") + filter.mid(bar + 1) + QLatin1Char(')');
        const QString chosen = AskSaveFileName(filter);
        if (chosen.isEmpty())
            return QString();
        const QString name = WithExtension(chosen, QStringLiteral(".csv"));
        write(name);
        if (Notify::Confirm(txtCsvWrittenOpen))
            OpenDocument(name);
        return name;
    } catch (const EMonitorError& e) {
        Notify::ShowError(e.Message());
    }
    return QString();
}
