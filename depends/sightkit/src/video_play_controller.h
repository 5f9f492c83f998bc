// VideoPlayController: the play policy at work. The library reports its status changes and the
// member count here and routes its play calls through it. From 30 members on, a client that only
// watches moves the members' players to RTMP 30 s after the decision (at most one such move per
// 30 s, re-checked when it comes due) and back to the video proxy at once when it takes part
// again; after each move the stored subscription is applied again, which takes the members now
// played from RTMP off the transport's subscriptions or puts them back. A member without an RTMP
// address keeps its proxy player and stays subscribed at the proxy.
//
// The policy and the switch times are under the controller's lock, which is never held while the
// controller calls the players, the owner or a worker. The delayed switch runs on the owner's
// worker, the re-subscription on the shared worker; neither touches the controller, nor reaches
// the owner, once it is shut down (pending switches are taken off the worker, a re-subscription
// in progress is waited for, later status changes move nobody). The owner shuts it down before
// it releases what the re-subscription uses (the transport); the destructor does it otherwise.
#pragma once

#include "video_context.h"
#include "video_play_policy.h"

#include <sightkit/video_stream.h>
#include <sightkit/video_widget.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class IWorker;

namespace sightkit {

using kelo::video::IVideoWidget;

// What the controller needs of the players (the player manager).
class IPlayerSwitch {
public:
    virtual ~IPlayerSwitch() = default;
    virtual bool startPlay(const UserKey& key, IVideoWidget* widget, int vendor, int requestedVendor,
                           const std::string& url) = 0;
    virtual bool startPlayPPT(const UserKey& key, IVideoWidget* widget, int vendor, const std::string& url) = 0;
    virtual bool stopPlay(const UserKey& key) = 0;
    virtual bool stopPlayPPT(const UserKey& key) = 0;
    virtual bool isPlaying(const UserKey& key) = 0;
    // Closes the camera players, then the shared-screen players.
    virtual void closeAll() = 0;
    // Moves the players to the vendor; true when a player moved.
    virtual bool switchSource(int vendor) = 0;
    virtual void updateSubscribeList(const std::vector<UserKey>& users, int policy, bool share) = 0;
    virtual void setCheckSubscribe(bool on) = 0;
    // Whether the member's camera (isPpt: shared-screen) player is an RTMP player.
    virtual bool playsFromRtmp(uint64_t uid, bool isPpt) = 0;
};

// What the controller needs of the library that owns it.
class IPlayOwner {
public:
    // The library's worker ("sightkitworker"), which runs the delayed switch.
    virtual IWorker* playWorker() = 0;
    virtual VideoContext& playContext() = 0;
    virtual std::string selectPlayUrl(uint64_t uid, int vendor, bool isPpt) = 0;
    virtual std::string switchToRtmpSource(uint64_t uid, bool isPpt) = 0;
    // The library's subscribe call.
    virtual void subscribe(const std::vector<UserKey>& hdUsers, const std::vector<UserKey>& ldUsers, uint64_t shareUid,
                           bool share) = 0;

protected:
    ~IPlayOwner() = default;
};

class SwitchSourceTask;
class SubcribeTask;

class VideoPlayController {
public:
    static constexpr uint32_t kRtmpSwitchDelayMs = 30000;
    static constexpr uint64_t kRtmpSwitchSpacingSeconds = 30;

    VideoPlayController(IPlayOwner& owner, std::unique_ptr<IPlayerSwitch> players);
    ~VideoPlayController();
    VideoPlayController(const VideoPlayController&) = delete;
    VideoPlayController& operator=(const VideoPlayController&) = delete;

    void setCaptureStatus(bool capturing);
    void setShareStatus(bool sharing);
    void setSubcribedStatus(bool subscribed);
    void setVoiceStatus(bool voicing);
    void setUserCount(uint64_t count);
    // Whether the policy applies and says RTMP: the transport then keeps only the members that
    // are not played from RTMP.
    bool isRtmpMode();
    bool playsFromRtmp(uint64_t uid, bool isPpt);
    void updateSubscribeList(const std::vector<UserKey>& users, bool share);

    bool startPlay(const UserKey& key, IVideoWidget* widget, int vendor, const std::string& url);
    bool startPlayPPT(const UserKey& key, IVideoWidget* widget, int vendor, const std::string& url);
    bool stopPlay(const UserKey& key);
    bool stopPlayPPT(const UserKey& key);
    bool isPlaying(const UserKey& key);
    void closeAll();
    // Cuts the tasks off: a re-subscription that runs later does nothing, one running now is
    // waited for, pending switches are taken off the worker and none is scheduled any more.
    // Never from one of the controller's tasks.
    void shutdown();

    // The delayed switch coming due (run by SwitchSourceTask); false does nothing.
    void onSwitchSourceTimer(bool fire);
    // Applies the stored subscription again (run by SubcribeTask).
    void resubscribe();

    // The link the re-subscription tasks hold to the controller (cut when it goes).
    struct Gate;

private:
    void trySwitchSource();
    void switchToPlayRtmp();
    void switchToPlayRtmpAsync();
    void switchToPlayVP();
    void postResubscribe();
    // While the policy applies: url becomes the user's RTMP address, and vendor RTMP when one is found.
    void rtmpInstead(const char* method, uint64_t uid, bool isPpt, std::string& url, int& vendor);
    int policyVendor(int requested);
    void reclaimSwitchTasks(bool all);

    IPlayOwner& m_owner;
    std::unique_ptr<IPlayerSwitch> m_players;
    std::shared_ptr<Gate> m_gate;

    std::mutex m_mutex; // the policy, the switch times, the task list and the shut-down mark
    bool m_bShutdown = false;
    VideoPlayPolicy m_policy;
    bool m_bLastSwitchVP = true;
    bool m_bVPSwitched = false;
    uint64_t m_lastVPSwitchTime = 0;   // monotonic seconds
    bool m_bRtmpSwitched = false;
    uint64_t m_lastRtmpSwitchTime = 0; // monotonic seconds of the last scheduled switch to RTMP
    std::vector<std::unique_ptr<SwitchSourceTask>> m_switchTasks;
};

} // namespace sightkit
