/*
 * Routes the Notify error, information and confirmation callbacks into modal Qt message boxes
 * parented to the widget given at install time. While an error box is open, further errors go to
 * an optional overflow sink instead of opening a second modal box. A counter tracks the open error
 * boxes, and ErrorBoxOpen exposes it.
 */
#include "app/uMessageBox.h"

#include "common/uNotify.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

namespace {
// QPointer turns null when the widget is destroyed, so later boxes open without a parent.
QPointer<QWidget> boxParent;
std::function<void(const QString&)> overflowSink;
int openErrorBoxes = 0;
} // namespace

void InstallMessageBoxes(QWidget* parent)
{
    boxParent = parent;
    Notify::SetErrorHandler([](const QString& message) {
        // Without a sink, a nested error still opens its own box.
        if (openErrorBoxes > 0 && overflowSink) {
            overflowSink(message);
            return;
        }
        ++openErrorBoxes;
        QMessageBox::critical(boxParent, QApplication::applicationDisplayName(), message, QMessageBox::Ok);
        --openErrorBoxes;
    });
    Notify::SetInformationHandler([](const QString& message) {
        QMessageBox::information(boxParent, QApplication::applicationDisplayName(), message, QMessageBox::Ok);
    });
    Notify::SetConfirmHandler([](const QString& message) {
        return QMessageBox::question(boxParent, QApplication::applicationDisplayName(), message,
                                     QMessageBox::Yes | QMessageBox::No)
            == QMessageBox::Yes;
    });
    // No is the default button, so pressing Enter declines the destructive action.
    Notify::SetDestructiveConfirmHandler([](const QString& message) {
        return QMessageBox::question(boxParent, QApplication::applicationDisplayName(), message,
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            == QMessageBox::Yes;
    });
}

void SetErrorOverflowSink(std::function<void(const QString&)> sink)
{
    overflowSink = std::move(sink);
}

bool ErrorBoxOpen()
{
    return openErrorBoxes > 0;
}
