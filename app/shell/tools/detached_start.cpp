/*
 * Turns a program path and its arguments into a C argument array, spawns the child with reset
 * signals in its own process group, and hands its pid to a detached thread that reaps it. The call
 * returns as soon as the spawn has succeeded or failed; a failure leaves started false and carries
 * the error number.
 */
#include "shell/tools/detached_start.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <journal/xlog.h>

extern char** environ;

namespace kelo {
namespace tools {

DetachedStart startDetached(const QString& program, const QStringList& arguments) {
    DetachedStart result;
    if (program.isEmpty()) {
        result.error = ENOENT;
        return result;
    }
    // Everything the child needs is made here, before it exists.
    std::vector<std::string> storage;
    storage.reserve(static_cast<std::size_t>(arguments.size()) + 1);
    storage.push_back(QFile::encodeName(program).toStdString());
    for (const QString& argument : arguments) {
        storage.push_back(argument.toLocal8Bit().toStdString());
    }
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    // Pointers are taken only once storage is complete: a push_back that moved the strings would
    // leave them dangling.
    for (std::string& s : storage) {
        argv.push_back(&s[0]);
    }
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) {
        result.error = ENOMEM;
        return result;
    }
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    // Signals this process ignores (SIGPIPE) or handles are the defaults again in the child.
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    // An attribute set above takes effect only through its flag here. Group 0 makes the child's
    // own pid its group id.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = 0;
    // posix_spawn returns the error number itself, so errno is not consulted.
    const int error = posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (error != 0) {
        result.error = error;
        xlog::logw("[%s]: %s not started, errno=%d", "startDetached", argv[0], error);
        return result;
    }
    result.started = true;
    result.pid = pid;
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return result;
}

} // namespace tools
} // namespace kelo
