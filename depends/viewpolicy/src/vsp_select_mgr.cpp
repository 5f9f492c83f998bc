/*
 * Reduces the bitrates requested by the watchers to the camera streams worth publishing. A request
 * is bounded on arrival and appended, and adjustRequests later picks a merging rule by the number
 * of requests. The rules compare bitrates by definition and by distance, then build each chosen
 * stream from the definition table and give it a lower bound that depends on the scene. Table,
 * configuration and scene are read through m_mgr, so the manager's lock must be held. Requests
 * stay in arrival order, which some rules depend on.
 */
#include "vsp_select_mgr.h"

#include "vsp_mgr.h"
#include "vsp_types.h"

#include <journal/xlog.h>

#include <algorithm>

namespace kelo {
namespace video {
namespace {

// Both bounds are strict: 200000 and 400000 fail, since 2 * 200000 is not above 400000. The 64-bit
// parameters keep the products here and in withinThird from overflowing.
bool withinFactorTwo(int64_t a, int64_t b)
{
    return a < 2 * b && 2 * a > b;
}

// Holds while the larger is less than 33 % above the smaller: next to 300000 the limit is 399000,
// which itself fails.
bool withinThird(int64_t a, int64_t b)
{
    return a < b * 133 / 100 && a * 133 / 100 > b;
}

// An absolute distance, which is generous at low rates: 150000 and 250000 pass here but fail
// withinThird, whose limit would be 199500.
bool within100K(int64_t a, int64_t b)
{
    return a < b + k100K && a + k100K > b;
}

// Two requests that differ by less than 10 % or by less than 30K ask for the same stream.
bool closeTo(int64_t request, int64_t first)
{
    // Both conditions must hold before a request counts as different. Against 200000, a request of
    // 225000 is 12.5 % higher but only 25000 away, so it is close; against 1000000, 1050000 is
    // 50000 away but only 5 % higher, so it is close too.
    bool farAbove = request > first * 1.1 && request >= first + k30K;
    bool farBelow = request < first * 0.9 && request + k30K <= first;
    return !farAbove && !farBelow;
}

} // namespace

// The merge works on the bitrate alone; the size of a published stream comes from the definition
// table.
void VSPSelectMgr::addSelectReq(int32_t width, int32_t height, int32_t fps, int32_t bitrate)
{
    VSPSelectReq request;
    request.width = width;
    request.height = height;
    request.fps = fps;
    request.bitrate = amendSelectRequest(bitrate);
    m_arrRequests.push_back(request);
}

// Clamps to the range from the bottom of 240p to the top of 720p. An out-of-range request is moved
// to the nearer bound, never dropped, so it still counts when adjustRequests chooses a rule by
// number.
int32_t VSPSelectMgr::amendSelectRequest(int32_t bitrate)
{
    const VSPDFTMap& dfts = m_mgr.dftMap();
    int32_t minBitrate = dfts.getMinBitrateByDft(kDft240p);
    int32_t maxBitrate = dfts.getMaxBitrateByDft(kDft720p);
    if (bitrate < minBitrate) {
        xlog::logi("[%s]: invalid video select request, exceed minBitrate, amend it now. "
                   "req.bitrate=%d, minBitrate=%d, maxBitrate=%d",
                   "VSPSelectMgr::amendSelectRequest", bitrate, minBitrate, maxBitrate);
        return minBitrate;
    }
    if (bitrate > maxBitrate) {
        xlog::logi("[%s]: invalid video select request, exceed maxBitrate, amend it now. "
                   "req.bitrate=%d, minBitrate=%d, maxBitrate=%d",
                   "VSPSelectMgr::amendSelectRequest", bitrate, minBitrate, maxBitrate);
        return maxBitrate;
    }
    return bitrate;
}

void VSPSelectMgr::adjustRequests(std::vector<VideoStreamInfo>& infos)
{
    infos.clear();
    // An empty result makes the upload policy fall back on the definition it derives from the
    // scene.
    if (m_arrRequests.empty()) {
        return;
    }
    // Closeness is tested before the count, so many similar requests are treated as one. The first
    // request's bitrate is used, not the lowest: 200000 followed by 190000 gives 200000.
    if (m_arrRequests.size() == 1 || allCloseToFirst()) {
        adjustSingle(m_arrRequests.front().bitrate, infos);
    } else {
        // Each numbered rule indexes its vectors up to that number, so a case must keep calling
        // the rule of its own size.
        switch (m_arrRequests.size()) {
        case 2: adjustSelects_2(infos); break;
        case 3: adjustSelects_3(infos); break;
        case 4: adjustSelects_4(infos); break;
        case 5: adjustSelects_5(infos); break;
        default: adjustSelects_others(infos); break;
        }
    }
    for (const VideoStreamInfo& info : infos) {
        xlog::logi("[%s]: video select adjust result: width=%d, height=%d,bitrate=%d, "
                   "maxbitrate=%d,minbitrate=%d",
                   "VSPSelectMgr::adjustRequests", info.width, info.height, info.bitrate,
                   info.maxBitrate, info.minBitrate);
    }
}

// Sets how far the bitrate may fall. With forceHd the table's bound stays. Otherwise the bound is
// that of 240p, or of 480p when the local user is the speaker. A speaker's stream below 480p is
// refilled from the 480p entry as a whole, not just given a new bound.
void VSPSelectMgr::calculateMinBitrate(VideoStreamInfo& info)
{
    const VSPDFTMap& dfts = m_mgr.dftMap();
    int dft = dfts.getDftByBitrate(info.bitrate);
    if (!m_mgr.config().forceHd) {
        if (!m_mgr.scene().isSelfSpeaking()) {
            info.minBitrate = dfts.getMinBitrateByDft(kDft240p);
        } else if (dft >= kDft480p) {
            // The comparison above relies on the definition codes rising with quality: 480p is 4,
            // 720p is 5, 1080p is 6.
            info.minBitrate = dfts.getMinBitrateByDft(kDft480p);
        } else {
            // The speaker is never published below 480p.
            dfts.getDftInfoByDft(kChannelCamera, kDft480p, info);
        }
    }
    xlog::logi("[%s]: vspselectmgr, calculateMinBitrate, width=%d, height=%d, bitrate=%d, "
               "minbitrate=%d, maxbitrate=%d,channel=%d, definition type=%d",
               "VSPSelectMgr::calculateMinBitrate", info.width, info.height, info.bitrate,
               info.minBitrate, info.maxBitrate, info.channel, info.type);
}

VideoStreamInfo VSPSelectMgr::getInfoByBitrate(int32_t bitrate)
{
    const VSPDFTMap& dfts = m_mgr.dftMap();
    int dft = bitrate > 0 ? dfts.getDftByBitrate(bitrate) : kDftDefault;
    VideoStreamInfo info;
    dfts.getDftInfoByDft(kChannelCamera, dft, info);
    // Must follow the table lookup, which fills in the definition's own values. Pinning the
    // maximum to the request keeps the stream from rising above what was asked.
    info.bitrate = bitrate;
    info.maxBitrate = bitrate;
    return info;
}

void VSPSelectMgr::addOne(int32_t bitrate, std::vector<VideoStreamInfo>& infos)
{
    VideoStreamInfo info = getInfoByBitrate(bitrate);
    calculateMinBitrate(info);
    infos.push_back(info);
}

void VSPSelectMgr::addTwo(int32_t first, int32_t second, std::vector<VideoStreamInfo>& infos)
{
    VideoStreamInfo one = getInfoByBitrate(first);
    calculateMinBitrate(one);
    VideoStreamInfo two = getInfoByBitrate(second);
    calculateMinBitrate(two);
    infos.push_back(one);
    // Compared only after calculateMinBitrate, which can replace a speaker's low bitrate with the
    // 480p entry and so make two different requests equal. One stream is enough then.
    if (two.bitrate != one.bitrate) {
        infos.push_back(two);
    }
}

// Needs at least one request. Closeness is measured from the first only, so the order matters:
// 200000, 175000, 225000 pass, but 175000, 200000, 225000 do not, because 225000 is 50000 above
// the first.
bool VSPSelectMgr::allCloseToFirst() const
{
    int32_t first = m_arrRequests.front().bitrate;
    return std::all_of(m_arrRequests.begin(), m_arrRequests.end(),
                       [first](const VSPSelectReq& request) { return closeTo(request.bitrate, first); });
}

bool VSPSelectMgr::sameDft(int32_t a, int32_t b) const
{
    return m_mgr.dftMap().getDftByBitrate(a) == m_mgr.dftMap().getDftByBitrate(b);
}

bool VSPSelectMgr::is240p(int32_t bitrate) const
{
    return m_mgr.dftMap().getDftByBitrate(bitrate) == kDft240p;
}

std::vector<int32_t> VSPSelectMgr::bitrates() const
{
    std::vector<int32_t> result;
    for (const VSPSelectReq& request : m_arrRequests) {
        result.push_back(request.bitrate);
    }
    return result;
}

// Sorts a copy; m_arrRequests must keep its arrival order for the rules that use the first or last
// request.
std::vector<int32_t> VSPSelectMgr::sortedBitrates() const
{
    std::vector<int32_t> result = bitrates();
    std::sort(result.begin(), result.end());
    return result;
}

void VSPSelectMgr::adjustSingle(int32_t bitrate, std::vector<VideoStreamInfo>& infos)
{
    VideoStreamInfo info = getInfoByBitrate(bitrate);
    if (m_mgr.scene().dt == kDeviceTypeDesktop) {
        // A desktop publishes at least the lower bound of 480p.
        const VSPDFTMap& dfts = m_mgr.dftMap();
        int32_t min480p = dfts.getMinBitrateByDft(kDft480p);
        if (info.bitrate < min480p) {
            // The lookup overwrites the whole description, so the bitrate and maximum have to be
            // set after it.
            dfts.getDftInfoByDft(kChannelCamera, kDft480p, info);
            info.bitrate = min480p;
            info.maxBitrate = min480p;
        }
    } else {
        calculateMinBitrate(info);
    }
    infos.push_back(info);
}

void VSPSelectMgr::adjustSelects_2(std::vector<VideoStreamInfo>& infos)
{
    const std::vector<int32_t> b = bitrates();
    int32_t lower = std::min(b[0], b[1]);
    if (sameDft(b[0], b[1])) {
        xlog::logi("[%s]: vsp select 2, same dft, choose lower, brt1=%d, brt2=%d, ret=%d",
                   "VSPSelectMgr::adjustSelects_2", b[0], b[1], lower);
        addOne(lower, infos);
        return;
    }
    xlog::logi("[%s]: vsp select 2, brt1=%d, brt2=%d", "VSPSelectMgr::adjustSelects_2", b[0], b[1]);
    // The factor-two test limits the generous absolute one: 80000 and 170000 are less than 100K
    // apart, yet 170000 is more than double, so both streams are kept. 300000 and 390000 are
    // within a third and become one stream at 300000.
    if (withinFactorTwo(b[0], b[1]) && (withinThird(b[0], b[1]) || within100K(b[0], b[1]))) {
        addOne(lower, infos);
        return;
    }
    // Passed in arrival order, not by size; the upload policy decides later which is the main
    // stream.
    addTwo(b[0], b[1], infos);
}

void VSPSelectMgr::adjustSelects_3(std::vector<VideoStreamInfo>& infos)
{
    const std::vector<int32_t> b = bitrates();
    const std::vector<int32_t> s = sortedBitrates();
    // If even the lowest request is above 240p, one stream at that rate serves the three watchers.
    if (!is240p(s[0])) {
        xlog::logi("[%s]: vsp select 3, all>240P, choose lowest, brt1=%d, brt2=%d, brt3=%d, ret=%d",
                   "VSPSelectMgr::adjustSelects_3", b[0], b[1], b[2], s[0]);
        addOne(s[0], infos);
        return;
    }
    if (is240p(s[2])) {
        xlog::logi("[%s]: vsp select 3, same dft, choose lower, brt1=%d, brt2=%d, brt3=%d, result=%d",
                   "VSPSelectMgr::adjustSelects_3", b[0], b[1], b[2], s[0]);
        addOne(s[0], infos);
        return;
    }
    int32_t second = s[2];
    // The upper stream drops to the middle request when that shares the highest one's definition
    // and lies well above the lowest. If 400000 and 600000 share a definition, 150000, 400000,
    // 600000 gives 150000 and 400000. A middle request near the lowest is left to the low stream.
    if (sameDft(s[1], s[2]) && !withinThird(s[1], s[0]) && !within100K(s[1], s[0])) {
        second = s[1];
    }
    xlog::logi("[%s]: vsp select 3, brt1=%d, brt2=%d, brt3=%d, ret1=%d, ret2=%d",
               "VSPSelectMgr::adjustSelects_3", b[0], b[1], b[2], s[0], second);
    addTwo(s[0], second, infos);
}

void VSPSelectMgr::adjustSelects_4(std::vector<VideoStreamInfo>& infos)
{
    const std::vector<int32_t> b = bitrates();
    const std::vector<int32_t> s = sortedBitrates();
    if (!is240p(s[0])) {
        xlog::logi("[%s]: vsp select 4, all>240P, choose lowest, brt1=%d, brt2=%d, brt3=%d, brt4=%d, ret=%d",
                   "VSPSelectMgr::adjustSelects_4", b[0], b[1], b[2], b[3], s[0]);
        addOne(s[0], infos);
        return;
    }
    if (is240p(s[3])) {
        xlog::logi("[%s]: vsp select 4, all same!!! select lowest, brt1=%d, brt2=%d, brt3=%d, brt4=%d, ret=%d",
                   "VSPSelectMgr::adjustSelects_4", b[0], b[1], b[2], b[3], s[0]);
        addOne(s[0], infos);
        return;
    }
    // The third lowest is compared, so a single high request does not force a second stream:
    // 200000, 210000, 250000, 900000 ends as one stream at 200000.
    if (withinFactorTwo(s[0], s[2]) && (withinThird(s[0], s[2]) || within100K(s[0], s[2]))) {
        xlog::logi("[%s]: vsp select 4, all close!!! select lowest, brt1=%d, brt2=%d, brt3=%d, brt4=%d, ret=%d",
                   "VSPSelectMgr::adjustSelects_4", b[0], b[1], b[2], b[3], s[0]);
        addOne(s[0], infos);
        return;
    }
    xlog::logi("[%s]: vsp select 4, brt1=%d, brt2=%d, brt3=%d, ret4=%d, ret1=%d, ret2=%d",
               "VSPSelectMgr::adjustSelects_4", b[0], b[1], b[2], b[3], s[0], s[2]);
    // The upper stream takes the third lowest rate, so the highest request is served below what it
    // asked.
    addTwo(s[0], s[2], infos);
}

void VSPSelectMgr::adjustSelects_5(std::vector<VideoStreamInfo>& infos)
{
    const std::vector<int32_t> b = bitrates();
    const std::vector<int32_t> s = sortedBitrates();
    if (!is240p(s[0])) {
        xlog::logi("[%s]: vsp select 5, all>240P, choose lowest, brt1=%d, brt2=%d, brt3=%d, brt4=%d, "
                   "brt5=%d, ret=%d",
                   "VSPSelectMgr::adjustSelects_5", b[0], b[1], b[2], b[3], b[4], s[0]);
        addOne(s[0], infos);
        return;
    }
    if (is240p(s[4])) {
        xlog::logi("[%s]: vsp select 5, all same!!! select lowest, brt1=%d, brt2=%d, brt3=%d, brt4=%d, "
                   "brt5=%d, ret=%d",
                   "VSPSelectMgr::adjustSelects_5", b[0], b[1], b[2], b[3], b[4], s[0]);
        addOne(s[0], infos);
        return;
    }
    // The fourth lowest is preferred, but if it is still 240p the highest is taken, which the
    // check above has shown not to be 240p.
    int32_t upper = is240p(s[3]) ? s[4] : s[3];
    // All three tests must hold here, whereas for four requests a third or 100K is enough beside
    // the factor of two. 200000 and 290000 therefore stay two streams, being more than a third
    // apart.
    if (withinFactorTwo(s[0], upper) && withinThird(s[0], upper) && within100K(s[0], upper)) {
        xlog::logi("[%s]: vsp select 5, all close!!! select lowest, brt1=%d, brt2=%d, brt3=%d, brt4=%d, "
                   "brt5=%d, ret=%d",
                   "VSPSelectMgr::adjustSelects_5", b[0], b[1], b[2], b[3], b[4], s[0]);
        addOne(s[0], infos);
        return;
    }
    xlog::logi("[%s]: vsp select 5, choose OK!!! brt1=%d, brt2=%d, brt3=%d, brt4=%d, brt5=%d,ret1=%d, "
               "ret2=%d",
               "VSPSelectMgr::adjustSelects_5", b[0], b[1], b[2], b[3], b[4], s[0], upper);
    addTwo(s[0], upper, infos);
}

// Only the first and the last request count in a crowd.
void VSPSelectMgr::adjustSelects_others(std::vector<VideoStreamInfo>& infos)
{
    // Six or more requests arrive here. First and last mean arrival order, so the pair is put in
    // order of size before it is compared.
    int32_t first = m_arrRequests.front().bitrate;
    int32_t last = m_arrRequests.back().bitrate;
    int32_t lower = std::min(first, last);
    int32_t higher = std::max(first, last);
    if (sameDft(lower, higher)) {
        xlog::logi("[%s]: vsp select others, brt1=%d, brt_last=%d, ret1=%d, ret=%d",
                   "VSPSelectMgr::adjustSelects_others", lower, higher, lower, lower);
        addOne(lower, infos);
    }
}

} // namespace video
} // namespace kelo
