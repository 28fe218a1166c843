#pragma once

#include <QString>

// Root is exempt from file permissions and from the user's process limit. A test of those, run by root, runs its
// own test function again in a child process as the user "nobody", where the limits hold.
bool RunningAsRoot();

// Runs this test executable with the one argument `function` ("name" or "name:row") as nobody; empty when the
// child passed, else its output.
QString RunTestAsNobody(const QString& function);
