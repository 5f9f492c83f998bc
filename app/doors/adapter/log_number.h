// A 64-bit id or count as printf's %llu takes it (uint64_t is unsigned long here).
#pragma once

#include <cstdint>

namespace kelo {

constexpr unsigned long long ull(uint64_t value) noexcept {
    return static_cast<unsigned long long>(value);
}

} // namespace kelo
