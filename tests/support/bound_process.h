// BoundProcess: a QProcess whose program is killed (SIGKILL) when the test that started it ends,
// also when the test ends without running its destructors (a crash, a failed check that aborts,
// a time-out's kill). For the long-lived children of Qt tests: the program under test, a second
// instance of the test, a private bus daemon.
//
//     kelo::test::BoundProcess program;
//     program.start(QCoreApplication::applicationFilePath(), {"--child"});
//
// The kernel sends the signal when the thread that called start() ends: start it on a thread
// that lasts as long as the child does (the test's main thread). Header-only (Qt 5).
#pragma once

#include <QProcess>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace kelo {
namespace test {

class BoundProcess : public QProcess {
public:
    explicit BoundProcess(QObject* parent = nullptr) : QProcess(parent) {}

protected:
    // In the child, between fork and exec.
    void setupChildProcess() override {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The test may have ended before the signal was asked for.
        if (::getppid() != m_parent) {
            ::_exit(127);
        }
    }

private:
    const pid_t m_parent = ::getpid();
};

} // namespace test
} // namespace kelo
