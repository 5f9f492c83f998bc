/*
 * Puts libopus behind the decoder and encoder interfaces that the factory hands out. A new object
 * holds no libopus state until init succeeds, and until then decode and encode return 0. init
 * checks the format, builds a fresh state and keeps the channel count, which later calls need to
 * turn byte counts into samples and back. libopus errors in decode and encode also come back as 0,
 * while init passes its error code on.
 */
#include <tonepress/tonepress.h>

#include <opus.h>

namespace kelo {
namespace audio {
namespace {

constexpr int kFrameMs = 20;
constexpr int kBytesPerSample = 2;

bool isOpusRate(uint32_t sampleRate) {
    return sampleRate == 8000 || sampleRate == 12000 || sampleRate == 16000 || sampleRate == 24000 ||
           sampleRate == 48000;
}

bool isValidFormat(uint32_t sampleRate, uint8_t channels) {
    return isOpusRate(sampleRate) && (channels == 1 || channels == 2);
}

class OpusDecoderImpl : public IAudioDecoder {
public:
    ~OpusDecoderImpl() override {
        if (m_decoder != nullptr) {
            opus_decoder_destroy(m_decoder);
        }
    }

    int init(uint32_t sampleRate, uint8_t channels) override {
        if (!isValidFormat(sampleRate, channels)) {
            return -1;
        }
        // The new state is built before the old one is freed, so a failed second init leaves the
        // decoder working in its earlier format.
        int error = OPUS_OK;
        OpusDecoder* decoder = opus_decoder_create(static_cast<opus_int32>(sampleRate), channels, &error);
        if (error != OPUS_OK || decoder == nullptr) {
            return error != OPUS_OK ? error : -1;
        }
        if (m_decoder != nullptr) {
            opus_decoder_destroy(m_decoder);
        }
        m_decoder = decoder;
        m_channels = channels;
        return 0;
    }

    int decode(const void* data, int len, void* out, int outCapacity) override {
        // An empty packet would make libopus conceal a lost frame; the caller asked to decode
        // a packet, so no packet means no audio.
        if (m_decoder == nullptr || data == nullptr || len <= 0 || out == nullptr || outCapacity <= 0) {
            return 0;
        }
        // libopus counts samples per channel, not bytes: 1280 bytes of stereo are 1280 / 4 = 320.
        // A capacity too small for the packet's audio makes opus_decode return a negative error,
        // reported below as 0.
        const int maxSamples = outCapacity / (kBytesPerSample * m_channels);
        const int samples = opus_decode(m_decoder, static_cast<const unsigned char*>(data), len,
                                        static_cast<opus_int16*>(out), maxSamples, 0);
        return samples > 0 ? samples * kBytesPerSample * m_channels : 0;
    }

private:
    // Owned here; null until the first successful init.
    OpusDecoder* m_decoder = nullptr;
    int m_channels = 1;
};

class OpusEncoderImpl : public IAudioEncoder {
public:
    ~OpusEncoderImpl() override {
        if (m_encoder != nullptr) {
            opus_encoder_destroy(m_encoder);
        }
    }

    int init(uint32_t sampleRate, uint8_t channels, int bitrate) override {
        if (!isValidFormat(sampleRate, channels) || bitrate <= 0) {
            return -1;
        }
        int error = OPUS_OK;
        // The general-audio mode keeps the waveform (speech and the sound of a shared screen alike)
        // far closer than the speech mode at the same bitrate, at less CPU.
        OpusEncoder* encoder =
            opus_encoder_create(static_cast<opus_int32>(sampleRate), channels, OPUS_APPLICATION_AUDIO, &error);
        if (error != OPUS_OK || encoder == nullptr) {
            return error != OPUS_OK ? error : -1;
        }
        opus_encoder_ctl(encoder, OPUS_SET_BITRATE(bitrate));
        if (m_encoder != nullptr) {
            opus_encoder_destroy(m_encoder);
        }
        m_encoder = encoder;
        m_channels = channels;
        // Samples per channel in one frame: 16000 * 20 / 1000 = 320. The division is exact at each
        // rate isValidFormat accepts.
        m_frameSamples = static_cast<int>(sampleRate) * kFrameMs / 1000;
        return 0;
    }

    int encode(const void* pcm, int pcmBytes, void* out, int outCapacity) override {
        // opus_encode is told only the frame size and reads that many samples, so a shorter buffer
        // would be read past its end. For 16 kHz stereo, pcmBytes must be 320 * 2 * 2 = 1280.
        if (m_encoder == nullptr || pcm == nullptr || out == nullptr || outCapacity <= 0 ||
            pcmBytes != m_frameSamples * kBytesPerSample * m_channels) {
            return 0;
        }
        const opus_int32 written = opus_encode(m_encoder, static_cast<const opus_int16*>(pcm), m_frameSamples,
                                               static_cast<unsigned char*>(out), outCapacity);
        return written > 0 ? static_cast<int>(written) : 0;
    }

private:
    OpusEncoder* m_encoder = nullptr;
    int m_channels = 1;
    // Zero until init succeeds.
    int m_frameSamples = 0;
};

} // namespace

IAudioDecoder* TonepressFactory::CreateAudioDecoder(int type) {
    return type == kAudioCodecOpus ? new OpusDecoderImpl() : nullptr;
}

// Deletes through the interface's virtual destructor, which frees the libopus state; null does
// nothing.
void TonepressFactory::ReleaseAudioDecoder(IAudioDecoder* decoder) {
    delete decoder;
}

IAudioEncoder* TonepressFactory::CreateAudioEncoder(int type) {
    return type == kAudioCodecOpus ? new OpusEncoderImpl() : nullptr;
}

void TonepressFactory::ReleaseAudioEncoder(IAudioEncoder* encoder) {
    delete encoder;
}

} // namespace audio
} // namespace kelo
