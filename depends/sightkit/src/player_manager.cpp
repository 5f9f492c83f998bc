/*
 * Keeps a wrapper per user for camera video and another for shared screens, and puts each on
 * either a UDP video player or an RTMP player. Starts, vendor switches and subscribe lists change
 * the wrappers under m_mutex. Players taken off a wrapper are collected in a Retired, which finish
 * stops and releases once the lock is gone. Switches and lists read their stream addresses from
 * the host between two locked passes, so the second pass looks at the wrappers afresh. Pictures
 * take another way: getPlayFrame goes straight to the frame source, which has its own lock.
 */
#include "player_manager.h"

#include "video_decoder_mgr.h"
#include "video_delay_stat.h"

#include <journal/xlog.h>

#include <algorithm>
#include <utility>

namespace sightkit {

namespace {

using xlog::ull;

// Finds the piece anywhere in the text, whereas placePlayer wants its scheme at the very start.
bool hasPiece(const std::string& text, const char* piece) { return text.find(piece) != std::string::npos; }

// Compares the user id alone, so an entry for one device of a user covers the user's other devices
// too.
bool listed(const std::vector<UserKey>& users, uint64_t uid) {
    return std::any_of(users.begin(), users.end(), [uid](const UserKey& key) { return key.uid == uid; });
}

// The key the switch paths make RTMP players with: the member's user id on device type 1.
UserKey memberKey(uint64_t uid) { return UserKey(uid, 0, 1); }

// Handed to every RTMP start, camera and share alike, through startRtmp.
constexpr int kRtmpPlayType = 1;

} // namespace

// One member's player of one channel. At most one of videoPlayer and rtmpPlayer is set and
// playerType names it; a wrapper without a player keeps its widget for a later subscribe list.
struct PlayerManager::PlayerWrapper {
    // The maps are indexed by key.uid alone; the whole key, device type included, goes to the UDP
    // player made from this wrapper.
    UserKey key;
    // Share wrappers leave this at 0, which is why switchMap does not look at it for shares.
    int requestedVendor = 0; // camera: the vendor asked for before the play policy had its say
    // While a member changes path both pointers are set for a moment: the make step writes the new
    // type, and the drop of the old player writes it again from the pointer that remains.
    int playerType = kPlayerNone;
    std::unique_ptr<VideoPlayer> videoPlayer;
    // Comes from the factory's create and goes back through its release, so destroying the wrapper
    // does not free it. Call dropRtmp before erasing a wrapper, or the player is lost.
    IRtmpStreamPlayer* rtmpPlayer = nullptr;
    // Not owned. It outlives the players in the wrapper, so that a player made later by a switch
    // or a subscribe list draws into the same place.
    IVideoWidget* widget = nullptr;

    const char* typeName() const { return playerType == kPlayerUdp ? "UDP" : "RTMP"; }
};

// Players taken out of their wrappers under the lock, on their way to finish. The rtmp pointers
// are raw, so a Retired that never reaches finish leaves those players unreleased.
struct PlayerManager::Retired {
    std::vector<std::unique_ptr<VideoPlayer>> udp;
    std::vector<std::pair<IRtmpStreamPlayer*, bool>> rtmp; // the player, stop it before the release
};

// The host is held by reference and its address goes to each VideoPlayer, so it must outlive the
// manager. Either function of the factory may be empty; makeRtmp and finish check before they
// call.
PlayerManager::PlayerManager(IPlayerHost& host, RtmpPlayerFactory rtmp)
    : m_host(host), m_rtmp(std::move(rtmp)), m_frameSource(host) {}

// The players go while the members they depend on are still alive: UDP players hold a pointer to
// this manager, and RTMP players need m_rtmp to be released.
PlayerManager::~PlayerManager() {
    xlog::logi("[%s]:  destructor start", "PlayerManager::~PlayerManager");
    closePlayers();
    closePPTPlayers();
    xlog::logi("[%s]:  destructor end", "PlayerManager::~PlayerManager");
}

// Call with m_mutex held. Everybody counts as subscribed until checking is on and a list has come:
// with a list of only user 5, user 7 is refused while checking is on and accepted while it is off.
bool PlayerManager::isSubscribed(uint64_t uid) const {
    return !(m_bSubscribeListReceived && m_bCheckSubscribe) || listed(m_subscribeList, uid);
}

// Call only when videoPlayer is empty: overwriting one would run its destructor, which waits for
// its loop, under the lock. The player stays in the wrapper even when its start fails.
bool PlayerManager::makeUdp(PlayerWrapper& wrapper, bool isPpt) {
    wrapper.videoPlayer = std::make_unique<VideoPlayer>(&m_host, this, wrapper.key, isPpt);
    wrapper.playerType = kPlayerUdp;
    return wrapper.videoPlayer->startPlay(wrapper.widget);
}

// Does nothing when there is no UDP player, so callers need not check first. The stop request goes
// out here and the wait comes in finish, so several players retired together wind down side by
// side.
void PlayerManager::dropUdp(PlayerWrapper& wrapper, Retired& retired) {
    if (!wrapper.videoPlayer) {
        return;
    }
    wrapper.videoPlayer->requestStop(); // its last pass may still run; the wait comes after the lock
    retired.udp.push_back(std::move(wrapper.videoPlayer));
    // The move has emptied videoPlayer, so rtmpPlayer alone decides: in a switch the new RTMP
    // player is already in place and the type stays kPlayerRtmp; in a plain stop it becomes
    // kPlayerNone.
    wrapper.playerType = wrapper.rtmpPlayer ? kPlayerRtmp : kPlayerNone;
}

// Makes the player without starting it, since a member not yet subscribed waits for its list. When
// the factory gives none the wrapper is left as it was, so callers test rtmpPlayer afterwards.
// Call only when rtmpPlayer is null, as the old pointer would be overwritten.
void PlayerManager::makeRtmp(PlayerWrapper& wrapper, const UserKey& key) {
    IRtmpStreamPlayer* player = m_rtmp.create ? m_rtmp.create(key) : nullptr;
    if (!player) {
        xlog::logw("[%s]: no rtmp player for uid=%s", "PlayerManager::makeRtmp", key.toString().c_str());
        return;
    }
    wrapper.rtmpPlayer = player;
    wrapper.playerType = kPlayerRtmp;
    player->setPlayWidget(wrapper.widget);
}

// False without a player as well as for a failed start, such as an empty address. Starting the
// address already playing returns 0 and so counts as success.
bool PlayerManager::startRtmp(PlayerWrapper& wrapper, const std::string& url) {
    return wrapper.rtmpPlayer && wrapper.rtmpPlayer->startPlay(url, kRtmpPlayType) == 0;
}

// Only detaches the player and notes whether finish must stop it; nothing is stopped here, because
// stopPlay may wait and the caller holds the lock.
void PlayerManager::dropRtmp(PlayerWrapper& wrapper, Retired& retired, bool stopFirst) {
    if (!wrapper.rtmpPlayer) {
        return;
    }
    retired.rtmp.emplace_back(wrapper.rtmpPlayer, stopFirst);
    wrapper.rtmpPlayer = nullptr;
    wrapper.playerType = wrapper.videoPlayer ? kPlayerUdp : kPlayerNone;
}

// Call without m_mutex: both the joins and stopPlay wait, and other callers would be held up for
// that time.
void PlayerManager::finish(Retired& retired) {
    retired.udp.clear(); // each destructor waits for its loop and joins it; all were told to stop
    for (auto& entry : retired.rtmp) {
        if (entry.second) {
            // The result is not needed: -1 only says the player was not running, as with one made
            // for a member who was never subscribed.
            entry.first->stopPlay();
        }
        if (m_rtmp.release) {
            m_rtmp.release(entry.first);
        }
    }
    retired.rtmp.clear();
}

// Call without m_mutex, since it asks the host. Every uid gets an entry, and an empty address is
// kept for placePlayer to judge.
std::map<uint64_t, std::string> PlayerManager::rtmpUrls(const std::vector<uint64_t>& uids, bool isPpt) {
    std::map<uint64_t, std::string> urls;
    for (uint64_t uid : uids) {
        urls[uid] = m_host.switchToRtmpSource(uid, isPpt);
    }
    return urls;
}

// The vendor picks the kind of player only for a user without a wrapper. A user who has one keeps
// the player it holds, whatever vendor is passed; changing path is the work of switchMap and
// placePlayer.
bool PlayerManager::startPlay(const UserKey& key, IVideoWidget* widget, int vendor, int requestedVendor,
                              const std::string& url) {
    xlog::logi("[%s]: start play, uid=%llu, vendor=%d, url=%s", "PlayerManager::startPlay", ull(key.uid), vendor,
               url.c_str());
    std::lock_guard<std::mutex> lock(m_mutex);
    // Done before any check, so even a refused start sets the last id to 0, which lets the next
    // frame pass the gap test. The frame source's lock nests inside m_mutex here; it is not held
    // while the frame source calls out.
    m_frameSource.resetFrameId(kelo::video::kVideoChannelCamera, key.uid);
    if (!widget) {
        xlog::loge("[%s]: start play err, widget is NULL", "PlayerManager::startPlay");
        return false;
    }
    bool result = false;
    auto found = m_videoPlayers.find(key.uid);
    if (found == m_videoPlayers.end()) {
        // Checked before the wrapper is built, so a refused vendor leaves no entry behind. Unlike
        // a share, a camera does not accept kVendorUnset.
        if (vendor != kVendorVP && vendor != kVendorRtmp) {
            xlog::loge("[%s]: start play err, invalid vendor=%d, url=%s", "PlayerManager::startPlay", vendor,
                       url.c_str());
            return false;
        }
        auto wrapper = std::make_unique<PlayerWrapper>();
        wrapper->key = key;
        wrapper->requestedVendor = requestedVendor;
        wrapper->widget = widget;
        if (vendor == kVendorVP) {
            result = makeUdp(*wrapper, false);
        } else {
            makeRtmp(*wrapper, key);
            // Result stays false, but the player is made and stored below. The subscribe list that
            // names the user starts it through placePlayer, with the address read at that time.
            if (!isSubscribed(key.uid)) {
                xlog::logi("[%s]: didn't subscribe uid=%llu yet,without start play rtmp", "PlayerManager::startPlay",
                           ull(key.uid));
            } else {
                result = startRtmp(*wrapper, url);
            }
        }
        xlog::logi("[%s]: new VideoPlayer startPlay, uid=%s, playerType=%s", "PlayerManager::startPlay",
                   key.toString().c_str(), wrapper->typeName());
        // Stored even when the start failed, so that a later start, switch or list finds the
        // wrapper.
        m_videoPlayers[key.uid] = std::move(wrapper);
        return result;
    }

    PlayerWrapper& wrapper = *found->second;
    auto takeWidget = [&] {
        if (wrapper.widget != widget) {
            xlog::logi("[%s]: uid=%s is playing now, but widget change,old=%p,new=%p", "PlayerManager::startPlay",
                       key.toString().c_str(), static_cast<void*>(wrapper.widget), static_cast<void*>(widget));
            wrapper.widget = widget;
        }
    };
    if (wrapper.videoPlayer) {
        takeWidget();
        result = wrapper.videoPlayer->startPlay(widget);
    } else if (!wrapper.rtmpPlayer) {
        // The wrapper has no player: a subscribe list without this user dropped it, or the factory
        // gave none. Starts return false until a list naming the user gives it a player again, or
        // until stopPlay removes the wrapper and the next start builds a new one.
        xlog::loge("[%s]: can not find the matched player, ignore to play, url=%s", "PlayerManager::startPlay",
                   url.c_str());
        return false;
    } else {
        // Stored before the subscription is looked at, because placePlayer will start the member
        // on wrapper.widget.
        takeWidget();
        if (!isSubscribed(key.uid)) {
            xlog::logi("[%s]: didn't subscribe uid=%llu yet,without start play rtmp", "PlayerManager::startPlay",
                       ull(key.uid));
        } else {
            wrapper.rtmpPlayer->setPlayWidget(widget);
            result = startRtmp(wrapper, url);
        }
    }
    xlog::logi("[%s]: startPlay, uid=%s, playerType=%s", "PlayerManager::startPlay", key.toString().c_str(),
               wrapper.typeName());
    return result;
}

// A share is made first and started by the common lines at the end, whether it is new or known.
// Subscription is not checked here; updateSubscribeList decides about shares by its share flag.
// The url matters only to an RTMP player.
bool PlayerManager::startPlayPPT(const UserKey& key, IVideoWidget* widget, int vendor, const std::string& url) {
    xlog::logi("[%s]: start play ppt, uid=%s, vendor=%d, url=%s", "PlayerManager::startPlayPPT",
               key.toString().c_str(), vendor, url.c_str());
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frameSource.resetFrameId(kelo::video::kVideoChannelShare, key.uid);
    if (!widget) {
        xlog::loge("[%s]: start play ppt err, widget is NULL", "PlayerManager::startPlayPPT");
        return false;
    }
    auto found = m_pptPlayers.find(key.uid);
    if (found == m_pptPlayers.end()) {
        if (vendor != kVendorUnset && vendor != kVendorVP && vendor != kVendorRtmp) {
            xlog::loge("[%s]: invalid ppt stream url, start failed, vendor=%d, url:%s", "PlayerManager::startPlayPPT",
                       vendor, url.c_str());
            return false;
        }
        auto wrapper = std::make_unique<PlayerWrapper>();
        wrapper->key = key;
        wrapper->widget = widget;
        if (vendor == kVendorRtmp) {
            makeRtmp(*wrapper, key);
            xlog::logi("[%s]: ppt new rtmp VideoPlayer startPlay", "PlayerManager::startPlayPPT");
        } else {
            // Built without makeUdp, which would also start it; the start comes below.
            wrapper->videoPlayer = std::make_unique<VideoPlayer>(&m_host, this, key, true);
            wrapper->playerType = kPlayerUdp;
            xlog::logi("[%s]: ppt new udp VideoPlayer startPlay", "PlayerManager::startPlayPPT");
        }
        // Points found at the new entry, so the code below treats both cases alike.
        found = m_pptPlayers.emplace(key.uid, std::move(wrapper)).first;
    }
    PlayerWrapper& wrapper = *found->second;
    if (wrapper.playerType == kPlayerUdp) {
        return wrapper.videoPlayer->startPlay(widget);
    }
    if (wrapper.playerType == kPlayerRtmp) {
        wrapper.rtmpPlayer->setPlayWidget(widget);
        return startRtmp(wrapper, url);
    }
    // Reached with kPlayerNone: the factory gave no RTMP player, or a list without sharing dropped
    // the player.
    return false;
}

// Returns true for an unknown user as well, and still closes the decoder and forgets the stamps
// for the key.
bool PlayerManager::stopPlay(const UserKey& key) {
    xlog::logi("[%s]: stop play, uid=%llu", "PlayerManager::stopPlay", ull(key.uid));
    Retired retired;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_videoPlayers.find(key.uid);
        if (found == m_videoPlayers.end()) {
            xlog::logw("[%s]:  VIDEO player NOT FOUND! uid=%s", "PlayerManager::stopPlay", key.toString().c_str());
        } else {
            dropRtmp(*found->second, retired);
            dropUdp(*found->second, retired);
            m_videoPlayers.erase(found);
            m_frameSource.forgetFrameTime(kelo::video::kVideoChannelCamera, key.uid);
        }
    }
    // Has to come before the decoder is closed: until the loop is joined, its last pass may still
    // be decoding.
    finish(retired);
    // Its decoder (and the pictures it holds) and the receive stamps of its frames go with the
    // player: a member who left the page on show keeps none, and a new player starts from a key
    // frame anyway.
    m_host.decoderMgr().close(key, kelo::video::kVideoChannelCamera);
    m_host.delayStat().forget(key.uid, kelo::video::kVideoChannelCamera);
    return true;
}

// A uid of 0 stops every share. With shares of users 5 and 9, uid 0 retires both and clears the
// share channel's times, while uid 5 retires only that one. An unknown uid returns true too.
bool PlayerManager::stopPlayPPT(const UserKey& key) {
    xlog::logi("[%s]: stop play ppt, enter!!! uid=%s", "PlayerManager::stopPlayPPT", key.toString().c_str());
    Retired retired;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        xlog::logi("[%s]: stop play ppt, got lock!!! uid=%s", "PlayerManager::stopPlayPPT", key.toString().c_str());
        if (key.uid != 0) {
            auto found = m_pptPlayers.find(key.uid);
            if (found == m_pptPlayers.end()) {
                xlog::logw("[%s]:  PPT player NOT FOUND! uid=%s", "PlayerManager::stopPlayPPT", key.toString().c_str());
            } else {
                dropRtmp(*found->second, retired);
                dropUdp(*found->second, retired);
                m_pptPlayers.erase(found);
                m_frameSource.forgetFrameTime(kelo::video::kVideoChannelShare, key.uid);
            }
        } else {
            for (auto& entry : m_pptPlayers) {
                dropRtmp(*entry.second, retired);
                dropUdp(*entry.second, retired);
            }
            m_pptPlayers.clear();
            m_frameSource.clearFrameTimes(kelo::video::kVideoChannelShare);
        }
        xlog::logi("[%s]: stop play ppt, exit!!! uid=%s", "PlayerManager::stopPlayPPT", key.toString().c_str());
    }
    finish(retired);
    return true;
}

// Looks at camera players only. A wrapper without a player gives false through the null
// rtmpPlayer.
bool PlayerManager::isPlaying(const UserKey& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_videoPlayers.find(key.uid);
    if (found == m_videoPlayers.end()) {
        return false;
    }
    const PlayerWrapper& wrapper = *found->second;
    if (wrapper.playerType == kPlayerUdp && wrapper.videoPlayer) {
        return wrapper.videoPlayer->isPlaying();
    }
    return wrapper.rtmpPlayer && wrapper.rtmpPlayer->isPlaying();
}

void PlayerManager::closeAll() {
    closePlayers();
    closePPTPlayers();
}

void PlayerManager::closePlayers() {
    closeMap(m_videoPlayers, kelo::video::kVideoChannelCamera, "[%s]: close players, enter.",
             "[%s]: close players, exit.");
}

void PlayerManager::closePPTPlayers() {
    closeMap(m_pptPlayers, kelo::video::kVideoChannelShare, "[%s]: close ppt players, enter.",
             "[%s]: close ppt players, exit.");
}

// The enter and exit texts are formats with one %s for the method name. All UDP players are told
// to stop before finish waits for the first, so closing three takes about as long as the slowest
// loop, not the sum.
void PlayerManager::closeMap(Wrappers& players, uint8_t channel, const char* enter, const char* exit) {
    xlog::logi(enter, "PlayerManager::closeAll");
    Retired retired;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& entry : players) {
            dropUdp(*entry.second, retired);
            dropRtmp(*entry.second, retired, false); // its release stops it
        }
        players.clear();
        m_frameSource.clearFrameTimes(channel);
    }
    finish(retired);
    xlog::logi(exit, "PlayerManager::closeAll");
}

bool PlayerManager::switchSource(int vendor) {
    const bool video = switchVideoSource(vendor);
    bool share = false;
    // Runs whether or not a camera moved: calling it inside the || of the return would skip the
    // shares as soon as one did. Shares stay put when the host has them on RTMP.
    if (m_host.playerContext().getPPTVendor() != kVendorRtmp) {
        share = switchShareSource(vendor);
    }
    return video || share;
}

bool PlayerManager::switchVideoSource(int vendor) {
    xlog::logi("[%s]: play policy,switchVideoSource enter,vendor=%d", "PlayerManager::switchVideoSource", vendor);
    return switchMap(m_videoPlayers, vendor, false);
}

bool PlayerManager::switchShareSource(int vendor) {
    xlog::logi("[%s]: play policy,switch share source enter,vendor=%d", "PlayerManager::switchShareSource", vendor);
    return switchMap(m_pptPlayers, vendor, true);
}

// Moves the map's players to the vendor: the members to move are picked under the lock, their
// addresses asked without it, and the move made under it again for those still there. True when
// a player moved; a member without an address of the vendor's path keeps the player it has.
bool PlayerManager::switchMap(Wrappers& players, int vendor, bool isPpt) {
    const char* method = isPpt ? "PlayerManager::switchShareSource" : "PlayerManager::switchVideoSource";
    const uint64_t myUid = m_host.playerContext().getMyUserKey().uid;
    // A camera asked for as RTMP in the first place stays there.
    auto toUdp = [&](const PlayerWrapper& wrapper) {
        return vendor == kVendorVP && wrapper.rtmpPlayer && (isPpt || wrapper.requestedVendor != kVendorRtmp);
    };
    // Also true for members already on RTMP; they are sorted out in the second pass by their
    // missing videoPlayer. The local user is not moved to RTMP. For any other vendor both tests
    // are false and nothing moves.
    auto toRtmp = [&](const PlayerWrapper& wrapper) { return vendor == kVendorRtmp && wrapper.key.uid != myUid; };

    // Ids rather than wrapper pointers, because a wrapper may be erased while the lock is off.
    std::vector<uint64_t> uids;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (players.empty()) {
            xlog::logw(isPpt ? "[%s]: play policy,didn't play any share yet, ignore. "
                             : "[%s]: play policy,didn't play any video yet, ignore. ",
                       method);
            return false;
        }
        for (const auto& entry : players) {
            if (toUdp(*entry.second) || toRtmp(*entry.second)) {
                uids.push_back(entry.first);
            }
        }
    }
    std::map<uint64_t, std::string> urls;
    for (uint64_t uid : uids) {
        urls[uid] = vendor == kVendorVP ? m_host.switchToVPSource(uid, isPpt) : m_host.switchToRtmpSource(uid, isPpt);
    }

    Retired retired;
    bool moved = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry : urls) {
            const uint64_t uid = entry.first;
            const std::string& url = entry.second;
            auto found = players.find(uid);
            if (found == players.end()) {
                continue; // stopped meanwhile
            }
            PlayerWrapper& wrapper = *found->second;
            // Tested again, since the member may have been stopped and started on another path
            // between the two locks. Members who joined in that time have no entry in urls and are
            // not touched.
            if (toUdp(wrapper)) {
                if (!url.empty() && hasPiece(url, "kelo://")) {
                    xlog::logi(isPpt ? "[%s]: play policy,uid = %llu ,switch share player from rtmp player to udp player."
                                     : "[%s]: play policy,uid = %llu ,switch from rtmp player to udp player.",
                               method, ull(uid));
                    dropRtmp(wrapper, retired);
                    makeUdp(wrapper, isPpt);
                    moved = true;
                } else {
                    xlog::logi(isPpt ? "[%s]: play policy,uid = %llu ,get share vp url failure."
                                     : "[%s]: play policy,uid = %llu ,get vp url failure.",
                               method, ull(uid));
                }
            } else if (toRtmp(wrapper)) {
                if (!url.empty() && hasPiece(url, "rtmp://")) {
                    xlog::logi("[%s]: play policy,uid = %llu ,switch from udp player to rtmp player.", method, ull(uid));
                    // The member is on RTMP already, or has no player at all; the latter is left
                    // for the next subscribe list.
                    if (!wrapper.videoPlayer) {
                        xlog::logi(isPpt ? "[%s]: play policy,uid = %llu play share rtmp  yet,ignore."
                                         : "[%s]: play policy,uid = %llu play rtmp  yet,ignore.",
                                   method, ull(uid));
                    } else {
                        makeRtmp(wrapper, memberKey(uid));
                        // The UDP player goes only once its successor exists, so a factory that
                        // gives none leaves the member playing as before.
                        if (wrapper.rtmpPlayer) {
                            // Told to stop before the RTMP player starts, as both draw into the
                            // same widget.
                            dropUdp(wrapper, retired);
                            startRtmp(wrapper, url);
                            moved = true;
                        }
                    }
                } else {
                    xlog::logi(isPpt ? "[%s]: play policy,uid = %llu , get share rtmp url failure."
                                     : "[%s]: play policy,uid = %llu , get rtmp url failure.",
                               method, ull(uid));
                }
            }
        }
    }
    finish(retired);
    xlog::logi(isPpt ? "[%s]: play policy,switch share source exit." : "[%s]: play policy,switchVideoSource exit.",
               method);
    return moved;
}

// Works in the same steps as switchMap: pick who needs an RTMP address, ask without the lock, then
// apply. Members off the list lose their player but keep their wrapper, and the local user's
// camera is left alone.
void PlayerManager::updateSubscribeList(const std::vector<UserKey>& users, int policy, bool share) {
    xlog::logi("[%s]: play policy,update subscribe list enter,users size=%d,policy=%d,share=%d",
               "PlayerManager::updateSubscribeList", static_cast<int>(users.size()), policy, share);
    const uint64_t myUid = m_host.playerContext().getMyUserKey().uid;
    // Read once before both passes, so that the addresses asked for and the paths chosen rest on
    // the same answer.
    const bool pptOnUdp = policy == kVendorVP && m_host.playerContext().getPPTVendor() != kVendorRtmp;
    auto cameraOnUdp = [&](const PlayerWrapper& wrapper) {
        return policy == kVendorVP && wrapper.requestedVendor != kVendorRtmp;
    };

    std::vector<uint64_t> cameraUids;
    std::vector<uint64_t> pptUids;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry : m_videoPlayers) {
            // Members bound for the proxy are not asked for, as placePlayer needs no address for
            // them.
            if (entry.first != myUid && listed(users, entry.first) && !cameraOnUdp(*entry.second)) {
                cameraUids.push_back(entry.first);
            }
        }
        if (share && !pptOnUdp) {
            for (const auto& entry : m_pptPlayers) {
                pptUids.push_back(entry.first);
            }
        }
    }
    std::map<uint64_t, std::string> cameraUrls = rtmpUrls(cameraUids, false);
    std::map<uint64_t, std::string> pptUrls = rtmpUrls(pptUids, true);

    Retired retired;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bSubscribeListReceived = true;
        // Replaces the earlier list instead of adding to it: an empty list unsubscribes everybody
        // but the local user's running camera.
        m_subscribeList = users;
        for (auto& entry : m_videoPlayers) {
            if (entry.first == myUid) {
                continue;
            }
            PlayerWrapper& wrapper = *entry.second;
            if (!listed(users, entry.first)) {
                xlog::logi("[%s]: play policy, didn't subscribe uid=%llu,stop it.", "PlayerManager::updateSubscribeList",
                           ull(entry.first));
                dropRtmp(wrapper, retired);
                dropUdp(wrapper, retired);
            } else {
                // A member who came between the locks has no address, so the lookup yields an
                // empty one, and placePlayer puts that member on the proxy.
                placePlayer(wrapper, cameraOnUdp(wrapper), false, cameraUrls[entry.first], retired);
            }
        }
        for (auto& entry : m_pptPlayers) {
            PlayerWrapper& wrapper = *entry.second;
            // The users in the list play no part for shares; the flag stops or places all of them
            // together.
            if (!share) {
                xlog::logi("[%s]: play policy, didn't share uid=%llu,stop it.", "PlayerManager::updateSubscribeList",
                           ull(entry.first));
                dropRtmp(wrapper, retired);
                dropUdp(wrapper, retired);
            } else {
                placePlayer(wrapper, pptOnUdp, true, pptUrls[entry.first], retired);
            }
        }
        xlog::logi("[%s]: update subscribe user list done,exit!", "PlayerManager::updateSubscribeList");
    }
    finish(retired);
}

// Puts a subscribed member on the path: a UDP player (kept or made) drawing into the stored
// widget, or an RTMP player (kept or made) started on url; the other player goes. A member
// without a usable RTMP address stays on (or goes back to) the proxy player: an RTMP player with
// nothing to play would leave its tile on its last picture for good.
void PlayerManager::placePlayer(PlayerWrapper& wrapper, bool onUdp, bool isPpt, const std::string& url,
                                Retired& retired) {
    // An empty or shorter address compares unequal and falls back to the proxy, just like one with
    // another scheme.
    if (!onUdp && url.compare(0, 7, "rtmp://") != 0) {
        xlog::logw(isPpt ? "[%s]: play policy,uid = %llu , no share rtmp url, keep the proxy player."
                         : "[%s]: play policy,uid = %llu , no rtmp url, keep the proxy player.",
                   "PlayerManager::updateSubscribeList", ull(wrapper.key.uid));
        onUdp = true;
    }
    if (onUdp) {
        if (!wrapper.videoPlayer) {
            // Made before the RTMP player is dropped, so dropRtmp finds videoPlayer set and leaves
            // the type at kPlayerUdp.
            makeUdp(wrapper, isPpt);
        } else {
            wrapper.videoPlayer->startPlay(wrapper.widget);
        }
        dropRtmp(wrapper, retired);
        return;
    }
    if (!wrapper.rtmpPlayer) {
        makeRtmp(wrapper, memberKey(wrapper.key.uid));
    }
    if (wrapper.rtmpPlayer) {
        // Set again for a kept player too, since startPlay may have stored a new widget without
        // passing it on.
        wrapper.rtmpPlayer->setPlayWidget(wrapper.widget);
        startRtmp(wrapper, url);
    }
    dropUdp(wrapper, retired);
}

// Turning the check off also forgets that a list has come, though not the list itself. After off
// and on again everybody counts as subscribed until the next updateSubscribeList. Players already
// running are not touched.
void PlayerManager::setCheckSubscribe(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bCheckSubscribe = on;
    if (!on) {
        m_bSubscribeListReceived = false;
    }
}

// Takes no m_mutex, so pictures keep coming while a start or a switch holds it. Returns the
// picture's length, or 0 for no picture or an unknown kind.
int PlayerManager::getPlayFrame(uint8_t kind, VideoFrame& work, VideoFrame& picture) {
    if (kind == kelo::video::kVideoChannelCamera) {
        return m_frameSource.getFrame(kelo::video::kVideoChannelCamera, work, picture);
    }
    if (kind == kelo::video::kVideoChannelShare) {
        return getShareFrame(work, picture);
    }
    return 0;
}

int PlayerManager::getShareFrame(VideoFrame& work, VideoFrame& picture) {
    return m_frameSource.getFrame(kelo::video::kVideoChannelShare, work, picture);
}

void PlayerManager::onPlayError(int code) { m_host.onPlayError(code); }

// False for an unknown user too, whose type is -1.
bool PlayerManager::playsFromRtmp(uint64_t uid, bool isPpt) { return playerType(uid, isPpt) == kPlayerRtmp; }

// Tells a user without a wrapper (-1) from one whose wrapper has no player (kPlayerNone). Not to
// be called with m_mutex held: the mutex is not recursive.
int PlayerManager::playerType(uint64_t uid, bool isPpt) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const Wrappers& players = isPpt ? m_pptPlayers : m_videoPlayers;
    auto found = players.find(uid);
    return found == players.end() ? -1 : found->second->playerType;
}

} // namespace sightkit
