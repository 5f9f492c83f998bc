/*
 * Carries a signal from handler context into the Qt event loop over a socket pair. onSignal writes
 * one byte to m_fds[1]; the notifier on m_fds[0] then runs readPipe, which emits requested. The
 * two sides share only g_writeFd, set before the handlers go in and cleared after they come out.
 */
#include "program/startup/termination_signals.h"

#include <QSocketNotifier>

#include <journal/xlog.h>

#include <csignal>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelo::startup {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// A handler gets no object pointer, hence a global; -1 makes onSignal skip the write.
volatile std::sig_atomic_t g_writeFd = -1;

void onSignal(int number) {
    // The interrupted code may be about to test errno, which the calls below can change.
    const int saved = errno;
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(number, &fallback, nullptr);
    const int fd = g_writeFd;
    if (fd >= 0) {
        // The signal numbers fit in one byte: SIGTERM, 15 on Linux, travels as 15.
        const unsigned char byte = static_cast<unsigned char>(number);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

const char* nameOf(int number) {
    switch (number) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal";
    }
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    // Non-blocking on both ends: a full buffer cannot hang the handler, and readPipe's loop ends
    // once the socket is empty.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, m_fds) != 0) {
        xlog::loge("[%s]: no pipe for the termination signals, errno=%d", "TerminationSignals", errno);
        m_fds[0] = m_fds[1] = -1;
        return;
    }
    g_writeFd = m_fds[1];
    m_notifier = new QSocketNotifier(m_fds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
    for (int number : kSignals) {
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(number, &action, nullptr);
    }
}

TerminationSignals::~TerminationSignals() {
    for (int number : kSignals) {
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(number, &fallback, nullptr);
    }
    g_writeFd = -1;
    // The notifier goes before the descriptor it watches is closed.
    delete m_notifier;
    for (int& fd : m_fds) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

void TerminationSignals::readPipe() {
    unsigned char byte = 0;
    while (::read(m_fds[0], &byte, 1) == 1) {
        xlog::logi("[%s]: %s received, the program leaves and quits", "TerminationSignals::readPipe", nameOf(byte));
        emit requested(byte);
    }
}

} // namespace kelo::startup
