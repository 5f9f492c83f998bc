/*
 * Writes and reads the audio protocol's records field by field. For sending, packDatagram passes a
 * record with its uri and app id to sox::packMessage. For receiving, the size is checked first,
 * popHeader takes the header, and the record's unmarshal goes on from where the header ended.
 * Fields carry no tags here, so a marshal and its unmarshal must keep the same order and widths.
 */
#include <tonelink/pap_protocol.h>

namespace protocol {
namespace audio {
namespace {

using sox::popStr16View;

// Both bounds are tested before a field is popped. A length equal to kPapHeaderSize fails, one
// equal to kPapMaxDatagram passes.
void checkDatagramSize(std::size_t len) {
    if (len <= kPapHeaderSize)
        throw sox::UnpackError("pap: bare header or less, len:" + std::to_string(len));
    if (len > kPapMaxDatagram)
        throw sox::UnpackError("pap: datagram too long, len:" + std::to_string(len));
}

PapHeader popHeader(sox::Unpack& u) {
    PapHeader header;
    header.length = u.pop_uint32();
    header.uri = u.pop_uint32();
    header.appid = u.pop_uint16();
    // peekPapHeader builds its reader without a uri, so it is set here as soon as the field is
    // known.
    u.setUri(header.uri);
    return header;
}

} // namespace

void PAPPublishReq::marshal(sox::Pack& p) const {
    p.push_uint64(sid).push_uint64(uid).push_uint16(dt).push_uint64(stamp).push_uint32(rtt)
        .push_uint32(tick);
}

void PAPPublishReq::unmarshal(sox::Unpack& u) {
    sid = u.pop_uint64();
    uid = u.pop_uint64();
    dt = u.pop_uint16();
    stamp = u.pop_uint64();
    rtt = u.pop_uint32();
    tick = u.pop_uint32();
}

// The fields of PAPPublishReq with code in front, which shifts the others by four bytes; the two
// layouts cannot be read for each other.
void PAPPublishRes::marshal(sox::Pack& p) const {
    p.push_uint32(code).push_uint64(sid).push_uint64(uid).push_uint16(dt).push_uint64(stamp)
        .push_uint32(rtt).push_uint32(tick);
}

void PAPPublishRes::unmarshal(sox::Unpack& u) {
    code = u.pop_uint32();
    sid = u.pop_uint64();
    uid = u.pop_uint64();
    dt = u.pop_uint16();
    stamp = u.pop_uint64();
    rtt = u.pop_uint32();
    tick = u.pop_uint32();
}

void PAPLeave::marshal(sox::Pack& p) const {
    p.push_uint64(sid).push_uint64(uid).push_uint16(dt);
}

void PAPLeave::unmarshal(sox::Unpack& u) {
    sid = u.pop_uint64();
    uid = u.pop_uint64();
    dt = u.pop_uint16();
}

void PAPAudioStream::marshal(sox::Pack& p) const {
    // A str16 has a 16-bit length, so 65535 bytes is the largest payload. Both checks come before
    // the first push, so a refused record leaves p untouched.
    if (payloadLen > 0xffff)
        throw sox::PackError("PAPAudioStream: payload longer than a str16");
    if (payload == nullptr && payloadLen != 0)
        throw sox::PackError("PAPAudioStream: payload length without bytes");
    p.push_uint64(sid).push_uint64(uid).push_uint16(dt).push_uint32(seq).push_uint64(stamp)
        .push_uint32(flags).push_str16(payload, payloadLen);
}

// Stops after seq, so the stream's identity and number can be read without the payload. unmarshal
// builds on it, which keeps the order of these fields in one place.
void PAPAudioStream::unmarshalHead(sox::Unpack& u) {
    sid = u.pop_uint64();
    uid = u.pop_uint64();
    dt = u.pop_uint16();
    seq = u.pop_uint32();
}

void PAPAudioStream::unmarshal(sox::Unpack& u) {
    unmarshalHead(u);
    stamp = u.pop_uint64();
    flags = u.pop_uint32();
    // payload points into the datagram, so the record must not outlive those bytes.
    popStr16View(u, payload, payloadLen);
}

void PAPResendReq::marshal(sox::Pack& p) const {
    p.push_uint64(sid).push_uint64(from).push_uint64(to);
    sox::pushList32(p, seqs);
}

void PAPResendReq::unmarshal(sox::Unpack& u) {
    sid = u.pop_uint64();
    from = u.pop_uint64();
    to = u.pop_uint64();
    sox::popList32(u, seqs);
}

void PAPRR::marshal(sox::Pack& p) const {
    p.push_uint64(sid).push_uint64(uid).push_uint16(dt).push_uint16(value16).push_uint32(value32)
        .push_uint32(packets).push_uint32(lost).push_uint64(lsr).push_uint64(dlsr);
}

void PAPRR::unmarshal(sox::Unpack& u) {
    sid = u.pop_uint64();
    uid = u.pop_uint64();
    dt = u.pop_uint16();
    value16 = u.pop_uint16();
    value32 = u.pop_uint32();
    packets = u.pop_uint32();
    lost = u.pop_uint32();
    lsr = u.pop_uint64();
    dlsr = u.pop_uint64();
}

void PAPSR::marshal(sox::Pack& p) const {
    p.push_uint64(sid).push_uint64(uid).push_uint16(dt).push_uint16(tick).push_uint32(start)
        .push_uint32(end);
}

void PAPSR::unmarshal(sox::Unpack& u) {
    sid = u.pop_uint64();
    uid = u.pop_uint64();
    dt = u.pop_uint16();
    tick = u.pop_uint16();
    start = u.pop_uint32();
    end = u.pop_uint32();
}

std::string packDatagram(uint32_t uri, const sox::Marshallable& record, uint16_t appId) {
    return sox::packMessage(uri, record, appId);
}

PapHeader peekPapHeader(const char* data, std::size_t len) {
    checkDatagramSize(len);
    sox::Unpack unpack(data, len);
    return popHeader(unpack);
}

void parseDatagram(const char* data, std::size_t len, sox::Marshallable& record, uint32_t uri) {
    checkDatagramSize(len);
    sox::Unpack unpack(data, len, uri);
    const PapHeader header = popHeader(unpack);
    // Tested before unmarshal, because a record of another kind would be read as plausible but
    // meaningless numbers.
    if (header.uri != uri) {
        throw sox::UnpackError("pap: unexpected uri:" + std::to_string(header.uri) +
                               ", expected:" + std::to_string(uri));
    }
    record.unmarshal(unpack);
}

} // namespace audio
} // namespace protocol
