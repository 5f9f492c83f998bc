// The process's directory of started peer instances, as far as tests look into it.
#pragma once

#include <cstdint>

namespace kelo {
namespace video {

// The UDP port of the started instance whose own key is (uid, dt); 0 when there is none.
uint16_t peerwayDirectoryPort(uint64_t uid, uint16_t dt);

} // namespace video
} // namespace kelo
