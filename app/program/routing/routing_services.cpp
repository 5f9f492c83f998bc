/*
 * Passes the routing's requests on to the meeting adapter, the update checker and the recording
 * manager, brings their signals back to it, and turns each way of presenting a window into Qt
 * calls. Each forwarding class picks its target at every call: the object given at construction,
 * else the process-wide one. A meeting-code query goes out through the adapter and its answer
 * comes back later as a queued signal.
 */
#include "program/routing/routing_services.h"

#include <QWidget>

#include "doors/adapter/nc_sdk_adapter.h"
#include "media/recording/recording_manager.h"
#include "shell/widgets/nc_widget.h"

namespace kelo {
namespace routing {

// meetingStatus() hands the adapter's number over unconverted, so the routing's own 3, 5 and 7
// must equal the library's values; a renumbering there stops the build here.
static_assert(MainRouting::kStatusInRoom == confkit::MEETING_STATUS_IN_ROOM, "meeting status of the library");
static_assert(MainRouting::kStatusJoiningMedia == confkit::MEETING_STATUS_MEDIA_JOINING, "meeting status of the library");
static_assert(MainRouting::kStatusInMeeting == confkit::MEETING_STATUS_IN_MEETING, "meeting status of the library");

NCSDKAdapter* AdapterRoutingMeeting::adapter() const {
    return m_adapter != nullptr ? m_adapter : NCSDKAdapter::getAdapter();
}

int AdapterRoutingMeeting::meetingStatus() const { return adapter()->getMeetingStatus(); }

bool AdapterRoutingMeeting::isInMeeting() { return adapter()->isInMeeting(); }

void AdapterRoutingMeeting::leaveMeeting() { adapter()->leaveMeeting(); }

bool AdapterRoutingMeeting::isSharing() { return adapter()->isSharing(); }

void AdapterRoutingMeeting::stopShare() { adapter()->stopShare(); }

QString AdapterRoutingMeeting::meetingCode() const { return adapter()->getMeetingCode(); }

QString AdapterRoutingMeeting::inviteCode() const { return adapter()->getInviteCode(); }

void AdapterRoutingMeeting::setInviteCode(const QString& code) { adapter()->setInviteCode(code); }

QString AdapterRoutingMeeting::meetingPassword() const { return adapter()->getMeetingPwd(); }

void AdapterRoutingMeeting::setMeetingPassword(const QString& password) { adapter()->setMeetingPwd(password); }

// Only whether the cookie is empty counts; its content is not examined.
bool AdapterRoutingMeeting::isSignedIn() const { return !adapter()->loginUser().cookie.isEmpty(); }

quint64 AdapterRoutingMeeting::queryMeetingIdByCode(const QString& code) {
    return adapter()->getMeetingIdByCode(code.toStdString());
}

NCUpdaterTool* UpdaterToolRouting::tool() const { return m_tool != nullptr ? m_tool : NCUpdaterTool::getInstance(); }

void UpdaterToolRouting::checkUpdate(bool immediately) { tool()->checkUpdate(immediately); }

bool UpdaterToolRouting::hasNewVersion() const { return tool()->hasNewVersion(); }

NCVersion UpdaterToolRouting::version() const { return tool()->getVersion(); }

RecordingManger* RecordingManagerRouting::manager() const {
    return m_manager != nullptr ? m_manager : RecordingManger::GetInstance();
}

void RecordingManagerRouting::mergeFiles(const QString& path, bool inMeeting) { manager()->mergeFiles(path, inMeeting); }

void RecordingManagerRouting::leave() { manager()->leave(); }

void connectRoutingSignals(NCSDKAdapter* adapter, NCUpdaterTool* updater, MainRouting* routing) {
    if (adapter != nullptr) {
        // A queued connection copies its arguments by meta type, so the types are registered
        // before a signal can be delivered.
        registerMeetingMetaTypes();
        // Queued, so the slot runs from the event loop of the routing's thread and not inside the
        // emitting call. Connect a pair once: a second call would add a second connection and
        // deliver each answer twice.
        QObject::connect(adapter, &NCSDKAdapter::meetingIdByCodeRes, routing, &MainRouting::onMeetingIdByCodeRes,
                         Qt::QueuedConnection);
        QObject::connect(adapter, &NCSDKAdapter::meetingEndedByServer, routing, &MainRouting::meetingEndedTip,
                         Qt::QueuedConnection);
    }
    if (updater != nullptr) {
        // With the default connection type the slot runs at once when the signal is emitted on the
        // routing's thread, and is queued otherwise.
        QObject::connect(updater, &NCUpdaterTool::checkUpdateResult, routing, &MainRouting::onCheckUpdateResult);
    }
}

namespace {

// Only an NCWidget is centred; any other widget is shown where it stands.
void showCentred(QWidget* widget) {
    if (auto* frame = qobject_cast<NCWidget*>(widget)) {
        frame->showInCenter();
        return;
    }
    // show() alone would leave a minimised window minimised.
    if (widget->isMinimized())
        widget->showNormal();
    widget->show();
}

} // namespace

void presentWidget(QWidget* widget, Present how) {
    if (widget == nullptr)
        return;
    switch (how) {
    case Present::Show: widget->show(); break;
    case Present::Hide: widget->hide(); break;
    case Present::Raise: widget->raise(); break;
    case Present::Minimize: widget->showMinimized(); break;
    case Present::ShowNormal:
        widget->show();
        widget->showNormal();
        break;
    case Present::ShowNormalRaise:
        widget->showNormal();
        widget->show();
        widget->raise();
        break;
    case Present::ShowNormalActivateRaise:
        widget->showNormal();
        widget->activateWindow();
        widget->raise();
        widget->show();
        break;
    case Present::ShowActivate:
        widget->show();
        widget->activateWindow();
        break;
    case Present::BringForward:
        // showNormal() would also end a maximised or full-screen state, so a window that is not
        // minimised skips it and keeps its size.
        if (widget->isMinimized())
            widget->showNormal();
        widget->show();
        widget->raise();
        widget->activateWindow();
        break;
    case Present::ShowCentredRaise:
        showCentred(widget);
        widget->raise();
        break;
    case Present::ShowCentredOnTop:
        showCentred(widget);
        // Changing the flags of a visible window hides it, so the show() below is needed although
        // showCentred() has already shown it. The flag is added to the existing ones and no other
        // case here removes it, so the window stays on top in later presentations too.
        widget->setWindowFlags(widget->windowFlags() | Qt::WindowStaysOnTopHint);
        widget->raise();
        widget->show();
        widget->activateWindow();
        break;
    }
}

} // namespace routing
} // namespace kelo
