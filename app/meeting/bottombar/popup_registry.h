// The bottom bar's popups: a registry of at most one open popup, and where each popup sits.
//
// Every bar action ends by naming the popup it wants open (an id below, or None to close them
// all) and showing the current one: the popup of that id is shown with its content, every other
// registered popup is hidden. A popup is placed at its anchor, a point in the meeting window's
// coordinates computed from the bar's button geometry (plain functions, below), before it opens.
#pragma once

#include <QMap>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <functional>

namespace kelo {
namespace bottombar {

namespace popup {
enum Id : int {
    Record = 1,
    AudioSettings = 2,
    VideoSettings = 3,
    AudioError = 4,
    None = 5,
    RecordError = 6,
    VideoError = 7,
    CameraPermission = 8,
    MicPermission = 9,
    Share = 10,
    AudioModeCamera = 11,
    LayoutMode = 12,
    AudioModeShare = 13,
};
}

class PopupRegistry {
public:
    using Anchor = std::function<QPoint()>;

    // popup is shown for id; content (may be null) is shown with it. anchor (may be empty) gives
    // the point handed to the popup's move (NCArrowWidget::moveToPos for arrow popups).
    void add(int id, QWidget* popup, QWidget* content = nullptr, Anchor anchor = Anchor());
    QWidget* popup(int id) const;
    // A hint that sits outside the registry over the same bar (a one-time notice): it is hidden
    // whenever a registered popup opens, so the popup the user asked for is never covered by it
    // nor covers half of it.
    void addGivingWay(QWidget* hint);
    QList<int> ids() const { return m_entries.keys(); }

    void setCurrent(int id) { m_current = id; }
    int current() const { return m_current; }
    // Shows the current entry (and its content), hides every other one.
    void showCurrent();
    // setCurrent and showCurrent.
    void open(int id);
    // Moves the popup of id to its anchor; false when it has none.
    bool place(int id);
    // The registered popups that are visible now.
    QList<int> visibleIds() const;

private:
    struct Entry {
        QPointer<QWidget> popup;
        QPointer<QWidget> content;
        Anchor anchor;
    };
    QMap<int, Entry> m_entries;
    QList<QPointer<QWidget>> m_givingWay;
    int m_current = -1;
};

// Moves an arrow popup (by its moveToPos) or any other widget (by move) to p.
void movePopupTo(QWidget* popup, const QPoint& p);

// Geometry of the bar's buttons, x inside the bar, and the bar's top in the window.
struct BarGeometry {
    int barTop = 0;
    QRect record, mic, camera, share, mode, members, speaker;
    int micMoreWidth = 0;
    int cameraMoreWidth = 0;
};

// y of the bar's top edge: window height less the offset of the bar's bottom, less its height.
int barTopFor(int windowHeight, int heightOffset, int barHeight = 64);

namespace anchors {
QPoint recordPopup(const BarGeometry& g, QSize popup);
QPoint recordError(const BarGeometry& g, QSize popup);
QPoint audioError(const BarGeometry& g, QSize popup);
QPoint videoError(const BarGeometry& g, QSize popup);
QPoint micPermission(const BarGeometry& g, QSize popup, bool withOffset = true);
QPoint cameraPermission(const BarGeometry& g, QSize popup);
// The camera notice as the first device list and the camera error icon place it.
QPoint cameraPermissionBelowBar(const BarGeometry& g, int barY, int barHeight);
QPoint audioModeCamera(const BarGeometry& g, QSize popup);
QPoint audioModeShare(const BarGeometry& g, QSize popup);
QPoint layoutMode(const BarGeometry& g, QSize popup);
QPoint memberTip(const BarGeometry& g, QSize popup);
QPoint sharePopup(const BarGeometry& g, QSize popup);
// A settings popup above the microphone or camera button: popup is the button's popup, settings
// its content.
QPoint settingsPopup(const QRect& button, int barTop, QSize popup, QSize settings);
QPoint speakerPopup(const BarGeometry& g, QSize popup);
// How far a popup painted over painted (its panel and arrow, window coordinates) moves up so
// that it ends gap pixels above area (a page overlay it would cover); 0 when they do not meet.
int liftClearOf(const QRect& painted, const QRect& area, int gap);
} // namespace anchors

// Spacing between the right-hand buttons for a window of that width.
int rightSpacingFor(int windowWidth);

} // namespace bottombar
} // namespace kelo
