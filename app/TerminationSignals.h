// SIGTERM, SIGINT and SIGHUP end the program as closing its window does: the event loop returns and main
// tears everything down in order (the worker shuts the SIP core down, the ringtone's temporary
// copy is removed). The handler only writes a byte to a socket pair; the event loop reads it.
#pragma once

class QCoreApplication;

// Installs the handlers; the notifier belongs to `app`. A second signal during the shutdown
// ends the process the system's way.
void quitOnTerminationSignals(QCoreApplication* app);
