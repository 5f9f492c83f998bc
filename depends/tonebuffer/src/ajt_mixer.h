// Sums the members' decoded frames of one tick; when the sum would clip, scales it down and
// lets the gain climb back by a small step per mixed tick.
#pragma once

#include "ajt_frame.h"

#include <vector>

namespace kelo {
namespace video {

class AJTMixer {
public:
    static constexpr float kGainStep = 0.05f;

    // Mixes frames[1..] into frames[0] over the shortest frame's samples; needs two or more.
    void mix(const std::vector<AJTFrame*>& frames);
    float gain() const { return m_gain; }

private:
    float m_gain = 1.0f;
};

} // namespace video
} // namespace kelo
