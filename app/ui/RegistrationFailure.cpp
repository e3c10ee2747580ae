#include "RegistrationFailure.h"

bool isRegistrationFailure(bool registered, const QString& reason)
{
    const QString r = reason.trimmed();
    return !registered && !r.isEmpty() && r.compare(QLatin1String("OK"), Qt::CaseInsensitive) != 0;
}

QString registrationFailureText(const QString& reason)
{
    const QString r = reason.trimmed();
    if (r.isEmpty() || r.compare(QLatin1String("Failed"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("注册失败");
    return QStringLiteral("注册失败：") + r;
}
