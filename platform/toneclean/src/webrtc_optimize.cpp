/*
 * Adapts the WebRTC audio processing engine to the optimiser interface. Captured and far-end
 * buffers are checked, cut into 10-ms blocks and passed through one shared frame; only captured
 * blocks are copied back, while far-end blocks just feed the echo canceller. A successful init
 * must come before either kind of audio, but the switches and the delay can be set at any time,
 * since they neither check nor change the formats.
 */
#include <toneclean/audio_optimize.h>

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace kelo {
namespace audio {
namespace {

// Samples are 16-bit.
constexpr int kBytesPerSample = 2;
constexpr int kBlocksPerSecond = 100; // the engine works on 10-ms blocks

bool isSupportedRate(int rate) {
    return rate == 8000 || rate == 16000 || rate == 32000 || rate == 48000;
}

bool isSupportedChannels(int channels) {
    return channels == 1 || channels == 2;
}

int toResult(int engineError) {
    return engineError == webrtc::AudioProcessing::kNoError ? kOptimizeOk : kOptimizeErrorEngine;
}

struct BlockFormat {
    int rate = 0;
    int channels = 0;

    // Exact for each supported rate, as all four divide by 100: 16000 Hz gives 160 samples, and in
    // stereo 160 * 2 * 2 = 640 bytes per block.
    int samplesPerChannel() const { return rate / kBlocksPerSecond; }
    int bytes() const { return samplesPerChannel() * channels * kBytesPerSample; }
};

class WebrtcOptimize : public IAudioOptimize {
public:
    // Takes ownership of the engine, which must not be null because it is configured right here.
    explicit WebrtcOptimize(webrtc::AudioProcessing* engine) : m_engine(engine) {
        // No analog microphone level to steer here: the gain works on the samples.
        m_engine->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
        m_engine->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
        m_engine->echo_cancellation()->enable_drift_compensation(false);
        // Loudspeaker meetings: the echo tail left when the far end stops must not come back.
        m_engine->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
    }

    int init(int captureRate, int captureChannels, int renderRate, int renderChannels) override {
        // The engine's block interface takes the far end at the capture rate only.
        if (!isSupportedRate(captureRate) || renderRate != captureRate ||
            !isSupportedChannels(captureChannels) || !isSupportedChannels(renderChannels)) {
            // A refused format also cancels an earlier successful init, so audio is turned away
            // until init succeeds again.
            m_ready = false;
            return kOptimizeErrorFormat;
        }
        m_capture = BlockFormat{captureRate, captureChannels};
        m_render = BlockFormat{renderRate, renderChannels};
        m_ready = true;
        return kOptimizeOk;
    }

    int processCapture(char* pcm, int len, bool* voice) override {
        if (voice != nullptr) {
            *voice = false;
        }
        const int checked = checkBlock(pcm, len, m_capture);
        if (checked != kOptimizeOk) {
            return checked;
        }
        bool found = false;
        // Two blocks of 48000 Hz mono are 1920 bytes, handled at offsets 0 and 960. If the engine
        // refuses the second, the first stays cleaned in the caller's buffer and *voice stays
        // false.
        for (int offset = 0; offset < len; offset += m_capture.bytes()) {
            loadFrame(pcm + offset, m_capture);
            // The echo canceller needs the delay before every block.
            m_engine->set_stream_delay_ms(m_delayMs);
            const int result = toResult(m_engine->ProcessStream(&m_frame));
            if (result != kOptimizeOk) {
                return result;
            }
            // The engine changed the frame, not the caller's buffer, so the result has to be
            // copied back.
            std::memcpy(pcm + offset, m_frame.data_, m_capture.bytes());
            // The detector answers for the block just processed, so it is asked inside the loop;
            // one block with voice settles the answer for the whole buffer.
            found = found || (m_engine->voice_detection()->is_enabled() &&
                              m_engine->voice_detection()->stream_has_voice());
        }
        if (voice != nullptr) {
            *voice = found;
        }
        return kOptimizeOk;
    }

    int processRender(char* pcm, int len) override {
        const int checked = checkBlock(pcm, len, m_render);
        if (checked != kOptimizeOk) {
            return checked;
        }
        for (int offset = 0; offset < len; offset += m_render.bytes()) {
            loadFrame(pcm + offset, m_render);
            // The frame is a copy and is not written back, which keeps the caller's far-end audio
            // unchanged.
            const int result = toResult(m_engine->AnalyzeReverseStream(&m_frame));
            if (result != kOptimizeOk) {
                return result;
            }
        }
        return kOptimizeOk;
    }

    int setStreamDelay(int ms) override {
        // Only stored here; it reaches the engine with the next captured block and survives
        // another init.
        m_delayMs = ms;
        return kOptimizeOk;
    }

    int enableAGC(bool enable) override { return toResult(m_engine->gain_control()->Enable(enable)); }
    int enableNS(bool enable) override { return toResult(m_engine->noise_suppression()->Enable(enable)); }
    int enableVAD(bool enable) override { return toResult(m_engine->voice_detection()->Enable(enable)); }
    int enableECM(bool enable) override { return toResult(m_engine->echo_control_mobile()->Enable(enable)); }
    int enableAEC(bool enable) override { return toResult(m_engine->echo_cancellation()->Enable(enable)); }
    int enableHPF(bool enable) override { return toResult(m_engine->high_pass_filter()->Enable(enable)); }
    int enableLE(bool enable) override { return toResult(m_engine->level_estimator()->Enable(enable)); }

private:
    int checkBlock(const char* pcm, int len, const BlockFormat& format) const {
        // This test must come first: before the first successful init a block is 0 bytes long, and
        // the remainder below would divide by zero.
        if (!m_ready) {
            return kOptimizeErrorNotReady;
        }
        if (pcm == nullptr || len <= 0 || len % format.bytes() != 0) {
            return kOptimizeErrorLength;
        }
        return kOptimizeOk;
    }

    // Both directions overwrite the same frame, so its contents hold only until the next load. The
    // caller must have checked the length, as a full block is read without looking at what
    // remains.
    void loadFrame(const char* block, const BlockFormat& format) {
        m_frame.sample_rate_hz_ = format.rate;
        m_frame.num_channels_ = format.channels;
        m_frame.samples_per_channel_ = static_cast<size_t>(format.samplesPerChannel());
        // At most 48000 Hz stereo: 960 samples, well inside the frame's buffer.
        std::memcpy(m_frame.data_, block, format.bytes());
    }

    std::unique_ptr<webrtc::AudioProcessing> m_engine;
    webrtc::AudioFrame m_frame;
    BlockFormat m_capture;
    BlockFormat m_render;
    bool m_ready = false;
    int m_delayMs = 0;
};

// Counted in samples, not bytes: 480 per channel times 2 is 960. The literals repeat the limits of
// isSupportedRate and isSupportedChannels, so raise them together.
static_assert(48000 / kBlocksPerSecond * 2 <= static_cast<int>(webrtc::AudioFrame::kMaxDataSizeSamples),
              "a 10-ms stereo block at the highest rate must fit the engine's frame");

} // namespace

IAudioOptimize* AudioOptimizeFactory::createAudioOptimize() {
    webrtc::AudioProcessing* engine = webrtc::AudioProcessing::Create();
    if (engine == nullptr) {
        return nullptr;
    }
    // The optimiser now owns the engine and frees it when the caller deletes the optimiser.
    return new WebrtcOptimize(engine);
}

} // namespace audio
} // namespace kelo
