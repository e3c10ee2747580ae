#include "DialServer.h"

#include <QFile>

#include <exception>

#include "SettingsDocument.h"
#include "SettingsFile.h"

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
    // Read as the core reads the file, so an account record it cannot take (an invalid UTF-8
    // byte, say) spoils only that record and not the dial server beside it.
    try {
        const SettingsDocument doc =
            parseSettingsDocument(readFileToString(QFile::encodeName(path).toStdString()));
        const auto it = doc.object.find("dialServer");
        if (!doc.object.is_object() || it == doc.object.end() || !it->is_string())
            return DialServer();
        return parse(QString::fromStdString(it->get<std::string>()));
    } catch (const std::exception&) {
        return DialServer();
    }
}

QString DialServer::uriFor(const QString& number) const
{
    return QStringLiteral("sip:") + number + '@' + host + ':' + QString::number(port);
}
