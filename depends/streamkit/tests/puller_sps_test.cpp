// A publisher on a real nginx-rtmp sends an AVC configuration record whose SPS is broken: the
// puller refuses it with a log line and goes on, and takes the picture size from the sound
// record that follows.
#include "rtmp_puller.h"

#include <rtmp/srs_rtmp.h>

#include "support/h264_stream.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/nginx_rtmp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kelo {
namespace video {
namespace puller_sps_test {

using Bytes = std::vector<uint8_t>;

// The NAL units of an Annex B access unit, without their start codes.
std::vector<Bytes> splitUnits(const Bytes& au) {
    std::vector<Bytes> units;
    size_t start = std::string::npos;
    size_t i = 0;
    while (i + 3 <= au.size()) {
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
            if (start != std::string::npos) {
                size_t end = i;
                while (end > start && au[end - 1] == 0) {
                    --end;
                }
                units.emplace_back(au.begin() + static_cast<long>(start), au.begin() + static_cast<long>(end));
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start != std::string::npos) {
        units.emplace_back(au.begin() + static_cast<long>(start), au.end());
    }
    return units;
}

// The key access unit with its SPS replaced by the given one.
Bytes withSps(const Bytes& keyUnit, const Bytes& sps) {
    Bytes out;
    for (const Bytes& unit : splitUnits(keyUnit)) {
        out.insert(out.end(), {0, 0, 0, 1});
        const Bytes& chosen = (unit[0] & 31) == 7 ? sps : unit;
        out.insert(out.end(), chosen.begin(), chosen.end());
    }
    return out;
}

Bytes spsOf(const Bytes& keyUnit) {
    for (const Bytes& unit : splitUnits(keyUnit)) {
        if ((unit[0] & 31) == 7) {
            return unit;
        }
    }
    return {};
}

// A publishing connection to the server.
class Publisher {
public:
    explicit Publisher(const std::string& url) : m_handle(srs_rtmp_create(url.c_str())) {
        if (m_handle != nullptr) {
            srs_rtmp_set_timeout(m_handle, 3000, 3000);
            m_ok = srs_rtmp_handshake(m_handle) == 0 && srs_rtmp_connect_app(m_handle) == 0 &&
                   srs_rtmp_publish_stream(m_handle) == 0;
        }
    }
    ~Publisher() {
        if (m_handle != nullptr) {
            srs_rtmp_destroy(m_handle);
        }
    }
    bool ok() const { return m_ok; }
    // One access unit 40 ms after the last; false when the connection failed.
    bool send(const Bytes& au) {
        m_dts += 40;
        const int result = srs_h264_write_raw_frames(m_handle, reinterpret_cast<const char*>(au.data()),
                                                     static_cast<int>(au.size()), m_dts, m_dts);
        return result == 0 || srs_h264_is_duplicated_sps_error(result) || srs_h264_is_duplicated_pps_error(result);
    }

private:
    srs_rtmp_t m_handle;
    bool m_ok = false;
    uint32_t m_dts = 0;
};

// Publishes au every 20 ms or so until done() holds (or the wait's time-out passes).
bool publishUntil(Publisher& publisher, const Bytes& au, const std::function<bool()>& done) {
    bool sent = true;
    auto last = std::chrono::steady_clock::time_point();
    const bool reached = kelo::test::waitUntil([&] {
        const auto now = std::chrono::steady_clock::now();
        if (now - last >= std::chrono::milliseconds(20)) {
            last = now;
            sent = sent && publisher.send(au);
        }
        return !sent || done();
    });
    return sent && reached;
}

TEST(RtmpPullerSpsTest, BrokenSpsInTheConfigurationRecordIsRefusedAndTheStreamGoesOn) {
    kelo::test::NginxRtmp server;
    if (!server.start()) {
        GTEST_SKIP() << server.error();
    }
    const kelo::test::H264Stream stream(1, 320, 240);
    ASSERT_FALSE(stream.units.empty());
    const Bytes& key = stream.units[0].bytes;
    const Bytes goodSps = spsOf(key);
    ASSERT_FALSE(goodSps.empty());
    // Profile 244 with a scaling list whose delta_scale is an Exp-Golomb value near 2^31.
    const Bytes brokenSps = {0x67, 0xf4, 0x00, 0xff, 0x6f, 0x7d, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0x88};

    kelo::test::LogCapture log;
    const std::string url = server.url("broken-sps");
    RtmpPuller puller(UserKey(7, 1, 1), nullptr);
    puller.startPull(url);
    Publisher publisher(url);
    ASSERT_TRUE(publisher.ok());

    // The server hands the configuration record to the puller whenever it joins.
    ASSERT_TRUE(publishUntil(publisher, withSps(key, brokenSps), [&] { return log.contains("malformed sps"); }))
        << log.text();
    // Pictures that came with the broken record carry no size taken from it.
    while (RtmpVideoFrame* frame = puller.popFrame()) {
        EXPECT_EQ(frame->width, 0u);
        EXPECT_EQ(frame->height, 0u);
        puller.freeFrame(frame);
    }

    // A sound record after it is taken: a key picture comes with its size and parameter sets.
    bool sized = false;
    ASSERT_TRUE(publishUntil(publisher, key, [&] {
        while (RtmpVideoFrame* frame = puller.popFrame()) {
            const auto begin = frame->data.begin();
            const auto end = begin + frame->size;
            sized = sized || (frame->width == 320 && frame->height == 240 &&
                              std::search(begin, end, goodSps.begin(), goodSps.end()) != end);
            puller.freeFrame(frame);
        }
        return sized;
    })) << log.text();
}

}  // namespace puller_sps_test
} // namespace video
} // namespace kelo
