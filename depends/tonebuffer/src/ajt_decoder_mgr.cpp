/*
 * Keeps one Opus decoder per uid and runs packets through it. A decoder has to be opened before
 * decode can give PCM, and it lives until close, a reopen or destruction, when it goes back to the
 * factory that made it. One mutex covers the map and the codec calls themselves, so a decoder
 * cannot be released while another thread is decoding with it.
 */
#include "ajt_decoder_mgr.h"

#include <journal/xlog.h>
#include <tonepress/tonepress.h>

namespace kelo {
namespace video {
namespace {
using ull = unsigned long long;
}

AJTDecoderMgr::~AJTDecoderMgr() {
    AutoLockWrap lock(&m_mutex);
    for (auto& entry : m_decoders) {
        audio::TonepressFactory::ReleaseAudioDecoder(entry.second.decoder);
    }
    m_decoders.clear();
}

int AJTDecoderMgr::open(const UserKey& key, uint32_t sampleRate, uint8_t channels) {
    AutoLockWrap lock(&m_mutex);
    xlog::logi("[%s]: audio open decoder, uid=%llu, dt=%d, sample_rate=%d, channels=%d", "AJTDecoderMgr::open",
               static_cast<ull>(key.uid), key.dt, static_cast<int>(sampleRate), channels);
    auto it = m_decoders.find(key.uid);
    // Lookup is by uid alone, so opening the same uid with another dt also replaces its decoder.
    // The old one goes before the new one is made: if creation or init then fails, the uid has no
    // decoder left and decode returns 0 for it.
    if (it != m_decoders.end()) {
        xlog::logi("[%s]: audio open decoder, exist and remove first, uid=%llu, dt=%d", "AJTDecoderMgr::open",
                   static_cast<ull>(key.uid), key.dt);
        audio::TonepressFactory::ReleaseAudioDecoder(it->second.decoder);
        m_decoders.erase(it);
    }
    audio::IAudioDecoder* decoder = audio::TonepressFactory::CreateAudioDecoder(audio::kAudioCodecOpus);
    if (decoder == nullptr || decoder->init(sampleRate, channels) != 0) {
        xlog::loge("[%s]: audio open decoder fail! uid=%llu, dt=%d", "AJTDecoderMgr::open", static_cast<ull>(key.uid),
                   key.dt);
        audio::TonepressFactory::ReleaseAudioDecoder(decoder);
        return kErrorOpenFailed;
    }
    m_decoders[key.uid] = Entry{key, decoder};
    xlog::logi("[%s]: audio open decoder done! uid=%llu, dt=%d", "AJTDecoderMgr::open", static_cast<ull>(key.uid),
               key.dt);
    return 0;
}

int AJTDecoderMgr::decode(const UserKey& key, const void* data, int len, void* out, int outCapacity) {
    AutoLockWrap lock(&m_mutex);
    auto it = m_decoders.find(key.uid);
    if (it == m_decoders.end()) {
        xlog::loge("[%s]: audio decode, no decoder exist!!! uid=%llu, dt=%d", "AJTDecoderMgr::decode",
                   static_cast<ull>(key.uid), key.dt);
        return 0;
    }
    // The codec's result is passed on unchanged; AJTMgr accepts nothing but a full frame's byte
    // count.
    return it->second.decoder->decode(data, len, out, outCapacity);
}

int AJTDecoderMgr::close(const UserKey& key) {
    AutoLockWrap lock(&m_mutex);
    xlog::logi("[%s]: audio close decoder, uid=%llu, dt=%d", "AJTDecoderMgr::close", static_cast<ull>(key.uid), key.dt);
    auto it = m_decoders.find(key.uid);
    // Closing a uid that has no decoder is logged and still returns 0, so a close may be repeated.
    if (it == m_decoders.end()) {
        xlog::logw("[%s]: audio close decoder, not exist!!! uid=%llu, dt=%d", "AJTDecoderMgr::close",
                   static_cast<ull>(key.uid), key.dt);
        return 0;
    }
    audio::TonepressFactory::ReleaseAudioDecoder(it->second.decoder);
    m_decoders.erase(it);
    return 0;
}

bool AJTDecoderMgr::has(uint64_t uid) {
    AutoLockWrap lock(&m_mutex);
    return m_decoders.count(uid) != 0;
}

} // namespace video
} // namespace kelo
