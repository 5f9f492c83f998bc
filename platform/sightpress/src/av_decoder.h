#pragma once

#include <sightpress/sightpress.h>

#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace kelo {
namespace video {

class AvDecoder : public IVideoDecoder {
public:
    AvDecoder() = default;
    ~AvDecoder() override;
    // False when libavcodec has no H.264 decoder or refuses to open it.
    bool open();

    int decode(int* type, const unsigned char* data, int len, int width, int height, unsigned char* out,
               int* outLen, int frameType) override;
    int drain(int* type, int width, int height, unsigned char* out, int* outLen) override;

private:
    // Writes the decoded picture as limited-range I420 to out; converts other layouts first.
    int copyPicture(int width, int height, unsigned char* out, int* outLen);
    // The picture converted to limited-range I420 in m_converted; false when it cannot be.
    bool convert();
    // Ends a drain in progress so that the decoder takes units again.
    void restart();

    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVFrame* m_converted = nullptr;
    AVPacket* m_packet = nullptr;
    SwsContext* m_scaler = nullptr;
    int m_scaledFormat = -1; // what m_scaler converts from
    bool m_scaledFullRange = false;
    bool m_draining = false;
    std::vector<unsigned char> m_input; // the unit with the zeroed padding the parser may read
};

} // namespace video
} // namespace kelo
