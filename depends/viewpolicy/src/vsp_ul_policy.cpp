/*
 * Decides which streams the local client publishes. The share channel has one fixed answer. For
 * the camera, a default definition is derived from device type, meeting size, sharing and
 * speaking, and it either becomes the answer or serves as the ceiling for the merged requests of
 * the watchers. The last camera answer is remembered so that the caller learns whether the new one
 * differs enough to act on. State is read through m_mgr under the manager's lock.
 */
#include "vsp_ul_policy.h"

#include "vsp_mgr.h"
#include "vsp_types.h"

#include <journal/xlog.h>

#include <cstdlib>

namespace kelo {
namespace video {
namespace {

bool isHdDft(int dft)
{
    return dft == kDft720p || dft == kDft1080p;
}

void logResult(const VideoStreamInfo& info)
{
    xlog::logi("[%s]: video select response result: width=%d, height=%d, bitrate=%d, maxbitrate=%d, "
               "minbitrate=%d",
               "VSPULPolicy::realAdjust", info.width, info.height, info.bitrate, info.maxBitrate,
               info.minBitrate);
}

void logLowerResult(const VideoStreamInfo& info)
{
    xlog::logi("[%s]: video select response result: svc width=%d, height=%d, bitrate=%d, "
               "maxbitrate=%d, minbitrate=%d",
               "VSPULPolicy::realAdjust", info.width, info.height, info.bitrate, info.maxBitrate,
               info.minBitrate);
}

} // namespace

// infos is filled whatever the return value, which only tells whether to apply it. The share
// branch returns true each time and leaves m_lastInfos alone, so it does not disturb the camera's
// comparison.
bool VSPULPolicy::adjust(uint32_t channel, std::vector<VideoStreamInfo>& infos)
{
    infos.clear();
    if (channel == kChannelShare) {
        VideoStreamInfo info;
        m_mgr.dftMap().getDftInfoByDft(kChannelShare, kDft720p, info);
        infos.push_back(info);
        xlog::logi("[%s]: share upload adjust , only return the default 720p streaminfo.channel=%d, "
                   "bitrate=%d",
                   "VSPULPolicy::adjust", kChannelShare, info.bitrate);
        return true;
    }
    realAdjust(infos);
    // Has to run before m_lastInfos is overwritten, or the answer would be compared with itself.
    bool changed = changedSinceLast(infos);
    m_lastInfos = infos;
    return changed;
}

// A change of less than 30K is not worth a new encoder configuration.
bool VSPULPolicy::changedSinceLast(const std::vector<VideoStreamInfo>& infos) const
{
    if (infos.size() != m_lastInfos.size()) {
        return true;
    }
    for (size_t i = 0; i < infos.size(); ++i) {
        // Streams are paired by position. A difference of exactly 30720 counts as a change, 30719
        // does not; the subtraction is done in 64 bits so that it cannot overflow.
        if (std::llabs(static_cast<long long>(infos[i].bitrate) - m_lastInfos[i].bitrate) >= k30K) {
            return true;
        }
    }
    return false;
}

// Expects infos empty, as adjust leaves it. The early exits are in order of precedence: forced HD,
// then a large meeting, then the watchers' requests.
void VSPULPolicy::realAdjust(std::vector<VideoStreamInfo>& infos)
{
    const VSPDFTMap& dfts = m_mgr.dftMap();
    if (m_mgr.config().forceHd) {
        xlog::logi("[%s]: force hd video set, just return 720p.", "VSPULPolicy::realAdjust");
        VideoStreamInfo info;
        dfts.getDftInfoByDft(kChannelCamera, kDft720p, info);
        infos.push_back(info);
        return;
    }

    const VSPSceneMgr& scene = m_mgr.scene();
    int members = scene.memberCount();
    int dft = getDefaultDefinition(scene.dt, members, scene.sharing, scene.isSelfSharing(),
                                   scene.speaking, scene.isSelfSpeaking(), scene.hasDeviceType1User());
    // Serves both as the answer when nobody has requested a stream and as the upper limit for
    // those who have.
    VideoStreamInfo fallback;
    dfts.getDftInfoByDft(kChannelCamera, dft, fallback);

    // A large meeting publishes the scene's definition whatever the watchers ask for.
    if (!scene.isSelfSpeaking() && members >= 5) {
        // The maximum is lowered to the definition's own bitrate only in this branch; further
        // down, the table's maximum is kept as the limit for requests.
        fallback.maxBitrate = fallback.bitrate;
        infos.push_back(fallback);
        xlog::logi("[%s]: video select response result: width=%d, height=%d, bitrate=%d, maxbitrate=%d, "
                   "minbitrate=%d, speaker=%llu, userCount=%d",
                   "VSPULPolicy::realAdjust", fallback.width, fallback.height, fallback.bitrate,
                   fallback.maxBitrate, fallback.minBitrate,
                   static_cast<unsigned long long>(scene.speakerUid), members);
        return;
    }

    // Reached only by the speaker or in a meeting of at most four, so requests have no effect
    // elsewhere.
    std::vector<VideoStreamInfo> merged;
    m_mgr.selectMgr().adjustRequests(merged);

    // While sharing the screen, the camera keeps only the stream below 720p.
    if (scene.isSelfSharing() && merged.size() == 2) {
        // The merged pair may be in arrival order, so the HD stream can be in either place. The
        // one that remains is marked main because it is published alone.
        if (isHdDft(dfts.getDftByBitrate(merged[0].bitrate))) {
            merged[1].type = kStreamMain;
            infos.push_back(merged[1]);
        } else if (isHdDft(dfts.getDftByBitrate(merged[1].bitrate))) {
            merged[0].type = kStreamMain;
            infos.push_back(merged[0]);
        }
        return;
    }

    for (const VideoStreamInfo& info : merged) {
        // With a scene maximum of 600000, a request for 600000 passes unchanged, while 900000 is
        // replaced by the scene's definition running at 600000.
        if (info.bitrate <= fallback.maxBitrate) {
            infos.push_back(info);
            continue;
        }
        xlog::logw("[%s]: selected bitrate is bigger than the default maxbitrate decided by the scene, "
                   "just use the default bitrate. selected bitrate=%d, default bitrate=%d",
                   "VSPULPolicy::realAdjust", info.bitrate, fallback.maxBitrate);
        // A copy is changed, so fallback still holds the table's values for the next stream.
        VideoStreamInfo bounded = fallback;
        bounded.bitrate = bounded.maxBitrate;
        infos.push_back(bounded);
    }
    if (infos.empty()) {
        infos.push_back(fallback);
    }
    if (infos.size() == 1) {
        infos[0].type = kStreamMain;
        logResult(infos[0]);
        return;
    }
    // The merge yields at most two streams, so exactly two are left here. On equal bitrates the
    // second becomes the main one.
    bool firstIsMain = infos[0].bitrate > infos[1].bitrate;
    infos[0].type = firstIsMain ? kStreamMain : kStreamLower;
    infos[1].type = firstIsMain ? kStreamLower : kStreamMain;
    logResult(infos[0]);
    logLowerResult(infos[1]);
}

// Within a device type the order of the tests is the precedence: sharing first, then speaking,
// then meeting size. Since selfSpeaking is tested before speaking, the latter means there that
// somebody else speaks.
int VSPULPolicy::getDefaultDefinition(uint32_t dt, int members, bool sharing, bool selfSharing,
                                      bool speaking, bool selfSpeaking, bool hasDeviceType1User)
{
    xlog::logi("[%s]: dt=%d, users=%d, sharing=%d, self_sharing=%d, speaking=%d, self_speaking=%d",
               "VSPULPolicy::getDefaultDefinition", static_cast<int>(dt), members, sharing,
               selfSharing, speaking, selfSpeaking);
    bool somebodyShares = sharing || selfSharing;
    switch (dt) {
    case kDeviceTypePhone:
        // Sharing outranks speaking on a phone: 240p even for the speaker. With neither, four
        // members give 480p and five give 240p.
        if (somebodyShares) return kDft240p;
        if (selfSpeaking) return kDft480p;
        if (speaking) return kDft180p;
        if (members <= 4) return kDft480p;
        return kDft240p;
    case kDeviceTypeDesktop:
    case kDeviceTypeRoom:
        // Unlike on a phone, the speaker keeps 480p during sharing.
        if (somebodyShares) {
            if (selfSpeaking) return kDft480p;
            return dt == kDeviceTypeDesktop ? kDft180p : kDft240p;
        }
        if (selfSpeaking || members <= 1) return kDft720p;
        if (speaking) return kDft180p;
        // Two members get 720p unless the other is on device type 1; three or four get 480p, and
        // from five on a desktop drops to 180p and a room to 240p.
        if (members <= 2) return hasDeviceType1User ? kDft480p : kDft720p;
        if (members <= 4) return kDft480p;
        return dt == kDeviceTypeDesktop ? kDft180p : kDft240p;
    default:
        return kDft480p;
    }
}

} // namespace video
} // namespace kelo
