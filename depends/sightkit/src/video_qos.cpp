/*
 * Keeps a camera definition in step with the upload network. setDefinition fixes the ceiling
 * m_videoQos and a starting point m_videoRealQos, setNetStatus and setNetType feed the state, and
 * shouldAdjust asks m_history for a step and runs lowerBitrate or upperBitrate. Both pick a
 * bitrate first and derive width, height and fps from it. Their bounds differ on purpose of
 * direction: 480000 reached by lowering is 720p, reached by raising it is 360p, so a small swing
 * does not flip the resolution. The clock fields set along the way decide when the next raise may
 * happen.
 */
#include "video_qos.h"

#include <journal/xlog.h>
#include <norvicore/clock.h>

#include <algorithm>

namespace sightkit {

namespace {

// Builds a full ladder record. The maximum comes before the minimum in the parameters, and since
// they are plain integers a swapped pair would compile without a word.
VideoStreamInfo definition(int32_t width, int32_t height, int32_t fps, int32_t bitrate, int32_t maxBitrate,
                           int32_t minBitrate) {
    VideoStreamInfo info;
    info.channel = kelo::video::kVideoChannelCamera;
    info.type = 1;
    info.width = width;
    info.height = height;
    info.fps = fps;
    info.bitrate = bitrate;
    info.maxBitrate = maxBitrate;
    info.minBitrate = minBitrate;
    return info;
}

// Width, height, fps and bitrate alone: the controller's own records carry nothing else.
VideoStreamInfo four(int32_t width, int32_t height, int32_t fps, int32_t bitrate) {
    VideoStreamInfo info;
    info.width = width;
    info.height = height;
    info.fps = fps;
    info.bitrate = bitrate;
    return info;
}

// Strips a ladder record to four fields. The minimum and maximum bitrates are dropped, so limits
// have to be read from m_definitions, not from the current definition or the ceiling.
VideoStreamInfo four(const VideoStreamInfo& info) { return four(info.width, info.height, info.fps, info.bitrate); }

constexpr int32_t kLowestBitrate = 153600;       // the code 3 bitrate: no lowering below it
constexpr int32_t kLowSvcHeadroom = 256000;      // SVC runs when lowering ends above svc + this
constexpr int32_t kRaiseSvcHeadroom = 225280;    // ... and when raising ends above svc + this
// Equal to the maxBitrate of code 6; a raise that reaches it lands exactly here.
constexpr int32_t kTopBitrate = 3072000;
// Used twice in setDefinition: a configured minimum has to exceed it to count, and a new bitrate
// has to reach it to replace an adjusted definition.
constexpr int32_t kAdjustedFloor = 51200;
constexpr int32_t kTenPercentStepLimit = 51200;

} // namespace

// m_netTypeTime starts at the current time, so the first seconds after construction are measured
// as if the network had just changed.
VideoQOS::VideoQOS(const UserKey& key) : m_userKey(key), m_history("video qos", 100), m_netTypeTime(protoMonotonicTime64()) {
    m_definitions[kCode180p12] = definition(320, 180, 12, 153600, 204800, 102400);
    m_definitions[kCode180p] = definition(320, 180, 15, 153600, 204800, 102400);
    m_definitions[kCode360p] = definition(640, 360, 20, 256000, 409600, 225280);
    m_definitions[kCode720p] = definition(1280, 720, 25, 512000, 1024000, 460800);
    m_definitions[kCode1080p] = definition(1920, 1080, 30, 1228800, 3072000, 1126400);
    const bool large = key.dt == 4 || key.dt == 8;
    // The default is a copy of a rung, so the rungs must be filled in first. For dt 4 or 8 it is
    // 1280x720 at 512000, otherwise 640x360 at 256000. Adding the new key does not move existing
    // map entries, so the record being copied stays valid.
    m_definitions[kDefaultCode] = m_definitions[large ? kCode720p : kCode360p];
    // The map iterates by ascending code, so the list starts with the default (code 0), which
    // repeats the values of one later entry.
    for (const auto& entry : m_definitions) {
        m_definitionList.push_back(entry.second);
    }
    m_videoQos = four(m_definitions[kDefaultCode]);
    m_videoRealQos = m_videoQos;
    // The bitrate stored here, 153600, is the base of both SVC checks: the layer needs more than
    // 409600 after lowering and more than 378880 after raising.
    m_svcRealQos = four(m_definitions[kCode180p]);
    xlog::logi("[%s]: video qos, width=%d, height=%d, fps=%d, bitrate=%d", "VideoQOS::VideoQOS", m_videoQos.width,
               m_videoQos.height, m_videoQos.fps, m_videoQos.bitrate);
    xlog::logi("[%s]: video qos, adjust_width=%d, adjust_height=%d, adjust_fps=%d, adjust_bitrate=%d",
               "VideoQOS::VideoQOS", m_videoRealQos.width, m_videoRealQos.height, m_videoRealQos.fps,
               m_videoRealQos.bitrate);
    xlog::logi("[%s]: video qos, svc_width=%d, svc_height=%d, svc_fps=%d, svc_bitrate=%d", "VideoQOS::VideoQOS",
               m_svcRealQos.width, m_svcRealQos.height, m_svcRealQos.fps, m_svcRealQos.bitrate);
}

// The bounds are the minBitrate values of the ladder, written out because a static method cannot
// read m_definitions; change them together with the constructor. 460800 gives 720p and 460799
// gives 360p. Zero or a negative bitrate falls through to code 3.
int VideoQOS::queryDefinitionByBitrate(int32_t bitrate) {
    if (bitrate >= 1126400) {
        return kCode1080p;
    }
    if (bitrate >= 460800) {
        return kCode720p;
    }
    if (bitrate >= 225280) {
        return kCode360p;
    }
    return kCode180p;
}

// Sets the ceiling alone. A current definition above it is left as it is until the next
// shouldAdjust pulls it down.
void VideoQOS::setQosBitrate(int32_t width, int32_t height, int32_t fps, int32_t bitrate) {
    xlog::logi("[%s]: video qos set bitrate, width=%d, height=%d, fps=%d, bitrate=%d", "VideoQOS::setQosBitrate", width,
               height, fps, bitrate);
    m_videoQos = four(width, height, fps, bitrate);
}

// Replaces the current definition and starts the raise lock: with m_lastRealTime set to now,
// queryUpperStepByBitrate answers 0 for kRaiseLockMs. It also marks the state as adjusted, which
// skips the unconditional first report in shouldAdjust.
void VideoQOS::setRealBitrate(int32_t width, int32_t height, int32_t fps, int32_t bitrate) {
    xlog::logi("[%s]: video qos set real bitrate, width=%d, height=%d, fps=%d, bitrate=%d", "VideoQOS::setRealBitrate",
               width, height, fps, bitrate);
    m_videoRealQos = four(width, height, fps, bitrate);
    m_bAdjusted = true;
    m_lastRealTime = protoMonotonicTime64();
    m_upperStepSum = 0;
}

// For steps driven by the network. Unlike setRealBitrate it leaves the lock time, the step sum and
// m_bAdjusted alone, so an ordinary step does not block the next raise. The code must exist in the
// ladder, because operator[] would insert a blank record for an unknown one.
void VideoQOS::setCurrent(int code, int32_t bitrate) {
    const VideoStreamInfo& rung = m_definitions[code];
    m_videoRealQos = four(rung.width, rung.height, rung.fps, bitrate);
}

// Sets the ceiling from maxBitrate, then chooses the current definition in one of three ways:
// fixed at maxBitrate without auto adjustment, the caller's rung when already adjusted, or a
// cautious start at 360p or below.
void VideoQOS::setDefinition(int type, VideoStreamInfo& info) {
    if (type != kTypeHD) {
        xlog::logi("[%s]: set LD definition bitrate = %d", "VideoQOS::setDefinition", info.bitrate);
        return;
    }
    xlog::logi("[%s]: set HD definition bitrate = %d,max bitrate=%d,min bitrate=%d", "VideoQOS::setDefinition",
               info.bitrate, info.maxBitrate, info.minBitrate);
    if (!m_bAutoAdjust) {
        xlog::logi("[%s]: as should not adjust, use bitrate=%d", "VideoQOS::setDefinition", info.maxBitrate);
        const VideoStreamInfo& rung = m_definitions[queryDefinitionByBitrate(info.maxBitrate)];
        setQosBitrate(rung.width, rung.height, rung.fps, info.maxBitrate);
        setRealBitrate(rung.width, rung.height, rung.fps, info.maxBitrate);
        return;
    }
    // A minimum of 51200 or less is ignored and the earlier one stays, 102400 at first.
    // lowerBitrate uses the stored value as its floor.
    if (info.minBitrate > kAdjustedFloor) {
        m_minBitrate = info.minBitrate;
    }
    // Taken before the clamp below, so the rung follows the bitrate the caller gave even where the
    // clamp changes info.bitrate.
    const int givenCode = queryDefinitionByBitrate(info.bitrate);
    // A new definition cannot lift the current bitrate through this value. With 256000 current,
    // both 512000 and 50000 become 256000, while 200000 is kept.
    if (info.bitrate < m_definitions[kCode180p].minBitrate || info.bitrate > m_videoRealQos.bitrate) {
        info.bitrate = m_videoRealQos.bitrate;
    }
    const VideoStreamInfo& top = m_definitions[queryDefinitionByBitrate(info.maxBitrate)];
    setQosBitrate(top.width, top.height, top.fps, info.maxBitrate);
    const VideoStreamInfo& rung = m_definitions[givenCode];
    if (m_bAdjusted) {
        // After the clamp, a value under 51200 can only be the current bitrate itself; the
        // definition and its lock then stay untouched.
        if (info.bitrate >= kAdjustedFloor) {
            setRealBitrate(rung.width, rung.height, rung.fps, info.bitrate);
        }
    } else if (givenCode > kCode360p) {
        // A first definition of 720p or 1080p starts at 360p and lets the network raise it.
        const VideoStreamInfo& start = m_definitions[kCode360p];
        setRealBitrate(start.width, start.height, start.fps, start.bitrate);
    } else {
        // The clamp can leave the bitrate under the rung's minimum. With 153600 current and 256000
        // given, the rung is 360p and the result is lifted to 225280.
        setRealBitrate(rung.width, rung.height, rung.fps, std::max(info.bitrate, rung.minBitrate));
    }
}

void VideoQOS::setNetType(int type) {
    // A repeated type must not restart the window after a network change, so it returns before
    // m_netTypeTime is written.
    if (type == m_netType) {
        return;
    }
    xlog::logi("[%s]: video qos set net type=%d", "VideoQOS::setNetType", type);
    // The last status described the old network. Back at normal, it cannot satisfy the
    // good-or-best check in upperBitrate until a new report arrives.
    m_history.netStatus = QosHistory::kNormal;
    m_netType = type;
    m_netTypeTime = protoMonotonicTime64();
}

// Records the status with the bitrate in use at that moment. The definition itself does not move
// before the next shouldAdjust.
void VideoQOS::setNetStatus(int status) {
    m_history.setNetStatus("VideoQOS::setNetStatus", status, m_videoRealQos.bitrate, protoMonotonicTime64());
}

// Enabling does not start the layer; the next lowering or raise that gets as far as its SVC check
// decides that.
void VideoQOS::setSvcEnabled(bool enabled) {
    m_bSvcEnabled = enabled;
    if (!enabled) {
        m_bSvcActive = false;
    }
}

bool VideoQOS::shouldAdjust() {
    // A lowered ceiling wins over network state and time locks. The whole ceiling record is taken,
    // so the resolution drops along with the bitrate.
    if (m_videoRealQos.bitrate > m_videoQos.bitrate) {
        m_videoRealQos = m_videoQos;
        return true;
    }
    // The first call after construction or reset reports the current definition even though
    // nothing moved, so that the encoder receives it.
    if (!m_bAdjusted) {
        m_bAdjusted = true;
        return true;
    }
    const uint64_t now = protoMonotonicTime64();
    bool changed = false;
    switch (m_history.nextStep(now, m_videoRealQos.bitrate, m_videoQos.bitrate, kSlowDownMs)) {
    case QosHistory::Step::Hold:
        return false;
    case QosHistory::Step::SlowDown:
        xlog::logi("[%s]: video qos, slow down when close broken bitrate, bitrate=%d", "VideoQOS::shouldAdjust",
                   m_videoRealQos.bitrate);
        return false;
    case QosHistory::Step::Lower:
        // Counts raise steps since the last lowering; the value goes into the log line of
        // upperBitrate.
        m_upperTimes = 0;
        changed = lowerBitrate();
        // Cleared even when the bitrate could not move, so the same bad reports are not counted
        // again at the lowest rung.
        m_history.badCount = 0;
        break;
    case QosHistory::Step::Raise:
        ++m_upperTimes;
        changed = upperBitrate();
        m_history.goodCount = 0;
        break;
    }
    if (changed) {
        xlog::logi("[%s]: video qos, adjust!!! net=%d, score=%d, adjust=%d, bitrate=%d, width=%d",
                   "VideoQOS::shouldAdjust", m_history.netStatus, m_history.score, 1, m_videoRealQos.bitrate,
                   m_videoRealQos.width);
        // Set for real changes alone. A raise answered with step 0 must not pass for a recent
        // change.
        m_history.lastAdjustTime = now;
    }
    return changed;
}

void VideoQOS::logDefinition(const char* method) const {
    xlog::logi("[%s]: video qos, net=%d, score=%d, adjust_width=%d, adjust_height=%d, adjust_fps=%d, adjust_bitrate=%d",
               method, m_history.netStatus, m_history.score, m_videoRealQos.width, m_videoRealQos.height,
               m_videoRealQos.fps, m_videoRealQos.bitrate);
}

bool VideoQOS::lowerBitrate() {
    const int32_t old = m_videoRealQos.bitrate;
    if (old <= kLowestBitrate) {
        xlog::logi("[%s]: video qos lower bitrate, already reach the lowest bitrate, m_videoRealQos.bitrate=%d",
                   "VideoQOS::lowerBitrate", old);
        return false;
    }
    const int32_t lowered = m_history.loweredBitrate(old, protoMonotonicTime64(), m_netTypeTime, kNetTypeHalvingMs);
    xlog::logi("[%s]: video qos lower bitrate, net=%d, score=%d, old_birate=%d, bitrate=%d", "VideoQOS::lowerBitrate",
               m_history.netStatus, m_history.score, old, lowered);

    // Anything at or under the lowest bitrate snaps to the complete code 3 record: 140000 becomes
    // 153600. The minimum check further down still looks at the unsnapped value.
    if (lowered <= kLowestBitrate) {
        m_videoRealQos = four(m_definitions[kCode180p]);
        xlog::logi("[%s]: video qos lower bitrate, *->180p lowest, bitrate=%d", "VideoQOS::lowerBitrate", lowered);
    } else if (lowered <= 225280) {
        setCurrent(kCode180p, lowered);
        xlog::logi("[%s]: video qos lower bitrate, *->180p, bitrate=%d", "VideoQOS::lowerBitrate", lowered);
    } else if (lowered <= 460800) {
        // The bounds are inclusive here, so exactly 460800 becomes 360p, although
        // queryDefinitionByBitrate would call it 720p.
        setCurrent(kCode360p, lowered);
        xlog::logi("[%s]: video qos lower bitrate, *->360p, bitrate=%d", "VideoQOS::lowerBitrate", lowered);
    } else if (lowered <= 1126400) {
        setCurrent(kCode720p, lowered);
        xlog::logi("[%s]: video qos lower bitrate, *->720p, bitrate=%d", "VideoQOS::lowerBitrate", lowered);
    } else {
        m_videoRealQos.bitrate = lowered;
        xlog::logi("[%s]: video qos lower bitrate, keep resolution, bitrate=%d", "VideoQOS::lowerBitrate", lowered);
    }

    m_bSvcActive = m_bSvcEnabled && lowered > m_svcRealQos.bitrate + kLowSvcHeadroom;
    if (m_bSvcEnabled && !m_bSvcActive) {
        xlog::logi("[%s]: video qos, can't support SVC,hd bitrate=%d", "VideoQOS::lowerBitrate", lowered);
    }
    // Runs last so that the configured minimum overrides the rung just chosen. With a minimum of
    // 225280, a lowered value of 200000 is first set as 180p and then replaced by 360p at 225280.
    if (lowered < m_minBitrate) {
        setCurrent(queryDefinitionByBitrate(m_minBitrate), m_minBitrate);
        xlog::logi("[%s]: video qos,use minBitrate=%d", "VideoQOS::lowerBitrate", m_minBitrate);
    }
    logDefinition("VideoQOS::lowerBitrate");
    // False when the minimum brings back the old bitrate, for example 225280 before and after, so
    // the encoder is not reconfigured for nothing.
    return m_videoRealQos.bitrate != old;
}

bool VideoQOS::upperBitrate() {
    const int32_t old = m_videoRealQos.bitrate;
    const int32_t expect = m_videoQos.bitrate;
    if (old >= expect) {
        return false;
    }
    xlog::logi("[%s]: video qos upper bitrate, net=%d, bitrate=%d, expect_bitrate=%d,upper times=%d",
               "VideoQOS::upperBitrate", m_history.netStatus, old, expect, m_upperTimes);
    // Checked before the step is queried, because queryUpperStepByBitrate records a raise time and
    // adds to the pause sum.
    if (!QosHistory::isGoodOrBest(m_history.netStatus)) {
        return false;
    }
    const int32_t step = queryUpperStepByBitrate(old);
    int32_t cap = expect;
    // A middling score holds the raise well under the ceiling: with a ceiling of 1024000 and a
    // score of 50 the cap is 409600.
    if (m_history.score <= 50) {
        cap = expect >= 512000 ? 409600 : expect >= 256000 ? 348160 : 204800;
    }
    xlog::logi("[%s]: video qos upper bitrate, bitrate=%d,max_bitrate=%d", "VideoQOS::upperBitrate", old + step, cap);
    // With 250000 and a ten percent step the result is 275000, which selects 360p; with a step of
    // 5120 it is 255120 and selects 180p.
    const int32_t raised = std::min(old + step, cap);

    if (raised >= kTopBitrate) {
        setCurrent(kCode1080p, kTopBitrate);
        xlog::logi("[%s]: video qos upper bitrate, *->1080p top, bitrate=%d", "VideoQOS::upperBitrate", kTopBitrate);
    } else if (raised > 1228800) {
        setCurrent(kCode1080p, raised);
        xlog::logi("[%s]: video qos upper bitrate, *->1080p, bitrate=%d", "VideoQOS::upperBitrate", raised);
    } else if (raised > 512000) {
        setCurrent(kCode720p, raised);
        xlog::logi("[%s]: video qos upper bitrate, *->720p, bitrate=%d", "VideoQOS::upperBitrate", raised);
    } else if (raised >= 256000) {
        setCurrent(kCode360p, raised);
        xlog::logi("[%s]: video qos upper bitrate, *->360p, bitrate=%d", "VideoQOS::upperBitrate", raised);
    } else {
        setCurrent(kCode180p, raised);
        xlog::logi("[%s]: video qos upper bitrate, *->180p, bitrate=%d", "VideoQOS::upperBitrate", raised);
    }
    // On arrival the ceiling is taken whole, because the bounds above may name another size for
    // the same bitrate: a raise to 512000 selects 360p, while a ceiling of 512000 is 720p.
    if (m_videoRealQos.bitrate >= m_videoQos.bitrate) {
        m_videoRealQos = m_videoQos;
    }
    m_bSvcActive = m_bSvcEnabled && raised > m_svcRealQos.bitrate + kRaiseSvcHeadroom;
    if (m_bSvcEnabled && !m_bSvcActive) {
        xlog::logi("[%s]: video qos, can't support SVC,hd bitrate=%d", "VideoQOS::upperBitrate", raised);
    }
    logDefinition("VideoQOS::upperBitrate");
    return m_videoRealQos.bitrate != old;
}

// Has side effects: a granted step is stamped in m_lastUpperTime and added to m_upperStepSum, so
// call it once per raise.
int32_t VideoQOS::queryUpperStepByBitrate(int32_t bitrate) {
    const uint64_t now = protoMonotonicTime64();
    if (m_lastRealTime != 0 && now - m_lastRealTime < kRaiseLockMs) {
        xlog::logi("[%s]: video qos,time limit,can't upper bitrate", "VideoQOS::queryUpperStepByBitrate");
        return 0;
    }
    // Before the first raise the wait counts as endless, which permits the ten percent step at
    // once.
    const uint64_t since = m_lastUpperTime == 0 ? UINT64_MAX : now - m_lastUpperTime;
    const int32_t tenPercent = std::min(bitrate / 10, kTenPercentStepLimit);
    int32_t step = 5120;
    // Ten percent needs both a low place in the band and a wait of 1, 3 or 5 s. At 300000 the step
    // is 30000 when the last raise is 3 s old, otherwise 5120.
    if (bitrate <= 204800) {
        step = since >= 1000 && bitrate < 163840 ? tenPercent : 5120;
    } else if (bitrate <= 409600) {
        step = since >= 3000 && bitrate < 327680 ? tenPercent : 5120;
    } else if (bitrate <= 1024000) {
        step = since >= 5000 && bitrate < 512000 ? tenPercent : 10240;
    }
    m_upperStepSum += step;
    m_lastUpperTime = now;
    // Steps of 5120 reach exactly 122880 after 24 raises; the 25th goes beyond it and starts the
    // pause, yet is still granted itself.
    if (m_upperStepSum > kRaisePauseStepSum) {
        m_lastRealTime = now; // a new raise pause
        m_upperStepSum = 0;
    }
    return step;
}

void VideoQOS::reset() {
    if (!m_bAdjusted) {
        return;
    }
    // Cleared before setDefinition so that the default takes the path of a first definition.
    m_bAdjusted = false;
    m_history.reset(100);
    xlog::logi("[%s]: video qos reset definition to default", "VideoQOS::reset");
    // A copy, because setDefinition may clamp the bitrate in place and the ladder record has to
    // stay intact.
    VideoStreamInfo fallback = m_definitions[kDefaultCode];
    setDefinition(kTypeHD, fallback);
    m_bAdjusted = false; // the next shouldAdjust reports the default definition
}

} // namespace sightkit
