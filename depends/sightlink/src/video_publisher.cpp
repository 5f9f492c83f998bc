// The sending half of the video proxy link: frames cut into numbered packets, sender reports,
// answers to the proxy's re-send requests and the subscription kept in step with the proxy.
#include "video_proxy_link.h"

#include <journal/xlog.h>
#include <norvicore/clock.h>
#include <norvicore/proto_my_info.h>

#include <arpa/inet.h>
#include <algorithm>

namespace sightlink {

using namespace protocol::video;
using kelo::video::ISightlinkListener;
using kelo::video::UserKey;

namespace {

constexpr uint32_t kMaxFramePackets = 0xffff; // the packet count travels as u16

// The reference points into the map, so the caller's increments are kept without a second lookup.
// A key not seen before starts at initial, the value before its first increment. sendFrame calls
// this and uses the result with m_sendLock held.
uint32_t& counterFor(std::map<uint8_t, uint32_t>& counters, uint8_t key, uint32_t initial) {
    auto found = counters.find(key);
    if (found == counters.end())
        found = counters.emplace(key, initial).first;
    return found->second;
}

} // namespace

// Cuts one frame into numbered packets, sends them and caches the sent bytes for onResendRequest.
// Camera counters are kept per layer and share counters per channel, so the two are numbered
// independently. An empty frame sends no packet but still uses up a frame id, and its data may be
// null.
void VideoProxyLink::sendFrame(uint64_t stamp, uint8_t frameType, uint16_t width, uint16_t height,
                               const uint8_t* data, uint32_t len, uint8_t layer, uint8_t channel) {
    // Rounds up without adding to len first, which could wrap near the top of uint32_t. Two full
    // payloads and one byte more give 2 + 1 = 3 packets.
    const uint32_t packets = len / kVideoPayloadMax + (len % kVideoPayloadMax != 0 ? 1 : 0);
    if (packets > kMaxFramePackets || (len > 0 && data == nullptr)) {
        // A count that does not fit the wire's u16 would announce a frame other than the one sent.
        xlog::loge("[%s]: video frame too large to send, drop it, len=%u, channel=%d", "VideoProxyLink::sendFrame",
                   len, channel);
        return;
    }
    const bool share = channel == kelo::video::kVideoChannelShare;
    // Read once, so that the packets of one frame carry the same sid and uid even if the members
    // change meanwhile.
    const uint64_t sid = m_sid;
    const uint64_t uid = m_selfUid;
    const uint16_t appId = ProtoMyInfo::instance()->getAppid();
    char datagram[kPvpHeaderSize + 64 + kVideoPayloadMax];

    // Held for the whole frame: its sequence numbers must follow one another without a gap, and
    // another thread's frame must not land between them.
    std::lock_guard<std::mutex> guard(m_sendLock);
    // Both counters are incremented before use. The first camera frame of a layer, with three
    // packets, gets frameId 1, baseSeq 0 and seq 1 to 3, the next one frameId 2 and baseSeq 3. The
    // first share frame gets frameId 2, baseSeq 1 and seq from 2 on.
    uint32_t& frameCounter = share ? counterFor(m_shareFrameIds, channel, 1) : counterFor(m_cameraFrameIds, layer, 0);
    uint32_t& seqCounter = share ? counterFor(m_shareSeqs, channel, 1) : counterFor(m_cameraSeqs, layer, 0);
    const uint32_t frameId = ++frameCounter;
    const uint32_t baseSeq = seqCounter;

    PVPVideoStream packet;
    packet.sid = sid;
    packet.uid = uid;
    packet.dt = m_dt;
    packet.channel = channel;
    packet.layer = layer;
    packet.frameId = frameId;
    packet.packets = static_cast<uint16_t>(packets);
    packet.baseSeq = baseSeq;
    packet.stamp = stamp;
    packet.width = width;
    packet.height = height;
    packet.flags = PVPVideoStream::makeFlags(frameType, false);
    for (uint32_t i = 0; i < packets; ++i) {
        const uint32_t offset = i * static_cast<uint32_t>(kVideoPayloadMax);
        packet.seq = ++seqCounter;
        packet.payload = reinterpret_cast<const char*>(data) + offset;
        packet.payloadLen = std::min<uint32_t>(static_cast<uint32_t>(kVideoPayloadMax), len - offset);
        const size_t size = packDatagram(PVPVideoStream::uri, packet, appId, datagram, sizeof(datagram));
        m_socket->sendData(datagram, size);
        if (packet.seq % 1000 == 0) {
            in_addr addr{};
            addr.s_addr = m_ip;
            xlog::logi("[%s]: video send video stream, layer=%u, seq=%d, ip=%s, port=%d, len=%u, channel=%d, "
                       "frameId=%u, type=%u",
                       "VideoProxyLink::sendFrame", layer, packet.seq, inet_ntoa(addr), m_port.load(), len, channel,
                       frameId, frameType);
        }
        // Takes m_reportLock while m_sendLock is held, so code holding m_reportLock must not go on
        // to take m_sendLock, or the two could deadlock.
        countReportPacket();
        if (layer != 0) {
            xlog::loge("[%s]: invalid video layer = %d, channel=%d, seq=%d, frameType=%d", "VideoProxyLink::sendFrame",
                       layer, channel, packet.seq, frameType);
        }
        if (kelo::video::isValidVideoChannel(channel)) {
            m_resendCaches->addPacket(channel, layer, packet.seq, reinterpret_cast<const uint8_t*>(datagram),
                                      static_cast<uint32_t>(size));
        } else {
            xlog::loge("[%s]: video channel error, channel = %d, uid=%llu, sid=%llu", "VideoProxyLink::sendFrame",
                       channel, static_cast<unsigned long long>(uid), static_cast<unsigned long long>(sid));
        }
    }
    // Check and store both happen under m_sendLock, so a smaller frame sent at the same time
    // cannot overwrite a larger count.
    if (packets > m_maxPackets.load()) {
        xlog::logi("[%s]: video send video stream, new max packets per frame=%d", "VideoProxyLink::sendFrame",
                   static_cast<int>(packets));
        m_maxPackets = packets;
    }
    SightlinkStat::instance().addSent(channel, layer, len, protoSystemTime64());
}

// Counts a sent or re-sent packet; once kReportEvery have gone by, it sends a sender report with
// their number and starts again from zero. It needs a lock of its own, as sendFrame calls it with
// m_sendLock held and onResendRequest without it.
void VideoProxyLink::countReportPacket() {
    std::lock_guard<std::mutex> guard(m_reportLock);
    if (++m_reportPackets % kReportEvery != 0)
        return;
    PVPSR report;
    report.sid = m_sid;
    report.uid = m_selfUid;
    report.dt = m_dt;
    // The report carries the low 16 bits of the counter, so 65535 is followed by 0.
    report.tick = static_cast<uint16_t>(m_reportCounter);
    report.packets = m_reportPackets;
    sendOwn(PVPSR::uri, report);
    ++m_reportCounter;
    m_context->quality->addReport(m_reportCounter, protoSystemTime64(), m_reportPackets);
    m_reportPackets = 0;
}

// Answers number by number from the cache that sendFrame fills. A number that is not held is
// logged and skipped, and the rest are still served.
void VideoProxyLink::onResendRequest(const PVPResendReq& req) {
    for (uint32_t seq : req.seqs) {
        // The last argument asks for the datagram with its retransmission bit set; an empty string
        // means that the cache does not hold it.
        const std::string datagram = m_resendCaches->getPacket(req.channel, req.layer, seq, true);
        if (datagram.empty()) {
            xlog::logw("[%s]: video resend video, seq NOT found! channel=%u, layer=%u seq=%u",
                       "VideoProxyLink::onResendRequest", req.channel, req.layer, seq);
            continue;
        }
        m_socket->resend(datagram.data(), datagram.size());
        SightlinkStat::instance().addResent(req.channel, req.layer, static_cast<uint32_t>(datagram.size()),
                                            protoSystemTime64());
        countReportPacket();
        xlog::logi("[%s]: video resend video, channel=%u, layer=%u, seq=%u, required count=%d",
                   "VideoProxyLink::onResendRequest", req.channel, req.layer, seq, static_cast<int>(req.seqs.size()));
    }
}

// Replaces the whole subscription instead of adding to it. The members are set first because
// sendSubscribeRequest builds its message from them; loss records of the share and of dropped
// users are reset last.
void VideoProxyLink::subscribe(const std::set<UserKey>& hd, const std::set<UserKey>& ld, uint64_t shareUid,
                               bool shareWanted) {
    AutoLockWrap guard(&m_lock);
    m_shareUid = shareUid;
    m_shareWanted = shareWanted;
    m_filterActive = true;
    // Emptied before the request, which enters a fresh time for the users it asks for; clearing
    // afterwards would wipe those times.
    m_lastDataPerUser.clear();

    // Compares by uid alone, so a user who moves between hd and ld is not treated as dropped.
    auto wanted = [&](uint64_t uid) {
        auto same = [uid](const UserKey& key) { return key.uid == uid; };
        return std::any_of(hd.begin(), hd.end(), same) || std::any_of(ld.begin(), ld.end(), same);
    };
    std::vector<UserKey> dropped;
    // Must run while m_allSubscribed still holds the previous subscription, before it is
    // overwritten below.
    for (const UserKey& key : m_allSubscribed) {
        if (!wanted(key.uid))
            dropped.push_back(key);
    }
    m_allSubscribed = hd;
    m_allSubscribed.insert(ld.begin(), ld.end());
    m_hdUsers = hd;
    m_ldUsers = ld;
    m_subscribeRetries = 0;

    sendSubscribeRequest();
    xlog::logi("[%s]: exactly subscribed, sid=%llu uid=%llu, hd_users=%d, ld_users=%d, shareUid=%llu, "
               "subscribeShare=%d",
               "VideoProxyLink::subscribe", static_cast<unsigned long long>(m_sid.load()),
               static_cast<unsigned long long>(m_selfUid.load()), static_cast<int>(hd.size()),
               static_cast<int>(ld.size()), static_cast<unsigned long long>(shareUid), static_cast<int>(shareWanted));
    if (shareWanted)
        m_lastShareData = protoMonotonicTime64();
    else
        m_lost->reset(shareUid, kelo::video::kVideoChannelShare);
    for (const UserKey& key : dropped) {
        xlog::logi("[%s]: unsubscribe the user's video, clear the resend cache, uid=%s", "VideoProxyLink::subscribe",
                   key.toString().c_str());
        m_lost->reset(key.uid, kelo::video::kVideoChannelCamera);
    }
}

// Builds the request from the current members and takes no lock itself; subscribe calls it with
// m_lock held. With nobody wanted it still goes out, with empty lists.
void VideoProxyLink::sendSubscribeRequest() {
    PVPSubscribe2Req req;
    req.sid = m_sid;
    req.uid = m_selfUid;
    req.no_ppt = m_shareWanted ? 0 : 1;
    // Repeats get a new number too: after requests 7 and 8, an answer with tick 7 does not count
    // as the answer to the latest.
    req.tick = ++m_subscribeTick;
    if (!m_hdUsers.empty() || !m_ldUsers.empty() || m_shareUid != 0) {
        const uint64_t now = protoMonotonicTime64();
        auto collect = [&](const std::set<UserKey>& users, std::set<uint64_t>& out, const char* line) {
            for (const UserKey& key : users) {
                if (key.uid == req.uid) {
                    xlog::logi("[%s]: don't need to subscribe video for myself.", "VideoProxyLink::subscribe");
                    continue;
                }
                if (key.uid == 0)
                    continue;
                xlog::logi(line, "VideoProxyLink::subscribe", static_cast<unsigned long long>(key.uid));
                out.insert(key.uid);
                // Restarts the user's time without data on each request, repeats included.
                m_lastDataPerUser[key.uid] = now;
            }
        };
        collect(m_hdUsers, req.hd_uids, "[%s]: exactly subscribed, hd uid=%llu");
        collect(m_ldUsers, req.ld_uids, "[%s]: exactly subscribed, ld uid=%llu");
    }
    xlog::logi("[%s]: exactly subscribed, sid=%llu uid=%llu, hd_users=%d, ld_users=%d, shareUid=%llu "
               ",subscribeShare=%d, tick=%u",
               "VideoProxyLink::subscribe", static_cast<unsigned long long>(req.sid),
               static_cast<unsigned long long>(req.uid), static_cast<int>(req.hd_uids.size()),
               static_cast<int>(req.ld_uids.size()), static_cast<unsigned long long>(m_shareUid),
               static_cast<int>(m_shareWanted), req.tick);
    sendRecord(PVPSubscribe2Req::uri, req);
}

// Decides from a publish answer whether to send the subscription again. The branches exclude one
// another, so one answer causes at most one request.
void VideoProxyLink::onPublishResSubscription(const PVPPublishRes& res) {
    if (!m_subscribedOnce) {
        m_subscribedOnce = true;
        sendSubscribeRequest();
    } else if (res.subscribes != m_allSubscribed.size()) {
        xlog::logi("[%s]: client subscribed user count is not same with the server's, resubscribe again. "
                   "subscribes=%d, m_subscribeAllUids.size=%d",
                   "VideoProxyLink::onPublishRes", static_cast<int>(res.subscribes),
                   static_cast<int>(m_allSubscribed.size()));
        sendSubscribeRequest();
    } else if ((m_subscribeRetries == 0 || res.tick % (2 * m_subscribeRetries) == 0) &&
               m_subscribeTick != m_subscribeTickReceived && m_subscribeRetries < kMaxSubscribeRetries) {
        xlog::logw("[%s]: last subscribe request was not returned, retry subscribe again. m_uSubscribeTick=%u, "
                   "m_uSubscribeTickReceived=%u",
                   "VideoProxyLink::onPublishRes", m_subscribeTick, m_subscribeTickReceived);
        sendSubscribeRequest();
        // Retries thin out as this grows: at 0 at once, at 1 on even ticks, at 2 on multiples of
        // 4, at 3 on multiples of 6. The condition tests for 0 first, as the modulo would
        // otherwise divide by zero. At kMaxSubscribeRetries the branch stays closed until
        // subscribe resets the count.
        ++m_subscribeRetries;
    } else if (res.tick % 120 == 0) {
        // Refreshes an unchanged subscription, and also repeats a request whose retries are used
        // up.
        sendSubscribeRequest();
    }
    const bool subscribed = res.subscribed != 0;
    // exchange stores the new state and returns the old one in a single step, so the listener
    // hears of changes and not of repeated answers.
    if (m_context->subscribed.exchange(subscribed) != subscribed) {
        if (ISightlinkListener* l = listener())
            l->onVNetSubscribedStatus(subscribed);
    }
}

void VideoProxyLink::onSubscribeRes(const PVPSubscribe2Res& res) {
    xlog::logi("[%s]: video recv PVPSubscribe2Res, rescode=%d, sid=%llu, uid=%llu, hd_uids.size()=%d, "
               "ld_uids.size()=%d, no_ppt=%d, m_uSubscribeTick=%u, tick=%u",
               "VideoProxyLink::onSubscribeRes", static_cast<int>(res.rescode),
               static_cast<unsigned long long>(res.sid), static_cast<unsigned long long>(res.uid),
               static_cast<int>(res.hd_uids.size()), static_cast<int>(res.ld_uids.size()),
               static_cast<int>(res.no_ppt), m_subscribeTick, res.tick);
    for (uint64_t uid : res.hd_uids)
        xlog::logi("[%s]: hd uid=%llu", "VideoProxyLink::onSubscribeRes", static_cast<unsigned long long>(uid));
    for (uint64_t uid : res.ld_uids)
        xlog::logi("[%s]: ld uid=%llu", "VideoProxyLink::onSubscribeRes", static_cast<unsigned long long>(uid));
    // A nonzero rescode leaves the received tick as it was, so the request still counts as
    // unanswered and onPublishResSubscription may retry it.
    if (res.rescode == 0)
        m_subscribeTickReceived = res.tick;
    if (res.no_ppt == 0)
        m_recvSharePackets = 0;
}

} // namespace sightlink
