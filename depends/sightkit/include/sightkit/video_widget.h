// The frame sink that the program's video tiles implement. The video libraries call it on their
// own threads (player threads, the RTMP play thread, the camera thread); the tile moves the work
// to its interface thread itself and must not call back into the video library.
#pragma once

#include <sightkit/video_stream.h>

#include <string>

namespace kelo {
namespace video {

class IVideoWidget {
public:
    virtual ~IVideoWidget() = default;

    // An I420 picture. The tile copies it before returning, so the caller may reuse the buffer.
    // A key with uid 0 is the local user's own picture.
    virtual void play(UserKey key, const unsigned char* data, int len, int width, int height) = 0;

    // Shows value under name in the tile's overlay; both UTF-8.
    virtual void showDebugInfo(UserKey key, const std::string& name, const std::string& value) = 0;

    virtual void hideDebugInfo() = 0;
};

} // namespace video
} // namespace kelo
