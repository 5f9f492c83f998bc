// Processing times of captured and far-end blocks, logged every 3000 blocks of each side.
#pragma once

#include <cstdint>

namespace kelo {
namespace video {

class AudioCostMgr {
public:
    struct Cost {
        uint64_t maxCost = 0; // ms
        uint64_t avgCost = 0; // ms
        uint64_t count = 0;
        uint64_t start = 0; // wall-clock ms of the block being timed, 0: none
    };

    static constexpr uint64_t kLogEvery = 3000;

    void startProcessCapture();
    void stopProcessCapture();
    void startProcessRemote();
    void stopProcessRemote();

    const Cost& capture() const { return m_capture; }
    const Cost& remote() const { return m_remote; }

private:
    static void stop(Cost& cost, const char* logFormat);

    Cost m_capture;
    Cost m_remote;
};

} // namespace video
} // namespace kelo
