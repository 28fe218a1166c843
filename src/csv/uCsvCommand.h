#pragma once

#include <QString>

#include <functional>

class QWidget;

// The operator's CSV export: asks for a file name, gives it the extension ".csv", writes the file and offers
// to open it. Errors are shown in an error box; nothing is written when the operator cancels.
struct TCsvCommand
{
    // The save dialog; returns the chosen name or an empty string. Tests replace it.
    std::function<QString(const QString& filter)> AskSaveFileName;
    // The shell's "open" on a file; false when nothing could open it. Tests replace it.
    std::function<bool(const QString& path)> OpenDocument;

    explicit TCsvCommand(QWidget* parent);
    // Returns the file written, empty when cancelled or failed. write raises EMonitorError.
    QString Execute(const std::function<void(const QString& path)>& write) const;
};

// The name with its extension, the part from the last dot after the last '/', replaced by extension.
QString WithExtension(QString name, const QString& extension);
