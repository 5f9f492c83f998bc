/*
 * Checks the byte layout of the link's datagrams by comparing what the packer produces with
 * fixtures written field by field through a byte builder. A fixture is a 10-byte header, added by
 * datagram() from a uri and an app id, followed by the record's body. Tests fill a record, pack it
 * with packDatagram and compare whole strings, or hand a fixture to parseDatagram and read the
 * fields. Video tests share one sample record and its matching body, so those two helpers must
 * change together. Failure tests expect the packer's or reader's exception and look at its text as
 * well as its type.
 */
#include <sightlink/pvp_protocol.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>
#include "support/wire_bytes.h"

using namespace protocol::video;

namespace {

using Bytes = kelo::test::WireBytes;

// Static storage matters here: records keep only a raw pointer and a length, so the payload must
// outlive any record that videoRecord() returns. Its 10 bytes show up later as "len:10" in the
// error text of a cut packet.
const std::string kPayload = "h264-bytes";

// Field values differ from one another where possible, so that two swapped fields of the same
// width would show in the byte comparison. The values repeat the literals in videoBody().
PVPVideoStream videoRecord() {
    PVPVideoStream r;
    r.sid = 0x1122334455667788ull;
    r.uid = 1001;
    r.dt = 2;
    r.channel = 1;
    r.layer = 0;
    r.seq = 21;
    r.frameId = 7;
    r.packets = 3;
    r.baseSeq = 20;
    r.stamp = 1700000000123ull;
    r.width = 1280;
    r.height = 720;
    // Frame type 1 without the resend mark gives 0x12000000, which is why the matching fixture is
    // videoBody(0x12).
    r.flags = PVPVideoStream::makeFlags(1, false);
    r.payload = kPayload.data();
    r.payloadLen = static_cast<uint32_t>(kPayload.size());
    return r;
}

// Takes only the top byte of the 32-bit flags word, the one byte the flag tests vary. The fixed
// fields fill 52 bytes: flags start at body offset 46, the payload length at 50 and the payload at
// 52. Tests that cut or patch a video datagram rely on these offsets plus 10 for the header.
Bytes videoBody(uint8_t flagsTop) {
    Bytes b;
    b.u64(0x1122334455667788ull).u64(1001).u16(2).u8(1).u8(0).u32(21).u32(7).u16(3).u32(20)
        .u64(1700000000123ull).u16(1280).u16(720).u32(static_cast<uint32_t>(flagsTop) << 24)
        .u16(static_cast<uint16_t>(kPayload.size())).raw(kPayload);
    return b;
}

TEST(PvpProtocol, EachRecordPacksToItsFixtureAndParsesBack) {
    // Keep-alive: the link's own routine always writes app id 1.
    PVPPublishReq req;
    req.sid = 9;
    req.uid = 1001;
    req.dt = 2;
    req.stamp = 1700000000000ull;
    req.rtt = 50;
    req.tick = 2;
    const std::string reqBytes =
        Bytes().u64(9).u64(1001).u16(2).u64(1700000000000ull).u32(50).u32(2).datagram(0xdd0001, 1);
    EXPECT_EQ(packDatagram(PVPPublishReq::uri, req, kLinkAppId), reqBytes);
    // The body is 8 + 8 + 2 + 8 + 4 + 4 = 34 bytes after the 10-byte header.
    EXPECT_EQ(reqBytes.size(), 10u + 34u);
    auto reqBack = parseDatagram<PVPPublishReq>(reqBytes.data(), reqBytes.size());
    EXPECT_EQ(reqBack.stamp, req.stamp);
    EXPECT_EQ(reqBack.tick, 2u);

    PVPVideoStream video = videoRecord();
    const std::string videoBytes = videoBody(0x12).datagram(0xdd0065, 5);
    EXPECT_EQ(packDatagram(PVPVideoStream::uri, video, 5), videoBytes);
    auto videoBack = parseDatagram<PVPVideoStream>(videoBytes.data(), videoBytes.size());
    EXPECT_EQ(videoBack.seq, 21u);
    EXPECT_EQ(videoBack.baseSeq, 20u);
    EXPECT_EQ(videoBack.stamp, 1700000000123ull);
    EXPECT_EQ(videoBack.frameType(), 1);
    EXPECT_EQ(videoBack.resend(), 0);
    // The payload is a pointer and a length, so the string is built from both and does not depend
    // on a terminating zero.
    EXPECT_EQ(std::string(videoBack.payload, videoBack.payloadLen), kPayload);

    // The two 16-bit ones between endSeq and the parity length in the fixture are not set by this
    // test; the record has to supply them itself. Size: 10 header + 34 fixed + 1300 parity = 1344.
    PVPFECStream fec;
    const std::string parity(1300, '\x5a');
    fec.sid = 9;
    fec.uid = 1001;
    fec.dt = 2;
    fec.channel = 2;
    fec.layer = 0;
    fec.startSeq = 11;
    fec.endSeq = 20;
    fec.parity = parity.data();
    fec.parityLen = 1300;
    const std::string fecBytes = Bytes().u64(9).u64(1001).u16(2).u8(2).u8(0).u32(11).u32(20)
                                     .u16(1).u16(1).u16(1300).raw(parity).datagram(0xdd0066, 5);
    EXPECT_EQ(fecBytes.size(), 1344u);
    EXPECT_EQ(packDatagram(PVPFECStream::uri, fec, 5), fecBytes);
    auto fecBack = parseDatagram<PVPFECStream>(fecBytes.data(), fecBytes.size());
    EXPECT_EQ(fecBack.endSeq, 20u);
    EXPECT_EQ(fecBack.parityLen, 1300u);

    PVPResendReq resend;
    resend.sid = 9;
    resend.uid = 77;
    resend.requester = 1001;
    resend.channel = 1;
    resend.layer = 1;
    // A std::set, so insertion order is lost: 40 and 3 go out as count 2, then 3, then 40. The
    // fixture would not match if the sequence numbers were written unsorted.
    resend.seqs = {40, 3};
    const std::string resendBytes = Bytes().u64(9).u64(77).u64(1001).u8(1).u8(1).u16(2).u32(3)
                                        .u32(40).datagram(0xdd006e, 5);
    EXPECT_EQ(packDatagram(PVPResendReq::uri, resend, 5), resendBytes);
    EXPECT_EQ(parseDatagram<PVPResendReq>(resendBytes.data(), resendBytes.size()).seqs,
              (std::set<uint32_t>{3, 40}));

    // Two low-definition users and no high-definition user.
    PVPSubscribe2Req sub;
    sub.sid = 9;
    sub.uid = 1001;
    sub.ld_uids = {9, 7};
    sub.no_ppt = 1;
    sub.tick = 4;
    // In the request the low-definition set comes first, as a 16-bit count and ascending ids (2,
    // 7, 9), and the empty high-definition set still takes its two-byte zero count. The reply has
    // the opposite order.
    const std::string subBytes = Bytes().u64(9).u64(1001).u16(2).u64(7).u64(9).u16(0).u32(1)
                                     .u32(4).datagram(0xdd007a, 5);
    EXPECT_EQ(packDatagram(PVPSubscribe2Req::uri, sub, 5), subBytes);

    PVPSR sr;
    sr.sid = 9;
    sr.uid = 1001;
    sr.dt = 2;
    // The largest value of the 16-bit tick field, so a narrower or signed treatment would show.
    // The receiver report carries a 64-bit tick instead.
    sr.tick = 65535;
    sr.packets = 30;
    const std::string srBytes =
        Bytes().u64(9).u64(1001).u16(2).u16(65535).u32(30).u32(0).u32(0).datagram(0xdd0082, 1);
    EXPECT_EQ(srBytes.size(), 10u + 32u);
    EXPECT_EQ(packDatagram(PVPSR::uri, sr, kLinkAppId), srBytes);

    PVPFIR fir;
    fir.sid = 9;
    fir.uid = 77;
    fir.dt = 3;
    const std::string firBytes = Bytes().u64(9).u64(77).u16(3).datagram(0xdd008c, 5);
    EXPECT_EQ(packDatagram(PVPFIR::uri, fir, 5), firBytes);
    EXPECT_EQ(parseDatagram<PVPFIR>(firBytes.data(), firBytes.size()).dt, 3);
}

// The send path packs into its own datagram buffer: the same bytes as the fixtures, in a buffer
// of exactly their size, and a refusal without writing past a buffer one byte short.
TEST(PvpProtocol, PackingIntoABufferWritesTheFixtureBytes) {
    PVPVideoStream video = videoRecord();
    // The fixture below writes the length as a literal 1200, so this case also fails if
    // kVideoPayloadMax changes without the wire size being reconsidered.
    const std::string fullPayload(kVideoPayloadMax, '\x33');
    PVPVideoStream full = videoRecord();
    full.payload = fullPayload.data();
    full.payloadLen = static_cast<uint32_t>(fullPayload.size());
    PVPResendReq resend;
    resend.sid = 9;
    resend.uid = 77;
    resend.requester = 1001;
    resend.seqs = {40, 3};
    struct Case {
        const char* name;
        uint32_t uri;
        // A base pointer lets one loop pack different record types. The records are locals
        // declared before the table and must stay alive while it is used.
        const sox::Marshallable* record;
        std::string bytes;
    };
    const Case cases[] = {
        {"video", PVPVideoStream::uri, &video, videoBody(0x12).datagram(0xdd0065, 5)},
        {"full video", PVPVideoStream::uri, &full,
         Bytes().u64(0x1122334455667788ull).u64(1001).u16(2).u8(1).u8(0).u32(21).u32(7).u16(3).u32(20)
             .u64(1700000000123ull).u16(1280).u16(720).u32(0x12000000u).u16(1200).raw(fullPayload)
             .datagram(0xdd0065, 5)},
        {"resend", PVPResendReq::uri, &resend,
         Bytes().u64(9).u64(77).u64(1001).u8(0).u8(0).u16(2).u32(3).u32(40).datagram(0xdd006e, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Eight extra bytes of 0x7f follow the space the packer is told about; a write past the
        // given capacity would change them.
        std::vector<char> out(c.bytes.size() + 8, '\x7f');
        ASSERT_EQ(packDatagram(c.uri, *c.record, 5, out.data(), c.bytes.size()), c.bytes.size());
        EXPECT_EQ(std::string(out.data(), c.bytes.size()), c.bytes);
        EXPECT_EQ(std::string(out.data() + c.bytes.size(), 8), std::string(8, '\x7f'));
        // The overload that returns a string must agree with the one that fills a caller's buffer.
        EXPECT_EQ(packDatagram(c.uri, *c.record, 5), c.bytes);

        std::vector<char> shortOut(c.bytes.size() + 8, '\x7f');
        // A try block instead of EXPECT_THROW, because the message is compared too. ADD_FAILURE is
        // reached only when nothing was thrown.
        try {
            packDatagram(c.uri, *c.record, 5, shortOut.data(), c.bytes.size() - 1);
            ADD_FAILURE() << "packed";
        } catch (const sox::PackError& e) {
            EXPECT_STREQ(e.what(), "packDatagram: datagram larger than the buffer");
        }
        // Nine bytes: the one just past the stated capacity and the eight guards. For the 72-byte
        // video datagram that is offsets 71 to 79. Bytes inside the capacity are not checked, so a
        // refused call may leave them changed.
        EXPECT_EQ(std::string(shortOut.data() + c.bytes.size() - 1, 9), std::string(9, '\x7f'));
    }
    // 10 header + 52 fixed + 1200 payload.
    EXPECT_EQ(cases[1].bytes.size(), 1262u);
}

TEST(PvpProtocol, ReceivedRecordsReadTheirFields) {
    // The tick lies above 2^32, so reading it as 32 bits would give 5 or 1 instead of the full
    // value. The body is 8 + 8 + 2 + 8 bytes, six 32-bit fields and two 64-bit ones, 66 in all.
    const std::string rr = Bytes().u64(9).u64(1001).u16(2).u64(0x100000005ull).u32(0).u32(120)
                               .u32(6).u32(0).u32(0).u32(0).u64(33).u64(1990)
                               .datagram(0xdd0083, 5);
    EXPECT_EQ(rr.size(), 10u + 66u);
    auto report = parseDatagram<PVPRR>(rr.data(), rr.size());
    EXPECT_EQ(report.tick, 0x100000005ull);
    EXPECT_EQ(report.packets, 120u);
    EXPECT_EQ(report.lost, 6u);
    EXPECT_EQ(report.lsr, 33u);
    EXPECT_EQ(report.dlsr, 1990u);

    // Reason 3 parses; deciding to ignore it is the link's business.
    const std::string kick = Bytes().u64(9).u64(1001).u16(2).u16(3).datagram(0xdd03e8, 5);
    EXPECT_EQ(parseDatagram<PVPKickoff>(kick.data(), kick.size()).reason, 3);

    // The reply's sets come high-definition first; bytes after the last field are ignored.
    const std::string subRes = Bytes().u32(0).u64(9).u64(1001).u16(1).u64(5).u16(2).u64(6).u64(8)
                                   .u32(1).u32(4).raw("xx").datagram(0xdd007b, 5);
    auto res = parseDatagram<PVPSubscribe2Res>(subRes.data(), subRes.size());
    EXPECT_EQ(res.hd_uids, (std::set<uint64_t>{5}));
    EXPECT_EQ(res.ld_uids, (std::set<uint64_t>{6, 8}));
    EXPECT_EQ(res.no_ppt, 1u);
    EXPECT_EQ(res.tick, 4u);
}

TEST(PvpProtocol, OptionalTailsAreReadOnlyWhenPresent) {
    Bytes res;
    // The mandatory part of the answer: 4 + 8 + 8 + 2 + 8 + 4 + 4 = 38 bytes. Case names give body
    // sizes without the header. The two optional counters are read one by one, so 42 bytes yield
    // the first alone, and a 3-byte remainder, too short for a counter, leaves both at 0 without
    // an error.
    res.u32(0).u64(9).u64(1001).u16(2).u64(1700000000777ull).u32(0).u32(12);
    struct Case {
        std::string name;
        std::string tail;
        uint32_t subscribed, subscribes;
    };
    for (const Case& c : {Case{"38 bytes", "", 0, 0},
                          Case{"42 bytes", Bytes().u32(1).str(), 1, 0},
                          Case{"46 bytes", Bytes().u32(1).u32(3).str(), 1, 3},
                          Case{"41 bytes", Bytes().u8(1).u8(2).u8(3).str(), 0, 0}}) {
        SCOPED_TRACE(c.name);
        // Appending changes the builder, so each case works on a copy; otherwise the tails would
        // pile up in res.
        const std::string bytes = Bytes(res).raw(c.tail).datagram(0xdd0002, 5);
        auto parsed = parseDatagram<PVPPublishRes>(bytes.data(), bytes.size());
        EXPECT_EQ(parsed.stamp, 1700000000777ull);
        EXPECT_EQ(parsed.tick, 12u);
        EXPECT_EQ(parsed.subscribed, c.subscribed);
        EXPECT_EQ(parsed.subscribes, c.subscribes);
    }

    // This request ends after no_ppt, and the reply below ends right after its two empty sets.
    // Absent fields must read as 0.
    const std::string noTick = Bytes().u64(9).u64(1001).u16(0).u16(0).u32(0).datagram(0xdd007a, 5);
    EXPECT_EQ(parseDatagram<PVPSubscribe2Req>(noTick.data(), noTick.size()).tick, 0u);
    const std::string noPpt = Bytes().u32(0).u64(9).u64(1001).u16(0).u16(0).datagram(0xdd007b, 5);
    auto res2 = parseDatagram<PVPSubscribe2Res>(noPpt.data(), noPpt.size());
    EXPECT_EQ(res2.no_ppt, 0u);
    EXPECT_EQ(res2.tick, 0u);
}

// The expected top bytes follow 0x10 + type * 2, plus 0x08 for a resend: type 2 re-sent is 0x10 +
// 0x04 + 0x08 = 0x1c. Type 0 is stored as 3, so it reads back as 3.
TEST(PvpProtocol, FlagBitsOfFrameTypeAndRetransmission) {
    struct Case {
        uint8_t frameType;
        bool resend;
        uint8_t top;
    };
    for (const Case& c : {Case{1, false, 0x12}, Case{2, false, 0x14}, Case{3, false, 0x16},
                          Case{0, false, 0x16}, Case{1, true, 0x1a}, Case{2, true, 0x1c},
                          Case{0, true, 0x1e}}) {
        // Folds both inputs into one number for the failure message: type 2 re-sent shows as 21.
        SCOPED_TRACE(int(c.frameType) * 10 + c.resend);
        PVPVideoStream v = videoRecord();
        v.flags = PVPVideoStream::makeFlags(c.frameType, c.resend);
        EXPECT_EQ(v.flags, static_cast<uint32_t>(c.top) << 24);
        EXPECT_EQ(packDatagram(PVPVideoStream::uri, v, 5), videoBody(c.top).datagram(0xdd0065, 5));
        EXPECT_EQ(v.resend(), c.resend ? 1 : 0);
        EXPECT_EQ(v.frameType(), c.frameType == 0 ? 3 : c.frameType);
    }

    // Marking a cached datagram as re-sent changes bit 27 alone, and only once.
    std::string first = videoBody(0x12).datagram(0xdd0065, 5);
    std::string marked = first;
    ASSERT_TRUE(markVideoResend(&marked[0], marked.size()));
    EXPECT_EQ(marked, videoBody(0x1a).datagram(0xdd0065, 5));
    // The second call still reports success although the bytes stay the same, so the mark is set
    // and not toggled.
    ASSERT_TRUE(markVideoResend(&marked[0], marked.size()));
    EXPECT_EQ(marked, videoBody(0x1a).datagram(0xdd0065, 5));
    // The flags occupy datagram bytes 56 to 59, so 40 bytes end before them. The call answers
    // false here and does not throw.
    std::string shortOne = first.substr(0, 40);
    EXPECT_FALSE(markVideoResend(&shortOne[0], shortOne.size()));
}

TEST(PvpProtocol, HeaderOnlyReadStopsAfterTheFirstSequenceNumber) {
    // Body bytes 0 to 23 hold sid, uid, dt, channel, layer and seq. Cutting there means any
    // further read would throw, while the final empty() check shows that nothing was left unread.
    const std::string bytes = videoBody(0x12).datagram(0xdd0065, 5).substr(0, 10 + 24);
    sox::Unpack unpack(bytes.data(), bytes.size());
    // The header has to be popped first, because unmarshalHead reads from wherever the cursor
    // stands.
    popPvpHeader(unpack);
    PVPVideoStream head;
    head.unmarshalHead(unpack);
    EXPECT_EQ(head.uid, 1001u);
    EXPECT_EQ(head.seq, 21u);
    EXPECT_TRUE(unpack.empty());
}

// Every record cut short, and records whose inner lengths or counts lie, are refused with the
// reader's error text instead of being read past their end.
TEST(PvpProtocol, TruncatedOrLyingDatagramsAreRejected) {
    const std::string video = videoBody(0x12).datagram(0xdd0065, 5);
    // The length is big-endian at body offset 50, so patching its first byte turns 0x000a into
    // 0x040a, or 1034, while 10 payload bytes follow.
    std::string lyingPayload = video;
    lyingPayload[10 + 50] = 0x04; // str16 length 0x040a: far beyond the datagram
    // The count says 3 but two values follow, so the third pop_uint32 runs out of data. The next
    // fixture claims 65535 ids and holds one, failing at the second pop_uint64.
    std::string lyingSet = Bytes().u64(9).u64(77).u64(1001).u8(1).u8(1).u16(3).u32(3).u32(4)
                               .datagram(0xdd006e, 5);
    std::string hugeSet = Bytes().u64(9).u64(1001).u16(0xffff).u64(1).datagram(0xdd007a, 5);

    struct Case {
        std::string name;
        std::string bytes;
        std::function<void(const std::string&)> parse;
        std::string error; // a piece of the error text
    };
    // Uses its argument only to deduce the record type and wraps the parse in a closure that fits
    // the table's std::function. The closure is mutable because it assigns to its captured copy.
    auto as = [](auto record) {
        return [record](const std::string& b) mutable {
            record = parseDatagram<decltype(record)>(b.data(), b.size());
        };
    };
    // The expected text names the read that fails, which pins how far parsing got: 9 bytes lack
    // the end of the header's last 16-bit field, and 40 body bytes hold 6 of the stamp's 8. Uris
    // appear in decimal in these messages, so 0xdd0065 is 14483557.
    const std::vector<Case> cases = {
        {"header only 9 bytes", video.substr(0, 9), as(PVPVideoStream()), "pop_uint16"},
        {"video cut inside stamp", video.substr(0, 10 + 40), as(PVPVideoStream()), "pop_uint64"},
        {"video cut inside payload", video.substr(0, video.size() - 1), as(PVPVideoStream()),
         "pop_str16: not enough data. uri:14483557, len:10"},
        {"video payload length lies", lyingPayload, as(PVPVideoStream()),
         "pop_str16: not enough data. uri:14483557, len:1034"},
        {"resend set count lies", lyingSet, as(PVPResendReq()), "pop_uint32"},
        {"subscribe set of 65535", hugeSet, as(PVPSubscribe2Req()), "pop_uint64"},
        {"keep-alive answer without tick",
         Bytes().u32(0).u64(9).u64(1).u16(2).u64(3).u32(0).datagram(0xdd0002, 5),
         as(PVPPublishRes()), "pop_uint32: not enough data. uri:14483458"},
        {"receiver report without dlsr",
         Bytes().u64(9).u64(1).u16(2).u64(3).u32(0).u32(1).u32(0).u32(0).u32(0).u32(0).u64(4)
             .datagram(0xdd0083, 5),
         as(PVPRR()), "pop_uint64"},
        {"sender report cut", Bytes().u64(9).u64(1).u16(2).u16(0).u32(1).datagram(0xdd0082, 1),
         as(PVPSR()), "pop_uint32"},
        {"kick-off without reason", Bytes().u64(9).u64(1).u16(2).datagram(0xdd03e8, 5),
         as(PVPKickoff()), "pop_uint16"},
        {"key-frame request without dt", Bytes().u64(9).u64(1).datagram(0xdd008c, 5),
         as(PVPFIR()), "pop_uint16"},
        {"parity cut", Bytes().u64(9).u64(1).u16(2).u8(1).u8(0).u32(1).u32(10).u16(1).u16(1)
                           .u16(1300).raw(std::string(1299, 'p')).datagram(0xdd0066, 5),
         as(PVPFECStream()), "pop_str16: not enough data. uri:14483558, len:1300"},
        {"uri of another record", video, as(PVPFECStream()), "unexpected uri"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.parse(c.bytes);
            ADD_FAILURE() << "parsed";
        } catch (const sox::UnpackError& e) {
            // A substring search, since the table holds only a piece of the message; the full text
            // is printed on a mismatch.
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }

    // Every strict prefix of a full-length packet is refused.
    for (size_t n = 0; n < video.size(); ++n)
        EXPECT_THROW(parseDatagram<PVPVideoStream>(video.data(), n), sox::UnpackError) << n;
}

TEST(PvpProtocol, OversizedStringIsRefusedWhenWriting) {
    // One byte more than a 16-bit length can hold. Truncated to 16 bits the length would become 0,
    // so the writer must refuse instead.
    const std::string big(65536, 'x');
    PVPVideoStream v = videoRecord();
    v.payload = big.data();
    v.payloadLen = static_cast<uint32_t>(big.size());
    try {
        packDatagram(PVPVideoStream::uri, v, 5);
        ADD_FAILURE() << "packed";
    } catch (const sox::PackError& e) {
        EXPECT_STREQ(e.what(), "push_str16: string too long");
    }
    // A full-size packet is 1262 bytes on the wire.
    const std::string payload(1200, 'y');
    // The same record is reused after the refusal with both pointer and length replaced; changing
    // one alone would describe bytes that do not match the buffer.
    v.payload = payload.data();
    v.payloadLen = 1200;
    EXPECT_EQ(packDatagram(PVPVideoStream::uri, v, 5).size(), 1262u);
}

} // namespace
