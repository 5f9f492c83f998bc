// The presentation order of an H.264 stream that arrives in decoding order: from the parameter
// sets and the first slice header of each access unit it works out the picture order count and
// from that how many frame durations each picture is shown after it is decoded (the composition
// time of an FLV tag). Streams without B-frames get 0 throughout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace kelo {
namespace video {

class H264PictureOrder {
public:
    struct Picture {
        bool valid = false;      // a slice was found and read
        bool idr = false;
        int compositionFrames = 0; // presentation after decoding, in frame durations (>= 0)
    };

    // One access unit in Annex B form, in decoding order. Parameter sets in it are taken in
    // first. Units that cannot be read leave the order untouched and give offset 0.
    Picture next(const uint8_t* au, size_t size);

    // The frame duration the last SPS gives in its timing information, milliseconds; 0 when it
    // gives none.
    double frameDurationMs() const { return m_frameMs; }

    struct Pps {
        uint32_t spsId = 0;
        bool bottomFieldPocPresent = false;
    };
    // Reads a PPS from its header byte on (emulation-prevention bytes still in); false for a unit
    // that is cut short or out of range.
    static bool readPps(const uint8_t* nal, size_t size, uint32_t* id, Pps* out);

private:
    // What the slice headers need of an SPS.
    struct Sps {
        uint32_t log2MaxFrameNum = 4;
        uint32_t pocType = 0;
        uint32_t log2MaxPocLsb = 4;
        bool separateColourPlane = false;
        bool frameMbsOnly = true;
    };

    bool pictureOrderCount(const uint8_t* nal, size_t size, int* poc, bool* idr);

    std::map<uint32_t, Sps> m_sps;
    std::map<uint32_t, Pps> m_pps;
    double m_frameMs = 0;
    int32_t m_prevPocMsb = 0;
    int32_t m_prevPocLsb = 0;
    int m_reorder = 0;
    // Within the pictures since the last IDR: how many were decoded, and whether the counts step
    // by 2 a frame (the usual way) or by 1.
    int64_t m_decoded = 0;
    int m_step = 2;
    int32_t m_basePoc = 0;
    bool m_started = false;
};

} // namespace video
} // namespace kelo
