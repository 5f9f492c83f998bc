// The receive step shared by the proxy link and the peer path: one datagram is parsed by its uri
// and handed to a handler. A datagram that is a bare header or less, longer than any peer sends,
// or whose fields run past its end is dropped here with a log line; nothing of it reaches the
// handler. A uri without a handler is ignored.
#pragma once

#include <tonelink/pap_protocol.h>

#include <cstddef>
#include <cstdint>

namespace tonelink {

// Each path overrides what it handles. Records view the datagram's bytes, valid during the call.
class IPapHandler {
public:
    virtual ~IPapHandler() = default;
    // audio with its whole datagram, for delivery on another thread
    virtual bool handlesAudio() const { return false; }
    virtual void onAudioStream(const protocol::audio::PAPAudioStream& audio, const char* data,
                               std::size_t len) {}
    virtual bool handlesPublishRes() const { return false; }
    virtual void onPublishRes(const protocol::audio::PAPPublishRes& res) {}
    virtual bool handlesResendReq() const { return false; }
    virtual void onResendReq(const protocol::audio::PAPResendReq& req) {}
    virtual bool handlesReceiverReport() const { return false; }
    virtual void onReceiverReport(const protocol::audio::PAPRR& report) {}
};

// The uri handed to the handler, or 0 when the datagram was ignored or dropped. label names the
// caller in the log lines.
uint32_t dispatchPapDatagram(const char* data, std::size_t len, IPapHandler& handler,
                             const char* label);

} // namespace tonelink
