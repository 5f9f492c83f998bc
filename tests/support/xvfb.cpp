#include "xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <dlfcn.h>
#include <link.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace kelo {
namespace test {

namespace {

// The last line with text of what a server wrote to its log, to say why it did not start.
std::string lastLogLine(int fd)
{
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    ssize_t n;
    while ((n = pread(fd, buffer, sizeof buffer, offset)) > 0) {
        offset += n;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > 65536)
            text.erase(0, text.size() - sizeof buffer);
    }
    // The server ends its messages with lines that hold only a marker such as "(EE)".
    std::string::size_type end = text.size();
    while (end > 0) {
        const std::string::size_type newline = text.rfind('\n', end - 1);
        const std::string::size_type begin = newline == std::string::npos ? 0 : newline + 1;
        std::string line = text.substr(begin, end - begin);
        if (line.compare(0, 4, "(EE)") == 0)
            line.erase(0, 4);
        line.erase(0, line.find_first_not_of(" \t"));
        line.erase(line.find_last_not_of(" \t\r") + 1);
        if (!line.empty())
            return line;
        if (newline == std::string::npos)
            break;
        end = newline;
    }
    return std::string();
}

// One server on its way up: its pid, the pipe it reports its display number on, and its log.
struct Starting {
    pid_t pid = -1;
    int pipe = -1;
    int log = -1;
    std::string number;
    bool complete = false; // the number and its newline came
    bool ended = false;    // the server closed its end first: it has exited
};

// Forks and execs one server that picks its own display number; false with the reason in error
// when no log, pipe or process could be made (another try would not help).
bool launch(const std::string& program, const std::string& screen, Starting& s, std::string& error)
{
    // What the server writes goes to a file without a name, read back when it does not start.
    char logName[] = "/tmp/kelo-xvfb-XXXXXX";
    s.log = mkostemp(logName, O_CLOEXEC);
    if (s.log < 0) {
        error = "no log file for Xvfb";
        return false;
    }
    unlink(logName);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        close(s.log);
        s.log = -1;
        error = "pipe failed";
        return false;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // A test killed on its time-out takes its server along (the signal comes when the thread
        // that started the server ends: the tests start theirs on the main thread).
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        dup2(s.log, 1);
        dup2(s.log, 2);
        // -displayfd writes the chosen number to fd 3, which must stay open across exec: dup2
        // onto itself would keep its close-on-exec flag. Last, as fd 3 may be one of the above.
        if (fds[1] == 3)
            fcntl(3, F_SETFD, 0);
        else
            dup2(fds[1], 3);
        execl(program.c_str(), "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp",
              "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        close(s.log);
        s.log = -1;
        error = "fork failed";
        return false;
    }
    s.pid = pid;
    s.pipe = fds[0];
    return true;
}

// Reads what the server has said on its pipe so far, without waiting.
void readReport(Starting& s)
{
    for (;;) {
        char c;
        const ssize_t n = read(s.pipe, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return; // EAGAIN: nothing more yet
        if (n == 0) {
            s.ended = true;
            return;
        }
        if (c == '\n') {
            s.complete = !s.number.empty();
            if (s.complete)
                return;
        } else {
            s.number.push_back(c);
        }
    }
}

// Ends a server that lost the race or failed, and says why it did not start.
std::string abandon(Starting& s, const std::string& deadlineText)
{
    kill(s.pid, SIGKILL);
    int status = 0;
    waitpid(s.pid, &status, 0);
    std::string why = "Xvfb did not start";
    if (!s.ended)
        why += " (no display number within " + deadlineText + ")";
    else if (WIFEXITED(status))
        why += " (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
    else if (WIFSIGNALED(status))
        why += " (signal " + std::to_string(WTERMSIG(status)) + ")";
    const std::string said = lastLogLine(s.log);
    if (!said.empty())
        why += ": " + said;
    close(s.pipe);
    close(s.log);
    s = Starting();
    return why;
}

} // namespace

XvfbServer::XvfbServer(int width, int height) : XvfbServer(width, height, XvfbStartOptions()) {}

XvfbServer::XvfbServer(int width, int height, const XvfbStartOptions& options)
{
    if (access(options.program.c_str(), X_OK) != 0) {
        m_error = "Xvfb is not installed (package xvfb)";
        return;
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // On a loaded machine a server can take many seconds to report (it runs the keymap compiler
    // and loads the GL driver), and now and then one stalls far longer than its neighbours, or
    // loses a display number to a server started at the same moment and exits. So a second
    // server is started beside one that has not reported within hedgeAfter, one that exits is
    // replaced, and whichever reports first is kept; the others are ended.
    using Clock = std::chrono::steady_clock;
    const auto begin = Clock::now();
    const auto deadline = begin + options.deadline;
    const std::string deadlineText = std::to_string(options.deadline.count() / 1000) + " s";
    std::vector<Starting> starting;
    auto lastStart = begin;
    int started = 0;
    Starting winner;
    while (winner.pid < 0) {
        const auto now = Clock::now();
        const bool hedge = starting.size() == 1 && now - lastStart >= options.hedgeAfter;
        if ((starting.empty() || hedge) && started < options.maxServers && now < deadline) {
            Starting s;
            ++started;
            lastStart = now;
            if (launch(options.program, screen, s, m_error)) {
                fcntl(s.pipe, F_SETFL, fcntl(s.pipe, F_GETFL) | O_NONBLOCK);
                starting.push_back(s);
            } else if (starting.empty()) {
                return; // no log, pipe or process: another try would not help
            }
        }
        if (starting.empty() || now >= deadline)
            break;
        std::vector<pollfd> polls;
        for (const Starting& s : starting)
            polls.push_back({s.pipe, POLLIN, 0});
        if (poll(polls.data(), polls.size(), 100) <= 0)
            continue;
        for (std::size_t i = 0; i < starting.size();) {
            if (polls[i].revents != 0)
                readReport(starting[i]);
            if (starting[i].complete && winner.pid < 0) {
                winner = starting[i];
                starting.erase(starting.begin() + static_cast<std::ptrdiff_t>(i));
                polls.erase(polls.begin() + static_cast<std::ptrdiff_t>(i));
            } else if (starting[i].ended) {
                m_error = abandon(starting[i], deadlineText);
                starting.erase(starting.begin() + static_cast<std::ptrdiff_t>(i));
                polls.erase(polls.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    }
    for (Starting& s : starting) {
        const std::string why = abandon(s, deadlineText);
        if (winner.pid < 0)
            m_error = why;
    }
    if (winner.pid < 0)
        return;
    close(winner.pipe);
    close(winner.log);
    m_error.clear();
    m_pid = winner.pid;
    m_display = ":" + winner.number;
    m_serversStarted = started;
    const char* old = std::getenv("DISPLAY");
    m_hadDisplay = old != nullptr;
    if (old)
        m_oldDisplay = old;
    setenv("DISPLAY", m_display.c_str(), 1);
}

XvfbServer::~XvfbServer()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
    if (m_hadDisplay)
        setenv("DISPLAY", m_oldDisplay.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

std::vector<uint32_t> testPattern(int width, int height)
{
    static const uint32_t colours[4] = {0xffd04030, 0xff30a050, 0xff3050c0, 0xffe0c040};
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int block = (x * 4 / width + y * 2 / height) & 3;
            const uint32_t base = colours[block];
            const uint32_t shade = static_cast<uint32_t>((x + y) * 40 / (width + height));
            const uint32_t r = std::min<uint32_t>(255, ((base >> 16) & 0xff) + shade);
            const uint32_t g = std::min<uint32_t>(255, ((base >> 8) & 0xff) + shade);
            const uint32_t b = std::min<uint32_t>(255, (base & 0xff) + shade);
            pixels[size_t(y) * size_t(width) + size_t(x)] = 0xff000000u | (r << 16) | (g << 8) | b;
        }
    }
    return pixels;
}

TestWindow::TestWindow(const std::string& title, int x, int y, int width, int height)
    : m_width(width), m_height(height)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    m_display = display;
    const Window root = DefaultRootWindow(display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0;
    const Window window = XCreateWindow(display, root, x, y, static_cast<unsigned>(width),
                                        static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                        CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XStoreName(display, window, title.c_str());
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    XMapRaised(display, window);
    XSync(display, False);
    // Wait until the server shows it.
    for (int i = 0; i < 200; ++i) {
        XWindowAttributes state;
        if (XGetWindowAttributes(display, window, &state) && state.map_state == IsViewable)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const unsigned long id = window;
    XChangeProperty(display, root, XInternAtom(display, "_NET_CLIENT_LIST", False), XA_WINDOW, 32, PropModeAppend,
                    reinterpret_cast<const unsigned char*>(&id), 1);
    m_window = window;
    redraw();
}

void TestWindow::redraw()
{
    Display* display = static_cast<Display*>(m_display);
    if (!display || !m_window)
        return;
    std::vector<uint32_t> pixels = testPattern(m_width, m_height);
    XImage* image = XCreateImage(display, DefaultVisual(display, DefaultScreen(display)), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels.data()), static_cast<unsigned>(m_width),
                                 static_cast<unsigned>(m_height), 32, m_width * 4);
    GC gc = XCreateGC(display, m_window, 0, nullptr);
    XPutImage(display, m_window, gc, image, 0, 0, 0, 0, static_cast<unsigned>(m_width),
              static_cast<unsigned>(m_height));
    XFreeGC(display, gc);
    image->data = nullptr; // the vector owns the pixels
    XDestroyImage(image);
    XSync(display, False);
}

TestWindow::~TestWindow()
{
    Display* display = static_cast<Display*>(m_display);
    if (!display)
        return;
    if (m_window)
        XDestroyWindow(display, m_window);
    XCloseDisplay(display);
}

double planePsnr(const unsigned char* a, const unsigned char* b, int width, int height)
{
    double sum = 0;
    const size_t n = size_t(width) * size_t(height);
    for (size_t i = 0; i < n; ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    if (sum == 0)
        return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(n) / sum);
}

void keepOpenGlDriversLoaded()
{
#if defined(__SANITIZE_ADDRESS__)
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.find("/dri/") != std::string::npos && name.size() > 7 && name.compare(name.size() - 7, 7, "_dri.so") == 0) {
                static_cast<std::vector<std::string>*>(out)->push_back(name);
            }
            return 0;
        },
        &drivers);
    for (const std::string& driver : drivers) {
        // Only marks the loaded driver as never unloaded; the reference it adds is never given back.
        dlopen(driver.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
#endif
}

} // namespace test
} // namespace kelo
