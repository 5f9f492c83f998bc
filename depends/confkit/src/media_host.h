// What the media engines and the media listener reach of their meeting: the context, the event
// firing, the worker and the signed-in user, the microphone and camera reports to the room server,
// the playout restart, the meeting status, the subscriptions and the share, and the network-status
// consumers (the net-level notifier and the video select policy). The meeting controller
// implements it (meeting_biz_media.cpp); tests give a recording one.
//
// Every operation may be called from the engines' callback threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <confkit/media_engine.h>
#include <confkit/meeting_types.h>

#include "ap_alloc_mgr.h"

class IWorker;

namespace confkit {

class MeetingContext;
class MeetingEventMgr;

class MediaHost {
public:
    virtual ~MediaHost() = default;
    virtual MeetingContext& context() = 0;
    virtual MeetingEventMgr& events() = 0;
    // Null while the meeting has no media engine.
    virtual kelo::video::IMediaEngine* mediaEngine() = 0;
    virtual IWorker* mediaWorker() = 0;
    virtual APIdentity mediaIdentity() = 0;
    // Set by create and join, cleared by leave.
    virtual bool mediaIsRunning() = 0;
    // The device type the roster holds for a member (0 when unknown).
    virtual int mediaMemberDt(uint64_t uid) = 0;

    // Reports the microphone to the room server: 0 open, 1 closed (re-arms the mic task).
    virtual void mediaReportMic(int closed) = 0;
    // Reports the camera to the room server when its state changes (re-arms the camera task).
    virtual void mediaSetCamera(bool closed) = 0;
    // Starts playout again through the meeting's media engine.
    virtual void mediaStartAudioPlay(const MediaDeviceItem& device) = 0;
    // Stores the meeting status and raises the status event (6 media join failed, 7 in meeting
    // with media).
    virtual void mediaSetMeetingStatus(int status) = 0;
    // Restarts the 60 s statistics report of the video session.
    virtual void mediaStartVLStat() = 0;

    // Subscribes member videos through the meeting (users, share stream, forced).
    virtual void mediaSubscribeVideo(const std::vector<kelo::video::UserKey>& users, bool share, bool force) = 0;
    // The subscription waiting for the video session: users and share flag; false when none.
    virtual bool mediaPendingSubscription(std::vector<kelo::video::UserKey>& users, bool& share) = 0;
    // Starts the own share again in the current meeting with the stored share type and password
    // (autoAdjust: false after a session join, true when the video library asked for a restart).
    virtual void mediaStartShare(bool autoAdjust) = 0;

    // The monotonic ms of the meeting's first video network report; 0 until set.
    virtual uint64_t mediaFirstNetReportTime() = 0;
    virtual void mediaSetFirstNetReportTime(uint64_t ms) = 0;
    // One video network report to the net-level notifier (status, score, bitrate) and to the
    // video select policy (with the maximum bitrate too).
    virtual void mediaNetLevelReport(bool upload, int status, int score, int bitrate) = 0;
    virtual void mediaPolicyNetStatus(bool upload, uint32_t status, uint32_t score, uint32_t bitrate,
                                      uint32_t maxBitrate) = 0;
};

} // namespace confkit
