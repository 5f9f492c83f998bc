#pragma once

#include <sightpress/sightpress.h>

#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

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

private:
    int copyPicture(int width, int height, unsigned char* out, int* outLen);

    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    std::vector<unsigned char> m_input; // the unit with the zeroed padding the parser may read
};

} // namespace video
} // namespace kelo
