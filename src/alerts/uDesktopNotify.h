#pragma once

#include <QString>

// One notification through the freedesktop notification service on the session bus. The call is sent without
// waiting for an answer; false when there is no session bus to send it on.
bool SendDesktopNotification(const QString& title, const QString& body);
