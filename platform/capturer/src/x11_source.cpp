// X11 pictures: the root window or one top-level window read into an XImage (through shared
// memory when the server allows it, else with XGetImage) and converted from BGRA to I420.
//
// Xlib reports protocol errors (a window that vanished between two calls, a shared-memory
// segment the server cannot attach) through one process-wide handler. Ours records the error
// for the thread that is inside one of our requests and passes every other error on to the
// handler that was installed before.
#include "picture_source.h"

#include <journal/xlog.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <libyuv/convert.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kelo {
namespace video {
namespace {

thread_local bool t_trapping = false;
thread_local int t_trappedError = 0;
XErrorHandler g_previousHandler = nullptr;
std::once_flag g_handlerOnce;

int trapError(Display* display, XErrorEvent* event)
{
    if (t_trapping) {
        t_trappedError = event->error_code;
        return 0;
    }
    return g_previousHandler ? g_previousHandler(display, event) : 0;
}

void installHandler()
{
    std::call_once(g_handlerOnce, [] { g_previousHandler = XSetErrorHandler(trapError); });
}

// Records the X errors of the requests made while it lives (after an XSync).
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : m_display(display)
    {
        installHandler();
        t_trapping = true;
        t_trappedError = 0;
    }
    ~ErrorTrap() { t_trapping = false; }
    // Waits for the server's answers; true when none was an error.
    bool ok()
    {
        XSync(m_display, False);
        return t_trappedError == 0;
    }

private:
    Display* m_display;
};

class X11Source : public IPictureSource {
public:
    X11Source(Display* display, bool useShm) : m_display(display)
    {
        int major = 0, minor = 0;
        Bool pixmaps = False;
        m_useShm = useShm && XShmQueryVersion(m_display, &major, &minor, &pixmaps);
    }

    ~X11Source() override
    {
        releaseImage();
        XCloseDisplay(m_display);
    }

    int grab(int64_t window, int& width, int& height, std::vector<unsigned char>& out) override
    {
        const Window target = window == 0 ? DefaultRootWindow(m_display) : static_cast<Window>(window);
        XWindowAttributes attributes;
        {
            ErrorTrap trap(m_display);
            const Status got = XGetWindowAttributes(m_display, target, &attributes);
            if (!trap.ok() || !got)
                return kCapturerErrorWindow;
        }
        if (attributes.map_state != IsViewable)
            return kCapturerErrorWindow;
        const int w = attributes.width & ~1;
        const int h = attributes.height & ~1;
        if (w < 2 || h < 2)
            return kCapturerErrorWindow;

        XImage* image = m_useShm ? readShared(target, attributes, w, h) : nullptr;
        XImage* own = nullptr;
        if (!image) {
            ErrorTrap trap(m_display);
            own = XGetImage(m_display, target, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes,
                            ZPixmap);
            if (!trap.ok() || !own) {
                if (own)
                    XDestroyImage(own);
                return kCapturerErrorWindow;
            }
            image = own;
        }
        int result = kCapturerErrorWindow;
        if (image->bits_per_pixel == 32 && image->width >= w && image->height >= h) {
            out.resize(size_t(w) * size_t(h) * 3 / 2);
            unsigned char* y = out.data();
            unsigned char* u = y + size_t(w) * size_t(h);
            unsigned char* v = u + size_t(w) * size_t(h) / 4;
            // ZPixmap at 32 bits on a little-endian server is B, G, R, X: libyuv's "ARGB".
            libyuv::ARGBToI420(reinterpret_cast<const uint8_t*>(image->data), image->bytes_per_line, y, w, u, w / 2,
                               v, w / 2, w, h);
            width = w;
            height = h;
            result = 0;
        } else if (!m_depthLogged) {
            m_depthLogged = true;
            xlog::loge("[X11Source]: unsupported picture depth, bits_per_pixel=%d", image->bits_per_pixel);
        }
        if (own)
            XDestroyImage(own);
        return result;
    }

private:
    // The picture through the shared segment; null when that fails (the caller falls back, and
    // a failed attach turns shared memory off for good).
    XImage* readShared(Window target, const XWindowAttributes& attributes, int w, int h)
    {
        if (!m_image || m_imageWidth != w || m_imageHeight != h || m_imageDepth != attributes.depth) {
            releaseImage();
            if (!createImage(attributes, w, h)) {
                m_useShm = false;
                xlog::logw("[X11Source]: shared memory unavailable, reading with XGetImage");
                return nullptr;
            }
        }
        ErrorTrap trap(m_display);
        const Bool got = XShmGetImage(m_display, target, m_image, 0, 0, AllPlanes);
        if (!trap.ok() || !got)
            return nullptr;
        return m_image;
    }

    bool createImage(const XWindowAttributes& attributes, int w, int h)
    {
        m_shm = XShmSegmentInfo{};
        m_shm.shmid = -1;
        XImage* image = XShmCreateImage(m_display, attributes.visual, static_cast<unsigned>(attributes.depth), ZPixmap,
                                        nullptr, &m_shm, static_cast<unsigned>(w), static_cast<unsigned>(h));
        if (!image)
            return false;
        m_shm.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * size_t(image->height), IPC_CREAT | 0600);
        if (m_shm.shmid < 0) {
            XDestroyImage(image);
            return false;
        }
        m_shm.shmaddr = image->data = static_cast<char*>(shmat(m_shm.shmid, nullptr, 0));
        if (m_shm.shmaddr == reinterpret_cast<char*>(-1)) {
            shmctl(m_shm.shmid, IPC_RMID, nullptr);
            image->data = nullptr;
            XDestroyImage(image);
            return false;
        }
        m_shm.readOnly = False;
        bool attached = false;
        {
            ErrorTrap trap(m_display);
            attached = XShmAttach(m_display, &m_shm) && trap.ok();
        }
        // Marked for removal now: it goes away with the last detach, even after a crash.
        shmctl(m_shm.shmid, IPC_RMID, nullptr);
        if (!attached) {
            shmdt(m_shm.shmaddr);
            image->data = nullptr;
            XDestroyImage(image);
            return false;
        }
        m_image = image;
        m_imageWidth = w;
        m_imageHeight = h;
        m_imageDepth = attributes.depth;
        return true;
    }

    void releaseImage()
    {
        if (!m_image)
            return;
        {
            ErrorTrap trap(m_display);
            XShmDetach(m_display, &m_shm);
            trap.ok();
        }
        shmdt(m_shm.shmaddr);
        m_image->data = nullptr;
        XDestroyImage(m_image);
        m_image = nullptr;
    }

    Display* m_display;
    bool m_useShm = false;
    bool m_depthLogged = false;
    XImage* m_image = nullptr;
    XShmSegmentInfo m_shm{};
    int m_imageWidth = 0;
    int m_imageHeight = 0;
    int m_imageDepth = 0;
};

// Reads a property of the given type and format and hands its items to take; false when the
// window has no such property.
template <typename Take>
bool readProperty(Display* display, Window window, Atom property, Atom wantedType, int wantedFormat,
                  long maxLength, Take take)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, maxLength, False, wantedType, &type, &format, &count,
                           &after, &data) != Success ||
        !data)
        return false;
    const bool matches = type == wantedType && format == wantedFormat;
    if (matches)
        take(data, count);
    XFree(data);
    return matches;
}

std::string windowTitle(Display* display, Window window, Atom netWmName, Atom utf8)
{
    std::string title;
    readProperty(display, window, netWmName, utf8, 8, 1024, [&](const unsigned char* data, unsigned long count) {
        title.assign(reinterpret_cast<const char*>(data), count);
    });
    if (title.empty()) {
        char* name = nullptr;
        if (XFetchName(display, window, &name) && name) {
            title = name;
            XFree(name);
        }
    }
    return title;
}

} // namespace

std::unique_ptr<IPictureSource> createX11Source(bool useShm)
{
    installHandler();
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    return std::make_unique<X11Source>(display, useShm);
}

bool x11DisplayAvailable()
{
    const char* name = std::getenv("DISPLAY");
    return name && *name;
}

void listX11Windows(std::vector<WindowInfo>& out)
{
    out.clear();
    if (!x11DisplayAvailable())
        return;
    installHandler();
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    const Window root = DefaultRootWindow(display);
    const Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", False);
    const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);

    std::vector<Window> windows;
    readProperty(display, root, clientList, XA_WINDOW, 32, 65536, [&](const unsigned char* data, unsigned long count) {
        // Format 32 properties come back as an array of long, whatever long's size.
        const unsigned long* ids = reinterpret_cast<const unsigned long*>(data);
        windows.assign(ids, ids + count);
    });
    if (windows.empty()) {
        // No window manager keeps the list: the mapped children of the root window.
        Window rootOut = 0, parent = 0;
        Window* children = nullptr;
        unsigned int childCount = 0;
        if (XQueryTree(display, root, &rootOut, &parent, &children, &childCount) && children) {
            windows.assign(children, children + childCount);
            XFree(children);
        }
    }
    {
        ErrorTrap trap(display);
        for (Window window : windows) {
            XWindowAttributes attributes;
            t_trappedError = 0;
            if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
                continue;
            WindowInfo info;
            info.windowId = static_cast<int64_t>(window & 0xffffffffUL);
            info.title = windowTitle(display, window, netWmName, utf8);
            XClassHint hint{};
            if (XGetClassHint(display, window, &hint)) {
                if (hint.res_class)
                    info.className = hint.res_class;
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
            XSync(display, False);
            if (t_trappedError == 0 && !info.title.empty())
                out.push_back(std::move(info));
        }
    }
    XCloseDisplay(display);
}

} // namespace video
} // namespace kelo
