/*
 * Passes recording requests on to the meeting adapter and converts the data between the two sides:
 * window ids narrow from 64 bits to int on the way in, and window entries become the manager's own
 * type on the way out. The adapter is resolved afresh for each call, and a separate function wires
 * its error signal to the manager.
 */
#include "media/recording/adapter_recording_meeting.h"

#include "doors/adapter/nc_sdk_adapter.h"
#include "media/recording/recording_manager.h"

#include <journal/xlog.h>

#include <limits>

namespace {

// Window ids of the capture library fit an int; anything else names no window: the screen.
int windowArgument(int64_t windowId) {
    // Checked before the cast, because narrowing could turn 4294967301 into 5 and name another
    // window.
    if (windowId < 0 || windowId > std::numeric_limits<int>::max()) {
        xlog::logw("PC_APP:%d:[%s]: window id %lld out of range, the screen instead", __LINE__,
                   "AdapterRecordingMeeting", static_cast<long long>(windowId));
        return 0;
    }
    return static_cast<int>(windowId);
}

} // namespace

// A pointer given at construction must outlive this object, as each call uses it again.
NCSDKAdapter* AdapterRecordingMeeting::adapter() const {
    return m_adapter != nullptr ? m_adapter : NCSDKAdapter::getAdapter();
}

void AdapterRecordingMeeting::startRecording(int64_t windowId, const std::string& path, int flag) {
    adapter()->startRecording(windowArgument(windowId), path, flag);
}

void AdapterRecordingMeeting::stopRecording() { adapter()->stopRecording(); }

void AdapterRecordingMeeting::startAudioRecording(const std::string& path, int flag) {
    adapter()->startAudioRecording(path, flag);
}

void AdapterRecordingMeeting::stopAudioRecording() { adapter()->stopAudioRecording(); }

void AdapterRecordingMeeting::adjustRecording(int64_t windowId, const std::string& path, int) {
    // A path only causes the warning; the window change below still goes ahead.
    if (!path.empty())
        xlog::logw("PC_APP:%d:[%s]: a new file is not supported, the recording stays in its file", __LINE__,
                   "AdapterRecordingMeeting::adjustRecording");
    adapter()->adjustRecording(windowArgument(windowId));
}

std::vector<RecordableWindow> AdapterRecordingMeeting::getWindowList() {
    std::vector<RecordableWindow> out;
    for (const confkit::WindowInfo& window : adapter()->getWindowList())
        out.push_back(RecordableWindow{static_cast<int64_t>(window.id), QString::fromStdString(window.title)});
    return out;
}

QString AdapterRecordingMeeting::getInviteCode() const { return adapter()->getInviteCode(); }

quint64 AdapterRecordingMeeting::getCurrentMeetingId() const { return adapter()->getCurrentMeetingId(); }

// Each call adds a connection, so calling twice for the same pair delivers each error twice. Qt
// drops it when either object is destroyed; the returned handle allows an earlier disconnect.
QMetaObject::Connection connectRecordErrors(NCSDKAdapter* adapter, RecordingManger* manager) {
    // recordError only filters and queues to the manager's thread: safe on the library's threads.
    return QObject::connect(adapter, &NCSDKAdapter::sigRecordError, manager, &RecordingManger::recordError,
                            Qt::DirectConnection);
}
