// How the pages tell a failed registration from one never tried or ended on purpose.
#pragma once

#include <QString>

// A report of "not registered" tells a failure unless its reason is a plain "OK" (a
// deregistration the server accepted) or empty.
bool isRegistrationFailure(bool registered, const QString& reason);
// "注册失败：" and the reason as reported; "注册失败" alone for the core's bare "Failed".
QString registrationFailureText(const QString& reason);
