// The RTMP library's player behind the manager's RTMP seam.
#include "player_host.h"

#include <streamkit/streamkit.h>

namespace sightkit {

namespace {

// The player makes no call through its listener; the manager registers one all the same.
class SilentRtmpListener : public kelo::video::IRtmpPlayerListener {
public:
    void onRtmpPlayerEvent(int) override {}
};

class StreamkitPlayer : public IRtmpStreamPlayer {
public:
    explicit StreamkitPlayer(kelo::video::IRtmpPlayer* player) : m_player(player) { m_player->setListener(&m_listener); }
    // The release stops a player that still runs.
    ~StreamkitPlayer() override { kelo::video::StreamkitFactory::ReleaseRtmpPlayer(m_player); }

    void setPlayWidget(IVideoWidget* widget) override { m_player->setPlayWidget(widget); }
    int startPlay(const std::string& url, int type) override { return m_player->startPlay(url, type); }
    int stopPlay() override { return m_player->stopPlay(); }
    bool isPlaying() override { return m_player->isPlaying(); }

private:
    SilentRtmpListener m_listener;
    kelo::video::IRtmpPlayer* m_player;
};

} // namespace

RtmpPlayerFactory RtmpPlayerFactory::streamkit() {
    return RtmpPlayerFactory{[](const UserKey& key) -> IRtmpStreamPlayer* {
                                 kelo::video::IRtmpPlayer* player = kelo::video::StreamkitFactory::CreateRtmpPlayer(key);
                                 return player ? new StreamkitPlayer(player) : nullptr;
                             },
                             [](IRtmpStreamPlayer* player) { delete player; }};
}

} // namespace sightkit
