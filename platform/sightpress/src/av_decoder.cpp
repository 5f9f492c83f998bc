// The decoder over libavcodec's H.264 decoder: one access unit in, at most one picture out.
#include "av_decoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace kelo {
namespace video {
namespace {

// Larger than any access unit a 4K key frame needs; a longer "unit" is not one of ours.
constexpr int kMaxUnitBytes = 16 * 1024 * 1024;

} // namespace

AvDecoder::~AvDecoder() {
    avcodec_free_context(&m_context);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
}

bool AvDecoder::open() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec == nullptr) {
        return false;
    }
    m_context = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (m_context == nullptr || m_frame == nullptr || m_packet == nullptr) {
        return false;
    }
    // One picture out for each unit in: no frame threads, no reordering delay. Damaged data is
    // an error rather than a concealed picture, so a receiver waits for the next key frame.
    m_context->thread_count = 1;
    m_context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    m_context->err_recognition = AV_EF_EXPLODE | AV_EF_BITSTREAM | AV_EF_BUFFER;
    return avcodec_open2(m_context, codec, nullptr) == 0;
}

int AvDecoder::decode(int* type, const unsigned char* data, int len, int width, int height, unsigned char* out,
                      int* outLen, int /*frameType*/) {
    if (type != nullptr) {
        *type = 0;
    }
    if (data == nullptr || len <= 0 || len > kMaxUnitBytes || out == nullptr || outLen == nullptr ||
        i420Size(width, height) == 0) {
        return kCodecErrorArgument;
    }
    m_input.resize(static_cast<size_t>(len) + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(m_input.data(), data, static_cast<size_t>(len));
    std::memset(m_input.data() + len, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    m_packet->data = m_input.data();
    m_packet->size = len;
    const int sent = avcodec_send_packet(m_context, m_packet);
    av_packet_unref(m_packet);
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
        avcodec_flush_buffers(m_context);
        return kCodecErrorCodec;
    }
    const int received = avcodec_receive_frame(m_context, m_frame);
    if (received == AVERROR(EAGAIN)) {
        return 0;
    }
    if (received < 0) {
        avcodec_flush_buffers(m_context);
        return kCodecErrorCodec;
    }
    const int result = copyPicture(width, height, out, outLen);
    av_frame_unref(m_frame);
    return result;
}

int AvDecoder::copyPicture(int width, int height, unsigned char* out, int* outLen) {
    if (m_frame->decode_error_flags != 0 || (m_frame->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
        return kCodecErrorCodec;
    }
    if (m_frame->format != AV_PIX_FMT_YUV420P && m_frame->format != AV_PIX_FMT_YUVJ420P) {
        return kCodecErrorCodec;
    }
    if (m_frame->width != width || m_frame->height != height) {
        return kCodecErrorArgument;
    }
    const int size = i420Size(width, height);
    if (*outLen < size) {
        return kCodecErrorBuffer;
    }
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    unsigned char* dst = out;
    for (int row = 0; row < height; ++row, dst += width) {
        std::memcpy(dst, m_frame->data[0] + row * m_frame->linesize[0], static_cast<size_t>(width));
    }
    for (int plane = 1; plane <= 2; ++plane) {
        for (int row = 0; row < chromaHeight; ++row, dst += chromaWidth) {
            std::memcpy(dst, m_frame->data[plane] + row * m_frame->linesize[plane], static_cast<size_t>(chromaWidth));
        }
    }
    *outLen = size;
    return size;
}

} // namespace video
} // namespace kelo
