/*
 * Turns screen and window sizes into rectangles and answers small input and visibility questions,
 * holding no state beyond one constant table. Window sizing starts from the height: a share of the
 * available height, less the strips around the video, gives a 16:9 width, and the height is then
 * derived back from that width, so a capped or clamped width keeps the ratio. Placements pair the
 * window rectangle with the page size left after borders and bars come off. Overlays are aligned
 * by subtracting their own sizes, so those must be settled before the call.
 */
#include "meeting/window/meeting_geometry.h"

#include <QtGlobal>

#include <cmath>

namespace kelo {
namespace meetingwindow {

namespace {

// Share of the available height the page takes: more on small screens.
double heightShare(int availableWidth, bool allowSmallest) {
    // Only initialSize allows this step: on a screen 1100 px wide the first size takes 0.96 of the
    // height, a later normal placement 0.85.
    if (allowSmallest && availableWidth <= 1100)
        return 0.96;
    if (availableWidth <= 1366)
        return 0.85;
    return 0.75;
}

// For 1920x1040 and share 0.75: 780 - 94 = 686 px of video height, so a width of 1219.56. The
// share of the height must exceed the chrome, or the width turns negative.
double pageWidthFor(const QSize& available, double share) {
    return std::min((available.height() * share - kPageChrome) * 16 / 9, kMaxPageWidth);
}

// Rounded to the nearest integer (halves away from zero), then made even downwards.
int evenRound(double value) {
    // 1219.56 becomes 1220, while 1221.2 becomes 1221 and then 1220.
    int n = static_cast<int>(std::lround(value));
    if (n % 2 != 0)
        --n;
    return n;
}

QSize pageOf(const QSize& window, int bottomBarHeight, int titleBarHeight, int offset) {
    return QSize(window.width() - 2 * kShadowBorder, window.height() - bottomBarHeight - titleBarHeight + offset);
}

} // namespace

InitialSize initialSize(const QSize& available) {
    double w = pageWidthFor(available, heightShare(available.width(), true));
    if (w > available.width())
        w = available.width();
    // Taken from the clamped width, so a narrow screen lowers the height too.
    const double h = w * 9 / 16 + kPageChrome;
    return {QSize(evenRound(w) + 2 * kShadowBorder, evenRound(h) + 2 * kShadowBorder), w, h};
}

Placement normalPlacement(const QSize& available, bool maximised, int bottomBarHeight, int titleBarHeight) {
    if (maximised) {
        const QSize size(available.width() + 2 * kShadowBorder, available.height() + 2 * kShadowBorder);
        return {QRect(QPoint(-kShadowBorder, -kShadowBorder), size), pageOf(size, bottomBarHeight, titleBarHeight, -30)};
    }
    const double w = pageWidthFor(available, heightShare(available.width(), false));
    const double h = w * 9 / 16 + kPageChrome;
    // Truncated and not made even, unlike the first size: 1920x1040 gives 1259x820 here, but
    // 1260x820 from initialSize.
    const QSize size(static_cast<int>(w + 2 * kShadowBorder), static_cast<int>(h + 2 * kShadowBorder));
    const QPoint at(static_cast<int>((available.width() - w) / 2), static_cast<int>((available.height() - h) / 2));
    return {QRect(at, size), pageOf(size, bottomBarHeight, titleBarHeight, -40)};
}

Placement fullScreenPlacement(const QSize& screen, int bottomBarHeight, int titleBarHeight) {
    // With bars of 64 and 30 on 1920x1080 the window is 1960x1214 at (-20, -50), which puts the
    // area below the title bar exactly at the screen's top edge.
    const QSize size(screen.width() + 2 * kShadowBorder,
                     screen.height() + 2 * kShadowBorder + bottomBarHeight + titleBarHeight);
    return {QRect(QPoint(-kShadowBorder, -kShadowBorder - titleBarHeight), size), screen};
}

QRect titleBarRect(const QSize& window) {
    return QRect(kShadowBorder, kShadowBorder, window.width() - 43, 32);
}

QRect codePanelRect(const QSize& window, const QSize& panel) {
    return QRect(window.width() / 2 - panel.width() / 2, window.height() / 2 - panel.height() / 2 - 20, panel.width(),
                 panel.height());
}

QPoint codePanelFirstPos(const QSize& window, const QSize& panel) {
    return QPoint(window.width() / 2 - panel.width() / 2, window.height() / 2 - panel.height() / 2 - 70);
}

QRect infoStripRect(const QSize& window) {
    return QRect(kShadowBorder, kShadowBorder, window.width(), 30);
}

OverlayPlacement overlayPlacement(const OverlaySizes& s) {
    const int sw = s.stack.width();
    const int sh = s.stack.height();
    const int W = s.window.width();
    const int H = s.window.height();
    OverlayPlacement p;
    p.pageLabel = QPoint(sw / 2 - s.pageLabel.width() / 2, sh - s.pageLabel.height() - 3);
    p.countDown = QPoint(W / 2 - s.countDown.width() / 2, H / 2 - s.countDown.height() / 2);
    p.nextArrow = QPoint(sw - s.nextArrow.width(), sh / 2 - s.nextArrow.height() / 2);
    p.previousArrow = QPoint(0, sh / 2 - s.previousArrow.height() / 2);
    p.waterMark = QPoint(sw - s.waterMark.width() - 8, sh - s.waterMark.height() - 10);
    p.titleBarBase = QSize(W - 2 * kShadowBorder, 30);
    p.recordBadge = QPoint(sw - s.recordBadge.width() - 5, 3);
    p.speedTip = QPoint((W - s.speedTip.width()) / 2 - 20, (H - s.speedTip.height()) / 2 - s.bottomBarHeight - 3);
    return p;
}

// Each pass looks for the leftmost shift demanded by the bars now covered, then tests the new
// place again, as it may cover another bar. With a stack 800 wide, a 60x20 badge starts at x 735;
// a bar at 700 moves it to 635, and a second bar spanning 600 to 659 moves it on to 535.
QPoint recordBadgePosition(const QSize& stack, const QSize& badge, const QVector<QRect>& nameBars) {
    QRect place(stack.width() - badge.width() - 5, 3, badge.width(), badge.height());
    // Each move clears one bar; a bar passed once is never met again, so this ends.
    for (int moves = 0; moves <= nameBars.size(); ++moves) {
        int left = place.x();
        for (const QRect& bar : nameBars) {
            if (bar.isValid() && place.intersects(bar))
                left = qMin(left, bar.left() - badge.width() - 5);
        }
        if (left == place.x())
            break;
        // The left edge wins over clearing the bars: a badge stopped at 0 may still cover one.
        place.moveLeft(qMax(0, left));
        if (left <= 0)
            break;
    }
    return place.topLeft();
}

QRect memberListRect(const QSize& window, int panelWidth) {
    // The top 50 and the 134 off the height leave 84 px below the panel; a window 820 high gets a
    // list of 686.
    return QRect(window.width() - kShadowBorder - panelWidth, 50, panelWidth, window.height() - 134);
}

// Falls in three stretches with a jump between them: 24 to 22 over rings 0 to 4, 17 to 15 over
// rings 5 to 9, then 10 down to 1 at ring 19.
int shadowAlpha(int ring) {
    if (ring < 0 || ring >= kShadowRings)
        return 0;
    // 24 - i / 2 and 20 - i / 2, each truncated after the halving.
    if (ring < 5)
        return (48 - ring) / 2;
    if (ring < 10)
        return (40 - ring) / 2;
    return 20 - ring;
}

KeyAction keyAction(int key, Qt::KeyboardModifiers modifiers, bool fullScreen) {
    // Only Ctrl itself: Ctrl+Shift+D and the like do nothing. The keypad flag is not a modifier
    // the user holds.
    const Qt::KeyboardModifiers held = modifiers & ~Qt::KeypadModifier;
    if (key == Qt::Key_D && held == Qt::ControlModifier)
        return KeyAction::ToggleDebugInfo;
    // Modifiers are not checked here, so Shift+Escape leaves full screen as well.
    if (key == Qt::Key_Escape && fullScreen)
        return KeyAction::LeaveFullScreen;
    return KeyAction::None;
}

bool doubleClickTogglesFullScreen(const QString& objectName) {
    // Exact, case-sensitive match: renaming one of these widgets silently ends its double-click.
    return objectName == QLatin1String("m_pAudioLayoutWidget") || objectName == QLatin1String("m_pSpeedLayoutWidget") ||
           objectName == QLatin1String("m_hideWithoutVideoWidget");
}

// Callers must tell an empty result from false: testing the optional itself is true for both 1 and
// 2, as it only says that a value is present.
std::optional<bool> waterMarkVisible(uint32_t avd) {
    if (avd < 2)
        return true;
    if (avd == 2)
        return false;
    return std::nullopt;
}

// Built on the first call and kept until the program ends, so the reference may be held.
const std::vector<PopupRule>& popupRules() {
    static const std::vector<PopupRule> rules = {
        {"meetingAudioSetttingWidget", "CMediaSettingWidget", 0},
        {"meetingVideoSetttingWidget", "CMediaSettingWidget", 1},
        {"NCArrow_MemberConrols", "NCArrowWidget", -1},
        {"m_pAVTipArrowWidget", "NCArrowWidget", -1},
        {"m_pShareTipArrowWidget", "NCArrowWidget", -1},
        {"m_pRecordErrArrowWi", "NCArrowWidget", -1},
        {"NCArrow_ShareOther", "NCArrowWidget", -1},
        {"m_pCamePerArrow", "NCArrowWidget", -1},
        {"m_pMicPerArrow", "NCArrowWidget", -1},
        {"RECORDFILEWIDGET", "NCRecordFileWidget", 2},
        {"shareBtn_arrowWidget", "NCWidget", -1},
        {"m_pAudioErrWidget", "NCAudioErrorWidget", 3},
        {"m_pVedioErrWidget", "NCAudioErrorWidget", 4},
        {"m_pModeBtn_mode_widget", "NCWidget", -1},
    };
    return rules;
}

} // namespace meetingwindow
} // namespace kelo
