/*
 * Makes one encoded AAC frame of silence to match an audio track, and reads the leading fields of
 * an AAC config. The track's config comes from its extradata, or from its codec parameters when it
 * has none, and only AAC-LC with 1024-sample frames and a nonzero channel configuration goes
 * further. An encoder is then opened with the track's rate and channel count, its own config is
 * read by the same parser and compared, and zeroed samples are run through it. Nothing is kept
 * between calls, and each refusal returns false.
 */
#include "silent_aac.h"

#include <journal/xlog.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include <memory>

namespace kelo {
namespace video {

namespace {

constexpr int kObjectTypeLc = 2;
constexpr int kEscapeObjectType = 31;
constexpr int kExplicitRateIndex = 15;
constexpr int kLongFrameSamples = 1024;
constexpr int kShortFrameSamples = 960;
constexpr int kSilenceBitRate = 64000;
// The encoder may hold back a frame or two before its first packet.
constexpr int kFramesFed = 4;

// Reads bits from the highest of each byte downwards. The bytes are borrowed, so they must outlive
// the reader.
class BitReader {
public:
    BitReader(const uint8_t* bytes, int length) : m_bytes(bytes), m_bits(length * 8) {}

    // The next count bits (count <= 24); false once the bytes are used up.
    bool read(int count, int& value)
    {
        // Checked before anything is consumed: a refused read leaves value and the position as
        // they were.
        if (count > m_bits - m_pos)
            return false;
        value = 0;
        for (int i = 0; i < count; ++i, ++m_pos)
            value = (value << 1) | ((m_bytes[m_pos / 8] >> (7 - m_pos % 8)) & 1);
        return true;
    }

private:
    const uint8_t* m_bytes;
    int m_bits;
    int m_pos = 0;
};

// The FFmpeg free functions take a pointer to the pointer, so these deleters pass the address of
// their own copy.
struct CodecContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct AacPacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

bool trackConfig(const AVCodecParameters* track, AacConfig& config)
{
    if (track->codec_id != AV_CODEC_ID_AAC || track->sample_rate <= 0 ||
        track->ch_layout.nb_channels < 1)
        return false;
    // Extradata decides alone when present: if it does not parse, the codec parameters are not
    // tried instead.
    if (track->extradata != nullptr && track->extradata_size > 0)
        return parseAacConfig(track->extradata, track->extradata_size, config);
    // No config of its own: the codec parameters stand for it.
    if (track->profile != FF_PROFILE_AAC_LOW)
        return false;
    config.objectType = kObjectTypeLc;
    config.frameSamples = track->frame_size > 0 ? track->frame_size : kLongFrameSamples;
    // Three or more channels give 0, which makeSilentAacFrame refuses.
    config.channelConfiguration = track->ch_layout.nb_channels <= 2 ? track->ch_layout.nb_channels : 0;
    return true;
}

} // namespace

bool parseAacConfig(const uint8_t* bytes, int length, AacConfig& config)
{
    if (bytes == nullptr || length <= 0)
        return false;
    // For example, 0x12 0x10 is 00010 0100 0010 0 and two spare bits: object type 2, rate index 4,
    // channel configuration 2, flag 0, so 1024 samples.
    BitReader reader(bytes, length);
    int rateIndex = 0;
    int rate = 0;
    int frameLengthFlag = 0;
    if (!reader.read(5, config.objectType))
        return false;
    // Type 31 is an escape: six more bits follow, so 31 and then 2 gives type 34.
    if (config.objectType == kEscapeObjectType) {
        int extended = 0;
        if (!reader.read(6, extended))
            return false;
        config.objectType = 32 + extended;
    }
    // The rate is read only to step past its 24 bits; the fields after it would otherwise be
    // misread.
    if (!reader.read(4, rateIndex) || (rateIndex == kExplicitRateIndex && !reader.read(24, rate)))
        return false;
    if (!reader.read(4, config.channelConfiguration) || !reader.read(1, frameLengthFlag))
        return false;
    config.frameSamples = frameLengthFlag != 0 ? kShortFrameSamples : kLongFrameSamples;
    return true;
}

// On false, frame may be untouched, empty or already filled, so go by the result. frameSamples is
// set only on success.
bool makeSilentAacFrame(const AVCodecParameters* track, std::vector<uint8_t>& frame,
                        int& frameSamples)
{
    const char* method = "makeSilentAacFrame";
    AacConfig wanted;
    if (!trackConfig(track, wanted) || wanted.objectType != kObjectTypeLc ||
        wanted.frameSamples != kLongFrameSamples || wanted.channelConfiguration == 0) {
        xlog::logw("[%s]: audio track is not plain AAC-LC (codec %d, profile %d): gaps stay",
                   method, static_cast<int>(track->codec_id), track->profile);
        return false;
    }
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    std::unique_ptr<AVCodecContext, CodecContextFree> encoder(
        codec != nullptr ? avcodec_alloc_context3(codec) : nullptr);
    if (!encoder) {
        xlog::logw("[%s]: no AAC encoder: gaps stay", method);
        return false;
    }
    encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder->sample_rate = track->sample_rate;
    encoder->bit_rate = kSilenceBitRate;
    encoder->profile = FF_PROFILE_AAC_LOW;
    encoder->time_base = AVRational{1, track->sample_rate};
    // The encoder writes its config into extradata, which is checked against the track's.
    encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_channel_layout_default(&encoder->ch_layout, track->ch_layout.nb_channels);
    if (avcodec_open2(encoder.get(), codec, nullptr) < 0 ||
        encoder->frame_size != kLongFrameSamples) {
        xlog::logw("[%s]: AAC encoder refuses %d Hz, %d channels: gaps stay", method,
                   track->sample_rate, track->ch_layout.nb_channels);
        return false;
    }
    AacConfig made;
    // The frame will be decoded under the track's config, so the encoder's must agree with it.
    if (!parseAacConfig(encoder->extradata, encoder->extradata_size, made) ||
        made.objectType != kObjectTypeLc ||
        made.channelConfiguration != wanted.channelConfiguration) {
        xlog::logw("[%s]: encoder config does not match the track: gaps stay", method);
        return false;
    }
    std::unique_ptr<AVFrame, FrameFree> silence(av_frame_alloc());
    std::unique_ptr<AVPacket, AacPacketFree> packet(av_packet_alloc());
    if (!silence || !packet)
        return false;
    // av_frame_get_buffer sizes the buffer from these fields, so they are set first.
    silence->format = encoder->sample_fmt;
    silence->nb_samples = encoder->frame_size;
    silence->sample_rate = encoder->sample_rate;
    if (av_channel_layout_copy(&silence->ch_layout, &encoder->ch_layout) < 0 ||
        av_frame_get_buffer(silence.get(), 0) < 0)
        return false;
    av_samples_set_silence(silence->extended_data, 0, silence->nb_samples,
                           encoder->ch_layout.nb_channels, encoder->sample_fmt);
    // A few frames and the end, every packet taken back: the encoder ends with nothing left
    // in its queue. Any of them is a frame of silence; the first is kept.
    frame.clear();
    // Five passes: frames with pts 0, 1024, 2048 and 3072, then a null frame that starts the
    // drain.
    for (int i = 0; i <= kFramesFed; ++i) {
        silence->pts = i * static_cast<int64_t>(encoder->frame_size);
        if (avcodec_send_frame(encoder.get(), i < kFramesFed ? silence.get() : nullptr) < 0)
            return false;
        int received;
        while ((received = avcodec_receive_packet(encoder.get(), packet.get())) >= 0) {
            if (frame.empty() && packet->size > 0)
                frame.assign(packet->data, packet->data + packet->size);
            av_packet_unref(packet.get());
        }
        // EAGAIN means the encoder wants more input, EOF that it is drained; another code is a
        // real failure.
        if (received != AVERROR(EAGAIN) && received != AVERROR_EOF)
            return false;
    }
    if (frame.empty())
        return false;
    frameSamples = encoder->frame_size;
    return true;
}

} // namespace video
} // namespace kelo
