// Datagrams from a video proxy as the video transport reads them: the header, then the record of
// the header's uri. The first input byte picks the record and the harness writes that record's
// uri into the header, so mutations go into the bodies instead of being dropped at the uri check.
// A record that parses is written again and read back: the second reading must give the same
// bytes, so no field is read from outside the datagram or lost on the way.
#include <sightlink/pvp_protocol.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace protocol::video;

namespace {

template <class Record>
void parseAndRewrite(const std::string& datagram)
{
    Record record;
    try {
        parseDatagram(datagram.data(), datagram.size(), record, Record::uri);
    } catch (const sox::UnpackError&) {
        return;
    }
    // The record's views (payload, parity) point into datagram, which outlives both packs.
    const std::string again = packDatagram(Record::uri, record, kLinkAppId);
    Record second;
    parseDatagram(again.data(), again.size(), second, Record::uri);
    if (packDatagram(Record::uri, second, kLinkAppId) != again)
        std::abort();
}

void readOne(uint8_t pick, std::string datagram)
{
    static const uint32_t kUris[] = {kUriPublishReq, kUriPublishRes,    kUriVideoStream, kUriFecStream,
                                     kUriResendReq,  kUriSubscribe2Req, kUriSubscribe2Res, kUriSR,
                                     kUriRR,         kUriFIR,           kUriKickoff};
    const uint32_t uri = kUris[pick % (sizeof kUris / sizeof kUris[0])];
    if (pick < 0xf0 && datagram.size() >= kPvpHeaderSize)
        sox::storeHeader(datagram.data(), static_cast<uint32_t>(datagram.size()), uri, kLinkAppId);
    switch (uri) {
    case kUriPublishReq: parseAndRewrite<PVPPublishReq>(datagram); break;
    case kUriPublishRes: parseAndRewrite<PVPPublishRes>(datagram); break;
    case kUriVideoStream: parseAndRewrite<PVPVideoStream>(datagram); break;
    case kUriFecStream: parseAndRewrite<PVPFECStream>(datagram); break;
    case kUriResendReq: parseAndRewrite<PVPResendReq>(datagram); break;
    case kUriSubscribe2Req: parseAndRewrite<PVPSubscribe2Req>(datagram); break;
    case kUriSubscribe2Res: parseAndRewrite<PVPSubscribe2Res>(datagram); break;
    case kUriSR: parseAndRewrite<PVPSR>(datagram); break;
    case kUriRR: parseAndRewrite<PVPRR>(datagram); break;
    case kUriFIR: parseAndRewrite<PVPFIR>(datagram); break;
    case kUriKickoff: parseAndRewrite<PVPKickoff>(datagram); break;
    }
    // The quick looks the receive path takes before a whole parse.
    try {
        sox::Unpack unpack(datagram.data(), datagram.size());
        popPvpHeader(unpack);
        PVPVideoStream head;
        head.unmarshalHead(unpack);
    } catch (const sox::UnpackError&) {
    }
    std::string copy = datagram;
    if (markVideoResend(copy.data(), copy.size())) {
        const auto marked = parseDatagram<PVPVideoStream>(copy.data(), copy.size());
        if (!marked.resend())
            std::abort();
    } else if (copy != datagram) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    readOne(data[0], std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    return 0;
}
