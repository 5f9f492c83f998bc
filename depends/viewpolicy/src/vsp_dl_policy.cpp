/*
 * Decides which stream and bitrate to ask of each watched peer. Peer reports pass through addPeer,
 * which stores one selected stream per uid in m_mapSelects. adjust then reads the download network
 * state and either raises or lowers a few of those peers, handing the new requests to the caller.
 * The requests are not written back to the selects, so a later adjustment starts from what the
 * peers last reported. Scene, network state, peer streams and definition table are all read
 * through the manager.
 */
#include "vsp_dl_policy.h"

#include "vsp_mgr.h"
#include "vsp_types.h"

#include <journal/xlog.h>

#include <algorithm>

namespace kelo {
namespace video {
namespace {

// Limits for the ordinary selection rules only; the fallbacks in both select methods can add more
// peers than this.
constexpr size_t kIncLimit = 1;
constexpr size_t kDecLimit = 3;
constexpr int32_t kIncStep = k30K;
// Between this and the next limit, say at 610000, a peer is too high for isGoodToInc, while
// isGoodToDec still judges it by its own minimum.
constexpr int32_t kMaxBitrateToInc = 600000;
constexpr int32_t kMinBitrateAlwaysDec = 614400;

bool inRange(int32_t bitrate)
{
    return bitrate >= k30K && bitrate <= k2M;
}

using xlog::ull;

} // namespace

// Keeps a reference to the manager, which must outlive the policy.
VSPDLPolicy::VSPDLPolicy(VSPMgr& mgr, RandomSource random) : m_mgr(mgr), m_random(std::move(random))
{
}

// Stores the peer's select from its report. With fewer than two streams there is nothing to
// choose; with two, the network, the scene and whether the peer is already known decide between
// upper and lower.
void VSPDLPolicy::addPeer(uint64_t uid, const std::vector<VideoStreamInfo>& infos)
{
    xlog::logi("[%s]: viewpolicy: addPeer uid=%llu, infos.size(%d)", "VSPDLPolicy::addPeer", ull(uid),
               static_cast<int>(infos.size()));
    const VSPSceneMgr& scene = m_mgr.scene();
    if (uid == scene.uid) {
        xlog::loge("[%s]: should not add myself. uid=%llu", "VSPDLPolicy::addPeer", ull(uid));
        return;
    }
    if (infos.size() < 2) {
        // An empty report still leaves an entry, with bitrate 0, so the peer counts as known at
        // its next report.
        m_mapSelects[uid] = infos.empty() ? VideoStreamInfo() : infos.front();
        return;
    }

    // Must be read before the select is stored below, which makes every peer known.
    bool isNew = !hasSelect(uid);
    bool good = m_mgr.downloadNet().isGood();
    size_t watched = scene.peers.size();
    bool upper = false;
    if (isNew) {
        xlog::logi("[%s]: vsp add new peer, uid=%llu", "VSPDLPolicy::addPeer", ull(uid));
        // On a phone with a good network a new peer starts at the lower stream whatever its
        // bitrates; the comparison only decides whether a line is logged.
        if (good && scene.dt == kDeviceTypePhone) {
            if (std::max(infos[0].bitrate, infos[1].bitrate) > k300K) {
                xlog::logi("[%s]: vsp add peer, choose lower because bigger bitrate>300K, peer=%llu",
                           "VSPDLPolicy::addPeer", ull(uid));
            }
        } else if (good && watched <= 3) {
            xlog::logi("[%s]: vsp add peer, choose uppper because net=good AND users<=3, peer=%llu",
                       "VSPDLPolicy::addPeer", ull(uid));
            upper = true;
        }
    } else {
        // Stricter than for a new peer: with three watched on a good network, a new peer on a
        // device other than a phone gets the upper stream, but its next report selects the lower
        // one.
        upper = good && !scene.sharing && !scene.speaking && watched < 3;
    }

    VideoStreamInfo chosen = upper ? chooseUpper(infos) : chooseLower(infos);
    if (chosen.bitrate == 0) {
        xlog::loge("[%s]: ToDo: vsp add peer, invalid peer stream info added, may have a bug here.",
                   "VSPDLPolicy::addPeer");
    }
    m_mapSelects[uid] = chosen;
    xlog::logi("[%s]: vsp download policy add peer, choose upper=%d, uid=%llu, bitrate=%d",
               "VSPDLPolicy::addPeer", upper, ull(uid), chosen.bitrate);
}

void VSPDLPolicy::removePeer(uint64_t uid)
{
    xlog::logi("[%s]: removePeer, uid=%llu", "VSPDLPolicy::removePeer", ull(uid));
    m_mapSelects.erase(uid);
}

void VSPDLPolicy::clear()
{
    xlog::logi("[%s]: viewpolicy: clear download policy selects.", "VSPDLPolicy::clear");
    m_mapSelects.clear();
}

bool VSPDLPolicy::getSelect(uint64_t uid, VideoStreamInfo& info) const
{
    auto it = m_mapSelects.find(uid);
    if (it == m_mapSelects.end()) {
        return false;
    }
    info = it->second;
    return true;
}

// The result compares only the number of requests with the previous round. If uid 5 was adjusted
// last time and uid 7 now, it returns false although infos holds a new request. With no peers, the
// previous result is kept for the next comparison.
bool VSPDLPolicy::adjust(uint32_t channel, std::map<uint64_t, VideoStreamInfo>& infos)
{
    infos.clear();
    size_t peerCount = m_mgr.peerMgr().size();
    if (peerCount == 0) {
        xlog::loge("[%s]: vsp download policy, adjust failed, no peer!!!", "VSPDLPolicy::adjust");
        return false;
    }
    xlog::logi("[%s]: viewpolicy: download adjust peerCount=%d", "VSPDLPolicy::adjust",
               static_cast<int>(peerCount));
    realAdjust(infos);
    bool changed = infos.size() != m_lastResult.size();
    m_lastResult = infos;
    return changed;
}

void VSPDLPolicy::realAdjust(std::map<uint64_t, VideoStreamInfo>& infos)
{
    const VSPNetMgr& net = m_mgr.downloadNet();
    xlog::logi("[%s]: viewpolicy: real adjust download policy, current net_status=%d, net_score=%d, "
               "bitrate=%d, max_bitrate=%d",
               "VSPDLPolicy::realAdjust", net.net_status, net.score, net.bitrate, net.max_bitrate);
    bool adjusted = false;
    switch (net.net_status) {
    case VIDEO_NET_ESTIMAT_GOOD:
    case VIDEO_NET_ESTIMAT_BEST:
        adjusted = raise(infos);
        break;
    case VIDEO_NET_ESTIMAT_BAD:
    case VIDEO_NET_ESTIMAT_POOR:
        adjusted = lower(net.net_status, infos);
        break;
    case VIDEO_NET_ESTIMAT_NORMAL:
        xlog::logi("[%s]: the current net_status == kelo::video::VIDEO_NET_ESTIMAT_NORMAL, work fine, "
                   "don't need to adjust.",
                   "VSPDLPolicy::realAdjust");
        break;
    default:
        break;
    }
    // Only the logging depends on this flag; infos already holds whatever was decided.
    if (!adjusted) {
        return;
    }
    for (const auto& entry : infos) {
        const VideoStreamInfo& info = entry.second;
        xlog::logi("[%s]: video select request: uid=%llu, width=%d, height=%d, bitrate=%d, maxbitrate=%d, "
                   "minbitrate=%d, net_status=%d, net_score=%d, bitrate=%d, max_bitrate=%d",
                   "VSPDLPolicy::realAdjust", ull(entry.first), info.width, info.height, info.bitrate,
                   info.maxBitrate, info.minBitrate, net.net_status, net.score, net.bitrate,
                   net.max_bitrate);
    }
}

// Needs a score of at least 86 and spare bandwidth before it asks selected peers for one step
// more.
bool VSPDLPolicy::raise(std::map<uint64_t, VideoStreamInfo>& infos)
{
    const VSPNetMgr& net = m_mgr.downloadNet();
    if (net.score <= 85) {
        xlog::logi("[%s]: don't ajudt when score(%d)<85!", "VSPDLPolicy::realAdjust", net.score);
        return false;
    }
    // A maximum of 0 skips the whole bandwidth test. With a maximum of 1000000, a current 960000
    // stops the raise and 900000 lets it go on.
    if (net.max_bitrate != 0 && (net.bitrate >= 0.95 * net.max_bitrate || net.bitrate > k3M)) {
        xlog::logi("[%s]: viewpolicy: don't adjust when bitrate(%d)>=max_bitrate(%d)!!!",
                   "VSPDLPolicy::realAdjust", net.bitrate, net.max_bitrate);
        return false;
    }
    std::set<uint64_t> uids;
    selectIncPeers(uids, kIncLimit);
    if (uids.empty()) {
        xlog::loge("[%s]: vsp download policy, select inc uids failed", "VSPDLPolicy::realAdjust");
        return false;
    }
    for (uint64_t uid : uids) {
        int32_t bitrate = m_mapSelects[uid].bitrate;
        if (bitrate > k2M) {
            xlog::logw("[%s]: bitrate is more than 2M, can not upper any more.", "VSPDLPolicy::upperBitrate");
            continue;
        }
        VideoStreamInfo info;
        // The raised bitrate picks the picture size, then replaces the table's own bitrate. With
        // the built-in table, a sum that reaches 512000 asks for 1080x720 instead of 640x480.
        m_mgr.dftMap().getDftInfoByBitrate(bitrate + kIncStep, info);
        info.bitrate = bitrate + kIncStep;
        infos[uid] = info;
    }
    return true;
}

// Splits a fixed minimum step among the chosen peers: one peer takes all of it, three take a third
// each. The empty check above the division also keeps the divisor from being zero.
bool VSPDLPolicy::lower(int netStatus, std::map<uint64_t, VideoStreamInfo>& infos)
{
    std::set<uint64_t> uids;
    selectDecPeers(uids, kDecLimit);
    if (uids.empty()) {
        xlog::loge("[%s]: vsp download policy, select dec uids failed", "VSPDLPolicy::realAdjust");
        return false;
    }
    // The fewer peers are lowered at once, the larger the step each of them takes.
    int32_t minStep = k90K / static_cast<int32_t>(uids.size());
    for (uint64_t uid : uids) {
        VideoStreamInfo info = lowerBitrate(uid, netStatus, minStep);
        // A bitrate of 0 from lowerBitrate means no request for this peer.
        if (info.bitrate != 0) {
            infos[uid] = info;
        }
    }
    return true;
}

// Tries the speaker first, then the other peers in ascending uid order, then every peer with
// hasSvc, and finally adds one random peer. A raise can therefore cover more peers than the limit.
void VSPDLPolicy::selectIncPeers(std::set<uint64_t>& uids, size_t limit)
{
    uids.clear();
    if (m_mapSelects.empty()) {
        xlog::loge("[%s]: vsp select inc peers failed, m_mapPeerInfos.size==0", "VSPDLPolicy::selectIncPeers");
        return;
    }
    // A sole peer needs only a bitrate in range; its own maximum is not consulted.
    if (m_mapSelects.size() == 1) {
        if (inRange(m_mapSelects.begin()->second.bitrate)) {
            uids.insert(m_mapSelects.begin()->first);
        }
        return;
    }

    const VSPSceneMgr& scene = m_mgr.scene();
    uint64_t speaker = scene.speakerUid;
    if (uids.size() < limit && speaker != 0 && !scene.isSelfSpeaking()) {
        auto it = m_mapSelects.find(speaker);
        if (it != m_mapSelects.end() && isGoodToInc(speaker, it->second, true)) {
            uids.insert(speaker);
        }
    }
    if (uids.size() < limit) {
        for (const auto& entry : m_mapSelects) {
            // One select out of range ends the whole selection, not just this peer's turn. Peers
            // already in uids stay chosen, but the fallback and the random pick are skipped.
            if (!inRange(entry.second.bitrate)) {
                return;
            }
            if (entry.first != speaker && isGoodToInc(entry.first, entry.second, false)) {
                uids.insert(entry.first);
            }
            if (uids.size() >= limit) {
                break;
            }
        }
    }
    if (uids.empty()) {
        for (const auto& entry : m_mapSelects) {
            if (!inRange(entry.second.bitrate)) {
                return;
            }
            if (m_mgr.peerMgr().hasSvc(entry.first)) {
                uids.insert(entry.first);
            }
        }
    }
    // One more peer at random, so that a peer the rules never favour is raised now and then.
    size_t pick = m_random() % m_mapSelects.size();
    // A map has no access by position, so the pick is counted off in uid order: 2 means the third
    // peer. If that peer is already chosen, the set stays as it is.
    size_t position = 0;
    for (const auto& entry : m_mapSelects) {
        if (!inRange(entry.second.bitrate)) {
            return;
        }
        if (position == pick) {
            uids.insert(entry.first);
            return;
        }
        ++position;
    }
}

// Rotates the burden through m_loweredUids. With five peers that all pass isGoodToDec, no speaker
// and a limit of 3, the first call takes the three smallest uids, the second the other two, and
// the third starts over.
void VSPDLPolicy::selectDecPeers(std::set<uint64_t>& uids, size_t limit)
{
    uids.clear();
    if (m_mapSelects.empty()) {
        xlog::loge("[%s]: vsp select dec peers failed, m_mapPeerInfos.size==0", "VSPDLPolicy::selectDecPeers");
        return;
    }
    // A sole peer is lowered each time, without a test or a note in m_loweredUids.
    if (m_mapSelects.size() == 1) {
        uids.insert(m_mapSelects.begin()->first);
        return;
    }
    if (m_loweredUids.size() == m_mapSelects.size()) {
        xlog::logi("[%s]: all the user in list has been selected, reset and reloop again.",
                   "VSPDLPolicy::selectDecPeers");
        m_loweredUids.clear();
    }

    // Both sets must be updated together, or the same peer would be picked again in the next call.
    auto choose = [&](uint64_t uid) {
        uids.insert(uid);
        m_loweredUids.insert(uid);
    };
    uint64_t speaker = m_mgr.scene().speakerUid;
    for (const auto& entry : m_mapSelects) {
        if (m_loweredUids.count(entry.first) != 0) {
            continue;
        }
        // The speaker is passed over here and lowered only through the fallbacks below.
        if (entry.first != speaker && isGoodToDec(entry.first, entry.second)) {
            choose(entry.first);
        }
        if (uids.size() >= limit) {
            break;
        }
    }
    // This fallback ignores the limit, the speaker's protection and the record of peers already
    // lowered.
    if (uids.empty()) {
        for (const auto& entry : m_mapSelects) {
            if (m_mgr.peerMgr().hasSvc(entry.first)) {
                choose(entry.first);
            }
        }
    }
    if (uids.empty() && speaker != 0 && hasSelect(speaker)) {
        choose(speaker);
    }
    // Forgets the round and repeats the test over all selects, so peers skipped above as already
    // lowered get another turn.
    if (uids.empty()) {
        m_loweredUids.clear();
        for (const auto& entry : m_mapSelects) {
            if (isGoodToDec(entry.first, entry.second)) {
                choose(entry.first);
            }
            if (uids.size() >= limit) {
                break;
            }
        }
    }
}

// Requires room for a full step below the bound; isSpeaker only appears in the log.
bool VSPDLPolicy::isGoodToInc(uint64_t uid, const VideoStreamInfo& info, bool isSpeaker) const
{
    if (info.bitrate > kMaxBitrateToInc) {
        return false;
    }
    int32_t bound = info.maxBitrate;
    // Without a reported maximum the table supplies one: at 400000 the built-in 480p entry gives
    // 512000.
    if (bound == 0) {
        VideoStreamInfo dft;
        m_mgr.dftMap().getDftInfoByBitrate(info.bitrate, dft);
        bound = dft.maxBitrate;
    }
    // The sum cannot overflow, since larger bitrates were turned away at the top.
    if (info.bitrate > 0 && info.bitrate + kIncStep <= bound) {
        xlog::logi("[%s]: user's bitrate is good to inc, peer=%llu, bitrate=%d, maxBitrate=%d, isSpeaker=%d",
                   "VSPDLPolicy::isGoodToInc", ull(uid), info.bitrate, bound, isSpeaker);
        return true;
    }
    xlog::logi("[%s]: user's bitrate reach the maxBitrate, not increase any more, peer=%llu,  bitrate=%d, "
               "maxBitrate=%d,isSpeaker=%d",
               "VSPDLPolicy::isGoodToInc", ull(uid), info.bitrate, bound, isSpeaker);
    return false;
}

// From 614400 up a peer can always be lowered. Below that it needs a known minimum and enough
// distance above it to take the full k90K step.
bool VSPDLPolicy::isGoodToDec(uint64_t uid, const VideoStreamInfo& info) const
{
    if (info.bitrate >= kMinBitrateAlwaysDec) {
        return true;
    }
    if (info.minBitrate == 0) {
        return false;
    }
    if (static_cast<int64_t>(info.bitrate) < static_cast<int64_t>(info.minBitrate) + k90K) {
        xlog::logi("[%s]: user's bitrate reach the minBitrate, peer=%llu, bitrate=%d, maxBitrate=%d",
                   "VSPDLPolicy::isGoodToDec", ull(uid), info.bitrate, info.minBitrate);
        return false;
    }
    xlog::logi("[%s]: user's bitrate is good to dec, peer=%llu, bitrate=%d, maxBitrate=%d",
               "VSPDLPolicy::isGoodToDec", ull(uid), info.bitrate, info.minBitrate);
    return true;
}

// Cuts 20 percent on a bad network and 30 percent on a poor one, but at least minStep. For a peer
// without hasSvc and the built-in table, 700000 becomes 560000 at 1080x720 when bad, or 490000 at
// 640x480 when poor.
VideoStreamInfo VSPDLPolicy::lowerBitrate(uint64_t uid, int netStatus, int32_t minStep) const
{
    auto it = m_mapSelects.find(uid);
    if (it == m_mapSelects.end()) {
        xlog::logw("[%s]: cannot find the user:%llu, m_mapSelects.size(%d)", "VSPDLPolicy::lowerBitrate",
                   ull(uid), static_cast<int>(m_mapSelects.size()));
        return VideoStreamInfo();
    }
    const VideoStreamInfo& select = it->second;
    // Bitrates come from the peers' reports: compute in 64 bits so that no value overflows.
    int64_t bitrate = select.bitrate;
    int64_t step = minStep;
    if (netStatus == VIDEO_NET_ESTIMAT_BAD) {
        step = bitrate * 20 / 100;
    } else if (netStatus == VIDEO_NET_ESTIMAT_POOR) {
        step = bitrate * 30 / 100;
    }
    step = std::max<int64_t>(step, minStep);
    const VSPDFTMap& dfts = m_mgr.dftMap();
    // The 240p minimum is the floor, 102400 in the built-in table, so repeated lowering never asks
    // for less.
    int64_t lowered = std::max<int64_t>(bitrate - step, dfts.getMinBitrateByDft(kDft240p));

    if (lowered < select.minBitrate && m_mgr.peerMgr().hasSvc(uid)) {
        // Below the selected stream's range only the peer's own lower stream is worth asking for.
        VideoStreamInfo lowerStream;
        if (sitsAtLowerStream(uid, select) && m_mgr.peerMgr().getPeerSvc(uid, lowerStream)) {
            return lowerStream;
        }
        // The empty record has bitrate 0, which makes lower() leave this peer out of the requests.
        return VideoStreamInfo();
    }
    VideoStreamInfo info;
    dfts.getDftInfoByBitrate(static_cast<int32_t>(lowered), info);
    // The lookup filled in the definition's usual bitrate; the request must carry the reduced one.
    info.bitrate = static_cast<int32_t>(lowered);
    return info;
}

// Expects exactly two streams and returns an empty record for another count. On equal bitrates it
// takes the second, while chooseLower takes the first.
VideoStreamInfo VSPDLPolicy::chooseUpper(const std::vector<VideoStreamInfo>& infos) const
{
    if (infos.size() != 2) {
        xlog::loge("[%s]: error occured, infos.size() must equal to 2, check the biz ahead.",
                   "VSPDLPolicy::chooseUpper");
        return VideoStreamInfo();
    }
    return infos[1].bitrate >= infos[0].bitrate ? infos[1] : infos[0];
}

// Reads the first two entries unchecked; addPeer has already returned for shorter lists.
VideoStreamInfo VSPDLPolicy::chooseLower(const std::vector<VideoStreamInfo>& infos)
{
    return infos[1].bitrate < infos[0].bitrate ? infos[1] : infos[0];
}

// Compares definition codes, not exact bitrates. In the built-in table 300000 and 400000 both fall
// in the 480p range and match, while 200000 and 400000 do not.
bool VSPDLPolicy::sitsAtLowerStream(uint64_t uid, const VideoStreamInfo& select) const
{
    VideoStreamInfo lowerStream;
    if (!m_mgr.peerMgr().getPeerSvc(uid, lowerStream)) {
        return false;
    }
    const VSPDFTMap& dfts = m_mgr.dftMap();
    return dfts.getDftByBitrate(select.bitrate) == dfts.getDftByBitrate(lowerStream.bitrate);
}

// Adds to the caller's sets without clearing them. Each selected peer goes into exactly one of
// them, and a peer without hasSvc counts as main.
void VSPDLPolicy::getHDUids(std::set<uint64_t>& mainUids, std::set<uint64_t>& lowerUids) const
{
    xlog::logi("[%s]: viewpolicy: get hd uids  m_mapSelects.size(%d)", "VSPDLPolicy::getHDUids",
               static_cast<int>(m_mapSelects.size()));
    for (const auto& entry : m_mapSelects) {
        if (m_mgr.peerMgr().hasSvc(entry.first) && sitsAtLowerStream(entry.first, entry.second)) {
            lowerUids.insert(entry.first);
        } else {
            mainUids.insert(entry.first);
        }
    }
}

} // namespace video
} // namespace kelo
