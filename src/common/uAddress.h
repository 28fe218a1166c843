#pragma once

#include <QString>

// Four decimal numbers 0-255 separated by points, without leading zeros (what inet_pton accepts).
bool IsDottedIPv4(const QString& text);
