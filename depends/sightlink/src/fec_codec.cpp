/*
 * Computes and uses the parity of ten-packet groups on the link's worker rather than in the
 * caller. postEncode and postDecode move the bytes into a task and return; encode then turns a
 * full group into one parity datagram for the listener, while decode solves for the one data share
 * that is absent. What it solves goes through deliverRebuilt, which checks length and identity
 * before the listener receives it as video. The tasks share only the coder object, and of its
 * state only the rebuilt count changes, under m_lock.
 */
#include "fec_codec.h"

#include <sightlink/pvp_protocol.h>

#include <journal/xlog.h>
#include <norvicore/sox.h>

#include <cstring>
#include <exception>

namespace sightlink {

using protocol::video::PVPFECStream;
using protocol::video::PVPVideoStream;

namespace {

uint32_t loadU32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The bytes a crafted parity can make of a lost share are arbitrary, so what comes out is taken
// only as the packet of its slot: a video datagram of the same session, user, device, channel and
// layer as the sibling share (datagram bytes 10..29), whose seq is that of the slot. Anything else
// (a kick-off or re-send request, another user's video) never reaches the receive path.
bool isPacketOfSlot(const uint8_t* datagram, uint32_t len, size_t index, const uint8_t* sibling) {
    // The stream fields occupy bytes 10..29 and seq follows at 30..33. This mirrors the head
    // layout of PVPVideoStream, so a change there has to be repeated here.
    constexpr size_t kStreamStart = protocol::video::kPvpHeaderSize;
    constexpr size_t kStreamEnd = kStreamStart + 20; // sid, uid, dt, channel, layer
    try {
        // Parsing comes first because its success proves that the datagram reaches past byte 29,
        // which the memcmp below reads. The sibling needs no such check, being a full 1300-byte
        // slot.
        const auto packet = protocol::video::parseDatagram<PVPVideoStream>(
            reinterpret_cast<const char*>(datagram), len);
        // With a sibling of seq 17 the group starts at 11, so a packet rebuilt for index 3 must
        // carry seq 14. A seq below the start wraps to a huge unsigned difference and fails the
        // comparison too.
        const uint32_t start = fecGroupStart(loadU32(sibling + kStreamEnd));
        return std::memcmp(datagram + kStreamStart, sibling + kStreamStart, kStreamEnd - kStreamStart) == 0 &&
               packet.seq - start == index;
    } catch (const sox::UnpackError&) {
        return false;
    }
}

} // namespace

std::shared_ptr<FECCodec> FECCodec::create(std::weak_ptr<IFecListener> listener, TaskPoster post) {
    // The constructor is private, which rules out make_shared. The object must be owned by a
    // shared_ptr from the start, since both post methods call shared_from_this.
    return std::shared_ptr<FECCodec>(new FECCodec(std::move(listener), std::move(post)));
}

FECCodec::FECCodec(std::weak_ptr<IFecListener> listener, TaskPoster post)
    : m_listener(std::move(listener)), m_post(std::move(post)), m_code(kFecGroupSize, kFecGroupSize + 1) {
    xlog::logi("[%s]: new feccodec.", "FECCodec::FECCodec");
}

FECCodec::~FECCodec() {
    xlog::logi("[%s]: dealloc", "FECCodec::~FECCodec");
}

void FECCodec::postEncode(uint8_t channel, uint8_t layer, uint32_t startSeq, uint32_t endSeq,
                          std::vector<uint8_t> group) {
    std::shared_ptr<FECCodec> self = shared_from_this();
    m_post("fecencodetask", [self, channel, layer, startSeq, endSeq, group = std::move(group)]() {
        self->encode(channel, layer, startSeq, endSeq, group);
    });
}

void FECCodec::postDecode(std::map<size_t, std::vector<uint8_t>> shares) {
    std::shared_ptr<FECCodec> self = shared_from_this();
    m_post("fecdeocdetask", [self, shares = std::move(shares)]() { self->decode(shares); });
}

void FECCodec::encode(uint8_t channel, uint8_t layer, uint32_t startSeq, uint32_t endSeq,
                      const std::vector<uint8_t>& group) {
    // The lock is held to the end of the method, so the link cannot go away between giving its
    // identity and taking the parity. A buffer of any size but 13000 bytes is dropped silently.
    std::shared_ptr<IFecListener> listener = m_listener.lock();
    if (!listener || group.size() != kFecGroupBytes)
        return;
    PVPFECStream parity;
    listener->fecIdentity(parity.sid, parity.uid, parity.dt);
    parity.channel = channel;
    parity.layer = layer;
    parity.startSeq = startSeq;
    parity.endSeq = endSeq;
    parity.parityCount = 1;
    parity.parityIndex = 1;
    m_code.encode(group.data(), group.size(),
                  [&](size_t index, size_t, const uint8_t* share, size_t size) {
                      // Only index 10 is sent, as the data shares have their own video datagrams.
                      if (index != kFecGroupSize)
                          return;
                      // The record merely borrows the coder's bytes, so it is marshalled inside
                      // the callback, while they are still valid.
                      parity.parity = reinterpret_cast<const char*>(share);
                      parity.parityLen = static_cast<uint32_t>(size);
                      listener->onFecParity(ProtoHelper::marshal(PVPFECStream::uri, parity));
                  });
}

void FECCodec::decode(const std::map<size_t, std::vector<uint8_t>>& shares) {
    // Spares the work when the link is gone, but does not hold it; deliverRebuilt locks the
    // listener again.
    if (m_listener.expired())
        return;
    std::map<size_t, const uint8_t*> views;
    size_t rebuiltIndex = kFecGroupSize;
    const uint8_t* sibling = nullptr;
    for (size_t i = 0; i <= kFecGroupSize; ++i) {
        auto found = shares.find(i);
        // A share of the wrong size counts as absent. With shares 0..6 and 8..10 present, views
        // holds ten entries, rebuiltIndex becomes 7 and share 0 is the sibling.
        if (found != shares.end() && found->second.size() == kFecShareSize) {
            views[i] = found->second.data();
            if (i < kFecGroupSize && sibling == nullptr)
                sibling = found->second.data();
        } else if (i < kFecGroupSize) {
            rebuiltIndex = i;
        }
    }
    // Exactly ten views mean one index of eleven is absent. If that is the parity, rebuiltIndex is
    // still 10 and there is nothing to rebuild; with all eleven present or two absent the count
    // differs from ten.
    if (views.size() != kFecGroupSize || rebuiltIndex == kFecGroupSize || sibling == nullptr) {
        xlog::loge("[%s]: fec: decoded packets count is not correct, count = %d", "FECCodec::decode",
                   static_cast<int>(views.size()));
        return;
    }
    // The callback runs inside this try, so an exception from the listener's receive path ends
    // here as well and does not reach the worker.
    try {
        m_code.decode(views, kFecShareSize,
                      [&](size_t index, size_t, const uint8_t* share, size_t size) {
                          if (index == rebuiltIndex)
                              deliverRebuilt(index, share, size, sibling);
                      });
    } catch (const std::exception& e) {
        xlog::loge("[%s]: exception occured, catch it and ignore. id=%d, what=%s", "FECCodec::decode",
                   static_cast<int>(rebuiltIndex), e.what());
    }
}

void FECCodec::deliverRebuilt(size_t index, const uint8_t* share, size_t size,
                              const uint8_t* sibling) {
    // A share starts with the datagram's own header, whose first word is its total length. That is
    // how the zero padding is told from the packet without a separate length field.
    const uint32_t dataLen = loadU32(share);
    // A datagram never exceeds its slot, and one of no more than a header is no packet at all.
    if (dataLen > size || dataLen <= protocol::video::kPvpHeaderSize) {
        xlog::loge("[%s]: fec recoveried failed, the data length is incorrect, just drop it. "
                   "id=%u, s2=%u, outlen=%u, dataLen=%u",
                   "FECCodec::decode", static_cast<unsigned>(index), static_cast<unsigned>(kFecGroupSize),
                   static_cast<unsigned>(size), dataLen);
        return;
    }
    if (!isPacketOfSlot(share, dataLen, index, sibling)) {
        xlog::loge("[%s]: fec recoveried failed, not a packet of its group, just drop it. id=%u, dataLen=%u",
                   "FECCodec::decode", static_cast<unsigned>(index), dataLen);
        return;
    }
    std::shared_ptr<IFecListener> listener = m_listener.lock();
    if (!listener)
        return;
    uint32_t count;
    {
        AutoLockWrap guard(&m_lock);
        // The increment and the copy share one lock, so the value tested below is this packet's
        // own. The lock is released before the listener is called.
        count = ++m_fecCount;
    }
    if (count % 10 == 0) {
        xlog::logi("[%s]: fec recoveried videostreqam, dataLen=%u, m_uFecCount=%d", "FECCodec::decode",
                   dataLen, static_cast<int>(count));
    }
    // Copies just dataLen bytes, leaving the slot's padding behind.
    const std::string datagram(reinterpret_cast<const char*>(share), dataLen);
    listener->onFecRecovered(datagram.data(), dataLen);
    // This second parse only feeds the log line; the packet has already been delivered.
    try {
        auto packet = protocol::video::parseDatagram<PVPVideoStream>(datagram.data(), datagram.size());
        xlog::logi("[%s]: fec recoveried videostream for uid=%llu, seq=%u, frameId=%u, dataLen=%d",
                   "FECCodec::decode", static_cast<unsigned long long>(packet.uid), packet.seq,
                   packet.frameId, static_cast<int>(dataLen));
    } catch (const std::exception& e) {
        xlog::loge("[%s]: exception occured, catch it and ignore. id=%d", "FECCodec::decode",
                   static_cast<int>(index));
    }
}

uint32_t FECCodec::recoveredCount() {
    AutoLockWrap guard(&m_lock);
    return m_fecCount;
}

} // namespace sightlink
