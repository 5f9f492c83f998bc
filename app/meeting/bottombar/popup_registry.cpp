/*
 * Keeps at most one bottom-bar popup on screen and works out where each one goes. Opening an id
 * moves its popup first, makes the id current, then walks the whole map, showing the match and
 * hiding the rest; an id without an entry therefore closes everything. Popups are held by
 * QPointer, so one deleted elsewhere reads as null and is skipped. The anchor functions are plain
 * arithmetic on button geometry and sizes, with y growing downwards.
 */
#include "meeting/bottombar/popup_registry.h"

#include "shell/widgets/nc_arrow_widget.h"

namespace kelo {
namespace bottombar {

// Adding an id again replaces its entry, and the earlier popup is then no longer shown or hidden
// from here.
void PopupRegistry::add(int id, QWidget* popup, QWidget* content, Anchor anchor) {
    m_entries.insert(id, Entry{popup, content, std::move(anchor)});
}

QWidget* PopupRegistry::popup(int id) const {
    const auto it = m_entries.find(id);
    return it == m_entries.end() ? nullptr : it->popup.data();
}

void PopupRegistry::addGivingWay(QWidget* hint) { m_givingWay << hint; }

// Hints give way only when the current id has a live popup, so closing everything leaves them
// alone.
void PopupRegistry::showCurrent() {
    const auto current = m_entries.constFind(m_current);
    if (current != m_entries.constEnd() && current->popup) {
        for (const QPointer<QWidget>& hint : qAsConst(m_givingWay)) {
            if (hint) {
                hint->hide();
            }
        }
    }
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        QWidget* popup = it->popup.data();
        if (popup == nullptr) {
            continue;
        }
        if (it.key() == m_current) {
            if (it->content) {
                it->content->show();
            }
            popup->show();
            popup->raise();
        } else {
            popup->hide();
        }
    }
}

// Placing comes before showing so that the popup does not jump on screen. The result of place is
// ignored: a popup without an anchor opens where it last stood.
void PopupRegistry::open(int id) {
    place(id);
    setCurrent(id);
    showCurrent();
}

bool PopupRegistry::place(int id) {
    const auto it = m_entries.find(id);
    if (it == m_entries.end() || !it->anchor || it->popup.isNull()) {
        return false;
    }
    // The anchor runs at each placement, not at registration, so it can follow a resized window.
    movePopupTo(it->popup.data(), it->anchor());
    return true;
}

QList<int> PopupRegistry::visibleIds() const {
    QList<int> out;
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->popup && it->popup->isVisible()) {
            out << it.key();
        }
    }
    return out;
}

void movePopupTo(QWidget* popup, const QPoint& p) {
    if (auto* arrow = qobject_cast<NCArrowWidget*>(popup)) {
        arrow->moveToPos(p.x(), p.y());
    } else if (popup != nullptr) {
        popup->move(p);
    }
}

int barTopFor(int windowHeight, int heightOffset, int barHeight) { return windowHeight - heightOffset - barHeight; }

int rightSpacingFor(int windowWidth) { return windowWidth < 1200 ? 10 : 20; }

namespace anchors {

// Centres the popup 10 pixels left of the button's right edge: button x 700, width 60 and popup
// width 200 give x 650, centre 750.
QPoint recordPopup(const BarGeometry& g, QSize popup) {
    return {g.record.x() + g.record.width() - popup.width() / 2 - 10, g.barTop - popup.height()};
}

QPoint recordError(const BarGeometry& g, QSize popup) {
    return {g.record.x() - 5 + g.record.width() / 2 - popup.width() / 2, g.barTop - popup.height() + 3};
}

QPoint audioError(const BarGeometry& g, QSize popup) {
    return {g.mic.x() + g.micMoreWidth / 2 + g.mic.width() / 2 - popup.width() / 2, g.barTop - popup.height() + 4};
}

QPoint videoError(const BarGeometry& g, QSize popup) {
    return {g.camera.x() + g.cameraMoreWidth / 2 + g.camera.width() / 2 - popup.width() / 2,
            g.barTop - popup.height() + 3};
}

// Aligned by its right edge, which ends 23 pixels past the button's, whatever the popup's width.
QPoint micPermission(const BarGeometry& g, QSize popup, bool withOffset) {
    return {g.mic.x() + g.mic.width() + 23 - popup.width(), g.barTop - popup.height() + (withOffset ? 4 : 0)};
}

QPoint cameraPermission(const BarGeometry& g, QSize popup) {
    return {g.camera.x() - 13, g.barTop - popup.height()};
}

QPoint cameraPermissionBelowBar(const BarGeometry& g, int barY, int barHeight) {
    return {g.camera.x() - 9, barY - barHeight - 8};
}

QPoint audioModeCamera(const BarGeometry& g, QSize popup) {
    return {static_cast<int>(g.camera.x() - g.camera.width() * 1.3 - 1.0), g.barTop - popup.height() + 5};
}

QPoint audioModeShare(const BarGeometry& g, QSize popup) {
    return {g.share.x() + (g.share.width() - popup.width()) / 2, g.barTop - popup.height() + 5};
}

QPoint layoutMode(const BarGeometry& g, QSize popup) {
    return {g.mode.x() + (g.mode.width() - popup.width()) / 2 + 5, g.barTop - popup.height() + 3};
}

QPoint memberTip(const BarGeometry& g, QSize popup) {
    return {g.members.x() + g.members.width() + 23 - popup.width(), g.barTop - popup.height()};
}

QPoint sharePopup(const BarGeometry& g, QSize popup) {
    return {g.share.x() + g.share.width() - popup.width() / 2 - 10, g.barTop - popup.height() + 3};
}

// While the popup is shorter than its content, its own size cannot be used, so the content's size
// stands in with larger margins: settings 200 high and barTop 736 give y 494.
QPoint settingsPopup(const QRect& button, int barTop, QSize popup, QSize settings) {
    if (popup.height() >= settings.height()) {
        return {button.x() + button.width() - popup.width() / 2 - 10, barTop - popup.height()};
    }
    return {button.x() + button.width() - settings.width() / 2 - 38, barTop - settings.height() - 42};
}

QPoint speakerPopup(const BarGeometry& g, QSize popup) {
    return {g.speaker.x() + (g.speaker.width() - popup.width()) / 2, g.barTop - popup.height()};
}

// The area is extended upwards by gap, so a popup that ends too close is lifted too.
// QRect::bottom() is the last row inside, hence the 1: bottom 699, area top 690 and gap 8 give 18,
// leaving rows 682 to 689 free.
int liftClearOf(const QRect& painted, const QRect& area, int gap) {
    if (painted.isEmpty() || area.isEmpty() || !painted.intersects(area.adjusted(0, -gap, 0, 0)))
        return 0;
    return painted.bottom() - area.top() + 1 + gap;
}

} // namespace anchors
} // namespace bottombar
} // namespace kelo
