// One finished call of the history (CallRecord) and the worker's tracking entry of a call in
// progress (ActiveCall).
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// One finished call; the field names are also the keys of the history file.
struct CallRecord {
    QString recordId;     // "rec_<seconds>_<counter>"
    QString remoteUri;
    QString displayName;
    QString direction;    // "incoming" or "outgoing"
    QString accountUri;   // "sip:user@server", or the account id
    QString status;       // "connected", "rejected" or "missed"
    qint64 startTime = 0; // seconds since the Unix epoch
    int duration = 0;     // seconds connected; 0 unless "connected"

    bool operator==(const CallRecord& o) const
    {
        return recordId == o.recordId && remoteUri == o.remoteUri && displayName == o.displayName
            && direction == o.direction && accountUri == o.accountUri && status == o.status
            && startTime == o.startTime && duration == o.duration;
    }
    bool operator!=(const CallRecord& o) const { return !(*this == o); }
};

// The worker's entry for a call in progress, keyed by the core's call id.
struct ActiveCall {
    QString remoteUri;
    QString displayName;  // caller's display name; empty for outgoing calls
    QString direction;    // "outgoing" or "incoming"
    QString accountId;
    qint64 startTime = 0;   // seconds since the epoch when the entry was made
    qint64 connectTime = 0; // seconds since the epoch of the last "CONNECTED"; 0 until then
    bool connected = false;
    bool rejected = false;  // an incoming call hung up locally before it connected
    bool hungUp = false;    // hung up locally, in any state
    int endCode = 0;        // the call's last SIP status, known just before its end
    QString endReason;
};

Q_DECLARE_METATYPE(CallRecord)
