// What a video proxy can send a link, through the link's own receive path (onData, as its socket
// thread calls it): keep-alive answers, video packets with their loss checks and receive caches,
// parity packets and the rebuild of a lost packet from them, re-send requests against the link's
// own sent frames, subscription answers, reports and kick-offs, with the subscriptions, sending,
// keep-alive ticks and the clock moving in between as the input says.
//
// The input is a sequence of steps. Raw datagrams get the uri the step picks and their true length
// written into the header, so mutations reach the bodies. Video packets and whole parity groups
// are also built from fields, since a mutated byte string almost never makes a parity that
// matches its group: the harness computes the parity of ten shares of which one (bytes from the
// input, any content) is then left out, so the link rebuilds exactly those bytes.
#include "video_proxy_link.h"
#include "support/manual_clock.h"
#include "wire_manual.h"

#include "fuzz_input.h"

#include <fec/fec_code.h>
#include <sightlink/pvp_protocol.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace protocol::video;
using kelo::video::UserKey;
using kelo::video::VideoStreamPacket;

namespace {

constexpr uint64_t kSid = 77;
constexpr uint64_t kSelf = 1001;
const uint64_t kUids[] = {5, 6, 7, kSelf, 0, 12345678901ULL};

class Listener : public kelo::video::ISightlinkListener {
public:
    void onVNetConnected() override {}
    void onVNetDisConnected() override {}
    void onVNetJoinSession(uint32_t, uint64_t) override {}
    void onVNetStatusChanged(bool, uint32_t) override {}
    void onVNetShareKickOff(uint32_t) override {}
    void onVNetStream(VideoStreamPacket* packet) override { sum += wirefuzz::touch(packet->data, packet->len); }
    void onVNetError(int, uint64_t) override {}
    void onVNetSubscribedStatus(bool) override {}
    void onVNetFIR() override {}
    uint32_t sum = 0;
};

uint64_t takeUid(FuzzInput& in)
{
    return kUids[in.take<uint8_t>() % (sizeof kUids / sizeof kUids[0])];
}

PVPVideoStream takeVideoFields(FuzzInput& in)
{
    PVPVideoStream packet;
    packet.sid = in.takeBool() ? kSid : in.take<uint64_t>();
    packet.uid = takeUid(in);
    packet.dt = in.take<uint8_t>() % 3;
    // Mostly the streams a member sends; now and then any channel or layer.
    const uint8_t channel = in.take<uint8_t>();
    packet.channel = channel < 0xf0 ? static_cast<uint8_t>(channel % 2 == 1 ? 1 : 2) : channel;
    const uint8_t layer = in.take<uint8_t>();
    packet.layer = layer < 0xf0 ? static_cast<uint8_t>(layer % 2) : layer;
    packet.seq = in.take<uint16_t>();
    packet.frameId = in.take<uint16_t>();
    packet.packets = in.take<uint8_t>();
    packet.baseSeq = packet.seq - in.take<uint8_t>();
    packet.stamp = 1'700'000'000'000ULL + in.take<uint16_t>();
    packet.width = 640;
    packet.height = 360;
    packet.flags = PVPVideoStream::makeFlags(in.take<uint8_t>() % 4, in.takeBool());
    return packet;
}

void feed(sightlink::VideoProxyLink& link, const std::string& datagram)
{
    link.onData(datagram.data(), static_cast<int>(datagram.size()));
}

void rawDatagram(sightlink::VideoProxyLink& link, FuzzInput& in)
{
    static const uint32_t kUris[] = {kUriPublishRes, kUriVideoStream, kUriFecStream, kUriResendReq,
                                     kUriSubscribe2Res, kUriRR, kUriFIR, kUriKickoff};
    const uint8_t pick = in.take<uint8_t>();
    std::string datagram = in.takeRun(1500);
    if (pick < 0xf0 && datagram.size() >= kPvpHeaderSize)
        sox::storeHeader(datagram.data(), static_cast<uint32_t>(datagram.size()),
                         kUris[pick % (sizeof kUris / sizeof kUris[0])], kLinkAppId);
    feed(link, datagram);
}

void videoPacket(sightlink::VideoProxyLink& link, FuzzInput& in)
{
    PVPVideoStream packet = takeVideoFields(in);
    const std::string payload = in.takeRun(kVideoPayloadMax);
    packet.payload = payload.data();
    packet.payloadLen = static_cast<uint32_t>(payload.size());
    feed(link, packDatagram(PVPVideoStream::uri, packet, kLinkAppId));
}

// Ten shares of one group, all arriving but the one left out, then the group's parity.
void parityGroup(sightlink::VideoProxyLink& link, FuzzInput& in)
{
    static const fec::fec_code code(sightlink::kFecGroupSize, sightlink::kFecGroupSize + 1);
    PVPVideoStream packet = takeVideoFields(in);
    const uint32_t start = sightlink::fecGroupStart(packet.seq == 0 ? 1 : packet.seq);
    const uint32_t lost = in.take<uint8_t>() % sightlink::kFecGroupSize;
    const bool craftedLost = in.takeBool();
    std::vector<uint8_t> group(sightlink::kFecGroupBytes, 0);
    std::vector<std::string> datagrams(sightlink::kFecGroupSize);
    for (uint32_t i = 0; i < sightlink::kFecGroupSize; ++i) {
        if (i == lost && craftedLost) {
            datagrams[i] = in.takeRun(sightlink::kFecShareSize);
        } else {
            packet.seq = start + i;
            const std::string payload = in.takeRun(kVideoPayloadMax);
            packet.payload = payload.data();
            packet.payloadLen = static_cast<uint32_t>(payload.size());
            datagrams[i] = packDatagram(PVPVideoStream::uri, packet, kLinkAppId);
        }
        std::memcpy(group.data() + i * sightlink::kFecShareSize, datagrams[i].data(), datagrams[i].size());
    }
    std::string parity;
    code.encode(group.data(), group.size(), [&](size_t index, size_t, const uint8_t* share, size_t size) {
        if (index == sightlink::kFecGroupSize)
            parity.assign(reinterpret_cast<const char*>(share), size);
    });
    // Some parities come cut short or with a few bytes changed.
    const uint16_t cut = in.take<uint16_t>();
    if (cut & 0x8000)
        parity.resize(cut % (parity.size() + 1));
    const uint16_t flip = in.take<uint16_t>();
    if (!parity.empty() && (flip & 0x8000))
        parity[flip % parity.size()] ^= static_cast<char>(in.take<uint8_t>() | 1);
    const bool parityFirst = in.takeBool();
    PVPFECStream fec;
    fec.sid = packet.sid;
    fec.uid = packet.uid;
    fec.dt = packet.dt;
    fec.channel = packet.channel;
    fec.layer = packet.layer;
    fec.startSeq = start;
    fec.endSeq = start + sightlink::kFecGroupSize - 1;
    fec.parityIndex = in.takeBool() ? 1 : in.take<uint16_t>();
    fec.parity = parity.data();
    fec.parityLen = static_cast<uint32_t>(parity.size());
    const std::string fecDatagram = packDatagram(PVPFECStream::uri, fec, kLinkAppId);
    if (parityFirst)
        feed(link, fecDatagram);
    for (uint32_t i = 0; i < sightlink::kFecGroupSize; ++i)
        if (i != lost)
            feed(link, datagrams[i]);
    if (!parityFirst)
        feed(link, fecDatagram);
}

void subscribe(sightlink::VideoProxyLink& link, FuzzInput& in)
{
    const uint8_t hdBits = in.take<uint8_t>();
    const uint8_t ldBits = in.take<uint8_t>();
    std::set<UserKey> hd, ld;
    for (size_t i = 0; i < sizeof kUids / sizeof kUids[0]; ++i) {
        if (hdBits & (1u << i))
            hd.insert(UserKey(kUids[i], 1, 1));
        if (ldBits & (1u << i))
            ld.insert(UserKey(kUids[i], 1, 1));
    }
    link.subscribe(hd, ld, takeUid(in), in.takeBool());
}

void sendFrame(sightlink::VideoProxyLink& link, FuzzInput& in)
{
    static const std::string frame(8000, 'f');
    const uint32_t len = in.take<uint16_t>() % frame.size();
    const uint8_t frameType = in.take<uint8_t>() % 3;
    const uint8_t layer = in.take<uint8_t>() % 2;
    const uint8_t channel = in.takeBool() ? 1 : 2;
    link.sendFrame(1, frameType, 640, 360, reinterpret_cast<const uint8_t*>(frame.data()), len, layer, channel);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static wirefuzz::ManualWorker worker;
    static Listener listener;
    kelo::test::ManualClock clock;

    auto context = std::make_shared<sightlink::SightlinkContext>();
    context->worker = &worker;
    context->quality = std::make_shared<sightlink::SightlinkQuality>();
    context->listener = &listener;
    std::shared_ptr<sightlink::VideoProxyLink> link = sightlink::VideoProxyLink::create(context, 1);
    link->setSession(kSid, UserKey(kSelf, 1, 1), 1);
    link->addUser(UserKey(5, 1, 1), 1);
    link->addUser(UserKey(6, 1, 1), 1);
    link->addUser(UserKey(7, 1, 1), kelo::video::kSightlinkUserTypeShare);
    link->onConnected(); // the socket is never opened: datagrams are handed in directly

    // Bounded, parity groups most: each costs a coding of 13 KB both ways.
    FuzzInput in(data, size);
    int groups = 0;
    for (int step = 0; step < 100 && !in.empty(); ++step) {
        switch (in.take<uint8_t>() % 10) {
        case 0: rawDatagram(*link, in); break;
        case 1:
        case 2: videoPacket(*link, in); break;
        case 3:
            if (++groups <= 4)
                parityGroup(*link, in);
            break;
        case 4: clock.advance(in.take<uint16_t>()); break;
        case 5: subscribe(*link, in); break;
        case 6: sendFrame(*link, in); break;
        case 7: {
            const UserKey key(takeUid(in), 1, 1);
            const int type = in.takeBool() ? kelo::video::kSightlinkUserTypeShare : 1;
            if (in.takeBool())
                link->addUser(key, type);
            else
                link->removeUser(key, type);
            break;
        }
        case 8: link->keepAliveTick(); break;
        case 9: link->sendFIR(kSid, takeUid(in), 1); break;
        }
        worker.runQueued(); // FEC coding and rebuilt packets
    }
    link->close();
    worker.runQueued();
    link.reset();
    worker.clear();
    return 0;
}
