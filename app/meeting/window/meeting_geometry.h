// The meeting window's geometry as plain functions of the screen and the window's state: its
// first size, the normal, maximised and full-screen placements, where the title bar, panels and
// overlays sit, the painted shadow, and the small input rules (keys, double-clicks, the popups a
// click outside hides). The window applies them; tests reach them without a window.
//
// All sizes are in Qt's widget coordinates. The window keeps a 20 px border on every side for
// its painted shadow; the page inside is 16:9 video plus the title strip and the bottom bar.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QVector>
#include <QString>
#include <Qt>

#include <cstdint>
#include <optional>
#include <vector>

namespace kelo {
namespace meetingwindow {

constexpr int kShadowBorder = 20;
// The bottom bar and the title strip under and over the video, in the page-size rules.
constexpr double kPageChrome = 64 + 30;
constexpr double kMaxPageWidth = 2560;
constexpr int kShadowRings = 20;

// The first size of the window on a primary screen whose available area is available.
struct InitialSize {
    QSize window;       // fixed size: even page width and height, plus 40
    double pageWidth;   // the page size before rounding (logged)
    double pageHeight;
};
InitialSize initialSize(const QSize& available);

// A placement of the window and of its two page widgets (member grid and share view).
struct Placement {
    QRect window;   // fixed size and position
    QSize page;     // fixed size of both page widgets
};

// Normal or maximised placement (title bar's maximised state) on the available area. The
// maximised window lays its shadow border outside the screen; the normal one is centred and,
// unlike the first size, not clamped to the screen width.
Placement normalPlacement(const QSize& available, bool maximised, int bottomBarHeight, int titleBarHeight);

// Full screen on a screen of size screen: the pages fill it, title bar, bottom bar and shadow
// border lie outside it.
Placement fullScreenPlacement(const QSize& screen, int bottomBarHeight, int titleBarHeight);

// Resize step: the title bar, the join-by-code panel (its fixed size panel) and the information
// strip for a window of size window.
QRect titleBarRect(const QSize& window);
QRect codePanelRect(const QSize& window, const QSize& panel);
// Where the constructor first puts the join-by-code panel (70 px above the centre).
QPoint codePanelFirstPos(const QSize& window, const QSize& panel);
QRect infoStripRect(const QSize& window);

// Sizes the overlay placement reads.
struct OverlaySizes {
    QSize window;
    QSize stack;        // the page stack
    QSize pageLabel;
    QSize countDown;
    QSize nextArrow;
    QSize previousArrow;
    QSize waterMark;
    QSize recordBadge;
    QSize speedTip;
    int bottomBarHeight = 0;
};
struct OverlayPlacement {
    QPoint pageLabel;       // in the stack
    QPoint countDown;       // in the window
    QPoint nextArrow;       // in the stack
    QPoint previousArrow;   // in the stack
    QPoint waterMark;       // in the stack
    QPoint recordBadge;     // in the stack
    QPoint speedTip;        // in the window
    QSize titleBarBase;
};
OverlayPlacement overlayPlacement(const OverlaySizes& sizes);

// The recording badge in the stack: its top-right corner (5 px from the right, 3 from the top),
// moved left of every tile name bar (stack coordinates) it would cover, never past the left edge.
QPoint recordBadgePosition(const QSize& stack, const QSize& badge, const QVector<QRect>& nameBars);

// The member list panel at the right of a window of size window: its rectangle for a panel width.
QRect memberListRect(const QSize& window, int panelWidth);

// Alpha of the shadow's ring i (0 innermost .. 19); 0 outside.
int shadowAlpha(int ring);

// What a key press does.
enum class KeyAction { None, ToggleDebugInfo, LeaveFullScreen };
KeyAction keyAction(int key, Qt::KeyboardModifiers modifiers, bool fullScreen);

// Whether a double-click on the object of that name toggles full screen (the mode pages).
bool doubleClickTogglesFullScreen(const QString& objectName);

// The watermark rule for the meeting's audio engine type: shown below 2, hidden at 2, left as it
// is otherwise.
std::optional<bool> waterMarkVisible(uint32_t avd);

// The popups a left click outside hides, by object name and class, with the kind each one
// reports through its setWidgetHidden signal (-1: none).
struct PopupRule {
    const char* objectName;
    const char* className;
    int hiddenKind;
};
const std::vector<PopupRule>& popupRules();

} // namespace meetingwindow
} // namespace kelo
