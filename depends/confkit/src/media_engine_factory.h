// How a meeting controller gets its media engine for the vendor codes of its meeting. The media
// engine over the video library and the audio engine installs its maker here; until one is
// installed, meetings run without media (every media operation answers false, 0 or nothing).
// Tests install the recording engine of tests/support.
#pragma once

#include <functional>

#include <confkit/media_engine.h>

namespace confkit {

// Returns a new engine owned by the caller, or null.
using MediaEngineMaker = std::function<kelo::video::IMediaEngine*(int avd, int vvd)>;

// Replaces the maker for meetings created from now on; an empty maker means no media.
void setMediaEngineMaker(MediaEngineMaker maker);
kelo::video::IMediaEngine* makeMediaEngine(int avd, int vvd);

}  // namespace confkit
