// Sightpress: the H.264 codec layer of the video libraries.
//
// An encoder turns I420 pictures into H.264 access units (Annex B, start codes included), one
// access unit per picture, handed to its listener inside encode(). Streams are made for live
// meetings: no B-frames, no look-ahead, parameter sets repeated before every key frame, so a
// receiver can start at any key frame. A decoder turns access units back into I420 pictures, from
// any H.264 stream: pictures of other chroma formats (4:4:4, 4:2:2, RGB coding), full range or more
// than 8 bits come out converted to limited-range 8-bit I420.
//
// Objects come from SightpressFactory and go back to it. An encoder's encode(), setMode() and
// setOption() belong to one thread at a time; forceIFrame() may come from any thread. A decoder
// is used by one thread at a time.
#pragma once

#include <sightkit/video_stream.h>

namespace kelo {
namespace video {

constexpr int kVideoCodecH264 = 1;

// Frame types reported with every access unit.
constexpr int kEncodedFrameKey = 1;   // IDR picture, parameter sets in front
constexpr int kEncodedFrameDelta = 3; // predicted picture

// setMode values: what the pictures show. The camera leaves the default.
constexpr int kEncodeModeShare = 1;  // desktop share: screen content
constexpr int kEncodeModeRecord = 2; // window recording: a key frame every two seconds

// setOption values: the speed and quality trade-off.
constexpr int kEncodeOptionCamera = 3;  // live camera pictures
constexpr int kEncodeOptionScreen = 10; // screen content: text kept sharp

// Errors returned by encode() and decode() and reported through onEncodeError().
constexpr int kCodecErrorArgument = -1; // null data, bad sizes, a length that does not match
constexpr int kCodecErrorCodec = -2;    // the codec refused the settings or the data
constexpr int kCodecErrorBuffer = -3;   // the picture does not fit the caller's buffer

class IVideoEncodeListener {
public:
    virtual ~IVideoEncodeListener() = default;
    // One access unit; data is valid only during the call.
    virtual void onEncodeData(const unsigned char* data, int len, int frameType, int width, int height,
                              int fps) = 0;
    virtual void onEncodeError(int error) = 0;
};

class IVideoEncoder {
public:
    virtual ~IVideoEncoder() = default;
    // Once after creation; takes effect when the encoder next opens (the first picture).
    virtual void setMode(int mode) = 0;
    // The next encoded picture is a key frame.
    virtual void forceIFrame() = 0;
    // Once after creation; takes effect when the encoder next opens (the first picture).
    virtual void setOption(int option) = 0;
    // Encodes one I420 picture of width x height (even sides; len at least its I420 size) at the
    // given rate and target bitrate in bits per second. A new bitrate applies from this picture
    // on; a new size or rate reopens the encoder, which starts with a key frame. Returns the
    // length of the access unit handed to the listener (0 when the codec held the picture back),
    // or a negative kCodecError* value.
    virtual int encode(int width, int height, int fps, int bitrate, const unsigned char* data, int len,
                       bool keyFrame) = 0;
};

class IVideoDecoder {
public:
    virtual ~IVideoDecoder() = default;
    // Decodes one access unit. The picture must be width x height; it is written as I420 to out,
    // whose size the caller gives in *outLen. Returns the picture's length (also stored in
    // *outLen), 0 when the unit brought no picture, or a negative kCodecError* value for
    // corrupt data, a picture of another size or one that does not fit. type, when given, is
    // set to 0 (I420); frameType is not needed.
    virtual int decode(int* type, const unsigned char* data, int len, int width, int height, unsigned char* out,
                       int* outLen, int frameType) = 0;
    // After the last access unit of a stream: the next picture the decoder still holds (a stream
    // with B-frames keeps pictures back for reordering), written and returned as decode() does.
    // 0 once none is left, and the decoder then takes a new stream; call again after a negative
    // result. A decoder that holds nothing back keeps this default.
    virtual int drain(int* type, int width, int height, unsigned char* out, int* outLen) {
        (void)width;
        (void)height;
        (void)out;
        (void)outLen;
        if (type != nullptr) {
            *type = 0;
        }
        return 0;
    }
};

class SightpressFactory {
public:
    // A new encoder for the codec (kVideoCodecH264 only), or null.
    static IVideoEncoder* CreateVideoEncoder(int codec, IVideoEncodeListener* listener);
    static void ReleaseVideoEncoder(IVideoEncoder* encoder);
    // A new decoder for the codec (kVideoCodecH264 only) of the given publisher, or null.
    static IVideoDecoder* CreateVideoDecoder(int codec, UserKey key);
    static void ReleaseVideoDecoder(IVideoDecoder* decoder);
};

// Bytes of an I420 picture of width x height, or 0 for sizes that are not positive or too large.
int i420Size(int width, int height);

} // namespace video
} // namespace kelo
