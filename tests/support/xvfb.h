// An X server of the test's own (Xvfb on a free display number, chosen by the server through
// -displayfd) and a top-level window drawn with a known picture, for capture tests. DISPLAY is
// set to the server while it lives and restored afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kelo {
namespace test {

// How a server is brought up; the defaults serve every test.
struct XvfbStartOptions {
    std::string program = "/usr/bin/Xvfb";
    // A second server is started beside one that has not reported its display by then.
    std::chrono::milliseconds hedgeAfter{15000};
    // Servers started in all (one that exits is replaced) and the time they all get.
    int maxServers = 4;
    std::chrono::milliseconds deadline{180000};
};

class XvfbServer {
public:
    XvfbServer(int width, int height);
    XvfbServer(int width, int height, const XvfbStartOptions& options);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // False with the reason in error() when Xvfb is missing or does not start.
    bool ok() const { return m_pid > 0; }
    const std::string& error() const { return m_error; }
    const std::string& display() const { return m_display; }
    // How many servers were started to get this one (the others were ended).
    int serversStarted() const { return m_serversStarted; }

private:
    int m_pid = -1;
    int m_serversStarted = 0;
    std::string m_display;
    std::string m_error;
    std::string m_oldDisplay;
    bool m_hadDisplay = false;
};

// The picture a TestWindow shows: colour blocks over a soft gradient, BGRA rows.
std::vector<uint32_t> testPattern(int width, int height);

class TestWindow {
public:
    // Maps a window at x, y of width x height on DISPLAY, titled title (_NET_WM_NAME and WM_NAME),
    // draws testPattern in it, and adds it to the root window's _NET_CLIENT_LIST as a window
    // manager would.
    TestWindow(const std::string& title, int x, int y, int width, int height);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    bool ok() const { return m_window != 0; }
    uint32_t id() const { return static_cast<uint32_t>(m_window); }
    // Draws the pattern again (after the server may have discarded it).
    void redraw();

private:
    void* m_display = nullptr;
    unsigned long m_window = 0;
    int m_width;
    int m_height;
};

// PSNR in dB of two planes of equal size; 99 for identical planes.
double planePsnr(const unsigned char* a, const unsigned char* b, int width, int height);

// AddressSanitizer builds: keeps the OpenGL drivers loaded so far (Mesa's */dri/*_dri.so) in the
// process until it ends; a no-op otherwise. Mesa unloads its driver when the X connection
// closes, and with it the static data that points at the driver's process-wide heaps, which
// LeakSanitizer then reports as leaked from an unknown module. app_tests calls it as the
// QApplication goes, before the X connection closes.
void keepOpenGlDriversLoaded();

} // namespace test
} // namespace kelo
