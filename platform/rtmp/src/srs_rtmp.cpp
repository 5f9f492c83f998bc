/*
 * Wraps one librtmp session in an opaque handle. A handle goes through create, time-outs,
 * handshake, connect_app and then play or publish, since each network step uses the connection the
 * one before it set up. When reading, protocol messages are dealt with inside
 * srs_rtmp_read_packet, and only audio, video and script messages reach the caller. When writing,
 * Annex B bytes are split into units, parameter sets are remembered in the handle, and pictures
 * leave as FLV video bodies, with a sequence header ahead when one is due.
 */
#include <rtmp/srs_rtmp.h>

#include <librtmp/log.h>
#include <librtmp/rtmp.h>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kVideoChannel = 0x06;
constexpr uint8_t kNalIdr = 5;
constexpr uint8_t kNalSps = 7;
constexpr uint8_t kNalPps = 8;
constexpr size_t kTagHeader = 5; // frame type and codec, packet type, composition time
// RTMP message lengths are 24-bit.
constexpr size_t kMaxTagBytes = 0xffffff;
// Leaves room for the tag header and one length field, so the largest unit gives a body of exactly
// 0xffffff bytes: 16777206 + 5 + 4.
constexpr size_t kMaxUnitBytes = kMaxTagBytes - kTagHeader - 4;

// The object behind an srs_rtmp_t. It owns the librtmp session and keeps the latest SPS and PPS,
// without start codes, from one write call to the next.
struct Handle {
    RTMP* rtmp = nullptr;
    std::string url; // librtmp keeps pointers into it
    int recvTimeoutMs = 0;
    int sendTimeoutMs = 0;
    std::vector<uint8_t> sps;
    std::vector<uint8_t> pps;
    // Set when a changed SPS or PPS is stored and cleared only once the sequence header was sent,
    // so after a failed send the next picture tries again.
    bool headerDue = false;
};

Handle* handleOf(srs_rtmp_t rtmp) { return static_cast<Handle*>(rtmp); }

// librtmp's log level is global to the process, so it is set once, whichever thread creates the
// first handle.
void quietLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { RTMP_LogSetLevel(RTMP_LOGCRIT); });
}

// Zero or less leaves the socket option as it is. 2500 ms becomes 2 s and 500000 us.
void setTimeout(int socket, int option, int ms) {
    if (ms <= 0) {
        return;
    }
    timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    ::setsockopt(socket, SOL_SOCKET, option, &tv, sizeof(tv));
}

// Start and length of each NAL unit in Annex B bytes (start codes left out).
std::vector<std::pair<const uint8_t*, size_t>> units(const uint8_t* p, size_t size) {
    std::vector<std::pair<const uint8_t*, size_t>> out;
    size_t i = 0;
    size_t start = SIZE_MAX;
    auto close = [&](size_t end) {
        // A NAL unit does not end in a zero byte, so zeros here are padding or the first byte of a
        // following 00 00 00 01 start code. A unit with nothing left is dropped.
        while (end > start && p[end - 1] == 0) {
            --end;
        }
        if (end > start) {
            out.emplace_back(p + start, end - start);
        }
    };
    // Bytes before the first start code are ignored. In 00 00 00 01 67 11 00 00 01 68 22 the match
    // at 1 sets start to 4, the match at 6 closes 67 11, and the end of the input closes 68 22.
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
    return out;
}

// Copies body into a packet allocated by librtmp, which reserves room for the chunk header in
// front of it, and frees the packet whether or not the send worked. The stream must already be
// published, as the message carries its stream id.
bool sendVideoTag(Handle* h, const std::vector<uint8_t>& body, uint32_t timestamp) {
    RTMPPacket packet;
    RTMPPacket_Reset(&packet);
    if (!RTMPPacket_Alloc(&packet, static_cast<uint32_t>(body.size()))) {
        return false;
    }
    packet.m_packetType = RTMP_PACKET_TYPE_VIDEO;
    packet.m_nChannel = kVideoChannel;
    // With the full header the time stamp goes out as given, not as a difference from the packet
    // before.
    packet.m_headerType = RTMP_PACKET_SIZE_LARGE;
    packet.m_nTimeStamp = timestamp;
    packet.m_hasAbsTimestamp = 0;
    packet.m_nInfoField2 = h->rtmp->m_stream_id;
    packet.m_nBodySize = static_cast<uint32_t>(body.size());
    std::memcpy(packet.m_body, body.data(), body.size());
    const int sent = RTMP_SendPacket(h->rtmp, &packet, FALSE);
    RTMPPacket_Free(&packet);
    return sent != 0;
}

// The AVC sequence header: an AVCDecoderConfigurationRecord with the one SPS and PPS.
std::vector<uint8_t> sequenceHeader(const Handle* h) {
    // 0x17 and 0x00 mark a key frame tag holding an AVC sequence header, followed by a zero
    // composition time. Profile, compatibility and level are SPS bytes 1 to 3, so the SPS must
    // have at least four bytes. The low bits of 0xff announce four-byte unit lengths, as
    // srs_h264_write_raw_frames writes them, and those of 0xe1 announce one SPS.
    std::vector<uint8_t> body = {0x17, 0x00, 0, 0, 0, 0x01, h->sps[1], h->sps[2], h->sps[3], 0xff, 0xe1};
    // Sizes are 16-bit, high byte first: 300 is written as 01 2c.
    body.push_back(static_cast<uint8_t>(h->sps.size() >> 8));
    body.push_back(static_cast<uint8_t>(h->sps.size()));
    body.insert(body.end(), h->sps.begin(), h->sps.end());
    body.push_back(0x01);
    body.push_back(static_cast<uint8_t>(h->pps.size() >> 8));
    body.push_back(static_cast<uint8_t>(h->pps.size()));
    body.insert(body.end(), h->pps.begin(), h->pps.end());
    return body;
}

} // namespace

srs_rtmp_t srs_rtmp_create(const char* url) {
    if (url == nullptr || std::strncmp(url, "rtmp://", 7) != 0) {
        return nullptr;
    }
    quietLibrary();
    Handle* h = new Handle();
    h->url = url;
    h->rtmp = RTMP_Alloc();
    RTMP_Init(h->rtmp);
    // librtmp wants a writable string and keeps pointers into it, so it gets the handle's copy and
    // not the caller's.
    if (!RTMP_SetupURL(h->rtmp, &h->url[0])) {
        RTMP_Free(h->rtmp);
        delete h;
        return nullptr;
    }
    // Added after RTMP_Init, which zeroes the session.
    h->rtmp->Link.lFlags |= RTMP_LF_LIVE;
    return h;
}

int srs_rtmp_set_timeout(srs_rtmp_t rtmp, int recvTimeoutMs, int sendTimeoutMs) {
    Handle* h = handleOf(rtmp);
    if (h == nullptr) {
        return ERROR_RTMP_CONNECT;
    }
    // Only stored here; srs_rtmp_handshake puts them on the socket, so this call has to come
    // before it. librtmp's own time-out is cut to whole seconds, at least one: 2500 becomes 2, and
    // 300 becomes 1.
    h->recvTimeoutMs = recvTimeoutMs;
    h->sendTimeoutMs = sendTimeoutMs;
    // librtmp applies its own time-out (whole seconds) when it connects; ours follow at once.
    h->rtmp->Link.timeout = recvTimeoutMs > 1000 ? recvTimeoutMs / 1000 : 1;
    return 0;
}

int srs_rtmp_handshake(srs_rtmp_t rtmp) {
    Handle* h = handleOf(rtmp);
    if (h == nullptr) {
        return ERROR_RTMP_CONNECT;
    }
    // The host is a slice of the URL with a length and no terminator, while getaddrinfo needs a
    // terminated string.
    const std::string host(h->rtmp->Link.hostname.av_val, static_cast<size_t>(h->rtmp->Link.hostname.av_len));
    const int port = h->rtmp->Link.port != 0 ? h->rtmp->Link.port : 1935;
    addrinfo hints{};
    // Asking for IPv4 alone is what allows the result to be copied into a sockaddr_in below.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) {
        return ERROR_RTMP_CONNECT;
    }
    sockaddr_in address;
    std::memcpy(&address, found->ai_addr, sizeof(address));
    ::freeaddrinfo(found);
    if (!RTMP_Connect0(h->rtmp, reinterpret_cast<sockaddr*>(&address))) {
        return ERROR_RTMP_CONNECT;
    }
    // Has to follow RTMP_Connect0, which creates the socket.
    setTimeout(RTMP_Socket(h->rtmp), SO_RCVTIMEO, h->recvTimeoutMs);
    setTimeout(RTMP_Socket(h->rtmp), SO_SNDTIMEO, h->sendTimeoutMs);
    return 0;
}

int srs_rtmp_connect_app(srs_rtmp_t rtmp) {
    Handle* h = handleOf(rtmp);
    // With a null packet librtmp builds the connect request itself from the parsed URL.
    return h != nullptr && RTMP_Connect1(h->rtmp, nullptr) ? 0 : ERROR_RTMP_CONNECT;
}

int srs_rtmp_play_stream(srs_rtmp_t rtmp) {
    Handle* h = handleOf(rtmp);
    return h != nullptr && RTMP_ConnectStream(h->rtmp, 0) ? 0 : ERROR_RTMP_CONNECT;
}

int srs_rtmp_publish_stream(srs_rtmp_t rtmp) {
    Handle* h = handleOf(rtmp);
    if (h == nullptr) {
        return ERROR_RTMP_CONNECT;
    }
    // Must come before RTMP_ConnectStream, which publishes instead of playing when writing is
    // enabled.
    RTMP_EnableWrite(h->rtmp);
    return RTMP_ConnectStream(h->rtmp, 0) ? 0 : ERROR_RTMP_CONNECT;
}

int srs_rtmp_read_packet(srs_rtmp_t rtmp, char* type, uint32_t* timestamp, char** data, int* size) {
    Handle* h = handleOf(rtmp);
    if (h == nullptr || type == nullptr || timestamp == nullptr || data == nullptr || size == nullptr) {
        return ERROR_SOCKET_READ;
    }
    *data = nullptr;
    *size = 0;
    RTMPPacket packet;
    std::memset(&packet, 0, sizeof(packet));
    while (RTMP_IsConnected(h->rtmp)) {
        // Cleared before each read, so that after a failure the flag tells a silent connection
        // from a broken one.
        h->rtmp->m_sb.sb_timedout = 0;
        if (!RTMP_ReadPacket(h->rtmp, &packet)) {
            return h->rtmp->m_sb.sb_timedout ? ERROR_SOCKET_TIMEOUT : ERROR_SOCKET_READ;
        }
        // RTMP_ReadPacket returns after each chunk, so a message longer than one chunk is ready
        // only with its last.
        if (!RTMPPacket_IsReady(&packet) || packet.m_nBodySize == 0) {
            continue;
        }
        const uint8_t kind = packet.m_packetType;
        const bool media = kind == RTMP_PACKET_TYPE_AUDIO || kind == RTMP_PACKET_TYPE_VIDEO || kind == RTMP_PACKET_TYPE_INFO;
        if (!media) {
            // Chunk size, acknowledgements, pings, status; 2 for a status that ends the play.
            const int handled = RTMP_ClientPacket(h->rtmp, &packet);
            RTMPPacket_Free(&packet);
            if (handled == 2) {
                return ERROR_RTMP_STREAM_ENDED;
            }
            continue;
        }
        // m_body lies behind reserved header room inside librtmp's block and cannot be passed to
        // free(), so the caller gets a malloc copy.
        char* copy = static_cast<char*>(std::malloc(packet.m_nBodySize));
        if (copy == nullptr) {
            RTMPPacket_Free(&packet);
            return ERROR_SOCKET_READ;
        }
        std::memcpy(copy, packet.m_body, packet.m_nBodySize);
        *type = static_cast<char>(kind);
        *timestamp = packet.m_nTimeStamp;
        *data = copy;
        *size = static_cast<int>(packet.m_nBodySize);
        RTMPPacket_Free(&packet);
        return 0;
    }
    return ERROR_SOCKET_READ;
}

int srs_h264_write_raw_frames(srs_rtmp_t rtmp, const char* frames, int size, uint32_t dts, uint32_t pts) {
    Handle* h = handleOf(rtmp);
    if (h == nullptr || frames == nullptr || size <= 0 || !RTMP_IsConnected(h->rtmp)) {
        return ERROR_SOCKET_WRITE;
    }
    // The picture's units, each behind its four-byte length, after the five-byte tag header.
    std::vector<uint8_t> body(kTagHeader, 0);
    bool key = false;
    int result = 0;
    for (const auto& unit : units(reinterpret_cast<const uint8_t*>(frames), static_cast<size_t>(size))) {
        const uint8_t nalType = unit.first[0] & 31;
        if (nalType == kNalSps || nalType == kNalPps) {
            const std::vector<uint8_t> bytes(unit.first, unit.first + unit.second);
            std::vector<uint8_t>& kept = nalType == kNalSps ? h->sps : h->pps;
            // A repeated set leaves headerDue alone. Its code reaches the caller only when the
            // call holds no picture; otherwise the outcome of the send is returned.
            if (kept == bytes) {
                result = nalType == kNalSps ? ERROR_H264_DUPLICATED_SPS : ERROR_H264_DUPLICATED_PPS;
                continue;
            }
            // sequenceHeader reads SPS bytes 1 to 3, so a shorter one is not stored.
            if (nalType == kNalSps && bytes.size() < 4) {
                continue;
            }
            kept = bytes;
            h->headerDue = true;
            continue;
        }
        if (unit.second > kMaxUnitBytes || body.size() + 4 + unit.second > kMaxTagBytes) {
            return ERROR_SOCKET_WRITE;
        }
        key = key || nalType == kNalIdr;
        const uint32_t n = static_cast<uint32_t>(unit.second);
        // The length, high byte first, takes the place of the start code: 300 becomes 00 00 01 2c.
        const uint8_t length[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                   static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
        body.insert(body.end(), length, length + 4);
        body.insert(body.end(), unit.first, unit.first + unit.second);
    }
    if (body.size() == kTagHeader) {
        return result; // parameter sets only: they go out with the next picture
    }
    // Checked after the loop, so sets that arrive in the same access unit as the picture count.
    if (h->sps.empty() || h->pps.empty()) {
        return ERROR_H264_DROP_BEFORE_SPS_PPS;
    }
    if (h->headerDue) {
        if (!sendVideoTag(h, sequenceHeader(h), dts)) {
            return ERROR_SOCKET_WRITE;
        }
        h->headerDue = false;
    }
    // Composition time: a signed 24-bit offset of the presentation from the decoding time.
    const int32_t cts = static_cast<int32_t>(pts - dts);
    // The high half is the frame type, 1 for key and 2 for inter; the low 7 is AVC.
    body[0] = key ? 0x17 : 0x27;
    body[1] = 0x01;
    // The low 24 bits go out high byte first: pts 1080 with dts 1040 gives 00 00 28, and a pts one
    // below dts gives ff ff ff.
    body[2] = static_cast<uint8_t>(static_cast<uint32_t>(cts) >> 16);
    body[3] = static_cast<uint8_t>(static_cast<uint32_t>(cts) >> 8);
    body[4] = static_cast<uint8_t>(cts);
    return sendVideoTag(h, body, dts) ? 0 : ERROR_SOCKET_WRITE;
}

bool srs_h264_is_dvbsp_error(int error) { return error == ERROR_H264_DROP_BEFORE_SPS_PPS; }
bool srs_h264_is_duplicated_sps_error(int error) { return error == ERROR_H264_DUPLICATED_SPS; }
bool srs_h264_is_duplicated_pps_error(int error) { return error == ERROR_H264_DUPLICATED_PPS; }

void srs_rtmp_destroy(srs_rtmp_t rtmp) {
    Handle* h = handleOf(rtmp);
    if (h == nullptr) {
        return;
    }
    // The session goes before the handle, because its link fields point into h->url.
    RTMP_Close(h->rtmp);
    RTMP_Free(h->rtmp);
    delete h;
}

// The version is packed one byte per part: 0x010203 would give 1, 2 and 3.
int srs_version_major() { return RTMP_LibVersion() >> 16; }
int srs_version_minor() { return (RTMP_LibVersion() >> 8) & 0xff; }
int srs_version_revision() { return RTMP_LibVersion() & 0xff; }
