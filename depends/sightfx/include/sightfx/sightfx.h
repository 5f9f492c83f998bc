// Sightfx: stateless picture operations on raw frames: the test for the green picture a decoder
// makes of broken data, the test for a flat (featureless) picture, I420 crop and scale, format
// conversions and a 180-degree rotation.
//
// Layouts for a picture of w x h: I420 is Y (stride w), then U and V (stride (w+1)/2, (h+1)/2
// rows each); NV12/NV21 are Y, then one interleaved chroma plane (stride w), U first for NV12;
// 4-byte pixels have stride w*4, ARGB stores blue, green, red, alpha and ABGR red, green, blue,
// alpha. Buffers belong to the caller and must hold the whole picture. One instance may be used
// from several threads at once.
#pragma once

namespace kelo {
namespace video {

// Results of cropScale, convert and rotate.
constexpr int kSightfxOk = 0;
constexpr int kSightfxBadArguments = 2; // a null buffer, or a size not above 0 or too large
constexpr int kSightfxFailed = 3;       // the conversion itself reported a failure

// cropScale modes.
constexpr int kCropScaleCrop = 1;  // crop the centre to the destination's aspect, then scale
constexpr int kCropScalePlain = 0; // scale the whole picture

// convert types.
enum SightfxConvert {
    kConvertI420ToNV21 = 1,
    kConvertI420ToNV12 = 2,
    kConvertI420ToABGR = 3,
    kConvertNV21ToI420 = 4,
    kConvertNV12ToI420 = 5,
    kConvertNV12ToARGB = 6,
    kConvertARGBToABGR = 7,
    kConvertRGBXToI420 = 8, // 4-byte pixels red, green, blue, unused
};

// rotate types.
constexpr int kRotate180 = 1;
constexpr int kRotateCopy = 2;

class ISightfx {
public:
    // A picture made of the green a decoder shows for missing data: more than 80% of the
    // samples of the central and of the bottom-right 100 x 100 block are green. False for
    // pictures smaller than 100 x 100. A plain grey picture is not green.
    virtual bool isGreenFrame(const unsigned char* data, int width, int height) = 0;
    // A picture without features: the mean squared difference of neighbouring grey values is
    // below 3. False for odd sizes.
    virtual bool isFlatFrame(const unsigned char* data, int width, int height) = 0;
    // Scales the I420 source into the I420 destination (box filter), in kCropScaleCrop mode
    // after cropping the source's centre to the destination's aspect.
    virtual int cropScale(const unsigned char* src, int srcWidth, int srcHeight, unsigned char* dst, int dstWidth,
                          int dstHeight, int mode) = 0;
    // Converts a picture of width x height (the output keeps that size; the destination sizes
    // are only checked). An unknown type does nothing and returns kSightfxOk.
    virtual int convert(const unsigned char* src, int width, int height, unsigned char* dst, int dstWidth,
                        int dstHeight, int type) = 0;
    // Rotates an I420 picture by 180 degrees or copies it; an unknown type does nothing.
    virtual int rotate(const unsigned char* src, int width, int height, unsigned char* dst, int dstWidth,
                       int dstHeight, int type) = 0;

protected:
    ~ISightfx() = default; // freed through SightfxFactory only
};

class SightfxFactory {
public:
    static ISightfx* CreateSightfxInterface();
    static void ReleaseSightfxInterface(ISightfx* sightfx);
};

} // namespace video
} // namespace kelo
