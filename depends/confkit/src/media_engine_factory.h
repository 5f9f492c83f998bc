// How a meeting controller gets its media engine for the vendor codes of its meeting. The media
// engine over the video library, the audio engine and the bridge (MediaEngine) is the maker from
// the start, so the program's meetings get real media; tests install the recording engine of
// tests/support, or a MediaEngine over recording engines. An empty maker means no media (every
// media operation of the meeting answers false, 0 or nothing).
#pragma once

#include <functional>

#include <confkit/media_engine.h>

namespace confkit {

class MediaHost;

// Returns a new engine owned by the caller, or null. host is the meeting the engine serves.
using MediaEngineMaker = std::function<kelo::video::IMediaEngine*(MediaHost& host, int avd, int vvd)>;

// The maker of MediaEngine with the real engines behind it.
MediaEngineMaker realMediaEngineMaker();
// Replaces the maker for meetings created from now on.
void setMediaEngineMaker(MediaEngineMaker maker);
kelo::video::IMediaEngine* makeMediaEngine(MediaHost& host, int avd, int vvd);

}  // namespace confkit
