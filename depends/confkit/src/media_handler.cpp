/*
 * Translates media callbacks into calls on the MediaHost, which supplies the meeting context, the
 * event manager and the engine. The error, connection, session join and share kick-off callbacks
 * act on the meeting only while mediaIsRunning holds; bridge events are forwarded without that
 * check, and network status reports are gated by the join flag and the time since the first
 * report. A successful session join sets the status, then replays the subscription and share that
 * were waiting for it.
 */
#include "media_handler.h"

#include <vector>

#include <journal/xlog.h>
#include <norvicore/clock.h>

#include "engine_error_maps.h"
#include "media_host.h"
#include "meeting_context.h"
#include "meeting_event_mgr.h"

namespace confkit {

namespace {

using xlog::ull;

} // namespace

// The host is borrowed, not owned, and the callbacks use it without a null check, so it must be
// non-null and outlive them.
MediaHandler::MediaHandler(MediaHost* host) : m_host(host) {}

MediaHandler::~MediaHandler()
{
    xlog::logi("[%s]:  release media handler", __FUNCTION__);
    m_host = nullptr;
}

void MediaHandler::onMediaEvent(int code, const std::string& text)
{
    m_host->events().fireAgrEvent(code, m_host->context().meetingId(), text);
}

void MediaHandler::onVideoError(int32_t code, uint64_t uid)
{
    MeetingContext& context = m_host->context();
    const uint64_t mid = context.meetingId();
    const int dt = m_host->mediaMemberDt(uid);
    xlog::logi("[%s]: errorCode=%d, uid=%llu, mid=%llu, dt=%d", __FUNCTION__, code, ull(uid), ull(mid), dt);
    if (!m_host->mediaIsRunning()) {
        xlog::logw("[%s]:  m_pBiz->getContext()->currentMid():%llu, not in running", __FUNCTION__, ull(mid));
        return;
    }
    m_host->events().fireVideoEvent(uid, dt, mid, toVideoErrorCode(code));
}

void MediaHandler::onLenskitError(int32_t code)
{
    MeetingContext& context = m_host->context();
    if (!m_host->mediaIsRunning()) {
        xlog::logw("[%s]: MeetingBiz.onLenskitError, m_pBiz->getContext()->currentMid():%llu, not in running",
                   __FUNCTION__, ull(context.meetingId()));
        return;
    }
    // The argument of mediaSetCamera means camera off: false after code 0, true after a start
    // failure. Other codes leave the camera state alone, yet every code, 0 included, goes on to
    // the error event below.
    if (code == 0) {
        xlog::logi("[%s]: onLenskitError ERROR_VIDEO_INPUT_OK", __FUNCTION__);
        m_host->mediaSetCamera(false);
    } else if (isCameraStartFailure(code)) {
        xlog::logi("[%s]: start camera failed, notify others camera off", __FUNCTION__);
        m_host->mediaSetCamera(true);
    }
    m_host->events().fireErrorEvent(context.meetingId(), toCaptureErrorCode(code));
}

// The caller passes its own __FUNCTION__ so that the warning names the callback and not this
// helper.
bool MediaHandler::dropped(const char* function)
{
    if (m_host->mediaIsRunning()) {
        return false;
    }
    xlog::logw("[%s]:  m_pContext->currentMid():%llu, not in running", function,
               ull(m_host->context().meetingId()));
    return true;
}

void MediaHandler::onVNetConnected()
{
    if (dropped(__FUNCTION__)) {
        return;
    }
    MeetingContext& context = m_host->context();
    context.setVideoConnected(true);
    if (context.shareType() == 1) {
        m_host->mediaSubscribeVideo({}, false, false);
    }
    xlog::logi("[%s]:  net connected", __FUNCTION__);
}

void MediaHandler::onVNetDisConnected()
{
    if (!dropped(__FUNCTION__)) {
        m_host->context().setVideoConnected(false);
    }
}

void MediaHandler::onVNetJoinSession(uint32_t result, uint64_t mid)
{
    MeetingContext& context = m_host->context();
    // A failed join leaves the connected flag as it was; it is not cleared here.
    if (result == 0) {
        context.setVideoConnected(true);
    }
    if (!m_host->mediaIsRunning()) {
        xlog::logw("[%s]:  m_pBiz->getContext()->currentMid():%llu, mid:%llu, not in running", __FUNCTION__,
                   ull(context.meetingId()), ull(mid));
        return;
    }
    if (result != 0) {
        xlog::logw("[%s]:  join MP session fail! mid=%llu rescode=%u", __FUNCTION__, ull(mid), result);
        m_host->mediaSetMeetingStatus(MEETING_STATUS_MEDIA_JOIN_FAILED);
        return;
    }
    m_host->mediaSetMeetingStatus(MEETING_STATUS_IN_MEETING);
    m_host->mediaStartVLStat();
    std::vector<kelo::video::UserKey> pending;
    bool share = false;
    // Nothing is sent unless the host reports a pending subscription and the list holds at least
    // one user.
    if (m_host->mediaPendingSubscription(pending, share) && !pending.empty()) {
        m_host->mediaSubscribeVideo(pending, share, true);
    }
    // The share starts here only if this user is the sharer; another member's share needs no local
    // start.
    if (context.isSharing() && context.shareUid() == context.ownUid()) {
        xlog::logi("[%s]: on VNet Join Session succuess, now start share...", __FUNCTION__);
        m_host->mediaStartShare(false);
    }
}

void MediaHandler::onShareKickOff(uint32_t reason)
{
    MeetingContext& context = m_host->context();
    if (!m_host->mediaIsRunning()) {
        xlog::logw("[%s]:  m_pBiz->getContext()->currentMid():%llu, not in running", __FUNCTION__,
                   ull(context.meetingId()));
        return;
    }
    xlog::logi("[%s]:  kick off reason = %d", __FUNCTION__, static_cast<int>(reason));
    // A stop goes straight to the engine and is skipped if there is none, while a restart goes
    // through the host. Other reasons are only logged.
    if (reason == kShareKickStop) {
        if (kelo::video::IMediaEngine* engine = m_host->mediaEngine()) {
            engine->stopShare();
        }
    } else if (reason == kShareKickRestart) {
        m_host->mediaStartShare(true);
    }
}

void MediaHandler::onVNetStatusChanged(bool upload, uint32_t status)
{
    MeetingContext& context = m_host->context();
    const int joinFlag = context.joinFlag();
    if (joinFlag == MEETING_USER_FLAG_GUEST) {
        xlog::logw("[%s]: onVNetStatusChanged joinFlag() == %d , ignore", __FUNCTION__, joinFlag);
        return;
    }
    const uint64_t now = protoMonotonicTime64();
    const uint64_t first = m_host->mediaFirstNetReportTime();
    if (first == 0) {
        // Zero stands for no report yet, so a clock reading of 0 is stored as 1; otherwise the
        // next report would count as the first again.
        m_host->mediaSetFirstNetReportTime(now != 0 ? now : 1);
        return;
    }
    // Clamped to 0 because the unsigned subtraction would wrap if now were behind first, and pass
    // the check below. With first at 10000, a report at 15119 gives 5119 and is dropped; one at
    // 15120 gives 5120 and goes on.
    const uint64_t since = now > first ? now - first : 0;
    if (since < kNetNotifyStartMs) {
        xlog::logi("[%s]: give up notify when meeting start time less than 5s, upload=%d, status=%u, "
                   "nNotifySpaceVal=%d",
                   __FUNCTION__, upload ? 1 : 0, status, static_cast<int>(since));
        return;
    }
    kelo::video::IMediaEngine* engine = m_host->mediaEngine();
    if (engine == nullptr) {
        return;
    }
    // The figures are queried from the engine for the reported direction; the status argument
    // itself is only logged.
    const int linkStatus = engine->getVideoLinkStatus(upload);
    const int score = engine->getVideoLinkScore(upload);
    const int bitrate = engine->getVideoBitrate(upload);
    const int maxBitrate = engine->getVideoMaxBitrate(upload);
    m_host->mediaNetLevelReport(upload, linkStatus, score, bitrate);
    m_host->mediaPolicyNetStatus(upload, static_cast<uint32_t>(linkStatus), static_cast<uint32_t>(score),
                                 static_cast<uint32_t>(bitrate), static_cast<uint32_t>(maxBitrate));
}

} // namespace confkit
