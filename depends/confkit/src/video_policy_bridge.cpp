/*
 * Decides when network changes and engine decisions are worth a message to the room server, and
 * passes other calls straight to the policy engine. Network status enters at the bridge and splits
 * by direction: download changes are filtered before they reach the engine, upload changes always
 * reach it and may produce a report. Select requests start from the engine's chosen streams, lose
 * the unusable ones, and go to the host only if the change and timing checks agree. Those checks
 * compare with the last values kept in VideoPolicyContext, so whoever sends must also store what
 * was sent.
 */
#include "video_policy_bridge.h"

#include <algorithm>
#include <mutex>
#include <string>

#include <journal/xlog.h>
#include <norvicore/clock.h>

#include "meeting_context.h"
#include "video_policy_context.h"

namespace confkit {

using kelo::video::UserKey;
using kelo::video::VideoStreamInfo;

namespace {

using xlog::ull;

// A count the video library reports, as the report's unsigned field (a negative one as 0).
uint32_t nonNegative(int value) { return value > 0 ? static_cast<uint32_t>(value) : 0u; }

// A clock that steps back gives 0 instead of a huge unsigned difference: now 1000 and then 1500
// count as no time passed, so the time gates stay shut.
uint64_t elapsedSince(uint64_t now, uint64_t then) { return now > then ? now - then : 0; }

std::mutex g_makerMutex;
ViewpolicyMaker g_maker;  // guarded by g_makerMutex

// Copies the maker under the lock but calls it outside, so a slow maker does not block
// setViewpolicyMaker, and one that calls it does not deadlock.
VideoPolicyBridge::EnginePtr makeEngine()
{
    ViewpolicyMaker maker;
    {
        std::lock_guard<std::mutex> lock(g_makerMutex);
        maker = g_maker;
    }
    if (maker) {
        return maker();
    }
    // The factory's own release function becomes the deleter, so the engine is given back to the
    // library that created it instead of being deleted here.
    return VideoPolicyBridge::EnginePtr(kelo::video::ViewpolicyFactory::createViewpolicy(),
                                        &kelo::video::ViewpolicyFactory::releaseViewpolicy);
}

}  // namespace

// Takes the same lock as makeEngine, so a bridge under construction gets either the old maker or
// the new one. Bridges that already exist keep their engine.
void setViewpolicyMaker(ViewpolicyMaker maker)
{
    std::lock_guard<std::mutex> lock(g_makerMutex);
    g_maker = std::move(maker);
}

// The uneven spacing is part of the form: CONFKIT_STREAM_INFO_FORMAT in the header spells the same
// text for printf, so a change here must be made there too.
std::string streamInfoText(const VideoStreamInfo& s)
{
    return "channel:" + std::to_string(s.channel) + ",type:" + std::to_string(s.type) + ",width:" +
           std::to_string(s.width) + ",height:" + std::to_string(s.height) + ",fps:" + std::to_string(s.fps) +
           ", bitrate:" + std::to_string(s.bitrate) + ", maxBitrate:" + std::to_string(s.maxBitrate) +
           ", minBitrate:" + std::to_string(s.minBitrate);
}

std::string videoConfigText(const kelo::video::VideoConfig& config)
{
    return "deviceid:" + std::to_string(config.deviceid) + ",flag:" + std::to_string(config.flag) +
           ",hd video stream:" + streamInfoText(config.hd) + ",ld video stream:" + streamInfoText(config.ld);
}

// ---------------------------------------------------------------------------------------------
// Download

DownloadVideoPolicy::DownloadVideoPolicy(VideoPolicyHost& host, VideoPolicyBridge& bridge,
                                         VideoPolicyContext& context)
    : m_host(host),
      m_bridge(bridge),
      m_context(context)
{
}

// Compares the new status with the last one acted upon. Outside 1 to 4 video users the answer is
// no, whatever the network does.
bool DownloadVideoPolicy::isNeedAdjustDownload(uint32_t status, uint32_t score, uint32_t bitrate)
{
    const int videoUsers = m_host.policyVideoUserCount();
    if (videoUsers == 0 || videoUsers > kMaxVideoUsers) {
        xlog::logi("[%s]: no need adjust download videoUsers=%d", "DownloadVideoPolicy::isNeedAdjustDownload",
                   videoUsers);
        return false;
    }
    // Signed 64-bit arithmetic keeps a falling bitrate negative instead of wrapping. From a stored
    // 300000, a value of 340000 is not enough on its own, while 240000 moves by -60000 and is.
    const int64_t moved = static_cast<int64_t>(bitrate) - m_context.lastDownloadBitrate();
    // A score below 20 passes every time, even if status and bitrate stand still.
    return static_cast<int>(status) != m_context.lastDownloadStatus() || moved > kBitrateMoved ||
           moved < -kBitrateMoved || score < static_cast<uint32_t>(kPoorScore);
}

// Only accepted values are stored, so small steps add up. With a steady status and a good score,
// 300000 to 340000 is ignored, but a following 360000 is compared with 300000 and passes.
void DownloadVideoPolicy::setNetStatus(uint32_t status, uint32_t score, uint32_t bitrate, uint32_t maxBitrate)
{
    if (!isNeedAdjustDownload(status, score, bitrate)) {
        return;
    }
    m_context.setLastDownloadStatus(static_cast<int>(status));
    // Capped before the cast, since a larger unsigned value would not fit the stored int.
    m_context.setLastDownloadBitrate(static_cast<int>(std::min<uint32_t>(bitrate, INT32_MAX)));
    // The engine must know the new numbers before the host is asked to adjust the video.
    m_bridge.engine().setDownloadNetStatus(status, score, bitrate, maxBitrate);
    m_host.policyAdjustVideo(false, false);
}

// Asks the engine which streams to receive and turns them into one select request. The map is
// ordered by uid, so equal decisions give lists in equal order, which isSelectChanged relies on.
void DownloadVideoPolicy::selectVideo()
{
    std::map<uint64_t, VideoStreamInfo> streams;
    m_bridge.engine().adjustDownload(1, streams);
    xlog::logi("[%s]: Viewpolicy: select video request size(%d)", "DownloadVideoPolicy::selectVideo",
               static_cast<int>(streams.size()));
    // From 6 video users on, the pending requests in the engine are cleared too and nothing is
    // sent.
    const int videoUsers = m_host.policyVideoUserCount();
    if (videoUsers >= kNoSelectVideoUsers) {
        xlog::logi("[%s]: no need select video videoUsers=%d and need clear selects requsts.",
                   "DownloadVideoPolicy::selectVideo", videoUsers);
        m_bridge.engine().clearSelectReqs();
        return;
    }
    if (streams.empty()) {
        xlog::logw("[%s]: Viewpolicy: don't need to send video select since no dl_streams. dl_streams.size=%d ",
                   "DownloadVideoPolicy::selectVideo", 0);
        return;
    }
    const uint64_t ownUid = m_host.policyOwnUid();
    const int max1280 = m_context.max1280Bitrate();
    std::vector<VideoSelectItem> items;
    bool reachMax = false;
    for (const auto& entry : streams) {
        if (entry.first == ownUid) {
            xlog::logi("[%s]: drop the select request belong myself, uid=%llu", "DownloadVideoPolicy::selectVideo",
                       ull(entry.first));
            continue;
        }
        const VideoStreamInfo& info = entry.second;
        // A stream with bitrate 0 is left out of the request, so the list can end up empty even
        // though the engine returned streams.
        if (info.bitrate == 0) {
            continue;
        }
        VideoSelectItem item;
        item.uid = entry.first;
        item.dt = m_host.policyUserDt(entry.first);
        item.width = nonNegative(info.width);
        item.height = nonNegative(info.height);
        item.fps = nonNegative(info.fps);
        item.bitrate = nonNegative(info.bitrate);
        items.push_back(item);
        reachMax = max1280 != 0 && static_cast<int64_t>(max1280) + kReachMaxMargin < info.bitrate;
    }
    // The order matters: when reachMax is set, isSelectChanged does not run, and neither the send
    // time nor its repeat count moves.
    if (reachMax || !isSelectChanged(items)) {
        xlog::logi("[%s]: no need to send video select since it is not changed, isReachMaxbitrate=%d, "
                   "videoSelectItemList.size=%d",
                   "DownloadVideoPolicy::selectVideo", reachMax ? 1 : 0, static_cast<int>(items.size()));
        return;
    }
    if (!m_host.policyHasRoomBridge() || items.empty()) {
        return;
    }
    // Stored before the task is armed, as the list that the next decision is compared with.
    m_context.setLastSelectList(items);
    m_host.policyArmVideoSelect(items);
}

// Not a pure query: it counts repeats and stamps the send time, so call it once per decision. Only
// uid and bitrate are compared; a new width, height or fps alone leaves the list unchanged.
bool DownloadVideoPolicy::isSelectChanged(const std::vector<VideoSelectItem>& list)
{
    const uint64_t now = protoSystemTime64();
    const uint64_t since = elapsedSince(now, m_context.lastSelectTime());
    const std::vector<VideoSelectItem> last = m_context.lastSelectList();
    // The form with both end iterators also handles lists of different lengths, which count as
    // changed.
    const bool same = std::equal(list.begin(), list.end(), last.begin(), last.end(),
                                 [](const VideoSelectItem& a, const VideoSelectItem& b) {
                                     return a.uid == b.uid && a.bitrate == b.bitrate;
                                 });
    bool send;
    if (same) {
        const int repeats = ++m_unchangedCount;
        // The wait grows with each unchanged list: more than 10000 ms at the first repeat, 20000
        // at the second, and 120000 from the twelfth on.
        send = since > std::min<uint64_t>(kSameStepMs * static_cast<uint64_t>(repeats), kSameMaxMs);
    } else {
        // A changed list that comes too early is refused and not stored, so the same list offered
        // after 2000 ms still counts as changed.
        send = since >= kChangedGapMs;
    }
    if (send) {
        m_context.setLastSelectTime(now);
    }
    return send;
}

// ---------------------------------------------------------------------------------------------
// Upload

UploadVideoPolicy::UploadVideoPolicy(VideoPolicyHost& host, VideoPolicyBridge& bridge, VideoPolicyContext& context)
    : m_host(host),
      m_bridge(bridge),
      m_context(context)
{
}

// Unlike the download side, nothing is filtered here; the limits on how often a report leaves are
// applied later, in shouldNotifyNet.
void UploadVideoPolicy::setNetStatus(uint32_t status, uint32_t score, uint32_t bitrate, uint32_t maxBitrate)
{
    m_context.setUploadNetStatus(static_cast<int>(status));
    m_bridge.engine().setUploadNetStatus(status, score, bitrate, maxBitrate);
    notifyNet();
}

// Builds the report from the media engine's current values, not from the arguments setNetStatus
// received. Without a media engine the link fields keep their defaults.
void UploadVideoPolicy::notifyNet()
{
    VmtNetInfo report;
    report.version = "1.0.0";
    report.net_type = nonNegative(m_host.policyMeetingContext().netType());
    if (kelo::video::IMediaEngine* engine = m_host.policyMediaEngine()) {
        report.dl_netstatus = nonNegative(engine->getVideoLinkStatus(false));
        report.dl_bitrate = nonNegative(engine->getVideoBitrate(false));
        report.dl_max_bitrate = nonNegative(engine->getVideoMaxBitrate(false));
        report.dl_netscore = nonNegative(engine->getVideoLinkScore(false));
        report.up_netstatus = nonNegative(engine->getVideoLinkStatus(true));
        report.up_bitrate = nonNegative(engine->getVideoBitrate(true));
        report.up_max_bitrate = nonNegative(engine->getVideoMaxBitrate(true));
        report.up_netscore = nonNegative(engine->getVideoLinkScore(true));
    }
    VideoStreamInfo hd;
    VideoStreamInfo ld;
    // getStreamInfo leaves its output alone when nothing matches, so an unpublished definition is
    // reported with the default values of VideoStreamInfo.
    m_bridge.getStreamInfo(1, 1, hd);
    m_bridge.getStreamInfo(1, 2, ld);
    report.hd_width = nonNegative(hd.width);
    report.hd_height = nonNegative(hd.height);
    report.hd_fps = nonNegative(hd.fps);
    report.hd_bitrate = nonNegative(hd.bitrate);
    report.ld_width = nonNegative(ld.width);
    report.ld_height = nonNegative(ld.height);
    report.ld_fps = nonNegative(ld.fps);
    report.ld_bitrate = nonNegative(ld.bitrate);

    if (!shouldNotifyNet(report) || !m_host.policyHasRoomBridge()) {
        return;
    }
    // shouldNotifyNet has stamped the time but not the content; the report is stored here so that
    // the next call can detect a changed bitrate.
    m_context.setLastNetReport(report);
    m_host.policyArmNetReport(report);
}

// Stamps the send time when it agrees, so each call should stand for one intended report. A
// meeting of 30 still reports, one of 31 does not.
bool UploadVideoPolicy::shouldNotifyNet(const VmtNetInfo& report)
{
    if (m_host.policyMemberCount() > kMaxReportMembers) {
        return false;
    }
    const uint64_t now = protoSystemTime64();
    const uint64_t lastTime = m_context.lastNetReportTime();
    // A stored time of 0 means that no report has gone out yet, and the first one passes without a
    // wait.
    bool send = lastTime == 0;
    if (!send) {
        const uint64_t since = elapsedSince(now, lastTime);
        const VmtNetInfo last = m_context.lastNetReport();
        const bool changed = report.hd_bitrate != last.hd_bitrate || report.ld_bitrate != last.ld_bitrate;
        // Below 5000 ms nothing passes. From 5000 to 15000 ms a changed HD or LD bitrate is
        // needed, and after that any report passes. At 7000 ms equal bitrates are held back, at
        // 15001 ms they are sent.
        send = since >= kReportGapMs && (since > kReportRefreshMs || changed);
    }
    if (send) {
        m_context.setLastNetReportTime(now);
    }
    return send;
}

// Once more than 2000 ms have passed since the stored time, the answer is yes without looking at
// config. Changes matter only inside that gap: with a stored time of 10000, a call at 12001
// passes, while one at 11500 needs a difference.
bool UploadVideoPolicy::isNeedAdjustUpload(const kelo::video::VideoConfig& config)
{
    const uint64_t now = protoSystemTime64();
    if (elapsedSince(now, m_context.lastUploadAdjustTime()) > kAdjustGapMs) {
        m_context.setLastUploadAdjustTime(now);
        return true;
    }
    const kelo::video::VideoConfig stored = m_context.videoConfig();
    // A closed camera counts as a change by itself, so while it is closed every call gets true.
    const bool cameraClosed = m_host.policyMeetingContext().isCameraClosed();
    const bool bitrateChanged = config.hd.bitrate != stored.hd.bitrate || config.ld.bitrate != stored.ld.bitrate;
    // Each flag is read, and so cleared, whatever the others say.
    const bool hdModeChanged = m_context.takeHdModeChanged();
    const bool autoVideoChanged = m_context.takeAutoVideoChanged();
    const bool autoShareChanged = m_context.takeAutoShareChanged();
    const bool deviceChanged = config.deviceid != stored.deviceid;
    const bool changed =
        cameraClosed || bitrateChanged || hdModeChanged || autoVideoChanged || autoShareChanged || deviceChanged;
    if (changed) {
        xlog::logi("[%s]: is need adjust, bChanged=%d, autoVideoChanged=%d, autoShareChanged=%d, cameraIsClosed=%d, "
                   "bitRateChanged=%d, HDModeChanged=%d, deviceIdChanged=%d",
                   "UploadVideoPolicy::isNeedAdjustUpload", 1, autoVideoChanged ? 1 : 0, autoShareChanged ? 1 : 0,
                   cameraClosed ? 1 : 0, bitrateChanged ? 1 : 0, hdModeChanged ? 1 : 0, deviceChanged ? 1 : 0);
    }
    return changed;
}

// ---------------------------------------------------------------------------------------------
// Bridge

VideoPolicyBridge::VideoPolicyBridge(VideoPolicyHost& host, VideoPolicyContext& context)
    : VideoPolicyBridge(host, context, makeEngine())
{
}

// The engine pointer must not be empty, because the forwarding methods and engine() dereference it
// unchecked. It is declared before the two policies, so it exists before them and is released
// after them.
VideoPolicyBridge::VideoPolicyBridge(VideoPolicyHost& host, VideoPolicyContext& context, EnginePtr engine)
    : m_host(host),
      m_context(context),
      m_engine(std::move(engine)),
      m_upload(host, *this, context),
      m_download(host, *this, context)
{
}

VideoPolicyBridge::~VideoPolicyBridge() = default;

// The short methods from here on hand their arguments to the engine unchanged and add no checks or
// locking of their own.
void VideoPolicyBridge::init(uint64_t uid, uint32_t dt) { m_engine->init(uid, dt); }
void VideoPolicyBridge::setNetType(uint32_t type) { m_engine->setNetType(type); }
void VideoPolicyBridge::setConfig(const kelo::video::VSPConfig& config) { m_engine->setConfig(config); }
void VideoPolicyBridge::addUser(const UserKey& key) { m_engine->addUser(key); }
void VideoPolicyBridge::removeUser(const UserKey& key) { m_engine->removeUser(key); }
void VideoPolicyBridge::setPeers(const std::vector<UserKey>& peers) { m_engine->setPeers(peers); }
void VideoPolicyBridge::setSharing(bool sharing, uint64_t uid, bool autoAdjust)
{
    m_engine->setSharing(sharing, uid, autoAdjust);
}
void VideoPolicyBridge::setSpeaker(bool speaker, uint64_t uid, bool autoAdjust)
{
    m_engine->setSpeaker(speaker, uid, autoAdjust);
}
bool VideoPolicyBridge::adjustUpload(uint32_t channel, std::vector<VideoStreamInfo>& infos)
{
    return m_engine->adjustUpload(channel, infos);
}
void VideoPolicyBridge::getHDUids(std::set<uint64_t>& hd, std::set<uint64_t>& ld) { m_engine->getHDUids(hd, ld); }
void VideoPolicyBridge::addSelectReq(uint32_t width, uint32_t height, int32_t fps, int32_t bitrate)
{
    m_engine->addSelectReq(width, height, fps, bitrate);
}
void VideoPolicyBridge::clearSelectReqs() { m_engine->clearSelectReqs(); }
void VideoPolicyBridge::addPeerReport(uint64_t uid, const std::vector<VideoStreamInfo>& infos)
{
    m_engine->addPeerReport(uid, infos);
}
void VideoPolicyBridge::clearPeers() { m_engine->clearPeers(); }

// The loop does not stop at a match, so the last entry with this channel and type wins. Callers
// should initialise out, since it may come back untouched.
void VideoPolicyBridge::getStreamInfo(int channel, int type, VideoStreamInfo& out)
{
    kelo::video::IMediaEngine* engine = m_host.policyMediaEngine();
    if (engine == nullptr) {
        return;
    }
    std::vector<VideoStreamInfo> infos;
    engine->getStreamInfos(infos);
    for (const VideoStreamInfo& info : infos) {
        if (info.channel == channel && info.type == type) {
            out = info;
        }
    }
}

void VideoPolicyBridge::setNetStatus(bool upload, uint32_t status, uint32_t score, uint32_t bitrate,
                                     uint32_t maxBitrate)
{
    if (upload) {
        m_upload.setNetStatus(status, score, bitrate, maxBitrate);
    } else {
        m_download.setNetStatus(status, score, bitrate, maxBitrate);
    }
}

// With 3 video users the reset still happens, with 4 only when forced. The requests are cleared
// first, so that the adjustment does not start from old ones.
void VideoPolicyBridge::resetSelect(bool force)
{
    if (!force && m_host.policyVideoUserCount() > 3) {
        return;
    }
    m_engine->clearSelectReqs();
    m_host.policyAdjustVideo(true, true);
}

void VideoPolicyBridge::updateStreamInfos()
{
    kelo::video::IMediaEngine* engine = m_host.policyMediaEngine();
    if (engine == nullptr) {
        return;
    }
    // The definitions go to the engine first; the loop below then derives the context's bitrate
    // limits from the same list.
    const std::vector<VideoStreamInfo> infos = engine->getQosStreamInfos(0, 0);
    m_engine->initStreamInfosForDft(infos);
    int minCamera = 0;
    int minShare = 0;
    // Here 0 stands for no value yet, so the first bitrate is taken as it is. The values 300, 150
    // and 200 leave 150.
    auto keepSmallest = [](int& running, int value) {
        if (running == 0 || value < running) running = value;
    };
    for (const VideoStreamInfo& info : infos) {
        if (info.channel == 1) {
            keepSmallest(minCamera, info.minBitrate);
            // These limits are written only if such a definition exists, otherwise the context
            // keeps its earlier ones. selectVideo later reads the maximum, and treats 0 as no
            // limit.
            if (info.width == 1280) {
                m_context.setMin1280Bitrate(info.minBitrate);
                m_context.setMax1280Bitrate(info.maxBitrate);
            }
        } else if (info.channel == 2) {
            keepSmallest(minShare, info.minBitrate);
        }
    }
    // Stored even if the channel had no definitions, in which case the minimum becomes 0.
    m_context.setMinCameraBitrate(minCamera);
    m_context.setMinShareBitrate(minShare);
}

}  // namespace confkit
