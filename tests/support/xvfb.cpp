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

// Starts one Xvfb that picks its own display number; returns the number, or empty with pid -1
// and the reason in error (starting with "Xvfb did not start" when the server was started).
std::string startXvfbOnce(const std::string& screen, pid_t& pidOut, std::string& error)
{
    pidOut = -1;
    // What the server writes goes to a file without a name, read back when it does not start.
    char logName[] = "/tmp/kelo-xvfb-XXXXXX";
    const int log = mkostemp(logName, O_CLOEXEC);
    if (log < 0) {
        error = "no log file for Xvfb";
        return std::string();
    }
    unlink(logName);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        close(log);
        error = "pipe failed";
        return std::string();
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // A test killed on its time-out takes its server along (the signal comes when the thread
        // that started the server ends: the tests start theirs on the main thread).
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        dup2(log, 1);
        dup2(log, 2);
        // -displayfd writes the chosen number to fd 3, which must stay open across exec: dup2
        // onto itself would keep its close-on-exec flag. Last, as fd 3 may be one of the above.
        if (fds[1] == 3)
            fcntl(3, F_SETFD, 0);
        else
            dup2(fds[1], 3);
        execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp",
              "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        close(log);
        error = "fork failed";
        return std::string();
    }
    std::string number;
    bool complete = false; // the number and its newline came
    bool ended = false;    // the server closed its end first: it has exited
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!complete && !ended && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char c;
        const ssize_t n = read(fds[0], &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ended = true;
        else if (c == '\n')
            complete = !number.empty();
        else
            number.push_back(c);
    }
    close(fds[0]);
    if (!complete) {
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        error = "Xvfb did not start";
        if (!ended)
            error += " (no display number within 30 s)";
        else if (WIFEXITED(status))
            error += " (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
        else if (WIFSIGNALED(status))
            error += " (signal " + std::to_string(WTERMSIG(status)) + ")";
        const std::string said = lastLogLine(log);
        if (!said.empty())
            error += ": " + said;
        close(log);
        return std::string();
    }
    close(log);
    pidOut = pid;
    return number;
}

} // namespace

XvfbServer::XvfbServer(int width, int height)
{
    if (access("/usr/bin/Xvfb", X_OK) != 0) {
        m_error = "Xvfb is not installed (package xvfb)";
        return;
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // Servers started at the same moment can race for one display number and one of them gives
    // up; a loaded machine can take long to bring one up. A few tries, each with a long deadline.
    pid_t pid = -1;
    std::string number;
    for (int attempt = 0; attempt < 3 && number.empty(); ++attempt) {
        number = startXvfbOnce(screen, pid, m_error);
        if (number.empty() && m_error.compare(0, 18, "Xvfb did not start") != 0)
            return; // no log, pipe or process: another try would not help
    }
    if (number.empty())
        return;
    m_error.clear();
    m_pid = pid;
    m_display = ":" + number;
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
