/*
 * Answers lookups on the meeting scene and keeps the latest reported streams of each peer by uid.
 * Nothing here locks; the manager's lock covers the calls. Readers receive copies, which later
 * reports do not change.
 */
#include "vsp_state.h"

#include <journal/xlog.h>

namespace kelo {
namespace video {

// Lets the upload policy choose 480p instead of 720p in a meeting of two.
bool VSPSceneMgr::hasDeviceType1User() const
{
    for (const UserKey& key : users) {
        if (key.uid != uid && key.dt == 1) {
            return true;
        }
    }
    return false;
}

// The set holds whole keys, so finding a uid alone means walking it.
bool VSPSceneMgr::isPeer(uint64_t peerUid) const
{
    for (const UserKey& key : peers) {
        if (key.uid == peerUid) {
            return true;
        }
    }
    return false;
}

void VSPPeerMgr::setPeerInfos(uint64_t uid, const std::vector<VideoStreamInfo>& infos)
{
    // Replaces the former report; an empty list is stored too, and getPeer then succeeds with no
    // streams.
    m_peers[uid] = infos;
}

void VSPPeerMgr::removePeer(uint64_t uid)
{
    m_peers.erase(uid);
}

void VSPPeerMgr::clear()
{
    m_peers.clear();
}

bool VSPPeerMgr::getPeer(uint64_t uid, std::vector<VideoStreamInfo>& infos) const
{
    auto it = m_peers.find(uid);
    if (it == m_peers.end()) {
        // The caller's infos is left untouched on a miss.
        xlog::loge("[%s]: vsp get peer failed, uid=%llu", "VSPPeerMgr::getPeer",
                   static_cast<unsigned long long>(uid));
        return false;
    }
    infos = it->second;
    return true;
}

bool VSPPeerMgr::getPeerSvc(uint64_t uid, VideoStreamInfo& info) const
{
    auto it = m_peers.find(uid);
    if (it == m_peers.end() || it->second.empty()) {
        xlog::loge("[%s]: vsp get peer failed, uid=%llu", "VSPPeerMgr::getPeerSvc",
                   static_cast<unsigned long long>(uid));
        return false;
    }
    const std::vector<VideoStreamInfo>& infos = it->second;
    // Reported order is not assumed: both 600000, 200000 and 200000, 600000 yield the 200000
    // stream.
    info = infos.size() > 1 && infos[1].bitrate < infos[0].bitrate ? infos[1] : infos[0];
    return true;
}

bool VSPPeerMgr::hasSvc(uint64_t uid) const
{
    auto it = m_peers.find(uid);
    return it != m_peers.end() && it->second.size() > 1;
}

} // namespace video
} // namespace kelo
