// Start-up: the Kelo program from its start to its login window on the screen, against the
// smallest Qt Widgets program showing a window (startup_hello), both on an X server of the
// benchmark's own (Xvfb, started once for the run).
//
// One iteration starts the hello program, then Kelo, each as a fresh process, and times each from
// the start of the process to the moment the X server maps its first top-level window; the
// process is then ended (SIGTERM, SIGKILL after a bound) before the next one starts. The pairs
// interleave, so a change in the machine's load moves both of a pair alike.
//
// Each program runs with a home, settings and runtime folder of its own (made once per run, kept
// between the starts, so the first start's set-up is in the warm-up only) and QT_QPA_PLATFORM=xcb.
// Other settings (KELO_* among them) are taken from the caller's environment.
// KELO_STARTUP_BENCH_PROGRAM names another build of the program to time instead of the one beside
// the benchmark (an earlier build, to compare).
//
// Counters: hello_ms and kelo_ms, each start's time; "cost_vs_hello", Kelo's time over the hello
// window's in the same pair. Run with --benchmark_repetitions=5 for medians of 5.
#include "support/xvfb.h"

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kWindowDeadline = std::chrono::seconds(60);
constexpr auto kEndDeadline = std::chrono::seconds(15);

std::string binDir() {
    std::vector<char> path(4096);
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) {
        return ".";
    }
    std::string self(path.data(), static_cast<std::size_t>(length));
    return self.substr(0, self.rfind('/'));
}

// Waits up to `limit` for the child to end; true (and reaped) when it has.
bool reap(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD)) {
            return true;
        }
        if (Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void endChild(pid_t pid) {
    ::kill(pid, SIGTERM);
    if (!reap(pid, std::chrono::duration_cast<std::chrono::milliseconds>(kEndDeadline))) {
        ::kill(pid, SIGKILL);
        reap(pid, std::chrono::seconds(5));
    }
}

// The X server and the folders of one run, and a connection that watches the root window.
class Screen {
public:
    Screen() {
        char folder[] = "/tmp/kelo-startup-bench-XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            throw std::runtime_error("no temporary folder");
        }
        m_home = folder;
        m_runtime = m_home + "/run";
        ::mkdir(m_runtime.c_str(), 0700);
        // The shared start of the tests: a second server beside one that stalls, one that exits
        // replaced, so a busy machine slows the run down instead of ending it.
        m_server = std::make_unique<kelo::test::XvfbServer>(1920, 1080);
        if (!m_server->ok()) {
            throw std::runtime_error("no X server for the benchmark: " + m_server->error());
        }
        m_display = m_server->display();
        m_connection = xcb_connect(m_display.c_str(), nullptr);
        if (xcb_connection_has_error(m_connection) != 0) {
            throw std::runtime_error("cannot connect to the benchmark's X server " + m_display);
        }
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_root = screen->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
        buildEnvironment();
    }

    ~Screen() {
        if (m_connection != nullptr) {
            xcb_disconnect(m_connection);
        }
        m_server.reset();
        const std::string remove = "rm -rf '" + m_home + "'";
        if (std::system(remove.c_str()) != 0) {
            std::fprintf(stderr, "could not remove %s\n", m_home.c_str());
        }
    }

    // Starts the program and returns its time to its first mapped top-level window, in ms; the
    // program is ended before this returns. Negative when no window came in time.
    double timeToWindow(const std::string& program) {
        drain();
        std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
        const auto start = Clock::now();
        pid_t pid = 0;
        if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), m_environ.data()) != 0) {
            return -1;
        }
        const bool mapped = waitForMap(start + kWindowDeadline);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        endChild(pid);
        return mapped ? ms : -1;
    }

private:
    void buildEnvironment() {
        const char* const replaced[] = {"DISPLAY=", "HOME=", "XDG_RUNTIME_DIR=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=",
                                        "XDG_CACHE_HOME=", "XDG_STATE_HOME=", "QT_QPA_PLATFORM="};
        for (char** entry = environ; *entry != nullptr; ++entry) {
            bool keep = true;
            for (const char* name : replaced) {
                keep = keep && std::strncmp(*entry, name, std::strlen(name)) != 0;
            }
            if (keep) {
                m_strings.emplace_back(*entry);
            }
        }
        m_strings.push_back("DISPLAY=" + m_display);
        m_strings.push_back("HOME=" + m_home);
        m_strings.push_back("XDG_RUNTIME_DIR=" + m_runtime);
        m_strings.push_back("QT_QPA_PLATFORM=xcb");
        for (std::string& text : m_strings) {
            m_environ.push_back(&text[0]);
        }
        m_environ.push_back(nullptr);
    }

    // Throws away the events of earlier starts.
    void drain() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            std::free(event);
        }
    }

    bool waitForMap(Clock::time_point deadline) {
        const int fd = xcb_get_file_descriptor(m_connection);
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                const bool found = (event->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                                   reinterpret_cast<xcb_map_notify_event_t*>(event)->event == m_root &&
                                   reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect == 0;
                std::free(event);
                if (found) {
                    return true;
                }
            }
            if (xcb_connection_has_error(m_connection) != 0) {
                return false;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return false;
            }
            pollfd wait{fd, POLLIN, 0};
            ::poll(&wait, 1, static_cast<int>(left));
        }
    }

    std::string m_home;
    std::string m_runtime;
    std::string m_display;
    std::unique_ptr<kelo::test::XvfbServer> m_server;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    std::vector<std::string> m_strings;
    std::vector<char*> m_environ;
};

Screen& screen() {
    static Screen instance;
    return instance;
}

void BM_StartToFirstWindow(benchmark::State& state) {
    const std::string dir = binDir();
    const std::string hello = dir + "/startup_hello";
    const char* other = std::getenv("KELO_STARTUP_BENCH_PROGRAM");
    const std::string kelo = other != nullptr && *other != '\0' ? std::string(other) : dir + "/kelo";
    Screen& x = screen();
    // One start of each that is not counted: the first start writes the program's settings.
    static const bool warmedUp = (x.timeToWindow(hello), x.timeToWindow(kelo), true);
    (void)warmedUp;
    double helloTotal = 0;
    double keloTotal = 0;
    for (auto _ : state) {
        const double helloMs = x.timeToWindow(hello);
        const double keloMs = x.timeToWindow(kelo);
        if (helloMs < 0 || keloMs < 0) {
            state.SkipWithError(helloMs < 0 ? "the hello window did not show" : "the login window did not show");
            return;
        }
        helloTotal += helloMs;
        keloTotal += keloMs;
        state.SetIterationTime(keloMs / 1000.0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["hello_ms"] = helloTotal / n;
    state.counters["kelo_ms"] = keloTotal / n;
    state.counters["cost_vs_hello"] = keloTotal / helloTotal;
}
BENCHMARK(BM_StartToFirstWindow)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
