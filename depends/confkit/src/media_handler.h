// MediaHandler: hears one meeting's media callbacks (the video library's IVideoListener and the
// bridge's events through IMediaEngineListener) and turns them into meeting state (the video
// connection flag, status 6 or 7), follow-up actions (subscriptions, the pending share start, the
// statistics report, camera state reports) and meeting events.
//
// The callbacks come on the video library's and the bridge's threads. The handler keeps no state
// of its own: what it reads and writes lives in the meeting (atomics of the context, the host's
// operations), so callbacks of several threads may run at once. While the meeting is not running
// a callback is logged and dropped (a successful session join still marks video connected).
#pragma once

#include <cstdint>
#include <string>

#include <confkit/media_engine.h>
#include <sightkit/sightkit.h>

namespace confkit {

class MediaHost;

class MediaHandler : public kelo::video::IMediaEngineListener, public kelo::video::IVideoListener {
public:
    // Video network reports within this time of the meeting's first one are not passed on.
    static constexpr uint64_t kNetNotifyStartMs = 5120;
    // Share kick-off reasons.
    static constexpr uint32_t kShareKickStop = 1;
    static constexpr uint32_t kShareKickRestart = 2;

    explicit MediaHandler(MediaHost* host);
    ~MediaHandler() override;
    MediaHandler(const MediaHandler&) = delete;
    MediaHandler& operator=(const MediaHandler&) = delete;

    void onMediaEvent(int code, const std::string& text) override;

    void onVideoError(int32_t code, uint64_t uid) override;
    void onLenskitError(int32_t code) override;
    void onCaptureDevStatus(int32_t) override {}
    void onVNetConnected() override;
    void onVNetDisConnected() override;
    void onVNetJoinSession(uint32_t result, uint64_t mid) override;
    void onShareKickOff(uint32_t reason) override;
    void onVNetStatusChanged(bool upload, uint32_t status) override;

private:
    // True (and logged) when the meeting is not running.
    bool dropped(const char* function);

    MediaHost* m_host;
};

} // namespace confkit
