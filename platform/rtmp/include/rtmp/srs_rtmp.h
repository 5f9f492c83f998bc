// The RTMP client calls of the streaming library: connect to an RTMP URL
// ("rtmp://host[:port]/app/stream"), play or publish the stream, read its messages, write
// H.264. Every call takes the handle that srs_rtmp_create made; a handle is used by one thread
// at a time. Results: 0 on success, a positive error code otherwise.
#pragma once

#include <cstdint>

typedef void* srs_rtmp_t;

// Nothing arrived within the receive time-out.
constexpr int ERROR_SOCKET_TIMEOUT = 1011;
// Other failures of the connection (closed, refused, protocol error).
constexpr int ERROR_SOCKET_READ = 1007;
constexpr int ERROR_SOCKET_WRITE = 1009;
constexpr int ERROR_RTMP_CONNECT = 1020;
// The server ended the played stream (its publisher stopped); the connection is closed.
constexpr int ERROR_RTMP_STREAM_ENDED = 1021;
// srs_h264_write_raw_frames: a picture before the first SPS and PPS (dropped), and an SPS or
// PPS equal to the one sent before (not sent again).
constexpr int ERROR_H264_DROP_BEFORE_SPS_PPS = 3043;
constexpr int ERROR_H264_DUPLICATED_SPS = 3044;
constexpr int ERROR_H264_DUPLICATED_PPS = 3045;

// A handle for the URL (nothing connects yet), or null for a URL that is not rtmp://.
srs_rtmp_t srs_rtmp_create(const char* url);
// Receive and send time-outs in milliseconds, applied when the connection opens.
int srs_rtmp_set_timeout(srs_rtmp_t rtmp, int recvTimeoutMs, int sendTimeoutMs);
// Resolves the host and opens the TCP connection.
int srs_rtmp_handshake(srs_rtmp_t rtmp);
// RTMP handshake and connect to the application.
int srs_rtmp_connect_app(srs_rtmp_t rtmp);
int srs_rtmp_play_stream(srs_rtmp_t rtmp);
int srs_rtmp_publish_stream(srs_rtmp_t rtmp);
// One audio (8), video (9) or script (18) message: its type, time stamp (ms) and body, which
// the caller frees with free(). ERROR_SOCKET_TIMEOUT when nothing came in time,
// ERROR_RTMP_STREAM_ENDED when the server said the stream ended.
int srs_rtmp_read_packet(srs_rtmp_t rtmp, char* type, uint32_t* timestamp, char** data, int* size);
// One access unit as Annex B NAL units (start codes included) sent as FLV AVC video: SPS and PPS
// are kept and sent as the sequence header before the next picture when they changed; the other
// units go out together as one tag, marked key when one of them is an IDR slice, stamped dts with
// the composition time pts - dts. An access unit of parameter sets alone sends nothing yet.
int srs_h264_write_raw_frames(srs_rtmp_t rtmp, const char* frames, int size, uint32_t dts, uint32_t pts);
bool srs_h264_is_dvbsp_error(int error);
bool srs_h264_is_duplicated_sps_error(int error);
bool srs_h264_is_duplicated_pps_error(int error);
// Closes and frees; null is allowed.
void srs_rtmp_destroy(srs_rtmp_t rtmp);

int srs_version_major();
int srs_version_minor();
int srs_version_revision();
