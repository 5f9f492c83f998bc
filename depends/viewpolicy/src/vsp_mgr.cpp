/*
 * Locks one mutex for each engine call, then records the input in the scene, the configuration or
 * the network records, or passes it to the part that owns the work. Peer reports are kept by uid,
 * and setPeers or a report from a watched peer feeds them to the download policy. The adjust calls
 * then compute their answer from the state gathered so far. The parts reach their siblings through
 * accessors that take no lock. A part must therefore not call one of these locking operations,
 * because std::mutex is not recursive and the thread would block on itself.
 */
#include "vsp_mgr.h"

#include <journal/xlog.h>

#include <memory>
#include <random>

namespace kelo {
namespace video {
namespace {

// Meetings up to this size are not logged member by member.
constexpr int kQuietMeetingSize = 15;

// The engine sits behind a shared_ptr so that copies of the returned function advance one common
// sequence. An engine captured by value would be duplicated with each copy and repeat its numbers.
// It is default-seeded, so the sequence is the same in each run.
RandomSource defaultRandom()
{
    auto engine = std::make_shared<std::minstd_rand>();
    return [engine]() { return static_cast<uint32_t>((*engine)()); };
}

using xlog::ull;

} // namespace

// Members declared after the policies, such as m_scene and m_dftMap, are not constructed yet when
// *this is handed over, so a part's constructor may keep the reference but not use it.
VSPMgr::VSPMgr(RandomSource random)
    : m_selectMgr(*this), m_ulPolicy(*this), m_dlPolicy(*this, random ? std::move(random) : defaultRandom())
{
}

// Belongs before addUser and addPeerReport: both compare against m_scene.uid, which is 0 until
// this call.
void VSPMgr::init(uint64_t uid, uint32_t dt)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    xlog::logi("[%s]: vsp init, uid=%llu, dt=%d", "VSPMgr::init", ull(uid), static_cast<int>(dt));
    m_scene.uid = uid;
    m_scene.dt = dt;
}

void VSPMgr::setNetType(uint32_t netType)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scene.netType = netType;
}

void VSPMgr::setConfig(const VSPConfig& config)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_config.forceHd = config.forceHd;
    m_config.auxValue1 = config.auxValue1;
    m_config.auxValue2 = config.auxValue2;
    m_config.auxFlag = config.auxFlag;
}

void VSPMgr::addUser(const UserKey& key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // memberCount() adds one for the local user, so storing that user here would count it twice.
    if (key.uid != m_scene.uid) {
        m_scene.users.insert(key);
    }
    logLargeMeeting("VSPMgr::addUser", "add", key);
}

void VSPMgr::removeUser(const UserKey& key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Reported streams and download selections are keyed by uid alone, while the user set holds
    // whole keys.
    m_peerMgr.removePeer(key.uid);
    m_dlPolicy.removePeer(key.uid);
    m_scene.users.erase(key);
    logLargeMeeting("VSPMgr::removeUser", "remove", key);
}

void VSPMgr::logLargeMeeting(const char* method, const char* action, const UserKey& key) const
{
    // The count is taken after the change and includes the local user: the 16th member's arrival
    // is logged, but the departure that brings 16 down to 15 is not.
    if (m_scene.memberCount() > kQuietMeetingSize) {
        xlog::logi("[%s]: vsp %s user, uid=%llu, dt=%d", method, action, ull(key.uid), key.dt);
    }
}

void VSPMgr::setPeers(const std::vector<UserKey>& peers)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Selections are rebuilt from nothing. Clearing them first drops peers that are no longer
    // watched, and lets hasSelect() below recognise a uid that is repeated within this list.
    m_dlPolicy.clear();
    m_scene.peers.clear();
    m_scene.peers.insert(peers.begin(), peers.end());
    for (const UserKey& key : peers) {
        if (key.uid == 0 || m_dlPolicy.hasSelect(key.uid)) {
            continue;
        }
        std::vector<VideoStreamInfo> infos;
        // Without a report yet, infos stays empty and is handed over as such. The uid is already
        // in m_scene.peers, so addPeerReport supplies the streams once they arrive.
        m_peerMgr.getPeer(key.uid, infos);
        m_dlPolicy.addPeer(key.uid, infos);
    }
}

void VSPMgr::setSharing(bool sharing, uint64_t uid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    xlog::logi("[%s]: vsp set sharing, sharing=%d, uid=%llu", "VSPMgr::setSharing", sharing, ull(uid));
    m_scene.sharing = sharing;
    m_scene.sharingUid = uid;
}

void VSPMgr::setSpeaker(bool speaker, uint64_t uid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    xlog::logi("[%s]: vsp set speaker, speaker=%d, uid=%llu", "VSPMgr::setSpeaker", speaker, ull(uid));
    m_scene.speaking = speaker;
    m_scene.speakerUid = uid;
}

bool VSPMgr::adjustDownload(uint32_t channel, std::map<uint64_t, VideoStreamInfo>& infos)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dlPolicy.adjust(channel, infos);
}

bool VSPMgr::adjustUpload(uint32_t channel, std::vector<VideoStreamInfo>& infos)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ulPolicy.adjust(channel, infos);
}

void VSPMgr::getHDUids(std::set<uint64_t>& mainUids, std::set<uint64_t>& lowerUids)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dlPolicy.getHDUids(mainUids, lowerUids);
}

void VSPMgr::addSelectReq(int32_t width, int32_t height, int32_t fps, int32_t bitrate)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    xlog::logi("[%s]: vsp add video select, widht=%d, height=%d, fps=%d, bitrate=%d", "VSPMgr::addSelectReq",
               width, height, fps, bitrate);
    m_selectMgr.addSelectReq(width, height, fps, bitrate);
}

void VSPMgr::clearSelectReqs()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_selectMgr.clear();
}

void VSPMgr::addPeerReport(uint64_t uid, const std::vector<VideoStreamInfo>& infos)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (uid == m_scene.uid) {
        xlog::logw("[%s]: can not add myself as a peer, uid=%llu", "VSPMgr::addPeerReport", ull(uid));
        return;
    }
    for (const VideoStreamInfo& info : infos) {
        xlog::logi("[%s]: vps add peer report, peer=%llu, width=%d, height=%d, bitrate=%d",
                   "VSPMgr::addPeerReport", ull(uid), info.width, info.height, info.bitrate);
    }
    // Stored even for a peer nobody watches yet, so that a later setPeers finds the streams. Only
    // a watched peer goes on to the download policy.
    m_peerMgr.setPeerInfos(uid, infos);
    if (m_scene.isPeer(uid)) {
        m_dlPolicy.addPeer(uid, infos);
    }
}

void VSPMgr::clearPeers()
{
    // Only the reported streams are forgotten; the watched set and the download selections stay.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_peerMgr.clear();
}

void VSPMgr::setUploadNetStatus(int32_t netStatus, int32_t score, int32_t bitrate, int32_t maxBitrate)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_uploadNet.net_status = netStatus;
    m_uploadNet.score = score;
    m_uploadNet.bitrate = bitrate;
    m_uploadNet.max_bitrate = maxBitrate;
}

void VSPMgr::setDownloadNetStatus(int32_t netStatus, int32_t score, int32_t bitrate, int32_t maxBitrate)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_downloadNet.net_status = netStatus;
    m_downloadNet.score = score;
    m_downloadNet.bitrate = bitrate;
    m_downloadNet.max_bitrate = maxBitrate;
}

void VSPMgr::initStreamInfosForDft(const std::vector<VideoStreamInfo>& infos)
{
    // Select requests are bounded against m_dftMap as they arrive, so those already stored are not
    // bounded again after this call.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dftMap.initStreamInfosForDft(infos);
}

void VSPMgr::getDftInfoByBitrate(int32_t bitrate, VideoStreamInfo& info)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dftMap.getDftInfoByBitrate(bitrate, info);
}

} // namespace video
} // namespace kelo
