// Child process for the log tests: "fatal DIR" logs a qFatal; "exit DIR" returns from main
// while a thread keeps writing stack lines, as the stack's threads may at process exit.
#include <QCoreApplication>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "LogManager.h"

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    QCoreApplication app(argc, argv);
    LogManager::instance().init(QString::fromLocal8Bit(argv[2]));
    if (std::strcmp(argv[1], "fatal") == 0)
        qFatal("fatal message %d", 7);
    // Returns once the thread has written its first line (bounded: 10 s), while it goes on.
    static std::atomic<bool> wrote{false};
    std::thread([] {
        for (;;) {
            pjsipLogSink(3, "stack line\n", 11);
            wrote.store(true);
        }
    }).detach();
    for (int i = 0; i < 1000 && !wrote.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return wrote.load() ? 0 : 3;
}
