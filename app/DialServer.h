#pragma once

#include <QString>

// The SIP host and port that every call from the dial page goes to. Configured as the
// top-level text "dialServer" of the settings file: "host" or "host:port", an IPv6 host in
// brackets ("[::1]:5070"). Absent, empty or unreadable: 127.0.0.1:5060. The worker reads it
// for each call placed from the dial page.
struct DialServer {
    QString host = QStringLiteral("127.0.0.1"); // IPv6 hosts keep their brackets
    int port = 5060;

    // Parses "host", "host:port", "[v6]" or "[v6]:port"; a missing or bad port gives 5060,
    // an empty text the default server.
    static DialServer parse(const QString& text);
    // Reads "dialServer" from the settings file at `path`.
    static DialServer fromSettingsFile(const QString& path);

    // "sip:" + number as typed + "@" + host + ":" + port.
    QString uriFor(const QString& number) const;
};
