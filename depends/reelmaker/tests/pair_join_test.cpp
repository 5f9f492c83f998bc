// The single-piece entry and the pairwise joins on real files.
#include "media_fixtures.h"

#include "local.h"

#include <reelmaker/reelmaker.h>

#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>

namespace kelo {
namespace test {
namespace pair_join_test {

using video::IReelmaker;
using video::ReelmakerFactory;

struct PieceSpec {
    const char* name;
    const char* size;
    int fps;
    int seconds;
};

// A small piece (opened by the writer at its end) and one larger than the writer's open
// threshold (opened mid-stream, then fed as the units arrive).
const PieceSpec kPieces[] = {
    {"small", "160x120", 15, 2},
    {"large", "320x240", 25, 8},
};

class PairJoin : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        av_log_set_level(AV_LOG_ERROR);
        s_paths["piece.aac"] = aacFixture(2);
        for (const PieceSpec& piece : kPieces)
            s_paths[std::string(piece.name) + ".h264"] =
                h264Fixture(piece.seconds, piece.fps, piece.size);
        s_ready = true;
        for (const auto& entry : s_paths)
            s_ready = s_ready && !entry.second.empty();
        s_aacInfo = readMedia(s_paths["piece.aac"]);
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_ready) << "the ffmpeg command line could not make the fixture pieces";
        m_reelmaker.reset(ReelmakerFactory::CreateReelmakerInterface());
        m_reelmaker->init(&m_listener);
    }

    static std::string source(const std::string& name) { return s_paths[name]; }
    std::string copyIn(const std::string& name)
    {
        writeFile(m_folder.file(name), readFile(source(name)));
        return m_folder.file(name);
    }

    static std::map<std::string, std::string> s_paths;
    static bool s_ready;
    static MediaInfo s_aacInfo;

    ScratchFolder m_folder;
    RecordingListener m_listener;
    ReelmakerPtr m_reelmaker;
};

std::map<std::string, std::string> PairJoin::s_paths;
bool PairJoin::s_ready = false;
MediaInfo PairJoin::s_aacInfo;

TEST_F(PairJoin, SingleEntryWritesEveryPictureAndFrameStampedFromTheSps)
{
    for (const PieceSpec& piece : kPieces) {
        for (const bool withAudio : {true, false}) {
            SCOPED_TRACE(std::string(piece.name) + (withAudio ? " with audio" : " without audio"));
            RecordingListener listener;
            m_reelmaker->init(&listener);
            const std::string h264 = source(std::string(piece.name) + ".h264");
            const std::string aac = withAudio ? source("piece.aac") : m_folder.file("none.aac");
            const std::string h264Bytes = readFile(h264);
            const std::string mp4 = m_folder.file(std::string(piece.name) + ".mp4");

            ASSERT_EQ(m_reelmaker->convertToMp4(aac, h264, mp4), 0);

            EXPECT_TRUE(listener.errors().empty());
            ASSERT_FALSE(listener.progress().empty());
            EXPECT_EQ(listener.progress().back(), 100);
            const MediaInfo info = readMedia(mp4);
            ASSERT_TRUE(info.opened);
            EXPECT_EQ(info.streams, withAudio ? 2 : 1);
            const int frames = piece.fps * piece.seconds;
            EXPECT_EQ(info.videoPackets, frames);
            // The SPS says time_scale = 2 × fps with fixed_frame_rate_flag 0.
            EXPECT_NEAR(info.videoSeconds, piece.seconds, 1.0 / piece.fps);
            EXPECT_TRUE(info.videoStampsIncrease);
            EXPECT_EQ(decodedPictures(mp4), frames);
            if (withAudio) {
                EXPECT_EQ(info.audioPackets, s_aacInfo.audioPackets);
                EXPECT_NEAR(info.audioSeconds, s_aacInfo.audioSeconds, 0.001);
            }
            EXPECT_TRUE(readFile(h264) == h264Bytes) << "the input is only read";
        }
    }
}

// The MP4 goes to its file in buffer-fulls, not a write() per picture: a long recording joined
// otherwise spends more time in write() than in the muxer.
TEST_F(PairJoin, SingleEntryWritesItsFileInFewLargeWrites)
{
    const std::string mp4 = m_folder.file("large.mp4");
    const long long before = writeCalls();
    if (before < 0)
        GTEST_SKIP() << "/proc/self/io cannot be read here";

    ASSERT_EQ(m_reelmaker->convertToMp4(source("piece.aac"), source("large.h264"), mp4), 0);

    const long long writes = writeCalls() - before;
    const MediaInfo info = readMedia(mp4);
    ASSERT_EQ(info.videoPackets, 200);
    const auto bytes = static_cast<long long>(readFile(mp4).size());
    // A buffer-full is 64 KiB; the header, the trailer's index and the log may add a few.
    EXPECT_LE(writes, bytes / 65536 + 16) << bytes << " bytes; " << info.videoPackets
                                          << " pictures and " << info.audioPackets
                                          << " sound frames";
}

// A recording that ended abruptly: every byte up to the cut reaches the MP4 file.
TEST_F(PairJoin, PieceCutInsideAFrameKeepsEverythingBeforeTheCut)
{
    const std::string bytes = readFile(source("small.h264"));
    const std::string cut = m_folder.file("cut.kelodata");
    writeFile(cut, bytes.substr(0, bytes.size() * 6 / 10));
    const std::string mp4 = m_folder.file("cut.mp4");

    ASSERT_EQ(m_reelmaker->convertToMp4(source("piece.aac"), cut, mp4), 0);

    EXPECT_EQ(readMedia(mp4).videoPackets, readMedia(cut).videoPackets);
    EXPECT_TRUE(m_listener.errors().empty());
}

TEST_F(PairJoin, SingleEntryWithoutH264FileFailsWithOpenError)
{
    const std::string mp4 = m_folder.file("out.mp4");
    EXPECT_EQ(m_reelmaker->convertToMp4(source("piece.aac"), m_folder.file("none.kelodata"), mp4),
              -1);
    EXPECT_EQ(m_listener.errors(), std::vector<int>{video::kReelErrorOpen});
    EXPECT_FALSE(fileExists(mp4));
}

// Stops at the first progress report: the result is 1 and the file holds, finished, what was
// written until then.
TEST_F(PairJoin, SingleEntryStopFinishesFileWithWhatItHas)
{
    class StoppingListener : public RecordingListener {
    public:
        IReelmaker* reelmaker = nullptr;
        void on_GetProgressBar(int percent) override
        {
            RecordingListener::on_GetProgressBar(percent);
            reelmaker->stopConvert();
        }
    } listener;
    listener.reelmaker = m_reelmaker.get();
    m_reelmaker->init(&listener);
    const std::string mp4 = m_folder.file("out.mp4");

    EXPECT_EQ(m_reelmaker->convertToMp4(source("piece.aac"), source("small.h264"), mp4), 1);

    const MediaInfo info = readMedia(mp4);
    ASSERT_TRUE(info.opened);
    EXPECT_GT(info.videoPackets, 0);
    EXPECT_LT(info.videoPackets, 30);
    EXPECT_TRUE(listener.errors().empty());
}

// The MP4 join obeys the stop request, and outside a conversion the stop test answers yes.
TEST_F(PairJoin, Mp4JoinOutsideConversionStopsAndLeavesNoFile)
{
    const std::string front = m_folder.file("front.mp4");
    const std::string rear = m_folder.file("rear.mp4");
    ASSERT_EQ(m_reelmaker->convertToMp4(source("piece.aac"), source("small.h264"), front), 0);
    ASSERT_EQ(m_reelmaker->convertToMp4(source("piece.aac"), source("small.h264"), rear), 0);

    EXPECT_EQ(m_reelmaker->combineMp4(front, rear, m_folder.file("joined.mp4")), -1);

    EXPECT_FALSE(fileExists(m_folder.file("joined.mp4")));
    EXPECT_TRUE(fileExists(front));
    EXPECT_TRUE(fileExists(rear));
}

TEST_F(PairJoin, Mp4JoinWithMissingSides)
{
    const std::string joined = m_folder.file("joined.mp4");
    EXPECT_EQ(m_reelmaker->combineMp4(m_folder.file("a.mp4"), m_folder.file("b.mp4"), joined), 0);
    EXPECT_FALSE(fileExists(joined));

    const std::string front = m_folder.file("front.mp4");
    writeFile(front, "front bytes");
    EXPECT_EQ(m_reelmaker->combineMp4(front, m_folder.file("b.mp4"), joined), 0);
    EXPECT_EQ(readFile(joined), "front bytes");
    EXPECT_FALSE(fileExists(front));
}

// A symbolic link where a file is written is never followed: the file it points at keeps its
// bytes and the write fails. The MP4 is written at its name; copies and texts through a
// temporary name beside theirs.
TEST_F(PairJoin, WritesRefuseASymbolicLinkAtTheirPath)
{
    const video::Local local;
    const std::string elsewhere = m_folder.file("elsewhere.txt");
    writeFile(elsewhere, "keep");
    const std::string mp4 = m_folder.file("out.mp4");
    ASSERT_EQ(::symlink(elsewhere.c_str(), mp4.c_str()), 0);
    const std::string copy = m_folder.file("copy.aac");
    ASSERT_EQ(::symlink(elsewhere.c_str(), (copy + ".kelopart").c_str()), 0);

    EXPECT_NE(m_reelmaker->convertToMp4(source("piece.aac"), source("small.h264"), mp4), 0);
    EXPECT_FALSE(local.copyFile(source("piece.aac"), copy));
    EXPECT_FALSE(local.writeTextFile(copy, "text"));

    EXPECT_TRUE(readFile(elsewhere) == "keep") << "the linked file was written";
    EXPECT_FALSE(fileExists(copy));
}

// A file where a file is written that has another name too (a hard link, as a backup made with
// cp -al leaves) is neither emptied, narrowed nor written: the write makes a new file of its own
// at its name, and the other name keeps its bytes and its mode.
TEST_F(PairJoin, WritesLeaveAFileWithAnotherNameAlone)
{
    const video::Local local;
    const std::string elsewhere = m_folder.file("elsewhere.txt");
    writeFile(elsewhere, "keep");
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0644), 0);
    const std::string mp4 = m_folder.file("out.mp4");
    const std::string copy = m_folder.file("copy.aac");
    const std::string text = m_folder.file("text.txt");
    for (const std::string& name : {mp4, copy + ".kelopart", text + ".kelopart"})
        ASSERT_EQ(::link(elsewhere.c_str(), name.c_str()), 0) << name;

    EXPECT_EQ(m_reelmaker->convertToMp4(source("piece.aac"), source("small.h264"), mp4), 0);
    EXPECT_TRUE(local.copyFile(source("piece.aac"), copy));
    EXPECT_TRUE(local.writeTextFile(text, "text"));

    EXPECT_TRUE(readFile(elsewhere) == "keep") << "the other name's file was written";
    struct stat info;
    ASSERT_EQ(::stat(elsewhere.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(info.st_nlink, 1u) << "a name still leads to the other file";
    for (const std::string& name : {mp4, copy, text}) {
        ASSERT_EQ(::stat(name.c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
    }
    EXPECT_GT(readFile(mp4).size(), 4u);
    EXPECT_TRUE(readFile(copy) == readFile(source("piece.aac")));
    EXPECT_TRUE(readFile(text) == "text");
}

TEST_F(PairJoin, AacJoinCopiesTheSideThatHoldsDataAndJoinsTwo)
{
    const video::Local local;
    const std::string aac = copyIn("piece.aac");
    const std::string empty = m_folder.file("empty.aac");
    writeFile(empty, "");
    const std::string missing = m_folder.file("missing.aac");
    const std::string out = m_folder.file("out.aac");
    int code = 0;

    EXPECT_EQ(local.combineAac(missing, m_folder.file("missing2.aac"), out, code), -1);
    EXPECT_FALSE(fileExists(out));

    struct OneSide {
        const char* name;
        std::string front;
        std::string rear;
    };
    for (const OneSide& c : {OneSide{"front only", aac, missing}, OneSide{"rear only", missing, aac},
                             OneSide{"empty front", empty, aac}, OneSide{"empty rear", aac, empty}}) {
        SCOPED_TRACE(c.name);
        ::unlink(out.c_str());
        EXPECT_EQ(local.combineAac(c.front, c.rear, out, code), 0);
        EXPECT_EQ(readFile(out), readFile(source("piece.aac")));
        EXPECT_TRUE(fileExists(aac)) << "the input is copied, not moved";
    }

    ::unlink(out.c_str());
    ASSERT_EQ(local.combineAac(aac, aac, out, code), 0);
    const MediaInfo joined = readMedia(out);
    EXPECT_EQ(joined.audioPackets, 2 * s_aacInfo.audioPackets);
    EXPECT_NEAR(joined.audioSeconds, 2 * s_aacInfo.audioSeconds, 0.001);
}

}  // namespace pair_join_test
} // namespace test
} // namespace kelo
