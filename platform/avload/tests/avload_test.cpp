// The layer opens each FFmpeg library at the first call of one of its functions, and the calls
// reach the real functions with their arguments intact (structures passed by value, arrays of
// planes, callbacks).
#include <avload/avload.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace avload_test {

using kelo::avload::isLoaded;
using kelo::avload::Library;
using kelo::avload::soname;

// This program links no FFmpeg library: each is open only once one of its functions was called.
// The order of the checks is the order of the first calls, so this test runs first.
TEST(AvloadTest, EachLibraryOpensAtItsFirstCall) {
    EXPECT_STREQ(soname(Library::avcodec), "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR));
    ASSERT_FALSE(isLoaded(Library::avutil)) << "FFmpeg is loaded before any of its functions was called";
    ASSERT_FALSE(isLoaded(Library::avcodec));
    ASSERT_FALSE(isLoaded(Library::avformat));
    ASSERT_FALSE(isLoaded(Library::swscale));

    EXPECT_EQ(av_rescale_q(3, AVRational{1, 1000}, AVRational{1, 90000}), 270);
    EXPECT_TRUE(isLoaded(Library::avutil));
    EXPECT_FALSE(isLoaded(Library::avcodec));

    AVPacket* packet = av_packet_alloc();
    ASSERT_NE(packet, nullptr);
    av_packet_free(&packet);
    EXPECT_EQ(packet, nullptr);
    EXPECT_TRUE(isLoaded(Library::avcodec));
    EXPECT_FALSE(isLoaded(Library::avformat));
    EXPECT_FALSE(isLoaded(Library::swscale));

    AVFormatContext* format = avformat_alloc_context();
    ASSERT_NE(format, nullptr);
    avformat_free_context(format);
    EXPECT_TRUE(isLoaded(Library::avformat));
    EXPECT_FALSE(isLoaded(Library::swscale));
}

// Rationals go by value and the rounding as an enum: a table of cases where a swapped or cut
// argument gives another result.
TEST(AvloadTest, RescalingPassesRationalsAndRounding) {
    struct Case {
        int64_t value;
        AVRational from;
        AVRational to;
        AVRounding rounding;
        int64_t expected;
    };
    const Case cases[] = {
        {1, {1, 3}, {1, 1}, AV_ROUND_DOWN, 0},
        {1, {1, 3}, {1, 1}, AV_ROUND_UP, 1},
        {-1, {1, 3}, {1, 1}, AV_ROUND_DOWN, -1},
        {-1, {1, 3}, {1, 1}, AV_ROUND_ZERO, 0},
        {5, {1, 2}, {1, 1}, AV_ROUND_NEAR_INF, 3},
        {90000, {1, 90000}, {1, 1000}, AV_ROUND_NEAR_INF, 1000},
        {(int64_t{1} << 40) + 1, {1, 1000}, {1, 48000}, AV_ROUND_DOWN, ((int64_t{1} << 40) + 1) * 48},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(av_rescale_q_rnd(c.value, c.from, c.to, c.rounding), c.expected)
            << c.value << " from 1/" << c.from.den << " to 1/" << c.to.den << " rounding " << c.rounding;
    }
}

// A picture of four planes' pointers and strides scaled by libswscale: each plane lands where
// the arrays say.
TEST(AvloadTest, ScalingTakesThePlanesAndStrides) {
    constexpr int kWidth = 16;
    constexpr int kHeight = 8;
    std::vector<uint8_t> y(kWidth * kHeight), u(kWidth * kHeight / 4), v(kWidth * kHeight / 4);
    for (int i = 0; i < kWidth * kHeight; ++i) {
        y[i] = static_cast<uint8_t>(16 + (i % kWidth) * 8);
    }
    std::memset(u.data(), 90, u.size());
    std::memset(v.data(), 200, v.size());

    SwsContext* scaler = sws_alloc_context();
    ASSERT_NE(scaler, nullptr);
    av_opt_set_int(scaler, "srcw", kWidth, 0);
    av_opt_set_int(scaler, "srch", kHeight, 0);
    av_opt_set_int(scaler, "src_format", AV_PIX_FMT_YUV420P, 0);
    av_opt_set_int(scaler, "dstw", kWidth / 2, 0);
    av_opt_set_int(scaler, "dsth", kHeight / 2, 0);
    av_opt_set_int(scaler, "dst_format", AV_PIX_FMT_YUV420P, 0);
    av_opt_set_int(scaler, "sws_flags", SWS_POINT, 0);
    ASSERT_GE(sws_init_context(scaler, nullptr, nullptr), 0);

    std::vector<uint8_t> outY(kWidth * kHeight / 4, 0), outU(kWidth * kHeight / 16, 0), outV(kWidth * kHeight / 16, 0);
    const uint8_t* const source[4] = {y.data(), u.data(), v.data(), nullptr};
    const int sourceStride[4] = {kWidth, kWidth / 2, kWidth / 2, 0};
    uint8_t* const target[4] = {outY.data(), outU.data(), outV.data(), nullptr};
    const int targetStride[4] = {kWidth / 2, kWidth / 4, kWidth / 4, 0};
    EXPECT_EQ(sws_scale(scaler, source, sourceStride, 0, kHeight, target, targetStride), kHeight / 2);
    sws_freeContext(scaler);

    // Point sampling keeps the ramp's rise from left to right and the flat chroma planes.
    for (int x = 1; x < kWidth / 2; ++x) {
        EXPECT_GT(outY[x], outY[x - 1]) << "column " << x;
    }
    for (uint8_t value : outU) {
        EXPECT_NEAR(value, 90, 2);
    }
    for (uint8_t value : outV) {
        EXPECT_NEAR(value, 200, 2);
    }
}

// Encoding sound and writing it through our own write callback: the codec calls, the frame and
// packet calls and the I/O context with its callbacks, as the recording's writer uses them.
TEST(AvloadTest, AnEncodedStreamIsWrittenThroughOurCallback) {
    struct Sink {
        std::vector<uint8_t> bytes;
        static int write(void* opaque, uint8_t* data, int size) {
            auto* sink = static_cast<Sink*>(opaque);
            sink->bytes.insert(sink->bytes.end(), data, data + size);
            return size;
        }
    } sink;

    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
    ASSERT_NE(codec, nullptr);
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    ASSERT_NE(encoder, nullptr);
    encoder->sample_fmt = AV_SAMPLE_FMT_S16;
    encoder->sample_rate = 16000;
    av_channel_layout_default(&encoder->ch_layout, 1);
    encoder->time_base = AVRational{1, 16000};
    ASSERT_EQ(avcodec_open2(encoder, codec, nullptr), 0);

    AVFormatContext* output = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&output, nullptr, "s16le", nullptr), 0);
    AVStream* stream = avformat_new_stream(output, nullptr);
    ASSERT_NE(stream, nullptr);
    ASSERT_GE(avcodec_parameters_from_context(stream->codecpar, encoder), 0);
    stream->time_base = encoder->time_base;
    constexpr int kBuffer = 4096;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
    output->pb = avio_alloc_context(buffer, kBuffer, 1, &sink, nullptr, &Sink::write, nullptr);
    ASSERT_NE(output->pb, nullptr);
    ASSERT_GE(avformat_write_header(output, nullptr), 0);

    constexpr int kSamples = 320;
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_SAMPLE_FMT_S16;
    frame->nb_samples = kSamples;
    ASSERT_EQ(av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout), 0);
    ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
    auto* samples = reinterpret_cast<int16_t*>(frame->data[0]);
    for (int i = 0; i < kSamples; ++i) {
        samples[i] = static_cast<int16_t>(i * 50 - 8000);
    }
    frame->pts = 0;
    ASSERT_EQ(avcodec_send_frame(encoder, frame), 0);
    ASSERT_EQ(avcodec_send_frame(encoder, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    while (avcodec_receive_packet(encoder, packet) == 0) {
        av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        ASSERT_EQ(av_interleaved_write_frame(output, packet), 0);
    }
    ASSERT_EQ(av_write_trailer(output), 0);

    ASSERT_EQ(sink.bytes.size(), static_cast<std::size_t>(kSamples * 2));
    EXPECT_EQ(std::memcmp(sink.bytes.data(), frame->data[0], kSamples * 2), 0);

    char message[AV_ERROR_MAX_STRING_SIZE] = {};
    EXPECT_EQ(av_strerror(AVERROR(EAGAIN), message, sizeof message), 0);
    EXPECT_GT(std::strlen(message), 0u);

    av_packet_free(&packet);
    av_frame_free(&frame);
    av_freep(&output->pb->buffer);
    avio_context_free(&output->pb);
    avformat_free_context(output);
    avcodec_free_context(&encoder);
    EXPECT_EQ(encoder, nullptr);
}

} // namespace avload_test
