/*
 * Works out how long each picture must wait between decoding and display. next() walks the units
 * of an access unit, keeps parameter sets by id, and gives the first slice to pictureOrderCount(),
 * which goes from the slice's PPS id to the SPS that fixes its field widths. The count's distance
 * from the last IDR gives the display position, which next() compares with the number of pictures
 * decoded. Sets and counters carry over between calls, so one object serves one stream, fed in
 * decoding order.
 */
#include "h264_picture_order.h"

#include <h264/bit_reader.h>
#include <h264/sps_reader.h>

#include <algorithm>
#include <vector>

namespace kelo {
namespace video {
namespace {

constexpr uint8_t kNalSlice = 1;
constexpr uint8_t kNalIdr = 5;
constexpr uint8_t kNalPps = 8;
constexpr uint32_t kMaxParameterSetId = 255;
constexpr uint32_t kMaxGuessedReorder = 4;

// The units of an Annex B access unit: header byte on, up to the next start code.
template <typename Visit>
void forEachUnit(const uint8_t* p, size_t size, Visit visit) {
    size_t start = SIZE_MAX;
    size_t i = 0;
    auto close = [&](size_t end) {
        // A NAL unit never ends in a zero byte, so zeros here are padding or the first byte of a
        // four-byte start code. Units left empty are not visited, which lets visitors read nal[0].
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

bool H264PictureOrder::readPps(const uint8_t* nal, size_t size, uint32_t* id, Pps* out) {
    if (nal == nullptr || size < 2 || (nal[0] & 31) != kNalPps) {
        return false;
    }
    const std::vector<uint8_t> data = h264::removeEmulationBytes(nal, size);
    h264::BitReader r(data.data(), data.size());
    r.skip(8); // NAL header
    Pps pps;
    *id = r.ue();
    pps.spsId = r.ue();
    r.flag(); // entropy_coding_mode_flag
    pps.bottomFieldPocPresent = r.flag();
    // On failure *id may already be overwritten, while *out is untouched.
    if (!r.ok() || *id > kMaxParameterSetId || pps.spsId > 31) {
        return false;
    }
    *out = pps;
    return true;
}

bool H264PictureOrder::pictureOrderCount(const uint8_t* nal, size_t size, int* poc, bool* idr) {
    // The slice header as far as the picture order count; 64 bytes hold it in any stream.
    const std::vector<uint8_t> data = h264::removeEmulationBytes(nal, std::min<size_t>(size, 65));
    h264::BitReader r(data.data(), data.size());
    r.skip(8); // NAL header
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
        r.skip(2); // colour_plane_id
    }
    // The width comes from the SPS; a wrong one would shift every field read after it.
    r.skip(sps.log2MaxFrameNum); // frame_num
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
    const int32_t lsb = static_cast<int32_t>(r.bits(static_cast<int>(sps.log2MaxPocLsb)));
    if (!r.ok()) {
        return false;
    }
    const int32_t maxLsb = int32_t(1) << sps.log2MaxPocLsb;
    if (*idr) {
        m_prevPocMsb = 0;
        m_prevPocLsb = 0;
    }
    int32_t msb = m_prevPocMsb;
    // The slice carries only the low bits, so a jump of half the range or more means a wrap. With
    // maxLsb 16, 2 after 14 raises msb by 16 and gives 18; 14 after that 2 lowers it again and
    // gives 14.
    if (lsb < m_prevPocLsb && m_prevPocLsb - lsb >= maxLsb / 2) {
        msb = m_prevPocMsb + maxLsb;
    } else if (lsb > m_prevPocLsb && lsb - m_prevPocLsb > maxLsb / 2) {
        msb = m_prevPocMsb - maxLsb;
    }
    // Only reference pictures move the base for the next comparison.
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
        if (type == h264::kNalTypeSps) {
            // A set broken after its timing fields is refused here as a whole: its reordering
            // depth cannot be trusted.
            h264::SpsFields sps;
            if (h264::readSps(nal, n, sps) && !sps.vuiCutShort) {
                m_sps[sps.spsId] = Sps{sps.log2MaxFrameNum, sps.picOrderCntType, sps.log2MaxPicOrderCntLsb,
                                       sps.separateColourPlane, sps.frameMbsOnly};
                // A tick lasts one field, hence two per frame: 1 unit at a time scale of 50 gives
                // 2000 / 50 = 40 ms.
                m_frameMs = sps.hasTiming && sps.numUnitsInTick != 0 && sps.timeScale != 0
                                ? 2000.0 * sps.numUnitsInTick / sps.timeScale
                                : 0;
                // A stated depth wins. Otherwise it is guessed from the reference frames: 16 of
                // them give 4, 1 gives 1.
                m_reorder = static_cast<int>(sps.hasReorderInfo ? sps.maxNumReorderFrames
                                             : sps.picOrderCntType == 0
                                                 ? std::min(sps.maxNumRefFrames, kMaxGuessedReorder)
                                                 : 0);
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
    // The slice is read after the walk, when all parameter sets of this access unit are stored.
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
    // An odd distance proves that counts rise by 1 a frame; the step then stays 1 until the next
    // IDR.
    if ((poc - m_basePoc) % 2 != 0) {
        m_step = 1;
    }
    // With base 0, step 2 and reorder depth 1, counts 0, 4, 2 in decoding order are shown at 0, 2,
    // 1. Less 0, 1, 2 decoded and plus 1, the delays are 1, 2, 0.
    const int64_t shown = (static_cast<int64_t>(poc) - m_basePoc) / m_step;
    const int64_t frames = shown - m_decoded + m_reorder;
    picture.compositionFrames = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(frames, 255)));
    ++m_decoded;
    return picture;
}

} // namespace video
} // namespace kelo
