// The encoder over libx264: one picture in, one access unit out, inside encode().
#include "x264_encoder.h"

#include <journal/xlog.h>

#include <cstring>

extern "C" {
#include <x264.h>
}

namespace kelo {
namespace video {
namespace {

constexpr int kMinBitrate = 16000;   // bits per second; x264 counts whole kilobits
constexpr int kDefaultFps = 25;
constexpr int kMaxFps = 120;
constexpr int kKeyIntervalSeconds = 10;       // a key frame at least this often, besides requests
constexpr int kRecordKeyIntervalSeconds = 2;  // window recordings: the joiner cuts at key frames

// Rates below the floor are raised and the remainder of a kilobit is dropped, so 153600 becomes
// 153 and 1000 becomes 16.
int kbps(int bitrate) { return (bitrate < kMinBitrate ? kMinBitrate : bitrate) / 1000; }

} // namespace

X264Encoder::X264Encoder(IVideoEncodeListener* listener) : m_listener(listener) {}

X264Encoder::~X264Encoder() { close(); }

void X264Encoder::close() {
    if (m_encoder != nullptr) {
        x264_encoder_close(m_encoder);
        m_encoder = nullptr;
    }
}

// Read only in open(), so a change waits for the next reopening and does not touch a running x264
// instance.
void X264Encoder::setMode(int mode) { m_mode = mode; }

void X264Encoder::setOption(int option) { m_option = option; }

void X264Encoder::forceIFrame() { m_keyRequested.store(true); }

// close() comes first, so a failure leaves m_encoder null and the next encode() tries again. The
// fields that encode() compares against are stored only after x264 has accepted the parameters.
bool X264Encoder::open(int width, int height, int fps, int bitrate) {
    close();
    x264_param_t param;
    const char* tune = m_option == kEncodeOptionScreen || m_mode == kEncodeModeShare ? "zerolatency,stillimage"
                                                                                      : "zerolatency";
    if (x264_param_default_preset(&param, "veryfast", tune) < 0) {
        return false;
    }
    param.i_width = width;
    param.i_height = height;
    param.i_csp = X264_CSP_I420;
    param.i_fps_num = static_cast<uint32_t>(fps);
    param.i_fps_den = 1;
    param.i_timebase_num = 1;
    // One tick lasts one frame, which is why encode() advances m_pts by one per picture.
    param.i_timebase_den = static_cast<uint32_t>(fps);
    param.b_vfr_input = 0;
    param.i_threads = 1;
    param.i_lookahead_threads = 1;
    param.b_sliced_threads = 0;
    // B-frames, lookahead or frame threads would hold pictures back; without them encode() gets
    // the unit of the picture it just passed in.
    param.i_bframe = 0;
    param.rc.i_lookahead = 0;
    param.i_sync_lookahead = 0;
    param.b_repeat_headers = 1;
    param.b_annexb = 1;
    param.i_log_level = X264_LOG_NONE;
    const int keySeconds = m_mode == kEncodeModeRecord ? kRecordKeyIntervalSeconds : kKeyIntervalSeconds;
    // At 25 fps this is 50 frames for recordings and 250 otherwise.
    param.i_keyint_max = fps * keySeconds;
    param.i_keyint_min = 1;
    param.b_intra_refresh = 0;
    param.rc.i_rc_method = X264_RC_ABR;
    param.rc.i_bitrate = kbps(bitrate);
    // A one-second buffer at the target rate: frames stay near the budget the transport paces.
    param.rc.i_vbv_max_bitrate = param.rc.i_bitrate;
    param.rc.i_vbv_buffer_size = param.rc.i_bitrate;
    m_encoder = x264_encoder_open(&param);
    if (m_encoder == nullptr) {
        xlog::loge("[%s]: x264 refused %dx%d fps=%d bitrate=%d", "X264Encoder::open", width, height, fps, bitrate);
        return false;
    }
    m_width = width;
    m_height = height;
    m_fps = fps;
    m_bitrate = bitrate;
    m_pts = 0;
    return true;
}

// Changes the running instance, starting from its current parameters, so the stream goes on
// without a reopening. Needs a non-null m_encoder, which the branch in encode() ensures.
bool X264Encoder::setBitrate(int bitrate) {
    x264_param_t param;
    x264_encoder_parameters(m_encoder, &param);
    param.rc.i_bitrate = kbps(bitrate);
    param.rc.i_vbv_max_bitrate = param.rc.i_bitrate;
    param.rc.i_vbv_buffer_size = param.rc.i_bitrate;
    if (x264_encoder_reconfig(m_encoder, &param) < 0) {
        return false;
    }
    m_bitrate = bitrate;
    return true;
}

int X264Encoder::fail(int error) {
    if (m_listener != nullptr) {
        m_listener->onEncodeError(error);
    }
    return error;
}

int X264Encoder::encode(int width, int height, int fps, int bitrate, const unsigned char* data, int len,
                        bool keyFrame) {
    const int size = i420Size(width, height);
    if (data == nullptr || size == 0 || (width & 1) != 0 || (height & 1) != 0 || len < size) {
        return fail(kCodecErrorArgument);
    }
    if (fps <= 0 || fps > kMaxFps) {
        // Replaced before the comparison with m_fps: a caller that keeps passing 0 matches the
        // stored 25 and does not reopen the encoder on each picture.
        fps = kDefaultFps;
    }
    if (m_encoder == nullptr || width != m_width || height != m_height || fps != m_fps) {
        if (!open(width, height, fps, bitrate)) {
            return fail(kCodecErrorCodec);
        }
    } else if (bitrate != m_bitrate && kbps(bitrate) != kbps(m_bitrate)) {
        if (!setBitrate(bitrate)) {
            return fail(kCodecErrorCodec);
        }
    } else {
        // Same kilobits as before, for instance 256000 and then 256900: x264 needs no call.
        m_bitrate = bitrate;
    }

    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    const int chromaStride = width / 2;
    unsigned char* y = const_cast<unsigned char*>(data);
    in.img.plane[0] = y;
    in.img.plane[1] = y + width * height;
    // For 640x360, U starts at byte 230400 and V at 288000. Even sides make these halves exact.
    in.img.plane[2] = y + width * height + chromaStride * (height / 2);
    in.img.i_stride[0] = width;
    in.img.i_stride[1] = chromaStride;
    in.img.i_stride[2] = chromaStride;
    in.i_pts = m_pts++;
    // exchange() stands on the left so it runs even when keyFrame is set; the other way round the
    // request would survive and force a second key frame.
    if (m_keyRequested.exchange(false) || keyFrame) {
        in.i_type = X264_TYPE_IDR;
    }

    x264_nal_t* nals = nullptr;
    int nalCount = 0;
    x264_picture_t out;
    const int bytes = x264_encoder_encode(m_encoder, &nals, &nalCount, &in, &out);
    if (bytes < 0) {
        return fail(kCodecErrorCodec);
    }
    if (bytes == 0 || nalCount == 0) {
        // No output is not an error, and the listener is not called.
        return 0;
    }
    // The payloads of one call lie back to back in x264's buffer, start codes included.
    if (m_listener != nullptr) {
        m_listener->onEncodeData(nals[0].p_payload, bytes, out.b_keyframe ? kEncodedFrameKey : kEncodedFrameDelta,
                                 width, height, fps);
    }
    return bytes;
}

} // namespace video
} // namespace kelo
