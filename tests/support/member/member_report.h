// The lines in which kelo-member says what it receives from the other members, read back by its
// tests and the program's (header-only):
//     "pictures from <uid>: <n> new, <total> in all, <w>x<h>, picture <number>, PSNR <x> dB"
//     "heard: <hz> Hz tone at SNR <x> dB, rms <r>"
//     "sound device late frames: <n>"
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace kelo {
namespace member {

struct PicturesReport {
    uint64_t uid = 0;
    uint64_t fresh = 0;  // pictures since the report before
    uint64_t total = 0;
    int width = 0;
    int height = 0;
    uint32_t picture = 0;  // the camera's number the last picture shows
    double psnrDb = 0;     // of the last picture against the camera's own
};

struct HeardReport {
    int hz = 0;
    double snrDb = -100;
    double rms = 0;
};

// False for any other line.
inline bool parsePicturesReport(const std::string& line, PicturesReport& out) {
    unsigned long long uid = 0;
    unsigned long long fresh = 0;
    unsigned long long total = 0;
    int width = 0;
    int height = 0;
    unsigned picture = 0;
    double psnr = 0;
    int end = 0;
    if (std::sscanf(line.c_str(), "pictures from %llu: %llu new, %llu in all, %dx%d, picture %u, PSNR %lf dB%n", &uid,
                    &fresh, &total, &width, &height, &picture, &psnr, &end) != 7 ||
        static_cast<std::size_t>(end) != line.size()) {
        return false;
    }
    out = {uid, fresh, total, width, height, picture, psnr};
    return true;
}

inline bool parseHeardReport(const std::string& line, HeardReport& out) {
    int hz = 0;
    double snr = 0;
    double rms = 0;
    int end = 0;
    if (std::sscanf(line.c_str(), "heard: %d Hz tone at SNR %lf dB, rms %lf%n", &hz, &snr, &rms, &end) != 3 ||
        static_cast<std::size_t>(end) != line.size()) {
        return false;
    }
    out = {hz, snr, rms};
    return true;
}

// The frames kelo-member's file sound device played or captured more than 60 ms late since it
// started: while it grows, what kelo-member hears has gaps that the machine made.
inline bool parseLateFramesReport(const std::string& line, unsigned long long& out) {
    unsigned long long late = 0;
    int end = 0;
    if (std::sscanf(line.c_str(), "sound device late frames: %llu%n", &late, &end) != 1 ||
        static_cast<std::size_t>(end) != line.size()) {
        return false;
    }
    out = late;
    return true;
}

} // namespace member
} // namespace kelo
