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

    // The program's side of a stream's start and stop: called by the program itself on its
    // interface thread, right after it asked the meeting library to play a stream into the sink
    // or to stop it (a tile blanks its picture, takes or drops its member and shows its loading
    // state). The video libraries never call them: a player runs on a thread of its own, and
    // pictures may arrive before the start and after the stop. Sinks without such a side keep
    // them empty.
    virtual void onPlayStart() {}
    virtual void onPlayStop() {}

    // Shows value under name in the tile's overlay; both UTF-8.
    virtual void showDebugInfo(UserKey key, const std::string& name, const std::string& value) = 0;

    virtual void hideDebugInfo() = 0;
};

} // namespace video
} // namespace kelo
