// ChildProcess: a program started by a test, its standard output and error read line by line on
// a thread of its own, waited for with deadlines.
//
//     kelo::cloud::ChildProcess cloud({KELO_CLOUD_PROGRAM, "--no-rtmp"});
//     ASSERT_TRUE(cloud.started()) << cloud.error();
//     std::string line;
//     ASSERT_TRUE(cloud.waitForLine("ready", line, std::chrono::seconds(30)));
//     cloud.signal(SIGTERM);
//     EXPECT_EQ(cloud.waitExit(std::chrono::seconds(30)), 0);
//
// A process still running at the end is killed. It is also killed when this process ends without
// running the destructor (a crash, a failed check that aborts, a time-out's kill), with SIGKILL:
// nothing is left to see a clean stop, and a stop could wait for services that are going too.
// The kernel sends the signal when the thread that started it ends, so a test starts its
// children on a thread that lasts as long as they do (its main thread). Header-only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace kelo {
namespace cloud {

class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;

    // Starts args[0] with args, the environment of this process plus `env` ("NAME=value"; a
    // bare "NAME" leaves that variable out).
    explicit ChildProcess(std::vector<std::string> args, std::vector<std::string> env = {}) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            m_error = std::string("pipe: ") + std::strerror(errno);
            return;
        }
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            bool replaced = false;
            for (const std::string& set : env) {
                const std::string name = set.substr(0, set.find('='));
                replaced = replaced || entry.compare(0, name.size() + 1, name + "=") == 0;
            }
            if (!replaced) {
                environment.push_back(entry);
            }
        }
        for (const std::string& set : env) {
            if (set.find('=') != std::string::npos) {
                environment.push_back(set);
            }
        }
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(&arg[0]);
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& entry : environment) {
            envp.push_back(&entry[0]);
        }
        envp.push_back(nullptr);
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            // Ends with this process; which may have ended already, before the signal was asked.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) {
                ::_exit(127);
            }
            ::dup2(fds[1], STDOUT_FILENO);
            ::dup2(fds[1], STDERR_FILENO);
            // A fresh signal mask and dispositions, whatever the test's threads had.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        if (m_pid < 0) {
            m_error = std::string("fork: ") + std::strerror(errno);
            ::close(fds[0]);
            return;
        }
        m_fd = fds[0];
        m_reader = std::thread([this] { readLines(); });
    }

    ~ChildProcess() {
        if (m_pid > 0 && !m_exited) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        m_stop = true;
        if (m_reader.joinable()) {
            m_reader.join();
        }
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    const std::string& error() const { return m_error; }
    pid_t pid() const { return m_pid; }

    // Waits for a line, from the first unread one on, that starts with prefix; line gets it.
    bool waitForLine(const std::string& prefix, std::string& line, std::chrono::milliseconds timeout) {
        return waitForLine([&](const std::string& l) { return l.compare(0, prefix.size(), prefix) == 0; }, line,
                           timeout);
    }

    bool waitForLine(const std::function<bool(const std::string&)>& wanted, std::string& line,
                     std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        Deadline deadline(timeout);
        for (;;) {
            for (; m_next < m_lines.size(); ++m_next) {
                if (wanted(m_lines[m_next])) {
                    line = m_lines[m_next++];
                    return true;
                }
            }
            if (!m_eof) {
                m_cv.wait_until(lock, deadline.nextWake());
            }
            if (m_eof || deadline.passed()) {
                // One last look at lines that came with the end.
                for (; m_next < m_lines.size(); ++m_next) {
                    if (wanted(m_lines[m_next])) {
                        line = m_lines[m_next++];
                        return true;
                    }
                }
                return false;
            }
        }
    }

    // From now on only its last `count` lines are kept (0: all, as at the start): for a process
    // that prints for a long time while the test measures its own memory. A wait looks only at
    // the lines still kept.
    void keepLast(std::size_t count) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_keep = count;
        dropOldLines();
    }

    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

    // Everything it printed, one line each.
    std::string output() const {
        std::string out;
        for (const std::string& line : lines()) {
            out += line + "\n";
        }
        return out;
    }

    // Its last `count` lines, once its output has ended (waited for up to eofWait): for the
    // message of a failed check of its exit status, where a sanitizer's report at its exit shows.
    std::string lastLines(std::size_t count = 150,
                          std::chrono::milliseconds eofWait = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_for(lock, eofWait, [this] { return m_eof; });
        std::string out;
        for (std::size_t i = m_lines.size() > count ? m_lines.size() - count : 0; i < m_lines.size(); ++i) {
            out += m_lines[i] + "\n";
        }
        return out;
    }

    void signal(int sig) {
        if (m_pid > 0 && !m_exited) {
            ::kill(m_pid, sig);
        }
    }

    // Its exit code once it ends within timeout; 128 + the signal when a signal ended it; -1 when
    // it still runs at the deadline.
    int waitExit(std::chrono::milliseconds timeout) {
        if (m_pid <= 0) {
            return -1;
        }
        Deadline deadline(timeout);
        while (!m_exited) {
            int status = 0;
            const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_exited = true;
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (deadline.passed()) {
                return -1;
            }
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cv.wait_until(lock, std::min(deadline.nextWake(), Clock::now() + std::chrono::milliseconds(20)));
        }
        return m_status;
    }

private:
    // The end of a wait, checked between short waits. A short wait that came back seconds late
    // means this process was held off its processor that long, and the machine as a whole may
    // have been (a stall of the whole machine for half a minute was seen on a loaded one): the
    // child had no more time to act than was seen here, so the overrun moves the end on.
    class Deadline {
    public:
        explicit Deadline(std::chrono::milliseconds timeout) : m_end(Clock::now() + timeout), m_last(Clock::now()) {}

        // When to look again: at most kStep on.
        Clock::time_point nextWake() const { return std::min(m_end, Clock::now() + kStep); }

        bool passed() {
            const Clock::time_point now = Clock::now();
            const Clock::duration overrun = now - m_last - kStep;
            if (overrun > kHeldOff) {
                m_end += overrun;
            }
            m_last = now;
            return now >= m_end;
        }

    private:
        static constexpr std::chrono::milliseconds kStep{100};
        static constexpr std::chrono::seconds kHeldOff{2};
        Clock::time_point m_end;
        Clock::time_point m_last;
    };

    void readLines() {
        std::string partial;
        char buffer[4096];
        while (!m_stop) {
            pollfd pfd{m_fd, POLLIN, 0};
            const int ready = ::poll(&pfd, 1, 50);
            if (ready <= 0) {
                continue;
            }
            const ssize_t n = ::read(m_fd, buffer, sizeof(buffer));
            if (n <= 0) {
                break;
            }
            partial.append(buffer, static_cast<std::size_t>(n));
            std::lock_guard<std::mutex> lock(m_mutex);
            for (std::size_t end; (end = partial.find('\n')) != std::string::npos; partial.erase(0, end + 1)) {
                m_lines.push_back(partial.substr(0, end));
            }
            dropOldLines();
            m_cv.notify_all();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!partial.empty()) {
            m_lines.push_back(partial);
        }
        m_eof = true;
        m_cv.notify_all();
    }

    // Called with m_mutex held. Drops in batches, so that the lines move once per `m_keep` new ones.
    void dropOldLines() {
        if (m_keep == 0 || m_lines.size() < 2 * m_keep) {
            return;
        }
        const std::size_t dropped = m_lines.size() - m_keep;
        m_lines.erase(m_lines.begin(), m_lines.begin() + std::ptrdiff_t(dropped));
        m_lines.shrink_to_fit();
        m_next = m_next > dropped ? m_next - dropped : 0;
    }

    pid_t m_pid = -1;
    int m_fd = -1;
    std::string m_error;
    bool m_exited = false;
    int m_status = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_lines;  // guarded by m_mutex
    std::size_t m_next = 0;            // guarded by m_mutex
    bool m_eof = false;                // guarded by m_mutex
    std::size_t m_keep = 0;            // guarded by m_mutex
};

} // namespace cloud
} // namespace kelo
