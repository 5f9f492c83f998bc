// The bit rate at which a member's video reaches the video proxy, one line per sender, as the fake
// proxy's report gives it and kelo-cloud prints it; read back by the tests that run kelo-cloud
// (header-only):
//     "video rate <uid>: camera <kbit/s> kbit/s (<n> frames of <kbit> kbit),
//      share <kbit/s> kbit/s (<n> frames of <kbit> kbit)"            (one line)
// The rates are of the encoded pictures (the payload of the first copies of the packets, without
// the packets' headers, parity or re-sent copies), in thousands of bits a second, over the stretch
// the report covers; the frames are those that began in it (a camera's layers each count), with
// their mean size. The mean size shows what an encoder is set to even where a loaded machine
// encodes fewer pictures than it should.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace kelo {
namespace test {

struct VideoRate {
    uint64_t uid = 0;
    double cameraKbps = 0;  // both layers of the camera
    uint32_t cameraFrames = 0;
    double cameraFrameKbit = 0;
    double shareKbps = 0;
    uint32_t shareFrames = 0;
    double shareFrameKbit = 0;
};

inline std::string describeVideoRate(const VideoRate& rate) {
    char line[192];
    std::snprintf(line, sizeof(line),
                  "video rate %llu: camera %.0f kbit/s (%u frames of %.1f kbit), share %.0f kbit/s (%u frames of %.1f kbit)",
                  static_cast<unsigned long long>(rate.uid), rate.cameraKbps, rate.cameraFrames, rate.cameraFrameKbit,
                  rate.shareKbps, rate.shareFrames, rate.shareFrameKbit);
    return line;
}

// False for any other line.
inline bool parseVideoRate(const std::string& line, VideoRate& out) {
    unsigned long long uid = 0;
    VideoRate rate;
    int end = 0;
    if (std::sscanf(line.c_str(),
                    "video rate %llu: camera %lf kbit/s (%u frames of %lf kbit), share %lf kbit/s (%u frames of %lf kbit)%n",
                    &uid, &rate.cameraKbps, &rate.cameraFrames, &rate.cameraFrameKbit, &rate.shareKbps,
                    &rate.shareFrames, &rate.shareFrameKbit, &end) != 7 ||
        static_cast<std::size_t>(end) != line.size()) {
        return false;
    }
    rate.uid = uid;
    out = rate;
    return true;
}

} // namespace test
} // namespace kelo
