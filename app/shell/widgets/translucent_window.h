// TranslucentWindow: one translucent top-level window of the widget set kept presentable on
// desktops with and without a compositing manager.
//
// A translucent window shows what lies beneath its see-through pixels only where a compositor
// runs; on a plain X server (Xvfb, a desktop without one) those pixels come out black, so a
// popup's shadow room becomes a black frame. With a compositor the window draws as designed
// (its shadow effect on, no shape). Without one the shadow effect is off and the window is cut
// to its opaque panel (the X Shape extension), so that the windows beneath show around the
// panel. A compositor that starts or stops while the program runs is followed.
// GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRegion>
#include <QSize>

#include <functional>

class QBrush;
class QGraphicsEffect;
class QPainter;
class QPainterPath;
class QRect;
class QWidget;

class TranslucentWindow : public QObject {
    Q_OBJECT
public:
    // The opaque panel of a window of the given size, in the window's coordinates.
    using PanelOf = std::function<QRegion(const QSize&)>;

    // Follows the compositor for window (this object becomes its child). shadow, when given, is
    // the window's own shadow effect, switched off while no compositor runs.
    TranslucentWindow(QWidget* window, PanelOf panelOf, QGraphicsEffect* shadow = nullptr);

    // Whether a compositor draws the window's translucent pixels (the desktop's last answer).
    bool composed() const;
    // Applies the current answer now: the shadow, and the shape of a shown top-level window.
    void apply();

    // Fills the window's panel, outlined by path: antialiased where a compositor runs; without
    // one exactly the pixels of the window's cut, so that no pixel the cut keeps is left
    // see-through (it would show black) and no half see-through edge pixel comes out dark.
    void fillPanel(QPainter& painter, const QPainterPath& path, const QBrush& brush) const;

    // The pixels a rounded rectangle covers when filled without antialiasing.
    static QRegion roundedPanel(const QRect& panel, qreal radius);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_window;
    PanelOf m_panelOf;
    QPointer<QGraphicsEffect> m_shadow;
    bool m_shaped = false;
};
