/*
 * Routes the program's messages and Yes/No questions through replaceable handlers held in
 * file-level state; without a handler, messages go to the log. Also holds EMonitorError's
 * constructor, which keeps a UTF-8 copy of the message for what().
 */
#include "common/uNotify.h"

#include "common/uError.h"

#include <QDebug>

EMonitorError::EMonitorError(const QString& message)
    : m_message(message)
    , m_utf8(message.toUtf8())
{
}

namespace Notify {
namespace {
// Each handler is empty until a Set call installs it; each Set replaces the previous handler.
TMessageHandler errorHandler;
TMessageHandler informationHandler;
TConfirmHandler confirmHandler;
TConfirmHandler destructiveConfirmHandler;
} // namespace

void ShowError(const QString& message)
{
    if (errorHandler)
        errorHandler(message);
    else
        qWarning().noquote() << "Error:" << message;
}

void ShowInformation(const QString& message)
{
    if (informationHandler)
        informationHandler(message);
    else
        qInfo().noquote() << message;
}

bool Confirm(const QString& message)
{
    // With no handler installed, every question is answered No.
    return confirmHandler ? confirmHandler(message) : false;
}

bool ConfirmDestructive(const QString& message)
{
    return destructiveConfirmHandler ? destructiveConfirmHandler(message) : Confirm(message);
}

void SetErrorHandler(TMessageHandler handler)
{
    errorHandler = std::move(handler);
}
void SetInformationHandler(TMessageHandler handler)
{
    informationHandler = std::move(handler);
}
void SetConfirmHandler(TConfirmHandler handler)
{
    confirmHandler = std::move(handler);
}
void SetDestructiveConfirmHandler(TConfirmHandler handler)
{
    destructiveConfirmHandler = std::move(handler);
}

} // namespace Notify
