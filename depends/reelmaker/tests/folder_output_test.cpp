// The folder procedure's output against the same recording made step by step through the
// public entries: every piece converted on its own, then the results joined pair by pair in
// number order, and the whole appended to an earlier target. ffprobe must read the same streams, the same
// pictures and the same durations from both, packet by packet.
#include "media_fixtures.h"

#include <reelmaker/reelmaker.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>

namespace kelo {
namespace test {
namespace folder_output_test {

using video::IReelmaker;
using video::ReelmakerFactory;

std::string two(int number)
{
    return std::string(1, static_cast<char>('0' + number / 10)) +
           static_cast<char>('0' + number % 10);
}
std::string h264Name(int number) { return "双击转换录制文件_" + two(number) + ".kelodata"; }
std::string aacName(int number) { return "会议音频_" + two(number) + ".aac"; }

std::string commandOutput(const std::string& command)
{
    std::string text;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return text;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, got);
    ::pclose(pipe);
    return text;
}

// What ffprobe says of a file: its streams (codec, size, rate, channels, pictures and frames,
// duration) and the file's duration.
std::string probeStreams(const std::string& path)
{
    return commandOutput("ffprobe -v error -show_entries "
                         "stream=index,codec_name,codec_type,profile,width,height,pix_fmt,"
                         "sample_rate,channels,time_base,nb_frames,duration_ts,duration:"
                         "format=duration -of compact '" + path + "'");
}

// Every packet: stream, stamps, duration, size and key flag.
std::string probePackets(const std::string& path)
{
    return commandOutput("ffprobe -v error -show_entries "
                         "packet=stream_index,pts,dts,duration,size,flags -of csv '" + path + "'");
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        result.push_back(line);
    return result;
}

// The first line where two listings part, for a readable failure.
std::string firstDifference(const std::string& expected, const std::string& actual)
{
    const std::vector<std::string> a = lines(expected);
    const std::vector<std::string> b = lines(actual);
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const std::string left = i < a.size() ? a[i] : "(none)";
        const std::string right = i < b.size() ? b[i] : "(none)";
        if (left != right)
            return "line " + std::to_string(i + 1) + ": expected " + left + ", got " + right;
    }
    return "";
}

struct Piece {
    int number;
    std::string aac; // fixture path; empty: the piece has no audio
};

class FolderOutput : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        av_log_set_level(AV_LOG_ERROR);
        s_h264 = h264Fixture(2, 15, "160x120");
        s_aac = aacFixture(2);
        s_shortAac = cachedFixture("piece-1.5s.aac",
                                   [](const std::string& path) { return makeAacPiece(path, 1.5); });
    }

    void SetUp() override
    {
        ASSERT_FALSE(s_h264.empty() || s_aac.empty() || s_shortAac.empty())
            << "the ffmpeg command line could not make the fixture pieces";
    }

    // The pieces converted one by one, each into its own MP4 in work; empty on failure.
    static std::vector<std::string> convertEach(IReelmaker& reelmaker, const ScratchFolder& work,
                                                const std::vector<Piece>& pieces,
                                                const std::string& prefix)
    {
        std::vector<std::string> files;
        for (const Piece& piece : pieces) {
            const std::string mp4 = work.file(prefix + std::to_string(piece.number) + ".mp4");
            const std::string aac = piece.aac.empty() ? work.file("none.aac") : piece.aac;
            if (reelmaker.convertToMp4(aac, s_h264, mp4) != 0)
                return {};
            files.push_back(mp4);
        }
        return files;
    }

    // The files joined pair by pair in order into path (combineMp4 runs only inside a
    // conversion of the same joiner).
    static bool joinPairwise(IReelmaker& reelmaker, const ScratchFolder& work,
                             const std::vector<std::string>& files, const std::string& path)
    {
        std::string joined = files.front();
        for (size_t i = 1; i < files.size(); ++i) {
            const std::string next = work.file("link" + std::to_string(s_links++) + ".mp4");
            if (reelmaker.combineMp4(joined, files[i], next) != 0)
                return false;
            joined = next;
        }
        return std::rename(joined.c_str(), path.c_str()) == 0;
    }

    static int s_links;
    static std::string s_h264;
    static std::string s_aac;
    static std::string s_shortAac;
};

std::string FolderOutput::s_h264;
std::string FolderOutput::s_aac;
std::string FolderOutput::s_shortAac;
int FolderOutput::s_links = 0;

// combineMp4 joins only while a conversion of its joiner runs: this listener runs its job from
// the first progress report of one.
class JoiningListener : public RecordingListener {
public:
    std::function<void()> job;
    void on_GetProgressBar(int percent) override
    {
        RecordingListener::on_GetProgressBar(percent);
        if (job) {
            auto run = std::move(job);
            job = nullptr;
            run();
        }
    }
};

TEST_F(FolderOutput, SameStreamsPicturesAndDurationsAsPieceByPieceJoins)
{
    struct Case {
        const char* name;
        std::vector<Piece> earlier; // a first run that leaves a target to append to
        std::vector<Piece> pieces;
    };
    const std::string full = s_aac;
    const std::string cut = s_shortAac;
    const Case cases[] = {
        {"four pieces, one without audio and one with short audio",
         {},
         {{1, full}, {2, ""}, {3, cut}, {4, full}}},
        {"first piece without audio", {}, {{1, ""}, {2, full}, {3, full}}},
        {"gap in the numbering", {}, {{1, full}, {2, cut}, {5, full}}},
        {"appended to an earlier target", {{1, full}, {2, cut}}, {{1, full}, {2, ""}, {3, full}}},
        {"appended to an earlier target without audio", {{1, ""}}, {{1, full}, {2, full}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        ScratchFolder work;
        const std::string target = folder.file("meeting.mp4");
        const std::string expected = work.file("expected.mp4");

        RecordingListener listener;
        ReelmakerPtr reelmaker(ReelmakerFactory::CreateReelmakerInterface());
        reelmaker->init(&listener);
        for (const std::vector<Piece>* run : {&c.earlier, &c.pieces}) {
            if (run->empty())
                continue;
            for (const Piece& piece : *run) {
                writeFile(folder.file(h264Name(piece.number)), readFile(s_h264));
                if (!piece.aac.empty())
                    writeFile(folder.file(aacName(piece.number)), readFile(piece.aac));
            }
            ASSERT_EQ(reelmaker->convertToMp4(folder.folder(), target), 0);
        }
        ASSERT_TRUE(listener.errors().empty());

        // The same, step by step: the earlier run's result, then this run's pieces after it.
        const std::vector<std::string> earlierFiles =
            c.earlier.empty() ? std::vector<std::string>{}
                              : convertEach(*reelmaker, work, c.earlier, "earlier");
        const std::vector<std::string> pieceFiles = convertEach(*reelmaker, work, c.pieces, "piece");
        ASSERT_EQ(earlierFiles.size(), c.earlier.size());
        ASSERT_EQ(pieceFiles.size(), c.pieces.size());
        JoiningListener joining;
        ReelmakerPtr steps(ReelmakerFactory::CreateReelmakerInterface());
        steps->init(&joining);
        bool made = false;
        joining.job = [&] {
            if (earlierFiles.empty()) {
                made = joinPairwise(*steps, work, pieceFiles, expected);
                return;
            }
            // The run's pieces are joined first and the whole appended to the earlier target.
            const std::string earlier = work.file("earlier.mp4");
            const std::string run = work.file("run.mp4");
            made = joinPairwise(*steps, work, earlierFiles, earlier) &&
                   joinPairwise(*steps, work, pieceFiles, run) &&
                   joinPairwise(*steps, work, {earlier, run}, expected);
        };
        ASSERT_EQ(steps->convertToMp4(s_aac, s_h264, work.file("starter.mp4")), 0);
        ASSERT_TRUE(made) << "the step-by-step joins failed";

        const std::string expectedStreams = probeStreams(expected);
        const std::string actualStreams = probeStreams(target);
        ASSERT_FALSE(expectedStreams.empty());
        EXPECT_EQ(expectedStreams, actualStreams);
        const std::string expectedPackets = probePackets(expected);
        const std::string actualPackets = probePackets(target);
        ASSERT_FALSE(expectedPackets.empty());
        EXPECT_TRUE(expectedPackets == actualPackets)
            << firstDifference(expectedPackets, actualPackets);
        EXPECT_EQ(decodedPictures(target), decodedPictures(expected));
    }
}

} // namespace folder_output_test
} // namespace test
} // namespace kelo
