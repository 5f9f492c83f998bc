// PlayerManager: every player of remote video. Per member (by user id) it keeps at most one
// camera player and one shared-screen player, each either a player thread of the video proxy
// path (VideoPlayer) or an RTMP player. It starts, stops and re-targets them for the play
// controller, moves them between the two paths when the play policy changes, and applies the
// subscribe list of large meetings (members left out of it keep their tile but lose their
// player). It is also its player threads' frame source (PlayerFrameSource).
//
// The maps, the subscribe list and its two flags are under the manager's lock. A player leaving
// is told to stop under the lock but waited for after it is released, so stopping one member's
// player never holds up the others' operations, and a stream address query never runs under
// it. The player threads never take the lock: they reach only the frame source and the error
// sink.
#pragma once

#include "player_frame_source.h"
#include "player_host.h"
#include "video_play_controller.h"
#include "video_player.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sightkit {

class PlayerManager : public IPlayerSwitch, public IVPlayListener {
public:
    // playerType values of a member's wrapper.
    static constexpr int kPlayerNone = 0;
    static constexpr int kPlayerUdp = 1;
    static constexpr int kPlayerRtmp = 2;

    PlayerManager(IPlayerHost& host, RtmpPlayerFactory rtmp);
    ~PlayerManager() override;
    PlayerManager(const PlayerManager&) = delete;
    PlayerManager& operator=(const PlayerManager&) = delete;

    bool startPlay(const UserKey& key, IVideoWidget* widget, int vendor, int requestedVendor,
                   const std::string& url) override;
    bool startPlayPPT(const UserKey& key, IVideoWidget* widget, int vendor, const std::string& url) override;
    bool stopPlay(const UserKey& key) override;
    // User id 0 stops every shared-screen player.
    bool stopPlayPPT(const UserKey& key) override;
    // Whether the member's camera is played (shared screens are not looked at).
    bool isPlaying(const UserKey& key) override;
    void closeAll() override;
    bool switchSource(int vendor) override;
    void updateSubscribeList(const std::vector<UserKey>& users, int policy, bool share) override;
    void setCheckSubscribe(bool on) override;
    bool playsFromRtmp(uint64_t uid, bool isPpt) override;

    int getPlayFrame(uint8_t kind, VideoFrame& work, VideoFrame& picture) override;
    int getShareFrame(VideoFrame& work, VideoFrame& picture) override;
    void onPlayError(int code) override;

    PlayerFrameSource& frameSource() { return m_frameSource; }
    // The member's wrapper: its playerType, or -1 without one.
    int playerType(uint64_t uid, bool isPpt) const;

private:
    struct PlayerWrapper;
    using Wrappers = std::map<uint64_t, std::unique_ptr<PlayerWrapper>>;
    // Players taken out under the lock, stopped and freed after it is released.
    struct Retired;

    bool switchVideoSource(int vendor);
    bool switchShareSource(int vendor);
    bool switchMap(Wrappers& players, int vendor, bool isPpt);
    void closePlayers();
    void closePPTPlayers();
    void closeMap(Wrappers& players, uint8_t channel, const char* enter, const char* exit);

    bool isSubscribed(uint64_t uid) const;
    bool makeUdp(PlayerWrapper& wrapper, bool isPpt);
    void dropUdp(PlayerWrapper& wrapper, Retired& retired);
    void makeRtmp(PlayerWrapper& wrapper, const UserKey& key);
    bool startRtmp(PlayerWrapper& wrapper, const std::string& url);
    void dropRtmp(PlayerWrapper& wrapper, Retired& retired, bool stopFirst = true);
    void placePlayer(PlayerWrapper& wrapper, bool onUdp, bool isPpt, const std::string& url, Retired& retired);
    void finish(Retired& retired);
    // The members' RTMP addresses, asked without the lock.
    std::map<uint64_t, std::string> rtmpUrls(const std::vector<uint64_t>& uids, bool isPpt);

    IPlayerHost& m_host;
    const RtmpPlayerFactory m_rtmp;
    PlayerFrameSource m_frameSource;

    mutable std::mutex m_mutex; // guards everything below
    Wrappers m_videoPlayers;
    Wrappers m_pptPlayers;
    std::vector<UserKey> m_subscribeList;
    bool m_bCheckSubscribe = false;
    bool m_bSubscribeListReceived = false;
};

} // namespace sightkit
