/*
 * Asks the X server over Qt's own connection whether the compositor selection has an owner, and
 * sets or reads back the region a window is cut down to. connection() is null off X11, and that
 * null picks the fallback: composed for the selection, false or nullopt for shapes.
 * CompositorWatch turns the selection query into a signal by repeating it on a timer and comparing
 * with its last answer. The override is looked at before the display.
 */
#include "xdesk/x_desktop.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QTimer>
#include <QVector>
#include <QWindow>
#include <QX11Info>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace kelo {
namespace xdesk {

namespace {

std::optional<bool> g_override;  // GUI thread only
CompositorWatch* g_instance = nullptr;

xcb_connection_t* connection() {
    return onX11() ? QX11Info::connection() : nullptr;
}

// The compositor selection's atom of the default screen; XCB_ATOM_NONE when it cannot be had.
xcb_atom_t compositorAtom(xcb_connection_t* c) {
    static xcb_connection_t* askedOn = nullptr;
    static xcb_atom_t atom = XCB_ATOM_NONE;
    // A failed lookup leaves XCB_ATOM_NONE behind and is asked again on the next call; only a real
    // atom is reused, and only for the connection it came from.
    if (askedOn == c && atom != XCB_ATOM_NONE)
        return atom;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(QX11Info::appScreen());
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
    if (reply == nullptr)
        return XCB_ATOM_NONE;
    atom = reply->atom;
    askedOn = c;
    std::free(reply);
    return atom;
}

bool shapeExtension(xcb_connection_t* c) {
    // The reply belongs to xcb's cache for the connection, so it must not be freed, unlike the
    // other replies here.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_shape_id);
    return ext != nullptr && ext->present;
}

// The native window behind window, or 0.
xcb_window_t nativeOf(QWindow* window) {
    // The handle is tested first because winId() would create a native window where there is none.
    if (window == nullptr || window->handle() == nullptr)
        return 0;
    return static_cast<xcb_window_t>(window->winId());
}

// X rectangles carry 16-bit positions: 40000 becomes 32767 instead of wrapping to a negative
// number.
int16_t clamp16(int v) {
    return static_cast<int16_t>(qBound<int>(std::numeric_limits<int16_t>::min(), v, std::numeric_limits<int16_t>::max()));
}

uint16_t clampU16(int v) {
    return static_cast<uint16_t>(qBound<int>(0, v, std::numeric_limits<uint16_t>::max()));
}

} // namespace

// Also false before the application object exists, so compositorRunning() then answers true unless
// overridden.
bool onX11() {
    return QGuiApplication::instance() != nullptr && QX11Info::isPlatformX11();
}

bool compositorRunning() {
    if (g_override)
        return *g_override;
    xcb_connection_t* c = connection();
    if (c == nullptr)
        return true;
    const xcb_atom_t atom = compositorAtom(c);
    // On X11 a failed request counts as no compositor, the opposite of the answer off X11.
    if (atom == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom), nullptr);
    if (reply == nullptr)
        return false;
    const bool owned = reply->owner != XCB_WINDOW_NONE;
    std::free(reply);
    return owned;
}

void setCompositorOverride(std::optional<bool> running) {
    g_override = running;
    // Lets the shared watch report the change at once; a watch constructed directly sees it at its
    // next poll().
    if (g_instance != nullptr)
        g_instance->poll();
}

static xcb_shape_kind_t shapeKind(Shape kind) {
    return kind == Shape::Input ? XCB_SHAPE_SK_INPUT : XCB_SHAPE_SK_BOUNDING;
}

namespace {

bool setShape(QWindow* window, const QRegion& region, Shape kind, qreal ratio) {
    xcb_connection_t* c = connection();
    const xcb_window_t native = nativeOf(window);
    if (c == nullptr || native == 0 || !shapeExtension(c))
        return false;
    QVector<xcb_rectangle_t> rects;
    rects.reserve(region.rectCount());
    for (const QRect& r : region) {
        // Rounds outward, so a fractional scale loses no partly covered pixel: x 1 and width 3 at
        // ratio 1.5 span 1.5 to 6, which becomes x 1 and width 5. Neighbours may then overlap,
        // which the unsorted ordering below allows.
        const QRect device = QRectF(r.x() * ratio, r.y() * ratio, r.width() * ratio, r.height() * ratio).toAlignedRect();
        rects.append(xcb_rectangle_t{clamp16(device.x()), clamp16(device.y()), clampU16(device.width()),
                                     clampU16(device.height())});
    }
    // Nothing at all to show: an empty list hides the whole window.
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, shapeKind(kind), XCB_CLIP_ORDERING_UNSORTED, native, 0, 0,
                         static_cast<uint32_t>(rects.size()), rects.constData());
    // xcb only queues the request; without the flush it could wait for later traffic. True means
    // sent, not confirmed by the server.
    xcb_flush(c);
    return true;
}

} // namespace

bool setWindowShape(QWindow* window, const QRegion& region, Shape kind) {
    // The null test must come before devicePixelRatio(); the device-pixel variant leaves it to
    // nativeOf().
    return window != nullptr && setShape(window, region, kind, window->devicePixelRatio());
}

bool setWindowShapeInDevicePixels(QWindow* window, const QRegion& deviceRegion, Shape kind) {
    return setShape(window, deviceRegion, kind, 1.0);
}

bool clearWindowShape(QWindow* window, Shape kind) {
    xcb_connection_t* c = connection();
    const xcb_window_t native = nativeOf(window);
    if (c == nullptr || native == 0 || !shapeExtension(c))
        return false;
    // Setting the mask to no pixmap removes the shape, whereas an empty rectangle list would hide
    // the window.
    xcb_shape_mask(c, XCB_SHAPE_SO_SET, shapeKind(kind), native, 0, 0, XCB_PIXMAP_NONE);
    xcb_flush(c);
    return true;
}

std::optional<QRegion> windowShape(QWindow* window, Shape kind) {
    xcb_connection_t* c = connection();
    const xcb_window_t native = nativeOf(window);
    if (c == nullptr || native == 0 || !shapeExtension(c))
        return std::nullopt;
    xcb_shape_query_extents_reply_t* extents =
        xcb_shape_query_extents_reply(c, xcb_shape_query_extents(c, native), nullptr);
    if (extents == nullptr)
        return std::nullopt;
    // The extents tell only of the bounding shape: an input shape is read back, and a window
    // without one answers with a single rectangle of its whole size.
    const bool shaped = kind == Shape::Input || extents->bounding_shaped != 0;
    std::free(extents);
    if (!shaped)
        return std::nullopt;
    xcb_shape_get_rectangles_reply_t* reply =
        xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, native, shapeKind(kind)), nullptr);
    if (reply == nullptr)
        return std::nullopt;
    // With no rectangles this stays an empty region inside a filled optional, which keeps
    // "everything hidden" apart from nullopt, "no shape".
    QRegion region;
    const xcb_rectangle_t* rects = xcb_shape_get_rectangles_rectangles(reply);
    const int count = xcb_shape_get_rectangles_rectangles_length(reply);
    for (int i = 0; i < count; ++i)
        region += QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
    std::free(reply);
    return region;
}

CompositorWatch* CompositorWatch::instance() {
    // The application owns the shared watch and deletes it at its own end.
    if (g_instance == nullptr)
        g_instance = new CompositorWatch(1000, QCoreApplication::instance());
    return g_instance;
}

CompositorWatch::CompositorWatch(int intervalMs, QObject* parent)
    : QObject(parent), m_timer(new QTimer(this)), m_running(compositorRunning()) {
    m_timer->setInterval(intervalMs);
    connect(m_timer, &QTimer::timeout, this, &CompositorWatch::poll);
    // Off X11 nothing can change; the override is asked when it is set.
    if (onX11())
        m_timer->start();
}

CompositorWatch::~CompositorWatch() {
    // Only the shared watch clears the pointer, so that setCompositorOverride() never polls a
    // deleted one; other watches leave it alone.
    if (g_instance == this)
        g_instance = nullptr;
}

void CompositorWatch::poll() {
    const bool running = compositorRunning();
    if (running == m_running)
        return;
    // Stored before the signal, so a slot that asks isRunning() gets the new answer.
    m_running = running;
    emit runningChanged(running);
}

} // namespace xdesk
} // namespace kelo
