/*
 * Rates the video transport's reports for each direction and hands the resulting level to the
 * host. Each direction sets a stamp on its first report and drops reports until kSettleMs has
 * passed; after that a status is computed, mapped by levelOf and sent through
 * notifyNetLevelChange. Download is judged from score and bitrate alone, while upload also weighs
 * the host's bitrates and a count of declines kept between reports.
 */
#include "meeting_net_status_mgr.h"

#include <journal/xlog.h>
#include <norvicore/clock.h>

namespace confkit {

namespace {

constexpr uint64_t kSettleMs = 3000;

bool noVideoToWatch(NetLevelHost* host) { return host->videoUserCount() == 0 && !host->isSharing(); }

}  // namespace

void MeetingNetStatusMgr::onNetStatus(bool upload, int status, int score, int bitrate)
{
    if (upload) {
        analyzeUlVNetStatus(status, score, bitrate);
    } else {
        analyzeDlVNetStatus(score, bitrate);
    }
}

// A bitrate of 0 is not counted as broken: score 20 at 50000 gives 5, but score 20 at 0 falls
// through to 4. A score of 75 still gives 1, and 85 still gives 2.
int MeetingNetStatusMgr::downloadStatus(int score, int bitrate)
{
    if (bitrate != 0 && bitrate < 102400 && score < 30) {
        return 5;
    }
    if (score <= 60) {
        return 4;
    }
    if (score <= 75) {
        return 1;
    }
    if (score > 85) {
        return 3;
    }
    return 2;
}

void MeetingNetStatusMgr::analyzeDlVNetStatus(int score, int bitrate)
{
    const uint64_t now = protoMonotonicTime64();
    const uint64_t stamp = m_host->downloadNotifyStamp();
    if (stamp == 0) {
        m_host->setDownloadNotifyStamp(now);
        return;
    }
    if (now < stamp || now - stamp < kSettleMs) {
        return;
    }
    m_lastDownloadBitrate = bitrate;
    // Moving the stamp on limits download to one judged report per 3000 ms, even while there is no
    // video to watch.
    m_host->setDownloadNotifyStamp(now);
    const int level = levelOf(downloadStatus(score, bitrate));
    if (noVideoToWatch(m_host)) {
        return;
    }
    notifyNetLevelChange(false, level);
    m_downloadLevel = level;
}

void MeetingNetStatusMgr::analyzeUlVNetStatus(int status, int score, int bitrate)
{
    const uint64_t now = protoMonotonicTime64();
    const uint64_t stamp = m_host->uploadNotifyStamp();
    if (stamp == 0) {
        m_host->setUploadNotifyStamp(now);
        xlog::logi("[%s]: start record upload notify time", "MeetingNetStatusMgr::analyzeUlVNetStatus");
        return;
    }
    // The upload stamp is not moved on below, so it delays only the start. now < stamp is tested
    // first because the unsigned difference would wrap.
    if (now < stamp || now - stamp < kSettleMs) {
        return;
    }

    const int real = m_host->realUploadBitrate();
    // An equal bitrate leaves the count alone: 500, 400, 400, 300 makes two declines.
    if (real < m_lastRealUploadBitrate) {
        ++m_uploadDeclineCount;
    } else if (real > m_lastRealUploadBitrate) {
        m_uploadDeclineCount = 0;
    }
    m_lastRealUploadBitrate = real;

    const int expected = m_host->expectedUploadBitrate();
    const int cameraMin = m_host->lowestCameraMinBitrate();
    const int threshold = m_host->isShareSelf() ? m_host->lowestShareMinBitrate() : cameraMin;
    int computed;
    // Bitrate outranks score: 1000 expected and 400 real, with one decline, gives 4 even at score
    // 98.
    if (real < threshold) {
        computed = 4;
    } else if (expected * 0.5 > real && m_uploadDeclineCount > 0) {
        computed = 4;
    } else if (score >= 95) {
        computed = 3;
    } else if (score >= 85) {
        computed = 2;
    } else if (score >= 60) {
        computed = 1;
    } else if (score < 30) {
        computed = 5;
    } else {
        computed = 4;
    }
    xlog::logi("[%s]: upload net change bitrate =%d real_bitrate=%d expect_bitrate=%d score=%d, status=%d, "
               "qos_status=%d, video_min_bitrate=%d",
               "MeetingNetStatusMgr::analyzeUlVNetStatus", bitrate, real, expected, score, computed, status,
               cameraMin);

    const int level = levelOf(computed);
    // Bad and broken levels are held back until the third decline.
    if ((level == 4 || level == 6) && m_uploadDeclineCount < 3) {
        return;
    }
    if (noVideoToWatch(m_host) || bitrate >= m_host->cameraMinBitrate1280()) {
        return;
    }
    notifyNetLevelChange(true, level);
    m_uploadLevel = level;
}

void MeetingNetStatusMgr::notifyNetLevelChange(bool upload, int level)
{
    xlog::logi("[%s]: notifynetlevelchange, upload=%d, net_level=%d", "MeetingNetStatusMgr::notifyNetLevelChange",
               upload ? 1 : 0, level);
    m_host->fireNetLevel(upload, level);
}

}  // namespace confkit
