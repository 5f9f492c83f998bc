// PAP records against hand-built bytes, and datagrams that are cut, too long or lying.
#include <tonelink/pap_protocol.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>
#include "support/wire_bytes.h"

using namespace protocol::audio;

namespace {

using Bytes = kelo::test::WireBytes;

// All eight bytes differ, so a wrong byte order or a shifted field can't go unnoticed.
constexpr uint64_t kSid = 0x1122334455667788ull;
constexpr uint16_t kAppId = 7;
const std::string kPayload = "opus-frame";

// Writes the audio record field by field without using packDatagram, so it is an independent
// reference for packing and parsing. The order is sid, uid, dt, seq, stamp, flags, then a 16-bit
// length and the payload; the uri and the app id go into the header.
std::string audioFixture(const std::string& payload) {
    return Bytes().u64(kSid).u64(1001).u16(2).u32(42).u64(1700000000123ull).u32(0x8000001)
        .u16(static_cast<uint16_t>(payload.size())).raw(payload).datagram(0xd30064, kAppId);
}

TEST(PapRecords, EachRecordPacksToItsFixtureAndParsesBack) {
    PAPPublishReq req;
    req.sid = kSid; req.uid = 1001; req.dt = 2; req.stamp = 1700000000123ull; req.rtt = 50; req.tick = 61;
    const std::string reqBytes = Bytes().u64(kSid).u64(1001).u16(2).u64(1700000000123ull).u32(50)
        .u32(61).datagram(0xd30001, kAppId);
    EXPECT_EQ(packDatagram(PAPPublishReq::uri, req, kAppId), reqBytes);
    // Parsing starts from the hand-built bytes, not from packed output, so the same mistake made
    // in both directions would still be caught.
    const auto req2 = parseDatagram<PAPPublishReq>(reqBytes.data(), reqBytes.size());
    EXPECT_EQ(req2.stamp, req.stamp);
    EXPECT_EQ(req2.tick, 61u);

    PAPPublishRes res;
    res.code = 9; res.sid = kSid; res.uid = 1001; res.dt = 2; res.stamp = 1700000000123ull; res.rtt = 3; res.tick = 120;
    // The code comes first here, ahead of sid, unlike in the other records of this test.
    const std::string resBytes = Bytes().u32(9).u64(kSid).u64(1001).u16(2).u64(1700000000123ull)
        .u32(3).u32(120).datagram(0xd30002, kAppId);
    EXPECT_EQ(packDatagram(PAPPublishRes::uri, res, kAppId), resBytes);
    const auto res2 = parseDatagram<PAPPublishRes>(resBytes.data(), resBytes.size());
    EXPECT_EQ(res2.stamp, res.stamp);
    EXPECT_EQ(res2.tick, 120u);

    PAPLeave leave;
    leave.sid = kSid; leave.uid = 1001; leave.dt = 2;
    const std::string leaveBytes = Bytes().u64(kSid).u64(1001).u16(2).datagram(0xd30003, kAppId);
    EXPECT_EQ(packDatagram(PAPLeave::uri, leave, kAppId), leaveBytes);
    EXPECT_EQ(parseDatagram<PAPLeave>(leaveBytes.data(), leaveBytes.size()).uid, 1001u);

    PAPAudioStream audio;
    audio.sid = kSid; audio.uid = 1001; audio.dt = 2; audio.seq = 42; audio.stamp = 1700000000123ull;
    // These flags include the resend bit, which is why isResend() is expected to be true after
    // parsing.
    audio.flags = 0x8000001; audio.payload = kPayload.data();
    audio.payloadLen = static_cast<uint32_t>(kPayload.size());
    const std::string audioBytes = audioFixture(kPayload);
    EXPECT_EQ(packDatagram(PAPAudioStream::uri, audio, kAppId), audioBytes);
    const auto audio2 = parseDatagram<PAPAudioStream>(audioBytes.data(), audioBytes.size());
    EXPECT_EQ(audio2.seq, 42u);
    EXPECT_TRUE(audio2.isResend());
    EXPECT_EQ(std::string(audio2.payload, audio2.payloadLen), kPayload);

    PAPResendReq resend;
    resend.sid = kSid; resend.from = 1001; resend.to = 2002; resend.seqs = {3, 4, 9};
    // The list is written as a 16-bit count followed by its 32-bit numbers, which limits it to
    // 65535 entries.
    const std::string resendBytes = Bytes().u64(kSid).u64(1001).u64(2002).u16(3).u32(3).u32(4)
        .u32(9).datagram(0xd3006e, kAppId);
    EXPECT_EQ(packDatagram(PAPResendReq::uri, resend, kAppId), resendBytes);
    EXPECT_EQ(parseDatagram<PAPResendReq>(resendBytes.data(), resendBytes.size()).seqs,
              (std::vector<uint32_t>{3, 4, 9}));

    PAPRR rr;
    rr.sid = kSid; rr.uid = 1001; rr.dt = 2; rr.value16 = 5; rr.value32 = 6; rr.packets = 150;
    rr.lost = 3; rr.lsr = 77; rr.dlsr = 2990;
    const std::string rrBytes = Bytes().u64(kSid).u64(1001).u16(2).u16(5).u32(6).u32(150).u32(3)
        .u64(77).u64(2990).datagram(0xd30078, kAppId);
    EXPECT_EQ(packDatagram(PAPRR::uri, rr, kAppId), rrBytes);
    const auto rr2 = parseDatagram<PAPRR>(rrBytes.data(), rrBytes.size());
    EXPECT_EQ(rr2.packets, 150u);
    EXPECT_EQ(rr2.lost, 3u);
    EXPECT_EQ(rr2.lsr, 77u);
    EXPECT_EQ(rr2.dlsr, 2990u);

    PAPSR sr;
    sr.sid = kSid; sr.uid = 1001; sr.dt = 2; sr.tick = 2; sr.start = 2; sr.end = 150;
    // The tick takes 16 bits in this record but 32 bits in the two publish records, so the field
    // widths can't be carried over from one to the other.
    const std::string srBytes = Bytes().u64(kSid).u64(1001).u16(2).u16(2).u32(2).u32(150)
        .datagram(0xd30079, kAppId);
    EXPECT_EQ(packDatagram(PAPSR::uri, sr, kAppId), srBytes);
    const auto sr2 = parseDatagram<PAPSR>(srBytes.data(), srBytes.size());
    EXPECT_EQ(sr2.start, 2u);
    EXPECT_EQ(sr2.end, 150u);
}

TEST(PapRecords, EmptyFrameAndEmptyResendListAreValid) {
    PAPAudioStream audio;
    audio.sid = kSid; audio.uid = 1001; audio.dt = 2; audio.seq = 42; audio.stamp = 1700000000123ull;
    // The payload is left unset and its length stays 0. The packed form still carries the length
    // field, so the body is 36 bytes long.
    audio.flags = 0x8000001;
    const std::string bytes = packDatagram(PAPAudioStream::uri, audio, kAppId);
    EXPECT_EQ(bytes, audioFixture(""));
    EXPECT_EQ(parseDatagram<PAPAudioStream>(bytes.data(), bytes.size()).payloadLen, 0u);

    // The body ends right after the zero count, at 26 bytes, and must parse as an empty list
    // rather than as a cut one.
    const std::string resend = Bytes().u64(kSid).u64(1).u64(2).u16(0).datagram(0xd3006e, kAppId);
    EXPECT_TRUE(parseDatagram<PAPResendReq>(resend.data(), resend.size()).seqs.empty());
}

TEST(PapRecords, OversizedFieldsAreRefusedWhenPacking) {
    PAPAudioStream audio;
    // 70000 doesn't fit the 16-bit length field. Cut to 16 bits it would become 4464 and describe
    // a different payload, so packing has to throw.
    const std::string big(70000, 'x');
    audio.payload = big.data();
    audio.payloadLen = static_cast<uint32_t>(big.size());
    EXPECT_THROW(packDatagram(PAPAudioStream::uri, audio, kAppId), sox::PackError);

    audio.payload = nullptr;
    // A length without a pointer must be refused before any byte is read from it.
    audio.payloadLen = 5;
    EXPECT_THROW(packDatagram(PAPAudioStream::uri, audio, kAppId), sox::PackError);

    PAPResendReq resend;
    // The same 16-bit limit applies to the number of entries, not to their size in bytes.
    resend.seqs.assign(70000, 1);
    EXPECT_THROW(packDatagram(PAPResendReq::uri, resend, kAppId), sox::PackError);
}

TEST(PapRecords, BadDatagramsThrowUnpackError) {
    const std::string audio = audioFixture(kPayload);
    const std::string resend = Bytes().u64(kSid).u64(1).u64(2).u16(2).u32(5).u32(6)
        .datagram(0xd3006e, kAppId);
    struct Case {
        const char* name;
        std::string bytes;
        std::function<void(const std::string&)> parse;
    };
    // Each lambda fixes the record type, so one table can hold cases for different records.
    const auto asAudio = [](const std::string& b) { parseDatagram<PAPAudioStream>(b.data(), b.size()); };
    const auto asResend = [](const std::string& b) { parseDatagram<PAPResendReq>(b.data(), b.size()); };
    const auto asRR = [](const std::string& b) { parseDatagram<PAPRR>(b.data(), b.size()); };
    const auto asSR = [](const std::string& b) { parseDatagram<PAPSR>(b.data(), b.size()); };
    // the payload length sits 8 + 8 + 2 + 4 + 8 + 4 bytes into the body, the count 24 bytes
    std::string payloadLies = audio;
    // The length is stored high byte first. It now claims 11 bytes where 10 follow, the smallest
    // possible overrun.
    payloadLies[10 + 34] = 0x00;
    payloadLies[10 + 35] = static_cast<char>(kPayload.size() + 1);
    std::string countLies = resend;
    // Both bytes at 0xff claim 65535 numbers, while two are present.
    countLies[10 + 24] = static_cast<char>(0xff);
    countLies[10 + 25] = static_cast<char>(0xff);
    // The cuts are placed inside fields on purpose: 20 body bytes hold sid, uid and dt (18) plus
    // half of the 4-byte seq. The "other uri" case is a complete audio datagram, so the uri alone
    // must cause the refusal. The last two cases are well-formed up to a missing final field.
    const std::vector<Case> cases = {
        {"empty", "", asAudio},
        {"bare header", audio.substr(0, 10), asAudio},
        {"header cut", audio.substr(0, 6), asAudio},
        {"audio cut inside seq", audio.substr(0, 10 + 20), asAudio},
        {"audio cut inside payload", audio.substr(0, audio.size() - 1), asAudio},
        {"payload length past the end", payloadLies, asAudio},
        {"audio longer than any peer sends", audioFixture(std::string(1600, 'p')), asAudio},
        {"other uri", audio, asResend},
        {"resend count past the end", countLies, asResend},
        {"resend cut inside a number", resend.substr(0, resend.size() - 2), asResend},
        {"rr without dlsr", Bytes().u64(kSid).u64(1).u16(2).u16(0).u32(0).u32(150).u32(3).u64(77)
                                .datagram(0xd30078, kAppId), asRR},
        {"sr without end", Bytes().u64(kSid).u64(1).u16(2).u16(2).u32(2).datagram(0xd30079, kAppId), asSR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(c.parse(c.bytes), sox::UnpackError);
    }
}

TEST(PapRecords, EveryTruncationOfAFullAudioDatagramIsRejected) {
    const std::string audio = audioFixture(kPayload);
    // The datagram has 10 + 36 + 10 = 56 bytes, so lengths 0 to 55 are tried. No field may be
    // treated as optional at the end, or one of these prefixes would parse.
    for (std::size_t len = 0; len < audio.size(); ++len) {
        SCOPED_TRACE(len);
        EXPECT_THROW(parseDatagram<PAPAudioStream>(audio.data(), len), sox::UnpackError);
    }
}

TEST(PapRecords, HeaderPeekIgnoresTheLengthFieldButNotTheSize) {
    std::string audio = audioFixture(kPayload);
    // The changed byte belongs to the first field of the header. Both the peek and the full parse
    // still succeed, so the real size passed in is what bounds the reading.
    audio[3] = 0x05; // a length field that lies is not checked against the datagram
    const PapHeader header = peekPapHeader(audio.data(), audio.size());
    EXPECT_EQ(header.uri, 0xd30064u);
    EXPECT_EQ(header.appid, kAppId);
    EXPECT_EQ(parseDatagram<PAPAudioStream>(audio.data(), audio.size()).seq, 42u);
    // Ten bytes would be enough to read the header, yet at least one byte of body is required, so
    // 11 is the smallest size accepted.
    EXPECT_THROW(peekPapHeader(audio.data(), 10), sox::UnpackError);
    EXPECT_NO_THROW(peekPapHeader(audio.data(), 11));
    // The size alone would pass here, so the null pointer needs a check of its own.
    EXPECT_THROW(peekPapHeader(nullptr, 40), sox::UnpackError);
}

} // namespace
