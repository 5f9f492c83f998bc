// Merges the watching members' requests for the local camera into at most two streams.
#pragma once

#include <viewpolicy/video_stream_info.h>

#include <vector>

namespace kelo {
namespace video {

class VSPMgr;

struct VSPSelectReq {
    int32_t width = 0;
    int32_t height = 0;
    int32_t fps = 0;
    int32_t bitrate = 0;
};

class VSPSelectMgr {
public:
    explicit VSPSelectMgr(VSPMgr& mgr) : m_mgr(mgr) {}

    void addSelectReq(int32_t width, int32_t height, int32_t fps, int32_t bitrate);
    void clear() { m_arrRequests.clear(); }
    // Fills zero, one or two camera definitions; the requests stay for the next adjustment.
    void adjustRequests(std::vector<VideoStreamInfo>& infos);
    void calculateMinBitrate(VideoStreamInfo& info);

private:
    int32_t amendSelectRequest(int32_t bitrate);
    VideoStreamInfo getInfoByBitrate(int32_t bitrate);
    void addOne(int32_t bitrate, std::vector<VideoStreamInfo>& infos);
    void addTwo(int32_t first, int32_t second, std::vector<VideoStreamInfo>& infos);
    bool allCloseToFirst() const;
    bool sameDft(int32_t a, int32_t b) const;
    bool is240p(int32_t bitrate) const;
    std::vector<int32_t> bitrates() const;
    std::vector<int32_t> sortedBitrates() const;

    void adjustSingle(int32_t bitrate, std::vector<VideoStreamInfo>& infos);
    void adjustSelects_2(std::vector<VideoStreamInfo>& infos);
    void adjustSelects_3(std::vector<VideoStreamInfo>& infos);
    void adjustSelects_4(std::vector<VideoStreamInfo>& infos);
    void adjustSelects_5(std::vector<VideoStreamInfo>& infos);
    void adjustSelects_others(std::vector<VideoStreamInfo>& infos);

    VSPMgr& m_mgr;
    std::vector<VSPSelectReq> m_arrRequests;
};

} // namespace video
} // namespace kelo
