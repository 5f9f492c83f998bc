// PVP: the messages that the video transport exchanges with a video proxy over UDP.
//
// Every datagram is the 10-byte message header (u32 total length, u32 uri, u16 app id) followed
// by one record's body, all big-endian. Reading is bounds-checked field by field: a short or
// lying datagram throws sox::UnpackError, which the receive path catches and drops the datagram.
// Optional trailing fields are read only when at least 4 bytes remain and stay 0 otherwise;
// writers always write them.
#pragma once

#include <norvicore/sox.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

namespace protocol {
namespace video {

enum PvpUri : uint32_t {
    kUriPublishReq = 0xdd0001,
    kUriPublishRes = 0xdd0002,
    kUriVideoStream = 0xdd0065,
    kUriFecStream = 0xdd0066,
    kUriResendReq = 0xdd006e,
    kUriSubscribe2Req = 0xdd007a,
    kUriSubscribe2Res = 0xdd007b,
    kUriSR = 0xdd0082,
    kUriRR = 0xdd0083,
    kUriFIR = 0xdd008c,
    kUriKickoff = 0xdd03e8,
};

constexpr std::size_t kPvpHeaderSize = 10;
constexpr std::size_t kVideoPayloadMax = 1200;  // payload bytes of one video packet
constexpr std::size_t kFecShareSize = 1300;     // one FEC share: a whole datagram, zero-padded
constexpr uint16_t kLinkAppId = 1;              // app id of keep-alives and sender reports

// Keep-alive, once a second.
struct PVPPublishReq : public sox::Marshallable {
    enum { uri = kUriPublishReq };
    uint64_t sid = 0;
    uint64_t uid = 0;
    uint16_t dt = 0;
    uint64_t stamp = 0;
    uint32_t rtt = 0;
    uint32_t tick = 0;
    void marshal(sox::Pack& p) const override;
    void unmarshal(sox::Unpack& u) override;
};

// Answer to a keep-alive.
struct PVPPublishRes : public sox::Marshallable {
    enum { uri = kUriPublishRes };
    uint32_t code = 0;
    uint64_t sid = 0;
    uint64_t user = 0;
    uint16_t deviceType = 0;
    uint64_t stamp = 0;      // the answered keep-alive's stamp; its low 32 bits give the rtt
    uint32_t value = 0;
    uint32_t tick = 0;
    uint32_t subscribed = 0; // optional
    uint32_t subscribes = 0; // optional
    void marshal(sox::Pack& p) const override;
    void unmarshal(sox::Unpack& u) override;
};

// One packet of an encoded frame. payload points into the caller's buffer when writing and into
// the parsed datagram when reading: it lives as long as those bytes.
struct PVPVideoStream : public sox::Marshallable {
    enum { uri = kUriVideoStream };
    uint64_t sid = 0;
    uint64_t uid = 0;
    uint16_t dt = 0;
    uint8_t channel = 0;
    uint8_t layer = 0;
    uint32_t seq = 0;
    uint32_t frameId = 0;
    uint16_t packets = 0;
    uint32_t baseSeq = 0;
    uint64_t stamp = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t flags = 0;
    const char* payload = nullptr;
    uint32_t payloadLen = 0;

    // Bits 25-26 the frame type (0 is written as 3), bit 27 the retransmission mark, bit 28 set.
    static uint32_t makeFlags(uint8_t frameType, bool resend);
    uint8_t frameType() const { return static_cast<uint8_t>((flags >> 25) & 3); }
    uint8_t resend() const { return static_cast<uint8_t>((flags >> 27) & 1); }

    void marshal(sox::Pack& p) const override;
    void unmarshal(sox::Unpack& u) override;
    void unmarshalHead(sox::Unpack& u) override; // sid, uid, dt, channel, layer, seq
};

// The parity packet of one FEC group; parity views bytes like PVPVideoStream::payload.
struct PVPFECStream : public sox::Marshallable {
    enum { uri = kUriFecStream };
    uint64_t sid = 0;
    uint64_t uid = 0;
    uint16_t dt = 0;
    uint8_t channel = 0;
    uint8_t layer = 0;
    uint32_t startSeq = 0;
    uint32_t endSeq = 0;
    uint16_t parityCount = 1;
    uint16_t parityIndex = 1;
    const char* parity = nullptr;
    uint32_t parityLen = 0;
    void marshal(sox::Pack& p) const override;
    void unmarshal(sox::Unpack& u) override;
    void unmarshalHead(sox::Unpack& u) override; // sid, uid, dt, channel, layer, startSeq
};

// Sent: a loss report for a received stream. Received: a request to re-send own packets.
struct PVPResendReq : public sox::Marshallable {
    enum { uri = kUriResendReq };
    uint64_t sid = 0;
    uint64_t uid = 0;
    uint64_t requester = 0;
    uint8_t channel = 0;
    uint8_t layer = 0;
    std::set<uint32_t> seqs;
    void marshal(sox::Pack& p) const override;
    void unmarshal(sox::Unpack& u) override;
};

// The client's whole subscription.
struct PVPSubscribe2Req : public sox::Marshallable {
    enum { uri = kUriSubscribe2Req };
    uint64_t sid = 0;
    uint64_t uid = 0;
    std::set<uint64_t> ld_uids;
    std::set<uint64_t> hd_uids;
    uint32_t no_ppt = 0;
    uint32_t tick = 0; // optional when read
    void marshal(sox::Pack& p) const override;
    void unmarshal(sox::Unpack& u) override;
};

// The proxy's answer; the sets come in the other order than in the request.
struct PVPSubscribe2Res : public sox::Marshallable {
    enum { uri = kUriSubscribe2Res };
    uint32_t rescode = 0;
    uint64_t sid = 0;
    uint64_t uid = 0;
    std::set<uint64_t> hd_uids;
    std::set<uint64_t> ld_uids;
    uint32_t no_ppt = 0; // optional
    uint32_t tick = 0;   // optional
    void marshal(sox::Pack& p) const override;
    void unmarshal(sox::Unpack& u) override;
};

// Sender report.
struct PVPSR : public sox::Marshallable {
    enum { uri = kUriSR };
    uint64_t sid = 0;
    uint64_t uid = 0;
    uint16_t dt = 0;
    uint16_t tick = 0;
    uint32_t packets = 0;
    uint32_t start_seq = 0;
    uint32_t end_seq = 0;
    void marshal(sox::Pack& p) const override;
    void unmarshal(sox::Unpack& u) override;
};

// Receiver report on the own stream.
struct PVPRR : public sox::Marshallable {
    enum { uri = kUriRR };
    uint64_t session = 0;
    uint64_t user = 0;
    uint16_t deviceType = 0;
    uint64_t tick = 0;
    uint32_t value1 = 0;
    uint32_t packets = 0;
    uint32_t lost = 0;
    uint32_t value2 = 0;
    uint32_t value3 = 0;
    uint32_t value4 = 0;
    uint64_t lsr = 0;
    uint64_t dlsr = 0;
    void marshal(sox::Pack& p) const override;
    void unmarshal(sox::Unpack& u) override;
};

// Key-frame request.
struct PVPFIR : public sox::Marshallable {
    enum { uri = kUriFIR };
    uint64_t sid = 0;
    uint64_t uid = 0;
    uint16_t dt = 0;
    void marshal(sox::Pack& p) const override;
    void unmarshal(sox::Unpack& u) override;
};

struct PVPKickoff : public sox::Marshallable {
    enum { uri = kUriKickoff };
    uint64_t session = 0;
    uint64_t user = 0;
    uint16_t deviceType = 0;
    uint16_t reason = 0;
    void marshal(sox::Pack& p) const override;
    void unmarshal(sox::Unpack& u) override;
};

// Header and body of a record with the given app id (the link's own send routine uses
// kLinkAppId; everything else goes through ProtoHelper::marshal with the process app id).
std::string packDatagram(uint32_t uri, const sox::Marshallable& record, uint16_t appId);

// The same into a caller's buffer of capacity bytes, for the hot path; returns the datagram
// length. Throws sox::PackError when it does not fit.
std::size_t packDatagram(uint32_t uri, const sox::Marshallable& record, uint16_t appId,
                         char* out, std::size_t capacity);

struct PvpHeader {
    uint32_t length = 0;
    uint32_t uri = 0;
    uint16_t appid = 0;
};

// Reads the header off unpack (which must start at the datagram) and tags it with the uri for
// its error texts. The header's length is not trusted: the body runs to the end of the bytes.
// Inline: returned from a call, the 10-byte record went through memory in pieces of other sizes
// than it is read back in, a stall on every datagram.
inline PvpHeader popPvpHeader(sox::Unpack& unpack) {
    PvpHeader header;
    header.length = unpack.pop_uint32();
    header.uri = unpack.pop_uint32();
    header.appid = unpack.pop_uint16();
    unpack.setUri(header.uri);
    return header;
}

// Parses a whole datagram into record; throws sox::UnpackError when it is short, lies about a
// length inside, or carries another uri.
void parseDatagram(const char* data, std::size_t len, sox::Marshallable& record, uint32_t uri);

template <class Record>
Record parseDatagram(const char* data, std::size_t len) {
    Record record;
    parseDatagram(data, len, record, Record::uri);
    return record;
}

// Bit 27 of a video datagram's flags word, set in place: the marking of a re-sent copy. False
// when the bytes are not a whole video datagram.
bool markVideoResend(char* datagram, std::size_t len);

} // namespace video
} // namespace protocol
