/*
 * Splits an access unit into NAL units, picks out its single SPS and PPS, and turns the parsed SPS
 * fields into FFmpeg codec parameters. The checks and the one allocation come before the first
 * write to the caller's structure, so a refusal leaves it as it was. The pixel format mapping and
 * the aspect ratio table serve both the checks and the filling, which keeps accepted and mapped
 * values in step.
 */
#include "h264_stream_info.h"

#include <h264/sps_reader.h>

#include <cstring>
#include <vector>

namespace kelo {
namespace video {

namespace {

constexpr uint8_t kInfoNalTypeMask = 0x1f;
constexpr uint8_t kInfoNalPps = 8;
constexpr uint32_t kLastChromaLocType = 5;

// The sample aspect ratios of aspect_ratio_idc 0..16; 0 leaves the ratio unknown.
constexpr AVRational kAspectRatios[] = {
    {0, 1},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11}, {20, 11}, {32, 11},
    {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1},
};

struct ParameterNal {
    const uint8_t* bytes = nullptr; // from the header byte on
    size_t length = 0;
};

// The NAL units of an Annex B access unit: each from its header byte up to the next start code
// (three or four bytes), the zero bytes before that start code left out.
std::vector<ParameterNal> splitParameterNals(const uint8_t* unit, size_t length)
{
    // The entries point into unit and own no bytes, so unit must outlive them.
    std::vector<ParameterNal> nals;
    size_t i = 0;
    // SIZE_MAX means that no start code has been seen yet; bytes ahead of the first one are
    // dropped.
    size_t start = SIZE_MAX;
    while (i + 3 <= length) {
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
            if (start != SIZE_MAX) {
                // A four-byte start code is matched at its last three bytes, so its first zero
                // lands at the end of the previous NAL unit. In 00 00 01 68 AA 00 00 00 01 the
                // second match is at index 6, and end steps back to 5, which leaves 68 AA.
                size_t end = i;
                while (end > start && unit[end - 1] == 0)
                    --end;
                nals.push_back({unit + start, end - start});
            }
            i += 3;
            start = i;
            continue;
        }
        ++i;
    }
    if (start != SIZE_MAX && start < length)
        nals.push_back({unit + start, length - start});
    return nals;
}

AVPixelFormat spsPixelFormat(const h264::SpsFields& sps)
{
    // Monochrome (0) and unknown values give AV_PIX_FMT_NONE, which makes h264StreamInfo refuse
    // the stream.
    switch (sps.chromaFormatIdc) {
    case 1:
        return sps.fullRange ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    case 2:
        return sps.fullRange ? AV_PIX_FMT_YUVJ422P : AV_PIX_FMT_YUV422P;
    case 3:
        return sps.fullRange ? AV_PIX_FMT_YUVJ444P : AV_PIX_FMT_YUV444P;
    default:
        return AV_PIX_FMT_NONE;
    }
}

// FFmpeg's profile: profile_idc, with its flag for constrained baseline (constraint_set1_flag)
// and for the intra profiles of High 10, 4:2:2 and 4:4:4 (constraint_set3_flag).
int ffmpegProfile(const h264::SpsFields& sps)
{
    // For example, profile_idc 66 with constraint flags 0x40 becomes 66 + 512 = 578, FFmpeg's
    // constrained baseline.
    int profile = static_cast<int>(sps.profileIdc);
    const bool set1 = (sps.constraintFlags & 0x40) != 0;
    const bool set3 = (sps.constraintFlags & 0x10) != 0;
    if (sps.profileIdc == 66 && set1)
        profile |= FF_PROFILE_H264_CONSTRAINED;
    if ((sps.profileIdc == 110 || sps.profileIdc == 122 || sps.profileIdc == 244) && set3)
        profile |= FF_PROFILE_H264_INTRA;
    return profile;
}

} // namespace

bool h264StreamInfo(const uint8_t* unit, size_t length, AVCodecParameters* par)
{
    if (unit == nullptr || par == nullptr)
        return false;
    const ParameterNal* spsNal = nullptr;
    const ParameterNal* ppsNal = nullptr;
    // spsNal and ppsNal point at elements of this vector, so it must stay unchanged and in scope
    // until the extradata is built.
    const std::vector<ParameterNal> nals = splitParameterNals(unit, length);
    for (const ParameterNal& nal : nals) {
        // Two start codes in a row yield an empty unit, which has no header byte to read.
        if (nal.length == 0)
            continue;
        const uint8_t type = nal.bytes[0] & kInfoNalTypeMask;
        if (type == h264::kNalTypeSps) {
            if (spsNal != nullptr)
                return false;
            spsNal = &nal;
        } else if (type == kInfoNalPps) {
            if (ppsNal != nullptr)
                return false;
            ppsNal = &nal;
        }
    }
    if (spsNal == nullptr || ppsNal == nullptr)
        return false;
    h264::SpsFields sps;
    if (!h264::readSps(spsNal->bytes, spsNal->length, sps))
        return false;
    // This bound protects the table lookup further down: 14 selects 4:3, while 17 and above,
    // including 255 for an explicit ratio, are refused.
    const bool plainAspect = !sps.hasAspectRatio ||
                             sps.aspectRatioIdc < sizeof kAspectRatios / sizeof kAspectRatios[0];
    if (!sps.frameMbsOnly || sps.separateColourPlane || sps.bitDepthLuma != 8 ||
        sps.bitDepthChroma != 8 || sps.hasColourDescription || !plainAspect ||
        spsPixelFormat(sps) == AV_PIX_FMT_NONE ||
        (sps.hasChromaLocation && sps.chromaSampleLocTop > kLastChromaLocType))
        return false;
    const h264::PictureSize size = h264::croppedSize(sps);
    if (size.width < 1 || size.height < 1 || size.width > INT32_MAX || size.height > INT32_MAX)
        return false;

    // The SPS and the PPS, each after a four-byte start code.
    const size_t extradataSize = 8 + spsNal->length + ppsNal->length;
    // FFmpeg frees extradata with its own allocator, so the block must come from av_malloc. Its
    // bitstream readers may read past the end, hence the zeroed padding, which extradata_size
    // leaves out. An SPS of 20 bytes and a PPS of 4 give a size of 4 + 20 + 4 + 4 = 32.
    auto* extradata = static_cast<uint8_t*>(av_malloc(extradataSize + AV_INPUT_BUFFER_PADDING_SIZE));
    if (extradata == nullptr)
        return false;
    static const uint8_t kStartCode[4] = {0, 0, 0, 1};
    uint8_t* at = extradata;
    for (const ParameterNal* nal : {spsNal, ppsNal}) {
        std::memcpy(at, kStartCode, sizeof kStartCode);
        std::memcpy(at + sizeof kStartCode, nal->bytes, nal->length);
        at += sizeof kStartCode + nal->length;
    }
    std::memset(at, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    // The old extradata is released only now that its replacement is complete.
    av_freep(&par->extradata);
    par->extradata = extradata;
    par->extradata_size = static_cast<int>(extradataSize);

    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_H264;
    par->width = static_cast<int>(size.width);
    par->height = static_cast<int>(size.height);
    par->format = spsPixelFormat(sps);
    par->profile = ffmpegProfile(sps);
    par->level = static_cast<int>(sps.levelIdc);
    par->sample_aspect_ratio = sps.hasAspectRatio ? kAspectRatios[sps.aspectRatioIdc] : AVRational{0, 1};
    par->field_order = AV_FIELD_PROGRESSIVE;
    par->color_range = !sps.hasVideoSignalType ? AVCOL_RANGE_UNSPECIFIED
                       : sps.fullRange         ? AVCOL_RANGE_JPEG
                                               : AVCOL_RANGE_MPEG;
    // FFmpeg keeps 0 for "unspecified", so its values lie one above those in the stream: 2 becomes
    // 3, top left. Without the field, H.264 infers 0, which is left.
    par->chroma_location = sps.hasChromaLocation
                               ? static_cast<AVChromaLocation>(sps.chromaSampleLocTop + 1)
                               : AVCHROMA_LOC_LEFT;
    par->bits_per_raw_sample = 8;
    return true;
}

} // namespace video
} // namespace kelo
