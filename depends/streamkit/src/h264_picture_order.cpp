#include "h264_picture_order.h"

#include <algorithm>
#include <vector>

namespace kelo {
namespace video {
namespace {

constexpr uint8_t kNalSlice = 1;
constexpr uint8_t kNalIdr = 5;
constexpr uint8_t kNalSps = 7;
constexpr uint8_t kNalPps = 8;
constexpr uint32_t kMaxParameterSetId = 255;
constexpr int kMaxReorder = 16;

// The unit's payload without emulation-prevention bytes (the 03 of 00 00 03).
std::vector<uint8_t> payload(const uint8_t* nal, size_t size) {
    std::vector<uint8_t> out;
    out.reserve(size);
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        out.push_back(nal[i]);
    }
    return out;
}

// Bits of a payload; a read past the end fails and the reader stays failed.
class Bits {
public:
    explicit Bits(const std::vector<uint8_t>& data) : m_data(data), m_size(data.size() * 8) {}
    bool ok() const { return m_ok; }
    uint32_t u(int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            if (m_pos >= m_size) {
                m_ok = false;
                return 0;
            }
            value = (value << 1) | ((m_data[m_pos / 8] >> (7 - m_pos % 8)) & 1u);
            ++m_pos;
        }
        return value;
    }
    bool flag() { return u(1) != 0; }
    uint32_t ue() {
        int zeros = 0;
        while (m_ok && u(1) == 0) {
            if (++zeros > 31) {
                m_ok = false;
            }
        }
        if (!m_ok) {
            return 0;
        }
        return static_cast<uint32_t>((uint64_t(1) << zeros) - 1 + u(zeros));
    }
    int32_t se() {
        const uint32_t code = ue();
        return (code & 1) != 0 ? static_cast<int32_t>((code + 1) / 2) : -static_cast<int32_t>(code / 2);
    }

private:
    const std::vector<uint8_t>& m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_ok = true;
};

void skipScalingList(Bits& r, int size) {
    int last = 8;
    int next = 8;
    for (int j = 0; j < size && r.ok(); ++j) {
        if (next != 0) {
            next = (last + r.se() + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
}

void skipHrd(Bits& r) {
    const uint32_t count = r.ue() + 1;
    if (count > 32) {
        r.u(64); // out of range: fail the read
        r.ue();
        return;
    }
    r.u(8); // bit_rate_scale, cpb_size_scale
    for (uint32_t i = 0; i < count && r.ok(); ++i) {
        r.ue();
        r.ue();
        r.flag();
    }
    r.u(20); // four 5-bit lengths
}

bool highProfile(uint32_t profile) {
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135:
        return true;
    default:
        return false;
    }
}

// The units of an Annex B access unit: header byte on, up to the next start code.
template <typename Visit>
void forEachUnit(const uint8_t* p, size_t size, Visit visit) {
    size_t start = SIZE_MAX;
    size_t i = 0;
    auto close = [&](size_t end) {
        while (end > start && p[end - 1] == 0) {
            --end;
        }
        if (end > start) {
            visit(p + start, end - start);
        }
    };
    while (i + 3 <= size) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            if (start != SIZE_MAX) {
                close(i);
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start != SIZE_MAX) {
        close(size);
    }
}

} // namespace

bool H264PictureOrder::readSps(const uint8_t* nal, size_t size, uint32_t* id, Sps* out) {
    if (nal == nullptr || size < 4 || (nal[0] & 31) != kNalSps) {
        return false;
    }
    const std::vector<uint8_t> data = payload(nal + 1, size - 1);
    Bits r(data);
    Sps sps;
    const uint32_t profile = r.u(8);
    r.u(16); // constraint flags, level
    *id = r.ue();
    if (highProfile(profile)) {
        const uint32_t chroma = r.ue();
        if (chroma > 3) {
            return false;
        }
        if (chroma == 3) {
            sps.separateColourPlane = r.flag();
        }
        r.ue(); // bit depths
        r.ue();
        r.flag();
        if (r.flag()) {
            const int lists = chroma != 3 ? 8 : 12;
            for (int i = 0; i < lists && r.ok(); ++i) {
                if (r.flag()) {
                    skipScalingList(r, i < 6 ? 16 : 64);
                }
            }
        }
    }
    sps.log2MaxFrameNum = r.ue() + 4;
    sps.pocType = r.ue();
    if (sps.pocType == 0) {
        sps.log2MaxPocLsb = r.ue() + 4;
    } else if (sps.pocType == 1) {
        r.flag();
        r.se();
        r.se();
        const uint32_t cycle = r.ue();
        if (cycle > 255) {
            return false;
        }
        for (uint32_t i = 0; i < cycle && r.ok(); ++i) {
            r.se();
        }
    } else if (sps.pocType != 2) {
        return false;
    }
    sps.maxRefFrames = r.ue();
    r.flag(); // gaps_in_frame_num_value_allowed_flag
    r.ue();   // width and height
    r.ue();
    sps.frameMbsOnly = r.flag();
    if (!sps.frameMbsOnly) {
        r.flag();
    }
    r.flag(); // direct_8x8_inference_flag
    if (r.flag()) {
        r.ue();
        r.ue();
        r.ue();
        r.ue();
    }
    if (r.ok() && r.flag()) { // VUI
        if (r.flag() && r.u(8) == 255) {
            r.u(32);
        }
        if (r.flag()) {
            r.flag();
        }
        if (r.flag()) {
            r.u(4);
            if (r.flag()) {
                r.u(24);
            }
        }
        if (r.flag()) {
            r.ue();
            r.ue();
        }
        if (r.flag()) {
            const uint32_t tick = r.u(32);
            const uint32_t scale = r.u(32);
            r.flag(); // fixed_frame_rate_flag
            if (tick != 0 && scale != 0) {
                sps.frameMs = 2000.0 * tick / scale;
            }
        }
        const bool nalHrd = r.flag();
        if (nalHrd) {
            skipHrd(r);
        }
        const bool vclHrd = r.flag();
        if (vclHrd) {
            skipHrd(r);
        }
        if (nalHrd || vclHrd) {
            r.flag(); // low_delay_hrd_flag
        }
        r.flag(); // pic_struct_present_flag
        if (r.flag()) { // bitstream_restriction_flag
            r.flag();
            r.ue();
            r.ue();
            r.ue();
            r.ue();
            const uint32_t reorder = r.ue();
            if (r.ok() && reorder <= kMaxReorder) {
                sps.reorderFrames = static_cast<int>(reorder);
            }
        }
    }
    if (!r.ok() || *id > kMaxParameterSetId || sps.log2MaxFrameNum > 16 || sps.log2MaxPocLsb > 16) {
        return false;
    }
    *out = sps;
    return true;
}

bool H264PictureOrder::readPps(const uint8_t* nal, size_t size, uint32_t* id, Pps* out) {
    if (nal == nullptr || size < 2 || (nal[0] & 31) != kNalPps) {
        return false;
    }
    const std::vector<uint8_t> data = payload(nal + 1, size - 1);
    Bits r(data);
    Pps pps;
    *id = r.ue();
    pps.spsId = r.ue();
    r.flag(); // entropy_coding_mode_flag
    pps.bottomFieldPocPresent = r.flag();
    if (!r.ok() || *id > kMaxParameterSetId || pps.spsId > 31) {
        return false;
    }
    *out = pps;
    return true;
}

bool H264PictureOrder::pictureOrderCount(const uint8_t* nal, size_t size, int* poc, bool* idr) {
    // The slice header as far as the picture order count; 64 bytes hold it in any stream.
    const std::vector<uint8_t> data = payload(nal + 1, std::min<size_t>(size - 1, 64));
    Bits r(data);
    *idr = (nal[0] & 31) == kNalIdr;
    const bool reference = (nal[0] & 0x60) != 0;
    r.ue(); // first_mb_in_slice
    r.ue(); // slice_type
    const auto pps = m_pps.find(r.ue());
    if (!r.ok() || pps == m_pps.end()) {
        return false;
    }
    const auto found = m_sps.find(pps->second.spsId);
    if (found == m_sps.end()) {
        return false;
    }
    const Sps& sps = found->second;
    if (sps.separateColourPlane) {
        r.u(2);
    }
    r.u(static_cast<int>(sps.log2MaxFrameNum));
    if (!sps.frameMbsOnly && r.flag()) {
        r.flag(); // a field: its bottom flag
    }
    if (*idr) {
        r.ue();
    }
    if (sps.pocType != 0) {
        // Type 2 follows the decoding order; type 1 is taken as doing so too.
        *poc = 0;
        return r.ok();
    }
    const int32_t lsb = static_cast<int32_t>(r.u(static_cast<int>(sps.log2MaxPocLsb)));
    if (!r.ok()) {
        return false;
    }
    const int32_t maxLsb = int32_t(1) << sps.log2MaxPocLsb;
    if (*idr) {
        m_prevPocMsb = 0;
        m_prevPocLsb = 0;
    }
    int32_t msb = m_prevPocMsb;
    if (lsb < m_prevPocLsb && m_prevPocLsb - lsb >= maxLsb / 2) {
        msb = m_prevPocMsb + maxLsb;
    } else if (lsb > m_prevPocLsb && lsb - m_prevPocLsb > maxLsb / 2) {
        msb = m_prevPocMsb - maxLsb;
    }
    if (reference) {
        m_prevPocMsb = msb;
        m_prevPocLsb = lsb;
    }
    *poc = msb + lsb;
    return true;
}

H264PictureOrder::Picture H264PictureOrder::next(const uint8_t* au, size_t size) {
    Picture picture;
    const uint8_t* slice = nullptr;
    size_t sliceSize = 0;
    forEachUnit(au, size, [&](const uint8_t* nal, size_t n) {
        const uint8_t type = nal[0] & 31;
        uint32_t id = 0;
        if (type == kNalSps) {
            Sps sps;
            if (readSps(nal, n, &id, &sps)) {
                m_sps[id] = sps;
                m_frameMs = sps.frameMs;
                m_reorder = sps.reorderFrames >= 0 ? sps.reorderFrames
                                                   : (sps.pocType == 0 ? static_cast<int>(std::min<uint32_t>(sps.maxRefFrames, 4)) : 0);
            }
        } else if (type == kNalPps) {
            Pps pps;
            if (readPps(nal, n, &id, &pps)) {
                m_pps[id] = pps;
            }
        } else if ((type == kNalSlice || type == kNalIdr) && slice == nullptr && n > 1) {
            slice = nal;
            sliceSize = n;
        }
    });
    int poc = 0;
    bool idr = false;
    if (slice == nullptr || !pictureOrderCount(slice, sliceSize, &poc, &idr)) {
        return picture;
    }
    picture.valid = true;
    picture.idr = idr;
    if (idr || !m_started) {
        m_started = true;
        m_decoded = 0;
        m_step = 2;
        m_basePoc = poc;
    }
    if ((poc - m_basePoc) % 2 != 0) {
        m_step = 1;
    }
    const int64_t shown = (static_cast<int64_t>(poc) - m_basePoc) / m_step;
    const int64_t frames = shown - m_decoded + m_reorder;
    picture.compositionFrames = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(frames, 255)));
    ++m_decoded;
    return picture;
}

} // namespace video
} // namespace kelo
