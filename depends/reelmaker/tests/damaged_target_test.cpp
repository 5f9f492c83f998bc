// A folder join onto a target MP4 that is damaged: cut short at a box boundary, as a copy that
// broke off or another program may leave it, or with bytes of its boxes changed. The join either
// keeps all that the target holds or leaves the target and the pieces exactly as they were, with
// the error that names the target (866).
#include "media_fixtures.h"

#include <reelmaker/reelmaker.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace kelo {
namespace test {
namespace damaged_target {
namespace {

using video::ReelmakerFactory;

const std::string kTargetName = "会议视频.mp4";
const std::string kH264Name = "双击转换录制文件_01.kelodata";
const std::string kAacName = "会议音频_01.aac";

// Every offset where a box of an MP4 file starts, where its header ends and where it ends, the
// boxes inside the container boxes included.
void boxBoundaries(const std::string& file, size_t at, size_t end, std::set<size_t>& cuts)
{
    static const std::set<std::string> kContainers = {"moov", "trak", "mdia", "minf",
                                                      "stbl", "edts", "dinf", "udta"};
    while (at + 8 <= end) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(file.data() + at);
        const size_t size = (size_t(bytes[0]) << 24) | (size_t(bytes[1]) << 16) |
                            (size_t(bytes[2]) << 8) | size_t(bytes[3]);
        if (size < 8 || at + size > end)
            return;
        cuts.insert(at);
        cuts.insert(at + 8);
        cuts.insert(at + size);
        if (kContainers.count(file.substr(at + 4, 4)) != 0)
            boxBoundaries(file, at + 8, at + size, cuts);
        at += size;
    }
}

class DamagedTarget : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        av_log_set_level(AV_LOG_ERROR);
        const std::string h264 = h264Fixture(1, 15, "160x120");
        const std::string aac = aacFixture(1);
        s_ready = !h264.empty() && !aac.empty();
        s_h264 = readFile(h264);
        s_aac = readFile(aac);
        s_piece = readMedia(aac);
        s_piece.videoPackets = readMedia(h264).videoPackets;
    }

    void SetUp() override { ASSERT_TRUE(s_ready) << "the fixture pieces could not be made"; }

    static void addPiece(const ScratchFolder& folder)
    {
        writeFile(folder.file(kH264Name), s_h264);
        writeFile(folder.file(kAacName), s_aac);
    }

    // A target the joiner writes from one piece pair.
    static std::string goodTarget()
    {
        ScratchFolder folder;
        RecordingListener listener;
        ReelmakerPtr reelmaker(ReelmakerFactory::CreateReelmakerInterface());
        reelmaker->init(&listener);
        addPiece(folder);
        if (reelmaker->convertToMp4(folder.folder(), folder.file(kTargetName)) != 0)
            return "";
        return readFile(folder.file(kTargetName));
    }

    static bool s_ready;
    static std::string s_h264;
    static std::string s_aac;
    static MediaInfo s_piece; // the packets of one piece pair
};

bool DamagedTarget::s_ready = false;
std::string DamagedTarget::s_h264;
std::string DamagedTarget::s_aac;
MediaInfo DamagedTarget::s_piece;

// The target cut at every box boundary: a join that succeeds holds the old recording and the
// new piece in full; one that cannot read all of the old recording fails with an error and
// changes nothing.
TEST_F(DamagedTarget, CutAtEveryBoxBoundaryIsKeptWholeOrLeftAsItWas)
{
    const std::string target = goodTarget();
    ASSERT_FALSE(target.empty());
    std::set<size_t> cuts;
    boxBoundaries(target, 0, target.size(), cuts);
    cuts.erase(0);
    cuts.erase(target.size());
    ASSERT_GT(cuts.size(), 40u);

    int failed = 0;
    for (const size_t cut : cuts) {
        SCOPED_TRACE("target cut at " + std::to_string(cut) + " of " +
                     std::to_string(target.size()));
        ScratchFolder folder;
        RecordingListener listener;
        ReelmakerPtr reelmaker(ReelmakerFactory::CreateReelmakerInterface());
        reelmaker->init(&listener);
        const std::string damaged = target.substr(0, cut);
        writeFile(folder.file(kTargetName), damaged);
        addPiece(folder);

        const int result = reelmaker->convertToMp4(folder.folder(), folder.file(kTargetName));

        if (result == 0) {
            const MediaInfo joined = readMedia(folder.file(kTargetName));
            EXPECT_EQ(joined.videoPackets, 2 * s_piece.videoPackets);
            EXPECT_EQ(joined.audioPackets, 2 * s_piece.audioPackets);
            EXPECT_FALSE(fileExists(folder.file(kH264Name)));
            continue;
        }
        ++failed;
        EXPECT_EQ(result, -1);
        ASSERT_FALSE(listener.errors().empty());
        EXPECT_EQ(listener.errors().front(), video::kReelErrorTarget);
        EXPECT_EQ(readFile(folder.file(kTargetName)), damaged);
        EXPECT_EQ(readFile(folder.file(kH264Name)), s_h264);
        EXPECT_EQ(readFile(folder.file(kAacName)), s_aac);
        std::vector<std::string> names = folder.names();
        EXPECT_EQ(names.size(), 3u) << "files the failed join left behind";
    }
    // Most cuts lose part of the recording's tables: those joins must fail.
    EXPECT_GT(failed, 0);
}

// Bytes of a box's contents changed: the join keeps the old recording in full or leaves it as
// it was. A sample description that no longer says it holds length-prefixed H.264 (its avcC
// version byte) once made the writer take every picture for Annex B and store what it made of
// them: a joined file with a few broken pictures in place of the recording.
TEST_F(DamagedTarget, ChangedSampleDescriptionIsKeptWholeOrLeftAsItWas)
{
    const std::string target = goodTarget();
    ASSERT_FALSE(target.empty());
    struct Damage {
        const char* name;
        const char* box;
        size_t offset; // from the start of the box's contents
        uint8_t value;
    };
    const Damage damages[] = {
        {"avcC version 0", "avcC", 0, 0x00},
        {"avcC NAL length of one byte", "avcC", 4, 0xfc},
        {"avcC without parameter sets", "avcC", 5, 0xe0},
        {"esds cut to its tag", "esds", 4, 0x00},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        const size_t at = target.find(d.box);
        ASSERT_NE(at, std::string::npos);
        std::string damaged = target;
        damaged[at + 4 + d.offset] = static_cast<char>(d.value);

        ScratchFolder folder;
        RecordingListener listener;
        ReelmakerPtr reelmaker(ReelmakerFactory::CreateReelmakerInterface());
        reelmaker->init(&listener);
        writeFile(folder.file(kTargetName), damaged);
        addPiece(folder);

        if (reelmaker->convertToMp4(folder.folder(), folder.file(kTargetName)) == 0) {
            const MediaInfo joined = readMedia(folder.file(kTargetName));
            EXPECT_EQ(joined.videoPackets, 2 * s_piece.videoPackets);
            EXPECT_EQ(joined.audioPackets, 2 * s_piece.audioPackets);
            continue;
        }
        ASSERT_FALSE(listener.errors().empty());
        EXPECT_EQ(listener.errors().front(), video::kReelErrorTarget);
        EXPECT_EQ(readFile(folder.file(kTargetName)), damaged);
        EXPECT_EQ(readFile(folder.file(kH264Name)), s_h264);
        EXPECT_EQ(folder.names().size(), 3u) << "files the failed join left behind";
    }
}

} // namespace
} // namespace damaged_target
} // namespace test
} // namespace kelo
