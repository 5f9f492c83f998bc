#include "sps_parser.h"

#include <h264/sps_reader.h>

#include <cstdint>

namespace kelo {
namespace video {

int SpsParser::getFps(const uint8_t* nal, size_t length)
{
    h264::SpsFields sps;
    if (!h264::readSps(nal, length, sps))
        return kMalformed;
    if (!sps.hasTiming || sps.numUnitsInTick == 0)
        return 0;
    // The rate is one frame per two ticks, whatever fixed_frame_rate_flag says.
    const uint64_t fps = uint64_t{sps.timeScale} / (uint64_t{2} * sps.numUnitsInTick);
    return fps > INT32_MAX ? INT32_MAX : static_cast<int>(fps);
}

} // namespace video
} // namespace kelo
