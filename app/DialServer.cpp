#include "DialServer.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "JsonNesting.h"

namespace {
int parsePort(const QString& text)
{
    bool ok = false;
    const int port = text.toInt(&ok);
    return ok && port > 0 && port <= 65535 ? port : 5060;
}
} // namespace

DialServer DialServer::parse(const QString& raw)
{
    DialServer server;
    const QString text = raw.trimmed();
    if (text.isEmpty())
        return server;

    if (text.startsWith('[')) {
        const int close = text.indexOf(']');
        if (close < 0) { // unbalanced bracket: take it as a bare IPv6 host
            server.host = text + ']';
            return server;
        }
        server.host = text.left(close + 1);
        const QString rest = text.mid(close + 1);
        if (rest.startsWith(':'))
            server.port = parsePort(rest.mid(1));
        return server;
    }

    const int colons = text.count(':');
    if (colons > 1) { // an IPv6 address written without brackets
        server.host = '[' + text + ']';
    } else if (colons == 1) {
        const int colon = text.indexOf(':');
        server.host = text.left(colon);
        server.port = parsePort(text.mid(colon + 1));
        if (server.host.isEmpty())
            server.host = DialServer().host;
    } else {
        server.host = text;
    }
    return server;
}

DialServer DialServer::fromSettingsFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return DialServer();
    const QByteArray data = file.readAll();
    if (!jsonNestingWithin(data.constData(), static_cast<std::size_t>(data.size())))
        return DialServer();
    const QJsonDocument doc = QJsonDocument::fromJson(data);
    if (!doc.isObject())
        return DialServer();
    return parse(doc.object().value(QStringLiteral("dialServer")).toString());
}

QString DialServer::uriFor(const QString& number) const
{
    return QStringLiteral("sip:") + number + '@' + host + ':' + QString::number(port);
}
