// Starts a desktop program (a settings tool, a file's program) that lives on by itself: the caller
// never waits for the child to run, only for the kernel's exec, and never through a shell.
//
// The child is made by posix_spawn: it shares this process's memory until its exec and runs
// none of this process's code there (no fork handlers, no allocator, no locks), so a lock another
// thread holds at that moment cannot stop it. It stays in the program's session, in a process
// group of its own (a terminal's Ctrl+C or hang-up for the program does not reach it): a new
// session before the exec puts the child in a scheduling group of its own, which a loaded machine
// may leave without CPU for minutes while the caller waits for the exec. It inherits the
// environment and the standard streams; signal handlers and the signal mask are reset. A
// thread of its own collects the child's exit, so no zombie stays behind.
#pragma once

#include <QString>
#include <QStringList>

namespace kelo {
namespace tools {

struct DetachedStart {
    bool started = false;
    long long pid = 0;
    // errno of a failed start (the program missing, not executable, ...), 0 when started.
    int error = 0;
};

// program is a path (not looked up on PATH); arguments are handed over as they are.
DetachedStart startDetached(const QString& program, const QStringList& arguments);

} // namespace tools
} // namespace kelo
