/*
 * Adapts the bitrate of the shared screen to the upload network. Each status report goes through
 * setNetStatus into the history, sampled at the bitrate in force; shouldAdjust then asks the
 * history for a step and lets lowerBitrate or upperBitrate rewrite m_shareRealQos. A true result
 * tells the caller that the definition in force has changed. m_shareQos is the ceiling it is held
 * to, and the picture size and frame rate are the same on every rung, so a step between rungs
 * changes just the bitrate.
 */
#include "share_qos.h"

#include <journal/xlog.h>
#include <norvicore/clock.h>

#include <algorithm>

namespace sightkit {

namespace {

constexpr int32_t kFloorBitrate = 512000;
constexpr int32_t kTopShareBitrate = 819200;

// The streams built here differ in bitrate and maximum only. Type 1 is also the one type that
// setDefinition accepts.
VideoStreamInfo shareStream(int32_t bitrate, int32_t maxBitrate) {
    VideoStreamInfo info;
    info.channel = kelo::video::kVideoChannelShare;
    info.type = 1;
    info.width = 1280;
    info.height = 720;
    info.fps = 2;
    info.bitrate = bitrate;
    info.maxBitrate = maxBitrate;
    info.minBitrate = kFloorBitrate;
    return info;
}

} // namespace

// The score starts at 70, in the middle band of upperBitrate, so early raises are capped at
// kTopShareBitrate. m_netTypeTime opens the window in which a poor status halves the bitrate.
ShareQOS::ShareQOS(const UserKey& /*key*/)
    : m_history("share qos", 70),
      m_netTypeTime(protoMonotonicTime64()),
      m_hdShareInfo(shareStream(kTopShareBitrate, kTopShareBitrate)),
      m_ldShareInfo(shareStream(kFloorBitrate, kFloorBitrate)),
      m_defaultShareInfo(shareStream(1024000, 1024000)) {
    for (int code = 1; code <= 6; ++code) {
        m_definitions[code] = ShareDefinition{1280, 720, 2, code <= kHighLd ? kFloorBitrate : kTopShareBitrate};
    }
    m_definitionList = {m_hdShareInfo, m_ldShareInfo};
    // The ceiling and the definition in force start apart: sending begins at the floor bitrate and
    // good reports have to earn the rest.
    m_shareQos = m_definitions[kHighFhd];
    m_shareRealQos = m_definitions[kHighLd];
    xlog::logi("[%s]: share qos, width=%d, height=%d, fps=%d, bitrate=%d", "ShareQOS::ShareQOS", m_shareQos.width,
               m_shareQos.height, m_shareQos.fps, m_shareQos.bitrate);
    xlog::logi("[%s]: share qos, adjust_width=%d, adjust_height=%d, adjust_fps=%d, adjust_bitrate=%d",
               "ShareQOS::ShareQOS", m_shareRealQos.width, m_shareRealQos.height, m_shareRealQos.fps,
               m_shareRealQos.bitrate);
}

void ShareQOS::setRealBitrate(int32_t width, int32_t height, int32_t fps, int32_t bitrate) {
    xlog::logi("[%s]: share qos set real bitrate, width=%d, height=%d, fps=%d, bitrate=%d", "ShareQOS::setRealBitrate",
               width, height, fps, bitrate);
    m_shareRealQos = ShareDefinition{width, height, fps, bitrate};
}

void ShareQOS::setDefinition(const VideoStreamInfo& info) {
    if (info.type != 1) {
        return;
    }
    xlog::logi("[%s]: set HD definition bitrate = %d,max bitrate=%d,min bitrate=%d", "ShareQOS::setDefinition",
               info.bitrate, info.maxBitrate, info.minBitrate);
    // A bitrate of zero or less leaves the definition in force untouched. One above the ceiling is
    // accepted here and cut back by the next shouldAdjust.
    if (info.bitrate > 0) {
        setRealBitrate(info.width, info.height, info.fps, info.bitrate);
    }
}

void ShareQOS::setNetStatus(int status) {
    m_history.setNetStatus("ShareQOS::setNetStatus", status, m_shareRealQos.bitrate, protoMonotonicTime64());
}

// Meant to follow a setNetStatus. A poor status asks for Lower even after badCount is cleared, so
// a second call without a new report lowers the bitrate again.
bool ShareQOS::shouldAdjust() {
    // Being over the ceiling is corrected at once, whatever the network status, and neither spends
    // the weights nor counts as an adjustment for the slow-down.
    if (m_shareRealQos.bitrate > m_shareQos.bitrate) {
        m_shareRealQos = m_shareQos;
        return true;
    }
    const uint64_t now = protoMonotonicTime64();
    bool changed = false;
    switch (m_history.nextStep(now, m_shareRealQos.bitrate, m_shareQos.bitrate, kSlowDownMs)) {
    case QosHistory::Step::Hold:
        return false;
    case QosHistory::Step::SlowDown:
        xlog::logi("[%s]: share qos, slow down when close broken bitrate, bitrate=%d", "ShareQOS::shouldAdjust",
                   m_shareRealQos.bitrate);
        return false;
    case QosHistory::Step::Lower:
        changed = lowerBitrate();
        // The weight is spent even if the bitrate could not move, as at the floor; lastAdjustTime
        // moves only on a real change.
        m_history.badCount = 0;
        break;
    case QosHistory::Step::Raise:
        changed = upperBitrate();
        m_history.goodCount = 0;
        break;
    }
    if (changed) {
        xlog::logi("[%s]: share qos, adjust!!! net=%d, score=%d, adjust=%d, bitrate=%d, width=%d",
                   "ShareQOS::shouldAdjust", m_history.netStatus, m_history.score, 1, m_shareRealQos.bitrate,
                   m_shareRealQos.width);
        m_history.lastAdjustTime = now;
    }
    return changed;
}

void ShareQOS::logDefinition(const char* method) const {
    xlog::logi("[%s]: share qos, net=%d, score=%d, adjust_widht=%d, adjust_height=%d, adjust_fps=%d, adjust_bitrate=%d",
               method, m_history.netStatus, m_history.score, m_shareRealQos.width, m_shareRealQos.height,
               m_shareRealQos.fps, m_shareRealQos.bitrate);
}

bool ShareQOS::lowerBitrate() {
    const int32_t old = m_shareRealQos.bitrate;
    if (old <= kFloorBitrate) {
        xlog::logi("[%s]: share qos lower bitrate, already reach the lowest bitrate, m_shareRealQos.bitrate=%d",
                   "ShareQOS::lowerBitrate", old);
        return false;
    }
    // From 819200 a bad status gives 737280 and a poor one 696320. Within the halving window a
    // poor one gives 409600, which the floor lifts to 512000.
    const int32_t lowered =
        std::max(m_history.loweredBitrate(old, protoMonotonicTime64(), m_netTypeTime, kNetTypeHalvingMs), kFloorBitrate);
    xlog::logi("[%s]: share qos lower bitrate, net=%d, score=%d, old_birate=%d, bitrate=%d", "ShareQOS::lowerBitrate",
               m_history.netStatus, m_history.score, old, lowered);
    if (lowered > kTopShareBitrate) {
        return false;
    }
    // Bitrates between the rungs borrow the size and frame rate of kHighLd and carry their own
    // bitrate.
    if (lowered > kFloorBitrate) {
        const ShareDefinition& rung = m_definitions[kHighLd];
        m_shareRealQos = ShareDefinition{rung.width, rung.height, rung.fps, lowered};
        xlog::logi("[%s]: share qos lower bitrate, *->HIGH_LD, net=%d, old_bitrate=%d, bitrate=%d",
                   "ShareQOS::lowerBitrate", m_history.netStatus, old, lowered);
    } else {
        m_shareRealQos = m_definitions[kFloor];
        xlog::logi("[%s]: share qos lower bitrate, *->FLOOR, net=%d, old_bitrate=%d, bitrate=%d",
                   "ShareQOS::lowerBitrate", m_history.netStatus, old, lowered);
    }
    logDefinition("ShareQOS::lowerBitrate");
    return m_shareRealQos.bitrate != old;
}

bool ShareQOS::upperBitrate() {
    const int32_t old = m_shareRealQos.bitrate;
    const int32_t expect = m_shareQos.bitrate;
    if (old >= expect) {
        xlog::logi("[%s]: share qos upper bitrate, max bitrate, do nothing.!!!", "ShareQOS::upperBitrate");
        return false;
    }
    xlog::logi("[%s]: share qos upper bitrate, net=%d, bitrate=%d, expect_bitrate=%d", "ShareQOS::upperBitrate",
               m_history.netStatus, old, expect);
    // The good weight can outlive the good status, for instance when a normal report follows, so
    // the last status is checked again before raising.
    if (!QosHistory::isGoodOrBest(m_history.netStatus)) {
        return false;
    }
    // The score limits how far a raise may go: above 85 up to the ceiling, from 51 to 85 up to
    // kTopShareBitrate. At 50 or less the floor is the limit, unless the ceiling is exactly
    // kTopShareBitrate.
    int32_t cap = expect;
    if (m_history.score <= 50) {
        cap = expect == kTopShareBitrate ? kTopShareBitrate : kFloorBitrate;
    } else if (m_history.score <= 85) {
        cap = kTopShareBitrate;
    }
    const uint64_t now = protoMonotonicTime64();
    // A recent break replaces the cap from the score. With a broken average of 700000 the cap is
    // 595000, so 560000 rises to 595000 instead of 616000.
    if (m_history.lastBrokenTime != 0 && now - m_history.lastBrokenTime <= kBrokenCapMs) {
        cap = percentOf(m_history.brokenAverage(), 85);
    }
    // Without a recent break, five raises lead from the floor to the top: 512000, 563200, 619520,
    // 681472, 749619, and then 824580, which reaches kTopShareBitrate and selects the kHighFhd
    // rung.
    int32_t raised = std::min(percentOf(old, 110), cap);
    if (raised < kFloorBitrate) {
        raised = kFloorBitrate;
    }
    if (raised >= kTopShareBitrate) {
        m_shareRealQos = m_definitions[kHighFhd];
        xlog::logi("[%s]: share qos upper bitrate, *->HIGH_FHD, net=%d, old_bitrate=%d, bitrate=%d",
                   "ShareQOS::upperBitrate", m_history.netStatus, old, m_shareRealQos.bitrate);
    } else {
        const ShareDefinition& rung = m_definitions[kHighLd];
        m_shareRealQos = ShareDefinition{rung.width, rung.height, rung.fps, raised};
        xlog::logi("[%s]: share qos upper bitrate, *->HIGH_LD, net=%d, old_bitrate=%d, bitrate=%d",
                   "ShareQOS::upperBitrate", m_history.netStatus, old, raised);
    }
    // Takes over the whole ceiling definition, so the next call finds old equal to expect and
    // stops there.
    if (m_shareRealQos.bitrate >= m_shareQos.bitrate) {
        m_shareRealQos = m_shareQos;
    }
    logDefinition("ShareQOS::upperBitrate");
    return m_shareRealQos.bitrate != old;
}

} // namespace sightkit
