#include "TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QtDebug>

#include <cerrno>
#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalFds[2] = {-1, -1};  // [0] read by the event loop, [1] written by the handler

void onTerminationSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    // Non-blocking: a full socket already holds a pending request.
    (void)!::write(signalFds[1], &byte, 1);
    errno = saved;
}

} // namespace

void quitOnTerminationSignals(QCoreApplication* app)
{
    if (signalFds[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, signalFds) != 0) {
        qWarning() << "[Main] termination signals are not handled: no socket pair";
        return;
    }
    auto* notifier = new QSocketNotifier(signalFds[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [notifier] {
        char buffer[16];
        while (::read(signalFds[0], buffer, sizeof buffer) > 0) {
        }
        notifier->setEnabled(false);
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGHUP, SIG_DFL);
        qDebug() << "[Main] termination signal: closing";
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = &onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    // The end of the session (the terminal or the desktop going away) closes like the others.
    ::sigaction(SIGHUP, &action, nullptr);
}
