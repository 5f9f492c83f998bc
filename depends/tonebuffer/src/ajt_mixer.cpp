/*
 * Mixes one tick in two passes: the first sums the samples in 32 bits and finds the sum furthest
 * from zero, the second scales by the gain and writes the result into the first frame. The gain
 * carries over from tick to tick.
 */
#include "ajt_mixer.h"

#include <journal/xlog.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kelo {
namespace video {

void AJTMixer::mix(const std::vector<AJTFrame*>& frames) {
    if (frames.size() < 2) {
        return;
    }
    uint32_t shortest = frames[0]->len;
    for (const AJTFrame* frame : frames) {
        shortest = std::min(shortest, frame->len);
    }
    const std::size_t n = shortest / 2;
    int32_t sum[AJTFrame::kPayloadCapacity / 2] = {};
    int32_t peak = 0;
    for (std::size_t i = 0; i < n; ++i) {
        for (const AJTFrame* frame : frames) {
            int16_t sample;
            // memcpy reads the sample without assuming that the payload bytes are aligned for
            // int16_t.
            std::memcpy(&sample, frame->payload + i * 2, sizeof(sample));
            sum[i] += sample;
        }
        if (std::abs(sum[i]) > std::abs(peak)) {
            peak = sum[i];
        }
    }
    float wish = 1.0f;
    if (peak >= 32768) {
        wish = 32767.0f / static_cast<float>(peak);
    } else if (peak < -32768) {
        wish = -32768.0f / static_cast<float>(peak);
    }
    // The gain falls at once but rises by at most 0.05 a tick. Two samples of 30000 sum to 60000,
    // so wish and gain become about 0.546; on quiet ticks after that the gain goes to 0.596, 0.646
    // and so on up to 1.
    m_gain = std::min(m_gain + kGainStep, wish);
    if (wish < 1.0f || m_gain < 1.0f) {
        xlog::loge("PMixer.CalculateFactor maxvalue/wishfactor/factor=%f/%f/%f", static_cast<double>(peak),
                   static_cast<double>(wish), static_cast<double>(m_gain));
    }
    for (std::size_t i = 0; i < n; ++i) {
        // Float rounding may land a hair outside the range; never let a sample wrap around.
        const int32_t scaled = static_cast<int32_t>(static_cast<float>(sum[i]) * m_gain);
        const int16_t sample = static_cast<int16_t>(std::max(-32768, std::min(32767, scaled)));
        std::memcpy(frames[0]->payload + i * 2, &sample, sizeof(sample));
    }
}

} // namespace video
} // namespace kelo
