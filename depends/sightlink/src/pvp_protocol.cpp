/*
 * Defines the wire layout of the PVP records and the framing around them. Nothing on the wire
 * names a field, so each marshal and its unmarshal must agree on order and width, and a field
 * added in the middle shifts all that follow. packDatagram puts the header before a record's body;
 * parseDatagram takes it off, compares the uri and lets the record read the rest. The video head
 * is also known by fixed offsets, in markVideoResend and in the FEC coder's slot check.
 */
#include <sightlink/pvp_protocol.h>

#include <cstring>

namespace protocol {
namespace video {

using sox::popOptional32;
using sox::popSet32;
using sox::popSet64;
using sox::popStr16View;
using sox::pushSet32;
using sox::pushSet64;

void PVPPublishReq::marshal(sox::Pack& p) const {
    p.push_uint64(sid).push_uint64(uid).push_uint16(dt).push_uint64(stamp).push_uint32(rtt)
        .push_uint32(tick);
}

void PVPPublishReq::unmarshal(sox::Unpack& u) {
    sid = u.pop_uint64();
    uid = u.pop_uint64();
    dt = u.pop_uint16();
    stamp = u.pop_uint64();
    rtt = u.pop_uint32();
    tick = u.pop_uint32();
}

void PVPPublishRes::marshal(sox::Pack& p) const {
    p.push_uint32(code).push_uint64(sid).push_uint64(user).push_uint16(deviceType)
        .push_uint64(stamp).push_uint32(value).push_uint32(tick).push_uint32(subscribed)
        .push_uint32(subscribes);
}

void PVPPublishRes::unmarshal(sox::Unpack& u) {
    code = u.pop_uint32();
    sid = u.pop_uint64();
    user = u.pop_uint64();
    deviceType = u.pop_uint16();
    stamp = u.pop_uint64();
    value = u.pop_uint32();
    tick = u.pop_uint32();
    // The two optional fields are filled in order: with 4 bytes left subscribed gets them and
    // subscribes stays 0.
    subscribed = popOptional32(u);
    subscribes = popOptional32(u);
}

uint32_t PVPVideoStream::makeFlags(uint8_t frameType, bool resend) {
    // Type 1 gives 0x12000000 for a first sending and 0x1A000000 for a repeated one. Type 0 gives
    // 0x16000000, so frameType() on the other side reads 3, not 0.
    const uint32_t type = frameType == 0 ? 3u : (frameType & 3u);
    return (type << 25) | (resend ? 1u << 27 : 0u) | (1u << 28);
}

// The fields before the payload's length: sid 8, uid 8, dt 2, channel 1, layer 1, seq 4,
// frameId 4, packets 2, baseSeq 4, stamp 8, width 2, height 2, flags 4.
constexpr std::size_t kVideoHeadSize = 50;

// Every packet of every stream passes here: the head goes in as one piece.
void PVPVideoStream::marshal(sox::Pack& p) const {
    // Each put writes as many bytes as the member's type has, and together they must fill exactly
    // the 50 bytes reserved. Changing a member's type therefore changes the format and
    // kVideoHeadSize with it.
    sox::FieldWriter(p.buffer().extend(kVideoHeadSize))
        .put(sid).put(uid).put(dt).put(channel).put(layer).put(seq).put(frameId).put(packets)
        .put(baseSeq).put(stamp).put(width).put(height).put(flags);
    p.push_str16(payload, payloadLen);
}

// Stops after 24 bytes, enough to tell the stream and the sequence number without reading the
// frame fields or the payload.
void PVPVideoStream::unmarshalHead(sox::Unpack& u) {
    sid = u.pop_uint64();
    uid = u.pop_uint64();
    dt = u.pop_uint16();
    channel = u.pop_uint8();
    layer = u.pop_uint8();
    seq = u.pop_uint32();
}

void PVPVideoStream::unmarshal(sox::Unpack& u) {
    // One size check covers all 50 bytes, so the fields need none of their own. This order must
    // match the one in marshal and in the slower path below.
    if (u.size() >= kVideoHeadSize) {
        sox::FieldReader r(u.data());
        sid = r.get<uint64_t>();
        uid = r.get<uint64_t>();
        dt = r.get<uint16_t>();
        channel = r.get<uint8_t>();
        layer = r.get<uint8_t>();
        seq = r.get<uint32_t>();
        frameId = r.get<uint32_t>();
        packets = r.get<uint16_t>();
        baseSeq = r.get<uint32_t>();
        stamp = r.get<uint64_t>();
        width = r.get<uint16_t>();
        height = r.get<uint16_t>();
        flags = r.get<uint32_t>();
        // The reader works on the raw pointer and does not advance u; without this skip the
        // payload's length would be read from the start of sid.
        u.skip(kVideoHeadSize);
        popStr16View(u, payload, payloadLen);
        return;
    }
    // A short head: field by field, so the error names the field that is missing.
    unmarshalHead(u);
    // Fewer than 50 bytes were left, so one of the pops up to flags must throw. A 30-byte body,
    // for example, yields frameId and packets and fails at baseSeq.
    frameId = u.pop_uint32();
    packets = u.pop_uint16();
    baseSeq = u.pop_uint32();
    stamp = u.pop_uint64();
    width = u.pop_uint16();
    height = u.pop_uint16();
    flags = u.pop_uint32();
    popStr16View(u, payload, payloadLen);
}

void PVPFECStream::marshal(sox::Pack& p) const {
    p.push_uint64(sid).push_uint64(uid).push_uint16(dt).push_uint8(channel).push_uint8(layer)
        .push_uint32(startSeq).push_uint32(endSeq).push_uint16(parityCount)
        .push_uint16(parityIndex).push_str16(parity, parityLen);
}

void PVPFECStream::unmarshalHead(sox::Unpack& u) {
    sid = u.pop_uint64();
    uid = u.pop_uint64();
    dt = u.pop_uint16();
    channel = u.pop_uint8();
    layer = u.pop_uint8();
    startSeq = u.pop_uint32();
}

void PVPFECStream::unmarshal(sox::Unpack& u) {
    // Sharing the head reader keeps the partial and the full parse in step.
    unmarshalHead(u);
    endSeq = u.pop_uint32();
    parityCount = u.pop_uint16();
    parityIndex = u.pop_uint16();
    popStr16View(u, parity, parityLen);
}

void PVPResendReq::marshal(sox::Pack& p) const {
    p.push_uint64(sid).push_uint64(uid).push_uint64(requester).push_uint8(channel)
        .push_uint8(layer);
    // The std::set makes the numbers go out ascending and without duplicates.
    pushSet32(p, seqs);
}

void PVPResendReq::unmarshal(sox::Unpack& u) {
    sid = u.pop_uint64();
    uid = u.pop_uint64();
    requester = u.pop_uint64();
    channel = u.pop_uint8();
    layer = u.pop_uint8();
    popSet32(u, seqs);
}

void PVPSubscribe2Req::marshal(sox::Pack& p) const {
    p.push_uint64(sid).push_uint64(uid);
    // Both sets look the same on the wire, so writing them in the wrong order would raise no error
    // and would exchange the two lists.
    pushSet64(p, ld_uids);
    pushSet64(p, hd_uids);
    p.push_uint32(no_ppt).push_uint32(tick);
}

void PVPSubscribe2Req::unmarshal(sox::Unpack& u) {
    sid = u.pop_uint64();
    uid = u.pop_uint64();
    popSet64(u, ld_uids);
    popSet64(u, hd_uids);
    no_ppt = u.pop_uint32();
    tick = popOptional32(u);
}

void PVPSubscribe2Res::marshal(sox::Pack& p) const {
    p.push_uint32(rescode).push_uint64(sid).push_uint64(uid);
    pushSet64(p, hd_uids);
    pushSet64(p, ld_uids);
    p.push_uint32(no_ppt).push_uint32(tick);
}

void PVPSubscribe2Res::unmarshal(sox::Unpack& u) {
    rescode = u.pop_uint32();
    sid = u.pop_uint64();
    uid = u.pop_uint64();
    // High definition comes first here, the reverse of the request, so the request's reading code
    // cannot be reused.
    popSet64(u, hd_uids);
    popSet64(u, ld_uids);
    no_ppt = popOptional32(u);
    tick = popOptional32(u);
}

void PVPSR::marshal(sox::Pack& p) const {
    // tick is 16 bits wide in this record, against 32 in the keep-alive and 64 in the receiver
    // report.
    p.push_uint64(sid).push_uint64(uid).push_uint16(dt).push_uint16(tick).push_uint32(packets)
        .push_uint32(start_seq).push_uint32(end_seq);
}

void PVPSR::unmarshal(sox::Unpack& u) {
    sid = u.pop_uint64();
    uid = u.pop_uint64();
    dt = u.pop_uint16();
    tick = u.pop_uint16();
    packets = u.pop_uint32();
    start_seq = u.pop_uint32();
    end_seq = u.pop_uint32();
}

void PVPRR::marshal(sox::Pack& p) const {
    p.push_uint64(session).push_uint64(user).push_uint16(deviceType).push_uint64(tick)
        .push_uint32(value1).push_uint32(packets).push_uint32(lost).push_uint32(value2)
        .push_uint32(value3).push_uint32(value4).push_uint64(lsr).push_uint64(dlsr);
}

// All fields are mandatory: a body shorter than 66 bytes throws, and the fields read before that
// point keep their new values.
void PVPRR::unmarshal(sox::Unpack& u) {
    session = u.pop_uint64();
    user = u.pop_uint64();
    deviceType = u.pop_uint16();
    tick = u.pop_uint64();
    value1 = u.pop_uint32();
    packets = u.pop_uint32();
    lost = u.pop_uint32();
    value2 = u.pop_uint32();
    value3 = u.pop_uint32();
    value4 = u.pop_uint32();
    lsr = u.pop_uint64();
    dlsr = u.pop_uint64();
}

void PVPFIR::marshal(sox::Pack& p) const {
    p.push_uint64(sid).push_uint64(uid).push_uint16(dt);
}

void PVPFIR::unmarshal(sox::Unpack& u) {
    sid = u.pop_uint64();
    uid = u.pop_uint64();
    dt = u.pop_uint16();
}

void PVPKickoff::marshal(sox::Pack& p) const {
    p.push_uint64(session).push_uint64(user).push_uint16(deviceType).push_uint16(reason);
}

void PVPKickoff::unmarshal(sox::Unpack& u) {
    session = u.pop_uint64();
    user = u.pop_uint64();
    deviceType = u.pop_uint16();
    reason = u.pop_uint16();
}

std::string packDatagram(uint32_t uri, const sox::Marshallable& record, uint16_t appId) {
    return sox::packMessage(uri, record, appId);
}

std::size_t packDatagram(uint32_t uri, const sox::Marshallable& record, uint16_t appId,
                         char* out, std::size_t capacity) {
    // Written in place: the header's room first, its values once the length is known.
    sox::Pack pack(uri, appId);
    // Must precede extend, so that the header's room and the body both land in the caller's
    // buffer.
    pack.buffer().useArea(out, capacity);
    try {
        pack.buffer().extend(kPvpHeaderSize);
        record.marshal(pack);
    } catch (const sox::PackError& e) {
        // Gives the overflow a clearer text. The match relies on the exact wording of sox; any
        // other PackError passes through unchanged. After either, out may hold part of a body and
        // no valid header.
        if (std::strcmp(e.what(), "append buffer overflow") == 0)
            throw sox::PackError("packDatagram: datagram larger than the buffer");
        throw;
    }
    // The length counts the header too: a key-frame request has an 18-byte body, so 28 is stored
    // and returned.
    sox::storeHeader(out, static_cast<uint32_t>(pack.size()), uri, appId);
    return pack.size();
}

void parseDatagram(const char* data, std::size_t len, sox::Marshallable& record, uint32_t uri) {
    sox::Unpack unpack(data, len, uri);
    const PvpHeader header = popPvpHeader(unpack);
    // Checked before the body is read, so a datagram of another kind leaves record untouched.
    // Bytes after the record's last field are ignored.
    if (header.uri != uri) {
        throw sox::UnpackError("parse: unexpected uri:" + std::to_string(header.uri) +
                               ", expected:" + std::to_string(uri));
    }
    record.unmarshal(unpack);
}

bool markVideoResend(char* datagram, std::size_t len) {
    // flags word: body offset 46; bit 27 lies in its most significant byte.
    constexpr std::size_t kFlagsOffset = kPvpHeaderSize + 46;
    try {
        // The parsed record is discarded; the call only proves that this is a video datagram and
        // that byte 56 exists.
        parseDatagram<PVPVideoStream>(datagram, len);
    } catch (const sox::UnpackError&) {
        return false;
    }
    // The word is big-endian, so byte 56 holds bits 24..31 and 0x08 is bit 27: 0x12 becomes 0x1A.
    // Marking a copy twice changes nothing.
    datagram[kFlagsOffset] = static_cast<char>(datagram[kFlagsOffset] | 0x08);
    return true;
}

} // namespace video
} // namespace protocol
