// The receive step: good datagrams reach their handler, bad ones are dropped with a log line.
#include "pap_dispatch.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace protocol::audio;
using namespace tonelink;

namespace {

// Answers true for four kinds of record and stores what arrives, so a test can check both that a
// handler ran and that no other one did. The remaining kinds keep the base class behaviour, which
// is to handle nothing.
class Recorder : public IPapHandler {
public:
    bool handlesAudio() const override { return true; }
    void onAudioStream(const PAPAudioStream& audio, const char* data, std::size_t len) override {
        seqs.push_back(audio.seq);
        // The payload is a pointer and a length, so it is copied into a string that stays valid
        // after the datagram is gone.
        payloads.emplace_back(audio.payload, audio.payloadLen);
        datagrams.emplace_back(data, len);
    }
    bool handlesPublishRes() const override { return true; }
    void onPublishRes(const PAPPublishRes& res) override { stamps.push_back(res.stamp); }
    bool handlesResendReq() const override { return true; }
    void onResendReq(const PAPResendReq& req) override { requests.push_back(req.seqs); }
    bool handlesReceiverReport() const override { return true; }
    void onReceiverReport(const PAPRR& report) override { reports.push_back(report.packets); }

    std::vector<uint32_t> seqs;
    std::vector<std::string> payloads;
    std::vector<std::string> datagrams;
    std::vector<uint64_t> stamps;
    std::vector<std::vector<uint32_t>> requests;
    std::vector<uint32_t> reports;
};

// The record borrows the bytes of the payload string, which is fine because packing finishes
// before this function returns.
std::string audioDatagram(uint32_t seq, const std::string& payload) {
    PAPAudioStream audio;
    audio.sid = 9;
    audio.uid = 1001;
    audio.dt = 2;
    audio.seq = seq;
    audio.payload = payload.data();
    audio.payloadLen = static_cast<uint32_t>(payload.size());
    return packDatagram(PAPAudioStream::uri, audio, 1);
}

// The result is the uri of the record that was delivered, or 0 when nothing was. The last argument
// names the caller and appears in brackets in front of the log line.
uint32_t dispatch(const std::string& bytes, IPapHandler& handler) {
    return dispatchPapDatagram(bytes.data(), bytes.size(), handler, "TonelinkProxyLink::onData");
}

TEST(PapDispatch, EachRecordReachesItsHandler) {
    Recorder recorder;
    const std::string audio = audioDatagram(5, "frame");
    EXPECT_EQ(dispatch(audio, recorder), kUriAudioStream);
    EXPECT_EQ(recorder.seqs, (std::vector<uint32_t>{5}));
    EXPECT_EQ(recorder.payloads.front(), "frame");
    // The handler receives the complete datagram, header included, beside the parsed record.
    EXPECT_EQ(recorder.datagrams.front(), audio);

    PAPPublishRes res;
    res.stamp = 1234;
    EXPECT_EQ(dispatch(packDatagram(PAPPublishRes::uri, res, 1), recorder), kUriPublishRes);
    PAPResendReq req;
    req.seqs = {7, 8};
    EXPECT_EQ(dispatch(packDatagram(PAPResendReq::uri, req, 1), recorder), kUriResendReq);
    PAPRR rr;
    rr.packets = 150;
    EXPECT_EQ(dispatch(packDatagram(PAPRR::uri, rr, 1), recorder), kUriRR);
    // One recorder took all four datagrams, so lists with a single entry also show that no record
    // went to a second handler.
    EXPECT_EQ(recorder.stamps, (std::vector<uint64_t>{1234}));
    EXPECT_EQ(recorder.requests, (std::vector<std::vector<uint32_t>>{{7, 8}}));
    EXPECT_EQ(recorder.reports, (std::vector<uint32_t>{150}));
}

TEST(PapDispatch, UrisWithoutAHandlerAreIgnored) {
    kelo::test::LogCapture log;
    IPapHandler peerPath; // handles nothing
    EXPECT_EQ(dispatch(audioDatagram(5, "frame"), peerPath), 0u);
    PAPSR sr; // the client never receives sender reports
    Recorder recorder;
    EXPECT_EQ(dispatch(packDatagram(PAPSR::uri, sr, 1), recorder), 0u);
    // Ignored and bad datagrams both return 0, so the missing log line is what tells them apart.
    EXPECT_FALSE(log.contains("drop bad datagram"));
}

TEST(PapDispatch, BadDatagramsAreDroppedWithALogLine) {
    kelo::test::LogCapture log;
    Recorder recorder;
    const std::string audio = audioDatagram(5, "frame");
    std::string lyingPayload = audio;
    // Offset 10 skips the header, and 35 is the low byte of the 16-bit payload length that follows
    // 34 bytes of fixed fields.
    lyingPayload[10 + 35] = 0x40; // 64 payload bytes claimed, 5 present
    PAPResendReq req;
    req.seqs = {1, 2, 3};
    std::string lyingCount = packDatagram(PAPResendReq::uri, req, 1);
    // The count follows three 8-byte fields, with its low byte at 25. Four numbers need 16 bytes,
    // but three were packed and 12 are there.
    lyingCount[10 + 25] = 0x04;
    const std::vector<std::string> bad = {
        audio.substr(0, 11),                  // reaches the parser, then cut
        audio.substr(0, audio.size() - 1),
        lyingPayload,
        lyingCount,
        audioDatagram(6, std::string(1700, 'x')), // longer than any peer sends
    };
    for (const std::string& bytes : bad)
        EXPECT_EQ(dispatch(bytes, recorder), 0u);
    EXPECT_TRUE(recorder.seqs.empty());
    EXPECT_TRUE(recorder.requests.empty());
    EXPECT_EQ(log.count("tonelink drop bad datagram"), bad.size());

    // Ten bytes are a header without a body. This length and a null pointer are turned away before
    // parsing, with a log text of their own, so they don't add to the count of bad datagrams
    // checked above.
    EXPECT_EQ(dispatch(audio.substr(0, 10), recorder), 0u);
    EXPECT_EQ(dispatchPapDatagram(nullptr, 50, recorder, "TonelinkProxyLink::onData"), 0u);
    EXPECT_EQ(log.count("tonelink onData, invalid data&len"), 2u);
    EXPECT_TRUE(log.contains("[TonelinkProxyLink::onData]: tonelink onData, invalid data&len, len=10"));
}

} // namespace
