// Sequence numbers, sender-report ranges and keep-alive ticks of the own stream.
#include "tonelink_send_sequence.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tonelink;

namespace {

// Drives TonelinkSendSequence without a network and pins down the numbers it hands out. The helper
// draws audio numbers and asks for a sender report when nextAudioSeq marks one as due, so the test
// can compare ticks and ranges before and after a reset.
struct Report {
    uint16_t tick;
    uint32_t start, end;
    bool operator==(const Report& o) const { return tick == o.tick && start == o.start && end == o.end; }
};

// Sends count packets and returns the reports they triggered.
std::vector<Report> send(TonelinkSendSequence& sequence, int count, std::vector<uint32_t>* seqs = nullptr) {
    std::vector<Report> reports;
    for (int i = 0; i < count; ++i) {
        bool due = false;
        const uint32_t seq = sequence.nextAudioSeq(due);
        if (seqs != nullptr)
            seqs->push_back(seq);
        if (due) {
            const auto sr = sequence.nextSenderReport(9, 1001, 2);
            reports.push_back({sr.tick, sr.start, sr.end});
        }
    }
    return reports;
}

TEST(SendSequence, ReportsCoverTheirRangesAndTheCounterSurvivesALeave) {
    TonelinkSendSequence sequence;
    std::vector<uint32_t> seqs;
    EXPECT_TRUE(send(sequence, 148, &seqs).empty());
    EXPECT_EQ(seqs.front(), 1u);
    EXPECT_EQ(seqs.back(), 148u);
    EXPECT_EQ(send(sequence, 1), (std::vector<Report>{{2, 2, 150}})); // after packet 149
    // Packet 299 triggers this one. Its range starts right after the last end, 151 after 150, so
    // the two neither overlap nor leave a gap.
    EXPECT_EQ(send(sequence, 150), (std::vector<Report>{{3, 151, 300}}));

    sequence.reset(); // leave
    EXPECT_EQ(sequence.nextTick(), 1u);
    EXPECT_EQ(sequence.nextTick(), 2u);
    seqs.clear();
    // Keep-alive ticks and packet numbers began at 1 again, but the report's tick goes on from 3
    // to 4.
    EXPECT_EQ(send(sequence, 149, &seqs), (std::vector<Report>{{4, 2, 150}}));
    EXPECT_EQ(seqs.front(), 1u);
}

} // namespace
