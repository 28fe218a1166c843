#include "app/uMessageBox.h"

#include "common/uNotify.h"
#include "i18n/uLanguage.h"
#include "store/uPingStore.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>

namespace {
QPointer<QWidget> boxParent;
std::function<void(const QString&)> overflowSink;
int openErrorBoxes = 0;
} // namespace

void InstallMessageBoxes(QWidget* parent)
{
    boxParent = parent;
    Notify::SetErrorHandler([](const QString& message) {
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
    // Long store operations (the upgrade of an earlier file) show a progress dialog after a few seconds.
    SetStoreProgressHandler([](int done, int total) {
        static QPointer<QProgressDialog> dialog;
        if (!dialog) {
            dialog = new QProgressDialog(txtUpgradeProgress, QString(), 0, total, boxParent);
            dialog->setWindowModality(Qt::ApplicationModal);
            dialog->setAutoClose(false);
        }
        dialog->setMaximum(total);
        dialog->setValue(done);
        if (done >= total)
            delete dialog;
        else
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    });
    Notify::SetConfirmHandler([](const QString& message) {
        return QMessageBox::question(boxParent, QApplication::applicationDisplayName(), message,
                                     QMessageBox::Yes | QMessageBox::No)
            == QMessageBox::Yes;
    });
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
