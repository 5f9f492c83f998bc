// The X desktop under the program's windows.
//
// A translucent window shows what lies beneath it only where a compositing manager runs; on a
// plain X server its see-through pixels come out black. compositorRunning() tells which case
// holds (the "_NET_WM_CM_S<screen>" selection has an owner), CompositorWatch reports when a
// compositor starts or stops while the program runs, and setWindowShape cuts a window down to
// a region (the X Shape extension's bounding shape), so that everything outside it shows the
// windows beneath.
//
// Off X11 (Wayland, the offscreen platform of the widget tests) every window counts as
// composed and nothing is shaped, unless a test fixes the answer with setCompositorOverride.
// GUI thread only.
#pragma once

#include <QObject>
#include <QRegion>

#include <optional>

class QTimer;
class QWindow;

namespace kelo {
namespace xdesk {

// The program draws on an X server (Qt's xcb platform).
bool onX11();

// Whether a compositing manager runs on the default screen; true off X11.
bool compositorRunning();

// Fixes compositorRunning's answer (and every watch's) for tests; nullopt asks the display again.
void setCompositorOverride(std::optional<bool> running);

// Which of a window's shapes: where it shows (bounding), or where it takes presses (input). X
// gives a window every press inside its input shape, its see-through pixels included.
enum class Shape { Bounding, Input };

// Shapes the window's native window to region, in the window's own coordinates (logical pixels,
// scaled to the device's). An empty region hides the whole window (or, for the input shape, lets
// every press through). False off X11, without the Shape extension, or for a window without a
// native window yet.
bool setWindowShape(QWindow* window, const QRegion& region, Shape kind = Shape::Bounding);
// As setWindowShape, the region given in the native window's device pixels.
bool setWindowShapeInDevicePixels(QWindow* window, const QRegion& deviceRegion, Shape kind = Shape::Bounding);
// Removes the shape: the whole window shows (takes presses) again. False as for setWindowShape.
bool clearWindowShape(QWindow* window, Shape kind = Shape::Bounding);
// The window's shape in device pixels as the X server holds it; nullopt when it has none (the
// whole window) or off X11.
std::optional<QRegion> windowShape(QWindow* window, Shape kind = Shape::Bounding);

// Watches the compositor selection of the default screen and says when its owner comes or goes.
class CompositorWatch : public QObject {
    Q_OBJECT
public:
    // The process-wide watch, polling once a second; made on first use.
    static CompositorWatch* instance();

    explicit CompositorWatch(int intervalMs = 1000, QObject* parent = nullptr);
    ~CompositorWatch() override;

    // The last answer (asked at construction and at every poll).
    bool isRunning() const { return m_running; }

public slots:
    // Asks the display now; emits runningChanged when the answer differs from the last one.
    void poll();

signals:
    void runningChanged(bool running);

private:
    QTimer* m_timer;
    bool m_running;
};

} // namespace xdesk
} // namespace kelo
