/*
 * Keeps one table of stream parameters for the camera and one for shared screens, both keyed by
 * definition code. The camera table starts with built-in entries and the share table starts empty;
 * initStreamInfosForDft overwrites or adds entries by picture height. Lookups go from a bitrate to
 * a code or record through the camera table, or from a code to a record through resolve, which
 * falls back to a neighbouring code and, for shares, to the camera table.
 */
#include "vsp_dft_map.h"

#include "vsp_types.h"

#include <journal/xlog.h>

namespace kelo {
namespace video {
namespace {

// Heights 360 and 480 share one code, so a later record of either height replaces the earlier one.
// Other heights give -1, which the caller skips.
int cameraDftOfHeight(int height)
{
    switch (height) {
    case 180: return kDft180p;
    case 240: return kDft240p;
    case 360:
    case 480: return kDft480p;
    case 720: return kDft720p;
    case 1080: return kDft1080p;
    default: return -1;
    }
}

// Shared screens are never published at 360 lines.
int shareDftOfHeight(int height)
{
    return height == 360 ? -1 : cameraDftOfHeight(height);
}

VideoStreamInfo builtIn(int width, int height, int fps, int bitrate, int maxBitrate, int minBitrate)
{
    VideoStreamInfo info;
    info.channel = kChannelCamera;
    info.width = width;
    info.height = height;
    info.fps = fps;
    info.bitrate = bitrate;
    info.maxBitrate = maxBitrate;
    info.minBitrate = minBitrate;
    return info;
}

// Callers answer a refused bitrate with 480p instead of searching the table.
bool bitrateRefused(int bitrate)
{
    return bitrate == 0 || bitrate >= k3M;
}

} // namespace

VSPDFTMap::VSPDFTMap()
{
    // The 720p entry is 1080 pixels wide, as the video library has always published it.
    m_cameraInfos[kDftDefault] = builtIn(640, 480, 20, 358400, 512000, 245760);
    m_cameraInfos[kDft240p] = builtIn(320, 240, 15, 204800, 256000, 102400);
    m_cameraInfos[kDft480p] = builtIn(640, 480, 20, 358400, 512000, 245760);
    m_cameraInfos[kDft720p] = builtIn(1080, 720, 30, 716800, 1024000, 512000);
    m_cameraInfos[kDft1080p] = builtIn(1920, 1080, 30, 1536000, 3072000, 1024000);
}

void VSPDFTMap::initStreamInfosForDft(const std::vector<VideoStreamInfo>& infos)
{
    for (const VideoStreamInfo& info : infos) {
        xlog::logi("[%s]: init stream infos for dft, channel=%d, width=%d, height=%d, bitrate=%d, "
                   "maxbitrate=%d, minbitrate=%d",
                   "VSPDFTMap::initStreamInfosForDft", info.channel, info.width, info.height,
                   info.bitrate, info.maxBitrate, info.minBitrate);
        if (info.channel == kChannelCamera) {
            int dft = cameraDftOfHeight(info.height);
            if (dft > 0) {
                m_cameraInfos[dft] = info;
            }
        } else if (info.channel == kChannelShare) {
            int dft = shareDftOfHeight(info.height);
            if (dft > 0) {
                m_shareInfos[dft] = info;
            }
        }
    }
}

// Built-in ranges overlap: 250000 fits both 240p (102400 to 256000) and 480p (245760 to 512000).
// The map is walked in ascending code order, so the smaller code wins. A bitrate that no range
// holds gets the smallest code.
int VSPDFTMap::getDftByBitrate(int bitrate) const
{
    if (bitrateRefused(bitrate)) {
        xlog::loge("[%s]: vsp dft find by bitrate failed, return 480P, bitrate=%d",
                   "VSPDFTMap::getDftByBitrate", bitrate);
        return kDft480p;
    }
    for (const auto& entry : m_cameraInfos) {
        if (entry.second.minBitrate <= bitrate && bitrate <= entry.second.maxBitrate) {
            return entry.first;
        }
    }
    // The built-in entries are never removed, so the table is never empty.
    return m_cameraInfos.begin()->first;
}

// Unlike getDftByBitrate, this compares minimums only and goes no higher than 720p. With the
// built-in table 600000 gives 720p, 300000 gives 480p and 200000 gives 240p. The record carries
// the table's bitrate, not the one asked for.
int VSPDFTMap::getDftInfoByBitrate(int bitrate, VideoStreamInfo& info) const
{
    if (bitrateRefused(bitrate)) {
        xlog::logw("[%s]: vsp dft find definition info failed, bitrate=%d",
                   "VSPDFTMap::getDftInfoByBitrate", bitrate);
        return resolve(kChannelCamera, kDft480p, info);
    }
    for (int dft : {kDft720p, kDft480p}) {
        // Used without an end check because the constructor adds both codes and no method erases
        // entries.
        auto it = m_cameraInfos.find(dft);
        if (it->second.minBitrate <= bitrate) {
            info = it->second;
            return dft;
        }
    }
    return resolve(kChannelCamera, kDft240p, info);
}

int VSPDFTMap::getDftInfoByDft(int channel, int dft, VideoStreamInfo& info) const
{
    int found = resolve(channel, dft, info);
    xlog::logi("[%s]: get video stream info by dft, channel=%d, dft=%d, bitrate=%d, maxbitrate=%d, "
               "minbitrate=%d, width=%d, height=%d",
               "VSPDFTMap::getDftInfoByDft", channel, found, info.bitrate, info.maxBitrate,
               info.minBitrate, info.width, info.height);
    return found;
}

int VSPDFTMap::getMaxBitrateByDft(int dft) const
{
    auto it = m_cameraInfos.find(dft);
    if (it != m_cameraInfos.end()) {
        return it->second.maxBitrate;
    }
    xlog::logi("[%s]: invalid dft, use 720P, dft=%d", "VSPDFTMap::getMaxBitrateByDft", dft);
    return m_cameraInfos.at(kDft720p).maxBitrate;
}

int VSPDFTMap::getMinBitrateByDft(int dft) const
{
    auto it = m_cameraInfos.find(dft);
    if (it != m_cameraInfos.end()) {
        return it->second.minBitrate;
    }
    xlog::logi("[%s]: invalid dft, use 240p, dft=%d", "VSPDFTMap::getMinBitrateByDft", dft);
    return m_cameraInfos.at(kDft240p).minBitrate;
}

int VSPDFTMap::resolve(int channel, int dft, VideoStreamInfo& info) const
{
    int found = dft;
    const VideoStreamInfo* entry = nullptr;
    if (channel == kChannelShare) {
        entry = nearest(m_shareInfos, dft, found);
    }
    // Reached for the camera channel, or for a share while the share table is empty; a partly
    // filled share table answers with its own nearest code.
    if (entry == nullptr) {
        entry = nearest(m_cameraInfos, dft, found);
    }
    info = *entry;
    // Relabels the caller's copy, so a borrowed camera record goes out as a share and the table
    // keeps its own.
    if (channel == kChannelShare) {
        info.channel = kChannelShare;
    }
    // A borrowed camera record can have exactly the code asked for, so the share table is checked
    // separately.
    if (found != dft || (channel == kChannelShare && m_shareInfos.count(dft) == 0)) {
        xlog::logw("[%s]: definition missing, use the nearest, channel=%d, dft=%d, used=%d",
                   "VSPDFTMap::resolve", channel, dft, found);
    }
    return found;
}

const VideoStreamInfo* VSPDFTMap::nearest(const Table& table, int dft, int& found)
{
    if (table.empty()) {
        return nullptr;
    }
    // With codes 2 and 4 present, 3 finds 4, and 5 runs off the end and steps back to 4.
    auto it = table.lower_bound(dft);
    if (it == table.end()) {
        --it;
    }
    found = it->first;
    return &it->second;
}

} // namespace video
} // namespace kelo
