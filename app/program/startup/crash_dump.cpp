#include "program/startup/crash_dump.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelo::startup {

namespace {

// Everything the handler touches is prepared before a crash: it may run with a broken heap.
char gDumpPath[4096];
constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
// A stack of its own, so a stack overflow still leaves a dump.
alignas(16) char gAltStack[64 * 1024];

void writeText(int fd, const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(fd, text, left);
        if (n <= 0) {
            return;
        }
        text += n;
        left -= static_cast<size_t>(n);
    }
}

void writeNumber(int fd, long value) {
    char digits[24];
    int at = sizeof(digits) - 1;
    digits[at] = '\0';
    const bool negative = value < 0;
    unsigned long rest = negative ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[--at] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0 && at > 1);
    if (negative) {
        digits[--at] = '-';
    }
    writeText(fd, digits + at);
}

void onCrashSignal(int sig) {
    const int savedErrno = errno;
    const int fd = ::open(gDumpPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        writeText(fd, "signal ");
        writeNumber(fd, sig);
        writeText(fd, " pid ");
        writeNumber(fd, static_cast<long>(::getpid()));
        writeText(fd, "\nbacktrace:\n");
        void* frames[128];
        const int count = ::backtrace(frames, 128);
        ::backtrace_symbols_fd(frames, count, fd);
        ::close(fd);
    }
    errno = savedErrno;
    // Back to the default action, then again: the process ends by this signal (and dumps core
    // where the system keeps cores).
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

} // namespace

QString dumpFolderOf(const QString& logFolder) {
    return logFolder + QStringLiteral("/dump");
}

QString installCrashHandler(const QString& dumpFolder) {
    // Backtraces are the user's alone, as the log they sit in. A symbolic link put in the
    // folder's place is used as it leads, and its target's mode is left alone.
    const QByteArray folder = QFile::encodeName(dumpFolder);
    struct stat st {};
    if (!QDir().mkpath(dumpFolder) || ::lstat(folder.constData(), &st) != 0 ||
        (!S_ISLNK(st.st_mode) && ::chmod(folder.constData(), 0700) != 0)) {
        return QString();
    }
    const QString path = QDir(dumpFolder).absoluteFilePath(
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmsszzz")) + QStringLiteral(".dmp"));
    const QByteArray encoded = QFile::encodeName(path);
    if (static_cast<size_t>(encoded.size()) >= sizeof(gDumpPath)) {
        return QString();
    }
    std::memcpy(gDumpPath, encoded.constData(), static_cast<size_t>(encoded.size()) + 1);

    // The first backtrace loads the unwinder, which allocates: done here, not in the handler.
    void* warmUp[4];
    ::backtrace(warmUp, 4);

    stack_t stack{};
    stack.ss_sp = gAltStack;
    stack.ss_size = sizeof(gAltStack);
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_handler = &onCrashSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
    for (const int sig : kCrashSignals) {
        ::sigaction(sig, &action, nullptr);
    }
    return path;
}

} // namespace kelo::startup
