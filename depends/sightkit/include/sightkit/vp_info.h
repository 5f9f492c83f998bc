// One video proxy as the video session service allocates it. Header-only: it travels from the
// video library to the meeting library by value.
#pragma once

#include <cstdint>
#include <string>

namespace kelo {
namespace video {

struct VPInfo {
    std::string ip;     // dotted IPv4 address
    uint16_t port = 0;  // UDP port; 0 in a record that names no proxy
    int32_t load = 0;   // current load reported by the service (compared as unsigned)
    int32_t maxLoad = 0;
    int32_t cluster = 0;
    int32_t isp = 0;    // network operator number
    std::string idc;    // data-centre name; the allocation reply does not carry it
};

} // namespace video
} // namespace kelo
