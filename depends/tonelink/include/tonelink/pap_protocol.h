// PAP: the packets that the audio transport exchanges with the audio proxy over UDP and, for
// audio and resend requests, with other members over the peer path.
//
// Every datagram is the 10-byte message header (u32 total length, u32 uri, u16 app id) followed
// by one record's body, all big-endian. Reading is bounds-checked field by field: a short, long or
// lying datagram throws sox::UnpackError, which the receive path catches and drops the datagram.
// The header's total length is not compared with the datagram: the body runs to its end.
#pragma once

#include <norvicore/sox.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace protocol {
namespace audio {

enum PapUri : uint32_t {
    kUriPublishReq = 0xd30001,
    kUriPublishRes = 0xd30002,
    kUriLeave = 0xd30003,
    kUriAudioStream = 0xd30064,
    kUriResendReq = 0xd3006e,
    kUriRR = 0xd30078,
    kUriSR = 0xd30079,
};

constexpr std::size_t kPapHeaderSize = 10;
// The receive buffer of the link: no proxy or peer sends a larger datagram.
constexpr std::size_t kPapMaxDatagram = 1600;
// At most this many numbers are asked for or answered per resend request.
constexpr std::size_t kMaxResendSeqs = 10;
// Bit 27 of an audio frame's flags word: a copy sent again on request.
constexpr uint32_t kAudioResendFlag = 0x8000000;

// Keep-alive and RTT probe, once a second while the link is up.
struct PAPPublishReq : public sox::Marshallable {
    enum { uri = kUriPublishReq };
    uint64_t sid = 0;
    uint64_t uid = 0;
    uint16_t dt = 0;
    uint64_t stamp = 0; // wall ms when sent
    uint32_t rtt = 0;   // last sample, 50 while there is none
    uint32_t tick = 0;
    void marshal(sox::Pack& p) const override;
    void unmarshal(sox::Unpack& u) override;
};

// The proxy's answer to a keep-alive; only stamp and tick are used.
struct PAPPublishRes : public sox::Marshallable {
    enum { uri = kUriPublishRes };
    uint32_t code = 0;
    uint64_t sid = 0;
    uint64_t uid = 0;
    uint16_t dt = 0;
    uint64_t stamp = 0; // the answered request's stamp
    uint32_t rtt = 0;
    uint32_t tick = 0;
    void marshal(sox::Pack& p) const override;
    void unmarshal(sox::Unpack& u) override;
};

// Sent once when the session is left.
struct PAPLeave : public sox::Marshallable {
    enum { uri = kUriLeave };
    uint64_t sid = 0;
    uint64_t uid = 0;
    uint16_t dt = 0;
    void marshal(sox::Pack& p) const override;
    void unmarshal(sox::Unpack& u) override;
};

// One encoded audio frame. payload points into the caller's buffer when writing and into the
// parsed datagram when reading: it lives as long as those bytes.
struct PAPAudioStream : public sox::Marshallable {
    enum { uri = kUriAudioStream };
    uint64_t sid = 0;
    uint64_t uid = 0;
    uint16_t dt = 0;
    uint32_t seq = 0;
    uint64_t stamp = 0;
    uint32_t flags = 0;
    const char* payload = nullptr;
    uint32_t payloadLen = 0;

    bool isResend() const { return (flags & kAudioResendFlag) != 0; }

    void marshal(sox::Pack& p) const override;
    void unmarshal(sox::Unpack& u) override;
    void unmarshalHead(sox::Unpack& u) override; // sid, uid, dt, seq
};

// Missing numbers of one sender's stream. Written in the order given (oldest first); read in
// wire order. A received list longer than the datagram can hold throws while reading.
struct PAPResendReq : public sox::Marshallable {
    enum { uri = kUriResendReq };
    uint64_t sid = 0;
    uint64_t from = 0; // the sender whose packets are missing
    uint64_t to = 0;   // the member that asks
    std::vector<uint32_t> seqs;
    void marshal(sox::Pack& p) const override;
    void unmarshal(sox::Unpack& u) override;
};

// Receiver report from the proxy about the own stream.
struct PAPRR : public sox::Marshallable {
    enum { uri = kUriRR };
    uint64_t sid = 0;
    uint64_t uid = 0;
    uint16_t dt = 0;
    uint16_t value16 = 0;
    uint32_t value32 = 0;
    uint32_t packets = 0;
    uint32_t lost = 0;
    uint64_t lsr = 0;  // 0 makes the report void
    uint64_t dlsr = 0; // ms; 0 makes the report void
    void marshal(sox::Pack& p) const override;
    void unmarshal(sox::Unpack& u) override;
};

// Sender report, after every 150th audio packet.
struct PAPSR : public sox::Marshallable {
    enum { uri = kUriSR };
    uint64_t sid = 0;
    uint64_t uid = 0;
    uint16_t dt = 0;
    uint16_t tick = 0;  // low 16 bits of the report counter
    uint32_t start = 0; // first sequence number covered
    uint32_t end = 0;   // the next sequence number to be given out
    void marshal(sox::Pack& p) const override;
    void unmarshal(sox::Unpack& u) override;
};

// Header and body of a record. Throws sox::PackError when the body does not fit (a string or
// list longer than its u16 count can say).
std::string packDatagram(uint32_t uri, const sox::Marshallable& record, uint16_t appId);

struct PapHeader {
    uint32_t length = 0;
    uint32_t uri = 0;
    uint16_t appid = 0;
};

// The header of a received datagram. Throws sox::UnpackError when the datagram is a bare
// header or less (nothing to dispatch) or longer than any peer sends.
PapHeader peekPapHeader(const char* data, std::size_t len);

// Parses a whole datagram into record; throws sox::UnpackError when it is 10 bytes or less,
// longer than kPapMaxDatagram, lies about a length inside, or carries another uri.
void parseDatagram(const char* data, std::size_t len, sox::Marshallable& record, uint32_t uri);

template <class Record>
Record parseDatagram(const char* data, std::size_t len) {
    Record record;
    parseDatagram(data, len, record, Record::uri);
    return record;
}

} // namespace audio
} // namespace protocol
