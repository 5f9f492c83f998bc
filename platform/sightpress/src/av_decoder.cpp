// The decoder over libavcodec's H.264 decoder: one access unit in, at most one picture out, and
// the pictures it holds back for reordering out at the end of the stream. Pictures that are not
// limited-range 4:2:0 (4:4:4 or 4:2:2 streams, RGB coding, full range, high bit depth) are
// converted to I420 with libswscale.
#include "av_decoder.h"

#include <journal/xlog.h>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace kelo {
namespace video {
namespace {

// Larger than any access unit a 4K key frame needs; a longer "unit" is not one of ours.
constexpr int kMaxUnitBytes = 16 * 1024 * 1024;

// The layout of a full-range ("J") format without its range, which the scaler is told apart.
AVPixelFormat withoutRange(AVPixelFormat format, bool* fullRange) {
    switch (format) {
    case AV_PIX_FMT_YUVJ420P: *fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: *fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: *fullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: *fullRange = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: *fullRange = true; return AV_PIX_FMT_YUV411P;
    default: return format;
    }
}

} // namespace

AvDecoder::~AvDecoder() {
    avcodec_free_context(&m_context);
    av_frame_free(&m_frame);
    av_frame_free(&m_converted);
    av_packet_free(&m_packet);
    sws_freeContext(m_scaler);
}

bool AvDecoder::open() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec == nullptr) {
        return false;
    }
    m_context = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_converted = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (m_context == nullptr || m_frame == nullptr || m_converted == nullptr || m_packet == nullptr) {
        return false;
    }
    // No frame threads: a picture comes out as soon as its unit is in (after the reordering
    // delay of a stream with B-frames). Damaged data is an error rather than a concealed picture,
    // so a receiver waits for the next key frame.
    m_context->thread_count = 1;
    m_context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    m_context->err_recognition = AV_EF_EXPLODE | AV_EF_BITSTREAM | AV_EF_BUFFER;
    return avcodec_open2(m_context, codec, nullptr) == 0;
}

void AvDecoder::restart() {
    if (m_draining) {
        avcodec_flush_buffers(m_context);
        m_draining = false;
    }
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
    restart();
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

int AvDecoder::drain(int* type, int width, int height, unsigned char* out, int* outLen) {
    if (type != nullptr) {
        *type = 0;
    }
    if (out == nullptr || outLen == nullptr || i420Size(width, height) == 0) {
        return kCodecErrorArgument;
    }
    if (!m_draining) {
        m_draining = true;
        if (avcodec_send_packet(m_context, nullptr) < 0) {
            restart();
            return 0;
        }
    }
    if (avcodec_receive_frame(m_context, m_frame) < 0) {
        // AVERROR_EOF once every held picture is out; the next unit starts a new stream.
        restart();
        return 0;
    }
    const int result = copyPicture(width, height, out, outLen);
    av_frame_unref(m_frame);
    return result;
}

bool AvDecoder::convert() {
    bool fullRange = m_frame->color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat source = withoutRange(static_cast<AVPixelFormat>(m_frame->format), &fullRange);
    if (m_scaler == nullptr || m_scaledFormat != source || m_scaledFullRange != fullRange ||
        m_converted->width != m_frame->width || m_converted->height != m_frame->height) {
        sws_freeContext(m_scaler);
        av_frame_unref(m_converted);
        m_scaler = sws_alloc_context();
        // The ranges are given before the scaler is made, so that a picture of the same layout
        // in full range is converted rather than copied.
        if (m_scaler == nullptr || av_opt_set_int(m_scaler, "srcw", m_frame->width, 0) < 0 ||
            av_opt_set_int(m_scaler, "srch", m_frame->height, 0) < 0 ||
            av_opt_set_int(m_scaler, "src_format", source, 0) < 0 ||
            av_opt_set_int(m_scaler, "dstw", m_frame->width, 0) < 0 ||
            av_opt_set_int(m_scaler, "dsth", m_frame->height, 0) < 0 ||
            av_opt_set_int(m_scaler, "dst_format", AV_PIX_FMT_YUV420P, 0) < 0 ||
            av_opt_set_int(m_scaler, "src_range", fullRange ? 1 : 0, 0) < 0 ||
            av_opt_set_int(m_scaler, "dst_range", 0, 0) < 0 ||
            av_opt_set_int(m_scaler, "sws_flags", SWS_BICUBIC, 0) < 0 ||
            sws_init_context(m_scaler, nullptr, nullptr) < 0) {
            xlog::loge("[%s]: no conversion from picture format %d", "AvDecoder::convert", m_frame->format);
            sws_freeContext(m_scaler);
            m_scaler = nullptr;
            return false;
        }
        m_scaledFormat = source;
        m_scaledFullRange = fullRange;
        m_converted->format = AV_PIX_FMT_YUV420P;
        m_converted->width = m_frame->width;
        m_converted->height = m_frame->height;
        if (av_frame_get_buffer(m_converted, 0) < 0) {
            av_frame_unref(m_converted);
            sws_freeContext(m_scaler);
            m_scaler = nullptr;
            return false;
        }
    }
    const int rows = sws_scale(m_scaler, m_frame->data, m_frame->linesize, 0, m_frame->height, m_converted->data,
                               m_converted->linesize);
    return rows == m_frame->height;
}

int AvDecoder::copyPicture(int width, int height, unsigned char* out, int* outLen) {
    if (m_frame->decode_error_flags != 0 || (m_frame->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
        return kCodecErrorCodec;
    }
    if (m_frame->width != width || m_frame->height != height) {
        return kCodecErrorArgument;
    }
    const int size = i420Size(width, height);
    if (*outLen < size) {
        return kCodecErrorBuffer;
    }
    const AVFrame* picture = m_frame;
    if (m_frame->format != AV_PIX_FMT_YUV420P || m_frame->color_range == AVCOL_RANGE_JPEG) {
        if (!convert()) {
            return kCodecErrorCodec;
        }
        picture = m_converted;
    }
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    unsigned char* dst = out;
    for (int row = 0; row < height; ++row, dst += width) {
        std::memcpy(dst, picture->data[0] + row * picture->linesize[0], static_cast<size_t>(width));
    }
    for (int plane = 1; plane <= 2; ++plane) {
        for (int row = 0; row < chromaHeight; ++row, dst += chromaWidth) {
            std::memcpy(dst, picture->data[plane] + row * picture->linesize[plane], static_cast<size_t>(chromaWidth));
        }
    }
    *outLen = size;
    return size;
}

} // namespace video
} // namespace kelo
