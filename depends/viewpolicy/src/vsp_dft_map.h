// The definition table: definition codes to stream parameters, and bitrates to codes.
#pragma once

#include <viewpolicy/video_stream_info.h>

#include <map>
#include <vector>

namespace kelo {
namespace video {

// Owned by the manager and touched only under its lock. Lookups never add entries: a code that
// the table lacks resolves to the nearest definition present, never to an all-zero record.
class VSPDFTMap {
public:
    VSPDFTMap();

    void initStreamInfosForDft(const std::vector<VideoStreamInfo>& infos);
    int getDftByBitrate(int bitrate) const;
    int getDftInfoByBitrate(int bitrate, VideoStreamInfo& info) const;
    int getDftInfoByDft(int channel, int dft, VideoStreamInfo& info) const;
    int getMaxBitrateByDft(int dft) const;
    int getMinBitrateByDft(int dft) const;

private:
    using Table = std::map<int, VideoStreamInfo>;

    // The entry of the code, or else the nearest larger code, or else the nearest smaller one;
    // the share channel borrows the camera definition while its own table lacks one.
    int resolve(int channel, int dft, VideoStreamInfo& info) const;
    static const VideoStreamInfo* nearest(const Table& table, int dft, int& found);

    Table m_cameraInfos;
    Table m_shareInfos;
};

} // namespace video
} // namespace kelo
