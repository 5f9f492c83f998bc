/*
 * Declares an H.264 encoder that opens libx264 on its first picture, keeps it while size and frame
 * rate stay the same, and reports units and errors to a listener before encode() returns.
 */
#pragma once

#include <sightpress/sightpress.h>

#include <atomic>
#include <cstdint>

typedef struct x264_t x264_t;

namespace kelo {
namespace video {

class X264Encoder : public IVideoEncoder {
public:
    explicit X264Encoder(IVideoEncodeListener* listener);
    ~X264Encoder() override;

    void setMode(int mode) override;
    void forceIFrame() override;
    void setOption(int option) override;
    int encode(int width, int height, int fps, int bitrate, const unsigned char* data, int len,
               bool keyFrame) override;

private:
    bool open(int width, int height, int fps, int bitrate);
    bool setBitrate(int bitrate);
    void close();
    int fail(int error);

    // Not owned: it may be null, and otherwise must outlive the encode() calls.
    IVideoEncodeListener* m_listener;
    x264_t* m_encoder = nullptr;
    int m_mode = 0;
    int m_option = 0;
    int m_width = 0;
    int m_height = 0;
    int m_fps = 0;
    int m_bitrate = 0;
    int64_t m_pts = 0;
    std::atomic<bool> m_keyRequested{false};
};

} // namespace video
} // namespace kelo
