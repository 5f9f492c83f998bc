// Whole streams through the jitter buffer on the manual clock: a publisher sends 25 frames a
// second, the network delivers their packets (in order, reordered, late, never), and a player
// asks for a frame every 15 ms. Each row says which frames must come out, and how often the buffer
// says it needs a key frame (it dropped frames the later ones refer to); every frame that comes
// out must be the next in order and hold exactly the bytes that were sent.
#include <sightbuffer/sightbuffer.h>

#include "jitter_stream.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace kelo {
namespace video {
namespace test {
namespace {

constexpr uint64_t kUid = 4242;
constexpr uint64_t kNetworkDelayMs = 20;
constexpr uint64_t kFrameIntervalMs = 40;
constexpr uint64_t kPollMs = 15;
constexpr uint64_t kStepMs = 5;
constexpr uint64_t kTailMs = 5000;

struct Scenario {
    const char* name;
    uint32_t frames = 100;
    uint32_t firstKeyFrame = 1; // frames before it are delta frames
    uint32_t gop = 25;          // key frames every gop frames from firstKeyFrame on
    bool reverseWithinFrame = false;
    uint32_t lateFrame = 0; // this frame's second packet comes late, or never when lateByMs is 0
    uint64_t lateByMs = 0;
    uint32_t missingFrame = 0; // nothing of this frame arrives
    uint32_t resentFrame = 0;  // this frame's first packet arrives once more, as a resend, 2 s later
    uint32_t pauseAfterFrame = 0;
    uint64_t pauseMs = 0;
    uint32_t stampStepAfterFrame = 0; // the publisher's clock steps ahead after this frame
    uint64_t stampStepMs = 0;
    uint32_t expectFirst = 1;
    uint32_t absentFirst = 0; // frames absentFirst to absentLast must not come out
    uint32_t absentLast = 0;
    const char* expectLog = nullptr;
    std::size_t keyFrameNeeds = 0;
    const char* lateFrameLimitMs = nullptr; // KELO_VIDEO_LATE_FRAME_LIMIT_MS while the buffer plays
};

struct Arrival {
    uint64_t at;
    TestPacket packet;
};

void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.name;
}

bool isKey(const Scenario& s, uint32_t frameId) {
    return frameId >= s.firstKeyFrame && (frameId - s.firstKeyFrame) % s.gop == 0;
}

uint16_t packetsOf(const Scenario& s, uint32_t frameId) {
    return static_cast<uint16_t>(isKey(s, frameId) ? 6 : 1 + frameId % 4);
}

std::vector<Arrival> arrivalsOf(const Scenario& s) {
    TestStream stream(kUid, kVideoChannelCamera);
    std::vector<Arrival> arrivals;
    for (uint32_t frameId = 1; frameId <= s.frames; ++frameId) {
        uint64_t captured = kFrameIntervalMs * (frameId - 1);
        if (s.pauseAfterFrame != 0 && frameId > s.pauseAfterFrame) {
            captured += s.pauseMs;
        }
        const uint64_t step = s.stampStepAfterFrame != 0 && frameId > s.stampStepAfterFrame ? s.stampStepMs : 0;
        const std::vector<TestPacket> packets =
            stream.frameAt(isKey(s, frameId), packetsOf(s, frameId), TestStream::kFirstStamp + captured + step);
        if (frameId == s.missingFrame) {
            continue;
        }
        for (std::size_t index = 0; index < packets.size(); ++index) {
            const std::size_t order = s.reverseWithinFrame ? packets.size() - 1 - index : index;
            Arrival arrival{captured + kNetworkDelayMs + order, packets[index]};
            if (frameId == s.lateFrame && index == 1) {
                if (s.lateByMs == 0) {
                    continue;
                }
                arrival.at += s.lateByMs;
                arrival.packet.header.resend = 1;
            }
            arrivals.push_back(arrival);
            if (frameId == s.resentFrame && index == 0) {
                Arrival again = arrival;
                again.at += 2000;
                again.packet.header.resend = 1;
                arrivals.push_back(again);
            }
        }
    }
    std::stable_sort(arrivals.begin(), arrivals.end(),
                     [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
    return arrivals;
}

std::vector<uint32_t> expectedFrames(const Scenario& s) {
    std::vector<uint32_t> ids;
    for (uint32_t frameId = s.expectFirst; frameId <= s.frames; ++frameId) {
        if (frameId < s.absentFirst || frameId > s.absentLast) {
            ids.push_back(frameId);
        }
    }
    return ids;
}

class ScenarioTest : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override { m_sdk = SightbufferFactory::CreateSightbufferInterface(); }
    void TearDown() override {
        std::free(m_frame.data);
        SightbufferFactory::ReleaseSightbufferInterface(m_sdk);
    }

    // Plays the arrivals and returns the ids of the frames that came out, checking each frame's bytes.
    std::vector<uint32_t> play(const Scenario& s, const std::vector<Arrival>& arrivals) {
        std::vector<uint32_t> released;
        m_frame.key = UserKey(kUid, 0, 1);
        const uint64_t end = arrivals.back().at + kTailMs;
        std::size_t next = 0;
        for (uint64_t t = 0; t <= end; t += kStepMs) {
            while (next < arrivals.size() && arrivals[next].at <= t) {
                m_sdk->addPacket(arrivals[next++].packet.view());
            }
            if (t % kPollMs == 0) {
                m_frame.channel = kVideoChannelCamera;
                if (m_sdk->getFrame(0, &m_frame)) {
                    EXPECT_TRUE(holdsSentBytes(m_frame, kUid, packetsOf(s, m_frame.frameId)))
                        << "frame " << m_frame.frameId;
                    EXPECT_EQ(m_frame.frameType == kVideoFrameTypeKey, isKey(s, m_frame.frameId));
                    EXPECT_EQ(m_frame.format, kVideoFormatH264);
                    EXPECT_EQ(m_frame.key.uid, kUid);
                    released.push_back(m_frame.frameId);
                } else if (m_sdk->takeKeyFrameNeed(m_frame.key, kVideoChannelCamera)) {
                    ++m_keyFrameNeeds;
                }
            }
            m_clock.advance(kStepMs);
        }
        return released;
    }

    ::kelo::test::ManualClock m_clock;
    ::kelo::test::LogCapture m_log;
    ISightbuffer* m_sdk = nullptr;
    VideoFrame m_frame;
    std::size_t m_keyFrameNeeds = 0;
};

TEST_P(ScenarioTest, ReleasesTheExpectedFramesInOrder) {
    const Scenario& s = GetParam();
    if (s.lateFrameLimitMs != nullptr) {
        setenv("KELO_VIDEO_LATE_FRAME_LIMIT_MS", s.lateFrameLimitMs, 1);
    }
    const std::vector<uint32_t> released = play(s, arrivalsOf(s));
    unsetenv("KELO_VIDEO_LATE_FRAME_LIMIT_MS");
    EXPECT_EQ(released, expectedFrames(s));
    EXPECT_EQ(m_keyFrameNeeds, s.keyFrameNeeds);
    if (s.expectLog != nullptr) {
        EXPECT_TRUE(m_log.contains(s.expectLog)) << s.expectLog;
    }
}

Scenario row(const char* name) {
    Scenario s;
    s.name = name;
    return s;
}

std::vector<Scenario> scenarios() {
    std::vector<Scenario> rows;

    rows.push_back(row("InOrder"));

    Scenario reordered = row("ReorderedWithinFrames");
    reordered.reverseWithinFrame = true;
    rows.push_back(reordered);

    // Early on little is buffered: the player waits for the missing packet at the head.
    Scenario waited = row("LostPacketRecoveredLateWhileWaiting");
    waited.lateFrame = 7;
    waited.lateByMs = 500;
    waited.expectLog = "wait accept";
    rows.push_back(waited);

    // Later the buffered span covers the resend before the frame reaches the head.
    Scenario covered = row("LostPacketRecoveredLateWithinBufferedSpan");
    covered.lateFrame = 42;
    covered.lateByMs = 600;
    rows.push_back(covered);

    // A resend 1.5 s late comes after the usual bound (three hold units, 900 ms of buffered
    // stream); a wider bound, as a setting, waits for it.
    Scenario pastBound = row("LostPacketRecoveredPastTheBoundIsTooLate");
    pastBound.lateFrame = 42;
    pastBound.lateByMs = 1500;
    pastBound.absentFirst = 42;
    pastBound.absentLast = 42;
    pastBound.expectLog = "frame drop(not ready)";
    pastBound.keyFrameNeeds = 1;
    rows.push_back(pastBound);

    Scenario widerBound = row("LostPacketRecoveredWithinAWiderBoundSetting");
    widerBound.lateFrame = 42;
    widerBound.lateByMs = 1500;
    widerBound.lateFrameLimitMs = "2500";
    widerBound.expectLog = "wait accept";
    rows.push_back(widerBound);

    Scenario badBound = row("UnreadableBoundSettingKeepsTheUsualBound");
    badBound.lateFrame = 42;
    badBound.lateByMs = 1500;
    badBound.lateFrameLimitMs = "2500ms";
    badBound.absentFirst = 42;
    badBound.absentLast = 42;
    badBound.keyFrameNeeds = 1;
    rows.push_back(badBound);

    Scenario lostDelta = row("LostPacketOfDeltaFrameNeverRecovered");
    lostDelta.lateFrame = 42;
    lostDelta.absentFirst = 42;
    lostDelta.absentLast = 42;
    lostDelta.expectLog = "frame drop(not ready)";
    lostDelta.keyFrameNeeds = 1;
    rows.push_back(lostDelta);

    Scenario lostKey = row("LostPacketOfKeyFrameSkipsToNextKeyFrame");
    lostKey.lateFrame = 51;
    lostKey.absentFirst = 51;
    lostKey.absentLast = 75;
    lostKey.expectLog = "I frame drop(not ready)";
    lostKey.keyFrameNeeds = 1;
    rows.push_back(lostKey);

    Scenario missing = row("MissingFrameIsSkipped");
    missing.missingFrame = 60;
    missing.absentFirst = 60;
    missing.absentLast = 60;
    missing.keyFrameNeeds = 1;
    rows.push_back(missing);

    Scenario delta = row("StreamStartsWithDeltaFrames");
    delta.firstKeyFrame = 10;
    delta.expectFirst = 10;
    delta.expectLog = "drop non IFrame for start playing";
    rows.push_back(delta);

    Scenario resent = row("ResendOfPlayedFrameIsExpired");
    resent.resentFrame = 30;
    resent.expectLog = "expired packet";
    rows.push_back(resent);

    Scenario restart = row("RestartsAfterRunningDry");
    restart.pauseAfterFrame = 50;
    restart.pauseMs = 2000;
    restart.expectLog = "reset at frames=0";
    rows.push_back(restart);

    // The publisher's clock steps 3.5 s ahead between frames 40 and 41: the buffered span passes
    // the trim bound at once, and the trim drops the buffered frames 23 to 41, the key frame 26
    // among them. Nothing before the next key frame (51) can be played.
    Scenario stepped = row("PublisherClockStepTrimsTheChain");
    stepped.stampStepAfterFrame = 40;
    stepped.stampStepMs = 3500;
    stepped.absentFirst = 23;
    stepped.absentLast = 50;
    stepped.expectLog = "reference chain broken (trim)";
    stepped.keyFrameNeeds = 1;
    rows.push_back(stepped);

    return rows;
}

INSTANTIATE_TEST_SUITE_P(Streams, ScenarioTest, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

} // namespace
} // namespace test
} // namespace video
} // namespace kelo
