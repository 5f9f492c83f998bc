/*
 * Computes I420 buffer sizes and hands out the H.264 encoder and decoder; another codec id is
 * logged and answered with nullptr. The decoder is opened before it is returned, while the encoder
 * opens x264 at its first picture. What a Create call returns goes back through the matching
 * Release call.
 */
#include <sightpress/sightpress.h>

#include "av_decoder.h"
#include "x264_encoder.h"

#include <journal/xlog.h>

#include <memory>

namespace kelo {
namespace video {

namespace {
constexpr int kMaxSide = 8192;
}

int i420Size(int width, int height) {
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
        return 0;
    }
    // Chroma sides round up, so 3x3 needs 9 + 2 * 4 = 17 bytes. The side limit keeps the largest
    // result at 100663296, within an int.
    return width * height + 2 * (((width + 1) / 2) * ((height + 1) / 2));
}

IVideoEncoder* SightpressFactory::CreateVideoEncoder(int codec, IVideoEncodeListener* listener) {
    if (codec != kVideoCodecH264) {
        xlog::logw("[%s]: unknown codec %d", "SightpressFactory::CreateVideoEncoder", codec);
        return nullptr;
    }
    return new X264Encoder(listener);
}

void SightpressFactory::ReleaseVideoEncoder(IVideoEncoder* encoder) { delete encoder; }

IVideoDecoder* SightpressFactory::CreateVideoDecoder(int codec, UserKey key) {
    if (codec != kVideoCodecH264) {
        xlog::logw("[%s]: unknown codec %d for %s", "SightpressFactory::CreateVideoDecoder", codec,
                   key.toString().c_str());
        return nullptr;
    }
    std::unique_ptr<AvDecoder> decoder(new AvDecoder());
    if (!decoder->open()) {
        xlog::loge("[%s]: no H.264 decoder for %s", "SightpressFactory::CreateVideoDecoder", key.toString().c_str());
        return nullptr;
    }
    return decoder.release();
}

void SightpressFactory::ReleaseVideoDecoder(IVideoDecoder* decoder) { delete decoder; }

} // namespace video
} // namespace kelo
