// What the audio proxy (or a member over the peer path) can send the audio transport, through the
// proxy link's receive path (onData, as its socket thread calls it) and the worker steps it
// posts: audio frames through the loss check to delivery and the queue of refused frames,
// keep-alive answers, receiver reports and re-send requests against the link's own sent audio,
// with sending, keep-alive ticks and the clock moving in between as the input says. Each raw
// datagram is also read as every record type and written again, which must read back the same.
//
// Raw datagrams get the uri the step picks and their true length written into the header, so
// mutations reach the bodies; audio frames are also built from fields, so the loss checker sees
// streams with gaps rather than noise.
#include "audio_p2p_mgr.h"
#include "audio_proxy_link.h"
#include "pap_dispatch.h"
#include "support/manual_clock.h"
#include "wire_manual.h"

#include "fuzz_input.h"

#include <tonelink/pap_protocol.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace protocol::audio;
using tonelink::UserKey;

namespace {

constexpr uint64_t kSid = 88;
constexpr uint64_t kSelf = 2002;
const uint64_t kUids[] = {5, 6, kSelf, 0, 98765432101ULL};

class Owner : public tonelink::ITonelinkLinkOwner, public tonelink::ISelfStatusListener {
public:
    void onMPConnected() override {}
    void onMPDisconnected() override {}
    bool onAudioFrame(uint64_t, const UserKey&, uint32_t, const char* data, int len, uint32_t) override
    {
        if (len < 0)
            std::abort();
        sum += wirefuzz::touch(data, static_cast<size_t>(len));
        return take;
    }
    void countStat(const UserKey&, const char*) override {}
    void proxyAddress(uint32_t& ip, uint16_t& port) override
    {
        ip = 0;
        port = 0; // no socket is ever opened
    }
    void onSelfStatus(int) override {}
    uint32_t sum = 0;
    bool take = true;
};

// Where the peer path hands members' frames and re-send requests.
class PeerOwner : public tonelink::IAudioP2POwner {
public:
    void onPeerAudioFrame(uint64_t, const UserKey&, uint32_t, const char* data, int len, uint32_t) override
    {
        if (len < 0)
            std::abort();
        sum += wirefuzz::touch(data, static_cast<size_t>(len));
    }
    void onPeerResendReq(uint64_t, const UserKey&, const std::vector<uint32_t>& seqs) override
    {
        sum += static_cast<uint32_t>(seqs.size());
    }
    uint32_t sum = 0;
};

uint64_t takeUid(FuzzInput& in)
{
    return kUids[in.take<uint8_t>() % (sizeof kUids / sizeof kUids[0])];
}

template <class Record>
void parseAndRewrite(const std::string& datagram)
{
    Record record;
    try {
        parseDatagram(datagram.data(), datagram.size(), record, Record::uri);
    } catch (const sox::UnpackError&) {
        return;
    }
    const std::string again = packDatagram(Record::uri, record, 1);
    Record second;
    parseDatagram(again.data(), again.size(), second, Record::uri);
    if (packDatagram(Record::uri, second, 1) != again)
        std::abort();
}

void readAsEveryRecord(std::string datagram)
{
    static const uint32_t kUris[] = {kUriPublishReq, kUriPublishRes, kUriLeave, kUriAudioStream,
                                     kUriResendReq,  kUriRR,         kUriSR};
    for (uint32_t uri : kUris) {
        if (datagram.size() >= kPapHeaderSize)
            sox::storeHeader(datagram.data(), static_cast<uint32_t>(datagram.size()), uri, 1);
        switch (uri) {
        case kUriPublishReq: parseAndRewrite<PAPPublishReq>(datagram); break;
        case kUriPublishRes: parseAndRewrite<PAPPublishRes>(datagram); break;
        case kUriLeave: parseAndRewrite<PAPLeave>(datagram); break;
        case kUriAudioStream: parseAndRewrite<PAPAudioStream>(datagram); break;
        case kUriResendReq: parseAndRewrite<PAPResendReq>(datagram); break;
        case kUriRR: parseAndRewrite<PAPRR>(datagram); break;
        case kUriSR: parseAndRewrite<PAPSR>(datagram); break;
        }
    }
}

void feed(tonelink::TonelinkProxyLink& link, const std::string& datagram)
{
    link.onData(datagram.data(), static_cast<int>(datagram.size()));
}

void rawDatagram(tonelink::TonelinkProxyLink& link, FuzzInput& in)
{
    static const uint32_t kUris[] = {kUriAudioStream, kUriPublishRes, kUriResendReq, kUriRR, kUriLeave};
    const uint8_t pick = in.take<uint8_t>();
    std::string datagram = in.takeRun(kPapMaxDatagram + 16);
    readAsEveryRecord(datagram);
    if (pick < 0xf0 && datagram.size() >= kPapHeaderSize)
        sox::storeHeader(datagram.data(), static_cast<uint32_t>(datagram.size()),
                         kUris[pick % (sizeof kUris / sizeof kUris[0])], 1);
    feed(link, datagram);
}

void audioFrame(tonelink::TonelinkProxyLink& link, FuzzInput& in)
{
    PAPAudioStream audio;
    audio.sid = in.takeBool() ? kSid : in.take<uint64_t>();
    audio.uid = takeUid(in);
    audio.dt = in.take<uint8_t>() % 3;
    audio.seq = in.takeBool() ? in.take<uint16_t>() : in.take<uint32_t>();
    audio.stamp = 1'700'000'000'000ULL + in.take<uint16_t>();
    audio.flags = in.takeBool() ? kAudioResendFlag : 0;
    const std::string payload = in.takeRun(400);
    audio.payload = payload.data();
    audio.payloadLen = static_cast<uint32_t>(payload.size());
    feed(link, packDatagram(PAPAudioStream::uri, audio, 1));
}

void resendRequest(tonelink::TonelinkProxyLink& link, FuzzInput& in)
{
    PAPResendReq req;
    req.sid = kSid;
    req.from = kSelf;
    req.to = takeUid(in);
    for (uint8_t n = in.take<uint8_t>() % 40; n > 0; --n)
        req.seqs.push_back(in.takeBool() ? in.take<uint8_t>() : in.take<uint32_t>());
    feed(link, packDatagram(PAPResendReq::uri, req, 1));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static wirefuzz::ManualWorker worker;
    static Owner owner;
    static PeerOwner peerOwner;
    // The peer path as the program has it, never started: datagrams are handed in as its
    // transport's receive thread hands them.
    static tonelink::AudioP2PMgr* peers = new tonelink::AudioP2PMgr(9, &worker, &peerOwner);
    kelo::test::ManualClock clock;
    owner.take = true;

    auto quality = std::make_shared<tonelink::TonelinkEQMgr>(&owner);
    std::shared_ptr<tonelink::TonelinkProxyLink> link = tonelink::TonelinkProxyLink::create(&worker, &owner, quality);
    const UserKey self(kSelf, 1, 1);
    link->setSidAndUserKey(kSid, self);
    link->addUser(UserKey(5, 1, 1));
    link->addUser(UserKey(6, 1, 1));
    quality->addUser(UserKey(5, 1, 1));

    FuzzInput in(data, size);
    for (int step = 0; step < 200 && !in.empty(); ++step) {
        switch (in.take<uint8_t>() % 10) {
        case 0: rawDatagram(*link, in); break;
        case 1:
        case 2: audioFrame(*link, in); break;
        case 3: resendRequest(*link, in); break;
        case 4: clock.advance(in.take<uint16_t>()); break;
        case 5: {
            const std::string frame = in.takeRun(300);
            link->sendAudio(kSid, self, protoSystemTime64(), frame.data(), static_cast<int>(frame.size()), 0);
            break;
        }
        case 6: link->execKeepAlive(); break;
        case 7: owner.take = in.takeBool(); break;
        case 8: {
            const UserKey key(takeUid(in), 1, 1);
            if (in.takeBool())
                link->addUser(key);
            else
                link->removeUser(key);
            break;
        }
        case 9: {
            // A member's datagram over the peer path: audio (its own only) or a re-send request.
            const UserKey from(takeUid(in), 1, 1);
            const uint8_t pick = in.take<uint8_t>();
            std::string datagram = in.takeRun(kPapMaxDatagram + 16);
            if (pick < 0xf0 && datagram.size() >= kPapHeaderSize)
                sox::storeHeader(datagram.data(), static_cast<uint32_t>(datagram.size()),
                                 pick & 1 ? kUriAudioStream : kUriResendReq, 1);
            peers->onP2PData(from, reinterpret_cast<const unsigned char*>(datagram.data()),
                             static_cast<int>(datagram.size()));
            break;
        }
        }
        worker.runQueued(); // deliveries, errors, connection steps
    }
    link->close();
    worker.runQueued();
    link.reset();
    worker.clear();
    return 0;
}
