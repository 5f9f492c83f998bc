/*
 * Turns one received datagram into at most one handler call. The entry point checks pointer and
 * length, peeks the header for the uri and switches on it; a kind the handler declines returns 0
 * before its record is parsed. An UnpackError from the peek or the parse ends in the same catch
 * block, which logs it and returns 0.
 */
#include "pap_dispatch.h"

#include <journal/xlog.h>

namespace tonelink {

using namespace protocol::audio;

namespace {

template <class Record, class Deliver>
uint32_t parseAndDeliver(const char* data, std::size_t len, Deliver deliver) {
    const Record record = parseDatagram<Record>(data, len);
    // Parsing has finished by now, so a record that throws halfway is not delivered in part.
    deliver(record);
    return Record::uri;
}

uint32_t dispatchParsed(const char* data, std::size_t len, uint32_t uri, IPapHandler& handler) {
    switch (uri) {
    case kUriAudioStream:
        if (!handler.handlesAudio())
            return 0;
        return parseAndDeliver<PAPAudioStream>(data, len, [&](const PAPAudioStream& audio) {
            handler.onAudioStream(audio, data, len);
        });
    case kUriPublishRes:
        if (!handler.handlesPublishRes())
            return 0;
        return parseAndDeliver<PAPPublishRes>(
            data, len, [&](const PAPPublishRes& res) { handler.onPublishRes(res); });
    case kUriResendReq:
        if (!handler.handlesResendReq())
            return 0;
        return parseAndDeliver<PAPResendReq>(
            data, len, [&](const PAPResendReq& req) { handler.onResendReq(req); });
    case kUriRR:
        if (!handler.handlesReceiverReport())
            return 0;
        return parseAndDeliver<PAPRR>(
            data, len, [&](const PAPRR& report) { handler.onReceiverReport(report); });
    default:
        return 0;
    }
}

} // namespace

uint32_t dispatchPapDatagram(const char* data, std::size_t len, IPapHandler& handler,
                             const char* label) {
    if (data == nullptr || len <= kPapHeaderSize) {
        xlog::loge("[%s]: tonelink onData, invalid data&len, len=%d", label, static_cast<int>(len));
        return 0;
    }
    // Declared outside the try so that the catch can log it; it is still 0 there when the peek
    // itself threw.
    uint32_t uri = 0;
    try {
        uri = peekPapHeader(data, len).uri;
        return dispatchParsed(data, len, uri, handler);
    } catch (const sox::UnpackError& error) {
        xlog::logw("[%s]: tonelink drop bad datagram, uri=%u, len=%d, error=%s", label, uri,
                   static_cast<int>(len), error.what());
        return 0;
    }
}

} // namespace tonelink
