// MeetingBiz as the media side sees it: what the media engine, its audio and bridge bindings and
// its listener reach of the meeting. These run on the engines' callback threads.
#include "meeting_biz.h"
#include "meeting_context.h"
#include "meeting_net_status_mgr.h"
#include "meeting_user_mgr.h"
#include "video_policy_bridge.h"
#include "video_policy_context.h"

namespace confkit {

APIdentity MeetingBiz::mediaIdentity()
{
    // Uid, device type and cookie are taken from one copy of the application information, so the
    // three belong together even if the store changes meanwhile.
    const AppInfo info = m_appInfo.get();
    return {info.uid, info.dt, info.cookie};
}

int MeetingBiz::mediaMemberDt(uint64_t uid) { return m_users->getUserDt(uid); }

// Zero means an open microphone and every other value a closed one; the state goes through the
// debounced report, so of a quick burst just the last change is sent.
void MeetingBiz::mediaReportMic(int closed) { setMic(closed != 0); }

void MeetingBiz::mediaSetCamera(bool closed) { setCamera(closed); }

void MeetingBiz::mediaStartAudioPlay(const MediaDeviceItem& device)
{
    // The engine is null until the first successful create or join answer, and a request before
    // that is dropped. One load into a local keeps the check and the call on the same pointer.
    if (kelo::video::IMediaEngine* engine = mediaEngine()) {
        engine->startAudioPlay(device);
    }
}

void MeetingBiz::mediaSetMeetingStatus(int status) { setMeetingStatus(status); }

void MeetingBiz::mediaStartVLStat() { startVLStatTask(); }

void MeetingBiz::mediaSubscribeVideo(const std::vector<kelo::video::UserKey>& users, bool share, bool force)
{
    subscribeVideo(users, share, force);
}

// Both outputs are written even when the result is false; false means that the policy holds no
// subscribers.
bool MeetingBiz::mediaPendingSubscription(std::vector<kelo::video::UserKey>& users, bool& share)
{
    users = m_videoPolicy->subscribers();
    share = m_videoPolicy->shareSubscribed();
    return !users.empty();
}

void MeetingBiz::mediaStartShare(bool autoAdjust)
{
    // The running meeting's id, share type and password come from the context, so they must be
    // stored there before this call.
    startShare(m_context->meetingId(), m_context->shareType(), m_context->password(), autoAdjust);
}

uint64_t MeetingBiz::mediaFirstNetReportTime() { return m_videoPolicy->firstNetChangeTime(); }

void MeetingBiz::mediaSetFirstNetReportTime(uint64_t ms) { m_videoPolicy->setFirstNetChangeTime(ms); }

void MeetingBiz::mediaNetLevelReport(bool upload, int status, int score, int bitrate)
{
    m_netStatus->onNetStatus(upload, status, score, bitrate);
}

void MeetingBiz::mediaPolicyNetStatus(bool upload, uint32_t status, uint32_t score, uint32_t bitrate,
                                      uint32_t maxBitrate)
{
    m_vsp->setNetStatus(upload, status, score, bitrate, maxBitrate);
}

}  // namespace confkit
