// The folder procedure on real pieces: joins of one to twelve pieces, runs that extend an
// earlier result, and failures that must leave every input in place.
#include "media_fixtures.h"

#include <reelmaker/reelmaker.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>

namespace kelo {
namespace test {
namespace {

using video::IReelmaker;
using video::ReelmakerFactory;

constexpr int kFps = 15;
constexpr double kPieceSeconds = 2.0;
constexpr int kPieceFrames = 30;
const std::string kTargetName = "meeting.mp4";
const std::string kCumulativeAudio = "会议音频.aac";

std::string two(int number)
{
    return std::string(1, static_cast<char>('0' + number / 10)) +
           static_cast<char>('0' + number % 10);
}
std::string h264Name(int number) { return "双击转换录制文件_" + two(number) + ".kelodata"; }
std::string aacName(int number) { return "会议音频_" + two(number) + ".aac"; }

// The files of a folder with their bytes; compare() names what differs from another one.
struct Snapshot {
    std::map<std::string, std::string> files;

    static Snapshot of(const ScratchFolder& folder)
    {
        Snapshot snapshot;
        for (const std::string& name : folder.names()) {
            struct stat info;
            if (::stat(folder.file(name).c_str(), &info) == 0 && S_ISREG(info.st_mode))
                snapshot.files[name] = readFile(folder.file(name));
        }
        return snapshot;
    }

    // Names missing or changed in later, and names that later has in addition.
    std::vector<std::string> compare(const Snapshot& later) const
    {
        std::vector<std::string> differences;
        for (const auto& [name, bytes] : files) {
            const auto found = later.files.find(name);
            if (found == later.files.end())
                differences.push_back("missing " + name);
            else if (found->second != bytes)
                differences.push_back("changed " + name);
        }
        for (const auto& entry : later.files) {
            if (files.count(entry.first) == 0)
                differences.push_back("added " + entry.first);
        }
        return differences;
    }
};

// Presentation times in seconds of every packet of one kind ("video" or "audio"), in file
// order, as ffprobe reads them.
std::vector<double> packetTimes(const std::string& path, const std::string& kind)
{
    std::vector<double> times;
    const std::string command = "ffprobe -v error -select_streams " +
                                std::string(kind == "video" ? "v" : "a") +
                                " -show_entries packet=pts_time -of csv=p=0 '" + path + "'";
    FILE* output = ::popen(command.c_str(), "r");
    if (output == nullptr)
        return times;
    char line[256];
    while (std::fgets(line, sizeof line, output) != nullptr)
        times.push_back(std::strtod(line, nullptr));
    ::pclose(output);
    return times;
}

// Where the audio packets of a joined recording lie: the track has no gap (silent frames fill
// what a piece with short audio or none leaves), and each piece's audio starts at the frame
// nearest to the start of its video. pieceStarts in seconds; piecePackets 0 for a piece
// without audio.
struct AudioLayout {
    std::vector<int64_t> firstPacket; // -1 for a piece without audio
    int64_t packets = 0;
};

constexpr double kAacFrameSeconds = 1024.0 / 44100.0;

AudioLayout audioLayout(const std::vector<double>& pieceStarts,
                        const std::vector<int64_t>& piecePackets)
{
    AudioLayout layout;
    for (size_t i = 0; i < pieceStarts.size(); ++i) {
        if (piecePackets[i] == 0) {
            layout.firstPacket.push_back(-1);
            continue;
        }
        layout.packets = std::max<int64_t>(layout.packets, std::llround(pieceStarts[i] / kAacFrameSeconds));
        layout.firstPacket.push_back(layout.packets);
        layout.packets += piecePackets[i];
    }
    return layout;
}

class FolderJoin : public ::testing::Test {
protected:
    // One piece pair made once for the whole suite and copied under each piece name.
    static void SetUpTestSuite()
    {
        av_log_set_level(AV_LOG_ERROR);
        const std::string h264 = h264Fixture(static_cast<int>(kPieceSeconds), kFps, "160x120");
        const std::string aac = aacFixture(static_cast<int>(kPieceSeconds));
        s_ready = !h264.empty() && !aac.empty();
        s_h264 = readFile(h264);
        s_aac = readFile(aac);
        s_aacInfo = readMedia(aac);
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_ready) << "the ffmpeg command line could not make the fixture pieces";
        m_reelmaker.reset(ReelmakerFactory::CreateReelmakerInterface());
        m_reelmaker->init(&m_listener);
    }

    void addPiece(int number, bool withAudio = true)
    {
        writeFile(m_folder.file(h264Name(number)), s_h264);
        if (withAudio)
            writeFile(m_folder.file(aacName(number)), s_aac);
    }

    int join() { return m_reelmaker->convertToMp4(m_folder.folder(), target()); }
    std::string target() const { return m_folder.file(kTargetName); }

    Snapshot snapshot() const { return Snapshot::of(m_folder); }

    static bool s_ready;
    static std::string s_h264;
    static std::string s_aac;
    static MediaInfo s_aacInfo;

    ScratchFolder m_folder;
    RecordingListener m_listener;
    ReelmakerPtr m_reelmaker;
};

bool FolderJoin::s_ready = false;
std::string FolderJoin::s_h264;
std::string FolderJoin::s_aac;
MediaInfo FolderJoin::s_aacInfo;

struct JoinCase {
    const char* name;
    std::vector<int> pieces;
    std::set<int> withoutAudio;
};

TEST_F(FolderJoin, JoinsPiecesInNumberOrderIntoOneMp4)
{
    const JoinCase cases[] = {
        {"one piece", {1}, {}},
        {"three pieces", {1, 2, 3}, {}},
        {"twelve pieces", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {}},
        {"first piece without audio", {1, 2, 3}, {1}},
        {"one piece without audio", {1}, {1}},
        {"gap in the numbering", {1, 2, 5}, {}},
    };
    for (const JoinCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        RecordingListener listener;
        ReelmakerPtr reelmaker(ReelmakerFactory::CreateReelmakerInterface());
        reelmaker->init(&listener);
        size_t audioPieces = 0;
        for (int number : c.pieces) {
            writeFile(folder.file(h264Name(number)), s_h264);
            if (c.withoutAudio.count(number) == 0) {
                writeFile(folder.file(aacName(number)), s_aac);
                ++audioPieces;
            }
        }

        ASSERT_EQ(reelmaker->convertToMp4(folder.folder(), folder.file(kTargetName)), 0);

        EXPECT_TRUE(listener.errors().empty());
        ASSERT_FALSE(listener.progress().empty());
        EXPECT_EQ(listener.progress().back(), 100);
        // Each piece but the last spans the longer of its video and its audio: the next one
        // starts both tracks together after it.
        std::vector<double> starts;
        std::vector<int64_t> packets;
        double videoEnd = 0;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            const bool audio = c.withoutAudio.count(c.pieces[i]) == 0;
            starts.push_back(videoEnd);
            packets.push_back(audio ? s_aacInfo.audioPackets : 0);
            videoEnd += i + 1 == c.pieces.size() || !audio
                            ? kPieceSeconds
                            : std::max(kPieceSeconds, s_aacInfo.audioSeconds);
        }
        const MediaInfo joined = readMedia(folder.file(kTargetName));
        ASSERT_TRUE(joined.opened);
        EXPECT_EQ(joined.videoStreams, 1);
        EXPECT_EQ(joined.audioStreams, audioPieces > 0 ? 1 : 0);
        EXPECT_EQ(joined.videoPackets, kPieceFrames * static_cast<int64_t>(c.pieces.size()));
        EXPECT_NEAR(joined.videoSeconds, videoEnd, 1.0 / kFps);
        EXPECT_TRUE(joined.videoStampsIncrease);
        EXPECT_EQ(decodedPictures(folder.file(kTargetName)), joined.videoPackets);

        const auto audioPieceCount = static_cast<int64_t>(audioPieces);
        EXPECT_EQ(joined.audioPackets, audioLayout(starts, packets).packets);
        std::vector<std::string> expected = {kTargetName};
        if (audioPieces > 0) {
            expected.push_back(kCumulativeAudio);
            const MediaInfo audio = readMedia(folder.file(kCumulativeAudio));
            EXPECT_EQ(audio.audioPackets, s_aacInfo.audioPackets * audioPieceCount);
            EXPECT_NEAR(audio.audioSeconds,
                        s_aacInfo.audioSeconds * static_cast<double>(audioPieces), 0.001);
        }
        std::vector<std::string> left = folder.names();
        std::sort(left.begin(), left.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(left, expected) << "pieces and intermediate files are removed";
    }
}

// The program killed before a piece's first picture leaves that piece's picture file empty
// beside its sound: the other pieces still join, and the sound of every piece goes into the
// folder's joined sound. A folder whose only picture file is empty joins nothing and keeps it.
TEST_F(FolderJoin, EmptyPictureFileIsPassedOverAndItsSoundKept)
{
    addPiece(1);
    addPiece(2);
    writeFile(m_folder.file(h264Name(3)), "");
    writeFile(m_folder.file(aacName(3)), s_aac);
    ASSERT_EQ(join(), 0);
    EXPECT_TRUE(m_listener.errors().empty());
    const MediaInfo joined = readMedia(target());
    EXPECT_EQ(joined.videoPackets, 2 * kPieceFrames);
    EXPECT_EQ(readMedia(m_folder.file(kCumulativeAudio)).audioPackets, 3 * s_aacInfo.audioPackets);
    std::vector<std::string> left = m_folder.names();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{kTargetName, kCumulativeAudio}));

    ScratchFolder alone;
    writeFile(alone.file(h264Name(1)), "");
    writeFile(alone.file(aacName(1)), s_aac);
    const Snapshot before = Snapshot::of(alone);
    EXPECT_NE(m_reelmaker->convertToMp4(alone.folder(), alone.file(kTargetName)), 0);
    EXPECT_TRUE(before.compare(Snapshot::of(alone)).empty());
}

// Every file the join writes holds the user's recording: the temporaries seen at each progress
// report and the results are 0600 whatever the umask, while the pieces keep the mode they were
// written with; a second run replaces an older, readable result with one of 0600.
TEST_F(FolderJoin, FilesItWritesAreTheUsersAlone)
{
    class ModeListener : public RecordingListener {
    public:
        explicit ModeListener(const ScratchFolder& folder) : m_watched(folder) {}
        void on_GetProgressBar(int percent) override
        {
            RecordingListener::on_GetProgressBar(percent);
            for (const std::string& name : m_watched.names()) {
                struct stat info;
                if (::lstat(m_watched.file(name).c_str(), &info) == 0 && S_ISREG(info.st_mode))
                    modes[name].insert(info.st_mode & 07777);
            }
        }
        std::map<std::string, std::set<mode_t>> modes;

    private:
        const ScratchFolder& m_watched;
    };
    const mode_t umaskBefore = ::umask(022);
    ModeListener listener(m_folder);
    m_reelmaker->init(&listener);
    for (int number = 1; number <= 3; ++number)
        addPiece(number);
    ASSERT_EQ(join(), 0);
    // A result of an earlier version, readable by all.
    ASSERT_EQ(::chmod(target().c_str(), 0644), 0);
    addPiece(1);
    ASSERT_EQ(join(), 0);
    ::umask(umaskBefore);

    std::set<std::string> pieces;
    for (int number = 1; number <= 3; ++number)
        pieces.insert({h264Name(number), aacName(number)});
    size_t temporaries = 0;
    for (const auto& [name, modes] : listener.modes) {
        SCOPED_TRACE(name);
        if (pieces.count(name) != 0) {
            EXPECT_EQ(modes, std::set<mode_t>{0644}) << "a piece keeps its mode";
        } else if (name != kTargetName) {
            EXPECT_EQ(modes, std::set<mode_t>{0600});
            ++temporaries;
        }
    }
    EXPECT_GT(temporaries, 0u) << "the progress reports saw no temporary file";
    for (const std::string& result : {kTargetName, kCumulativeAudio}) {
        struct stat info;
        ASSERT_EQ(::stat(m_folder.file(result).c_str(), &info), 0) << result;
        EXPECT_EQ(info.st_mode & 07777, 0600u) << result;
    }
}

TEST_F(FolderJoin, ReportsProgressPerPieceAndPerMiddleLink)
{
    for (int number = 1; number <= 3; ++number)
        addPiece(number);
    ASSERT_EQ(join(), 0);
    EXPECT_EQ(m_listener.progress(), (std::vector<int>{5, 16, 32, 48, 100}));
}

// Progress follows the piece numbers, not the files: with 01, 02 and 05 (N = 5) the middle
// numbers 3 and 4 report 66 and 82 though they made no file.
TEST_F(FolderJoin, ReportsProgressPerNumberWhenNumbersHaveGaps)
{
    for (int number : {1, 2, 5})
        addPiece(number);
    ASSERT_EQ(join(), 0);
    EXPECT_EQ(m_listener.progress(), (std::vector<int>{5, 10, 20, 30, 40, 50, 66, 82, 100}));
    EXPECT_EQ(readMedia(target()).videoPackets, 3 * kPieceFrames);
}

TEST_F(FolderJoin, OnePieceReportsByteProgressBelowHundredThenHundred)
{
    addPiece(1);
    ASSERT_EQ(join(), 0);
    const std::vector<int> progress = m_listener.progress();
    ASSERT_GE(progress.size(), 2u) << ::testing::PrintToString(progress);
    SCOPED_TRACE(::testing::PrintToString(progress));
    EXPECT_EQ(progress.back(), 100);
    for (size_t i = 0; i + 1 < progress.size(); ++i) {
        EXPECT_TRUE(progress[i] % 5 == 0 || progress[i] == 99);
        EXPECT_LT(progress[i], 100);
        if (i > 0) {
            EXPECT_GT(progress[i], progress[i - 1]);
        }
    }
}

TEST_F(FolderJoin, SecondRunAppendsToTargetAndCumulativeAudio)
{
    addPiece(1);
    addPiece(2);
    ASSERT_EQ(join(), 0);
    addPiece(1);
    ASSERT_EQ(join(), 0);

    const MediaInfo joined = readMedia(target());
    EXPECT_EQ(joined.videoPackets, 3 * kPieceFrames);
    EXPECT_NEAR(joined.videoSeconds,
                2 * std::max(kPieceSeconds, s_aacInfo.audioSeconds) + kPieceSeconds, 1.0 / kFps);
    EXPECT_TRUE(joined.videoStampsIncrease);
    EXPECT_EQ(joined.audioPackets, 3 * s_aacInfo.audioPackets);
    EXPECT_NEAR(readMedia(m_folder.file(kCumulativeAudio)).audioSeconds,
                3 * s_aacInfo.audioSeconds, 0.001);
    EXPECT_TRUE(m_listener.errors().empty());
}

TEST_F(FolderJoin, FolderWithoutPiecesFailsWithoutTouchingAnything)
{
    writeFile(m_folder.file(aacName(1)), s_aac);
    const Snapshot before = snapshot();
    EXPECT_EQ(join(), -1);
    EXPECT_EQ(before.compare(snapshot()), std::vector<std::string>{});
    EXPECT_TRUE(m_listener.progress().empty());
    EXPECT_TRUE(m_listener.errors().empty());
}

TEST_F(FolderJoin, FolderArgumentWithoutSeparatorFindsNothing)
{
    addPiece(1);
    EXPECT_EQ(m_reelmaker->convertToMp4(m_folder.path(), target()), -1);
    EXPECT_TRUE(fileExists(m_folder.file(h264Name(1))));
}

TEST_F(FolderJoin, PieceNumberedAbove99IsNotFound)
{
    writeFile(m_folder.file("双击转换录制文件_100.kelodata"), s_h264);
    EXPECT_EQ(join(), -1);
}

// The target on another file system is written beside itself and renamed into place.
TEST_F(FolderJoin, TargetOnAnotherFileSystem)
{
    struct stat shm;
    struct stat tmp;
    if (::stat("/dev/shm", &shm) != 0 || ::stat(m_folder.path().c_str(), &tmp) != 0 ||
        shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "no second file system (/dev/shm) next to /tmp on this machine";
    char pattern[] = "/dev/shm/reelmaker-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string other = pattern;
    addPiece(1);
    addPiece(2);

    EXPECT_EQ(m_reelmaker->convertToMp4(m_folder.folder(), other + "/meeting.mp4"), 0);

    EXPECT_EQ(readMedia(other + "/meeting.mp4").videoPackets, 2 * kPieceFrames);
    EXPECT_EQ(m_folder.names(), std::vector<std::string>{kCumulativeAudio});
    runCommand("rm -rf '" + other + "'");
}

// Five pieces, the second with audio half a second short and the fourth without audio: in the
// joined file each piece's audio starts with its video (within half an AAC frame), and silent
// frames fill what a short or missing audio track leaves, so that the track has no gap and
// nothing of one piece runs into the next.
TEST_F(FolderJoin, EachPieceAudioStartsWithItsVideo)
{
    const std::string shortAac = cachedFixture("piece-1.5s.aac", [](const std::string& path) {
        return makeAacPiece(path, 1.5);
    });
    ASSERT_FALSE(shortAac.empty());
    const std::string shortBytes = readFile(shortAac);
    const int64_t shortPackets = readMedia(shortAac).audioPackets;
    for (int number = 1; number <= 5; ++number)
        addPiece(number, number != 4);
    writeFile(m_folder.file(aacName(2)), shortBytes);

    ASSERT_EQ(join(), 0);

    const std::vector<double> video = packetTimes(target(), "video");
    const std::vector<double> audio = packetTimes(target(), "audio");
    ASSERT_EQ(video.size(), 5u * kPieceFrames);
    const std::vector<int64_t> perPiece = {s_aacInfo.audioPackets, shortPackets,
                                           s_aacInfo.audioPackets, 0, s_aacInfo.audioPackets};
    std::vector<double> starts;
    for (int piece = 0; piece < 5; ++piece)
        starts.push_back(video[static_cast<size_t>(piece) * kPieceFrames]);
    const AudioLayout layout = audioLayout(starts, perPiece);
    ASSERT_EQ(static_cast<int64_t>(audio.size()), layout.packets);
    for (int piece = 0; piece < 5; ++piece) {
        SCOPED_TRACE("piece " + std::to_string(piece + 1));
        const int64_t first = layout.firstPacket[static_cast<size_t>(piece)];
        if (first < 0)
            continue;
        const double videoStart = starts[static_cast<size_t>(piece)];
        EXPECT_NEAR(audio[static_cast<size_t>(first)], videoStart, kAacFrameSeconds / 2 + 0.001);
        if (first > 0) {
            EXPECT_LE(audio[static_cast<size_t>(first) - 1], videoStart); // nothing of the piece before runs into it
        }
    }
    // One frame after the other, from the start: no gap is left for a decoder to skip.
    for (size_t i = 0; i < audio.size(); ++i)
        ASSERT_NEAR(audio[i], static_cast<double>(i) * kAacFrameSeconds, 0.0001) << "packet " << i;
}

// The cumulative audio cannot be put in place after the target was replaced (a directory holds
// its name). The run fails and keeps the pieces; once the directory is gone, the next run
// finishes that commit: the target holds every piece exactly once and the audio is in place.
TEST_F(FolderJoin, RetryAfterAFailedLastStepHoldsEachPieceOnce)
{
    for (const bool earlierTarget : {false, true}) {
        SCOPED_TRACE(earlierTarget ? "extending an earlier target" : "first run");
        ScratchFolder folder;
        RecordingListener listener;
        ReelmakerPtr reelmaker(ReelmakerFactory::CreateReelmakerInterface());
        reelmaker->init(&listener);
        const std::string target = folder.file(kTargetName);
        int pieces = 0;
        if (earlierTarget) {
            // A run of one piece without audio: a target, but no cumulative audio yet.
            writeFile(folder.file(h264Name(1)), s_h264);
            ASSERT_EQ(reelmaker->convertToMp4(folder.folder(), target), 0);
            ++pieces;
        }
        for (int number = 1; number <= 3; ++number) {
            writeFile(folder.file(h264Name(number)), s_h264);
            writeFile(folder.file(aacName(number)), s_aac);
        }
        pieces += 3;
        ASSERT_EQ(::mkdir(folder.file(kCumulativeAudio).c_str(), 0755), 0);
        writeFile(folder.file(kCumulativeAudio + "/blocker"), "x");

        EXPECT_EQ(reelmaker->convertToMp4(folder.folder(), target), -1);
        EXPECT_TRUE(fileExists(folder.file(h264Name(1))));

        runCommand("rm -rf '" + folder.file(kCumulativeAudio) + "'");
        EXPECT_EQ(reelmaker->convertToMp4(folder.folder(), target), 0);
        // A third call finds nothing left to do.
        EXPECT_EQ(reelmaker->convertToMp4(folder.folder(), target), -1);

        const MediaInfo joined = readMedia(target);
        EXPECT_EQ(joined.videoPackets, pieces * kPieceFrames);
        // After an earlier target without audio, silence fills its length.
        const int64_t silence = earlierTarget ? std::llround(kPieceSeconds / kAacFrameSeconds) : 0;
        EXPECT_EQ(joined.audioPackets, 3 * s_aacInfo.audioPackets + silence);
        EXPECT_EQ(readMedia(folder.file(kCumulativeAudio)).audioPackets,
                  3 * s_aacInfo.audioPackets);
        std::vector<std::string> left = folder.names();
        std::sort(left.begin(), left.end());
        std::vector<std::string> expected = {kCumulativeAudio, kTargetName};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(left, expected);
        EXPECT_EQ(listener.progress().back(), 100);
    }
}

// Each case breaks one step; the join must fail with an error code and leave every piece, an
// earlier target and the cumulative audio exactly as they were.
TEST_F(FolderJoin, FailedStepKeepsEveryInputAndEarlierResult)
{
    struct FailCase {
        const char* name;
        std::function<void(ScratchFolder&)> breakStep;
        std::string target; // empty: the folder's own target
        int code;
    };
    std::mt19937 random(7);
    std::string noise(60000, '\0');
    for (char& byte : noise)
        byte = static_cast<char>(random());

    const FailCase cases[] = {
        {"piece cut inside its parameter sets",
         [](ScratchFolder& f) { writeFile(f.file(h264Name(2)), s_h264.substr(0, 40)); }, "",
         video::kReelErrorOpen},
        {"piece that is not H.264",
         [&](ScratchFolder& f) { writeFile(f.file(h264Name(2)), noise); }, "",
         video::kReelErrorOpen},
        {"piece that is an AAC file",
         [](ScratchFolder& f) { writeFile(f.file(h264Name(2)), s_aac); }, "",
         video::kReelErrorNotH264},
        {"target whose parent is a regular file",
         [](ScratchFolder& f) { writeFile(f.file("blocker"), "x"); }, "blocker/meeting.mp4",
         video::kReelErrorOpen},
        {"joined MP4 that cannot be written",
         [](ScratchFolder& f) { ::mkdir(f.file("kelo_temp.mp4").c_str(), 0755); }, "",
         video::kReelErrorOpen},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        RecordingListener listener;
        ReelmakerPtr reelmaker(ReelmakerFactory::CreateReelmakerInterface());
        reelmaker->init(&listener);
        // An earlier run's result and audio, which this run would extend.
        writeFile(folder.file(h264Name(1)), s_h264);
        writeFile(folder.file(aacName(1)), s_aac);
        ASSERT_EQ(reelmaker->convertToMp4(folder.folder(), folder.file(kTargetName)), 0);
        for (int number = 1; number <= 3; ++number) {
            writeFile(folder.file(h264Name(number)), s_h264);
            writeFile(folder.file(aacName(number)), s_aac);
        }
        c.breakStep(folder);
        const Snapshot before = Snapshot::of(folder);

        const std::string target = folder.file(c.target.empty() ? kTargetName : c.target);
        EXPECT_EQ(reelmaker->convertToMp4(folder.folder(), target), -1);

        const std::vector<int> errors = listener.errors();
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.front(), c.code);
        for (const std::string& difference : before.compare(Snapshot::of(folder)))
            EXPECT_EQ(difference.rfind("added ", 0), 0u) << difference;
    }
}

// The disk fills up during the join (the process's file size limit stands for it, so that no
// mount is needed): at the first file written, at the successor of the cumulative audio, at the
// extended target. The join fails with an error and the folder is exactly as it was, nothing of
// the run left in it; once there is room again the same folder joins in full.
TEST_F(FolderJoin, FullDiskKeepsTheFolderAsItWasAndTheRetryJoins)
{
    // The sizes of the files a successful join writes last, measured on a folder of its own.
    int64_t cumulativeSize = 0;
    int64_t targetSize = 0;
    {
        ScratchFolder folder;
        RecordingListener listener;
        ReelmakerPtr reelmaker(ReelmakerFactory::CreateReelmakerInterface());
        reelmaker->init(&listener);
        writeFile(folder.file(h264Name(1)), s_h264);
        writeFile(folder.file(aacName(1)), s_aac);
        ASSERT_EQ(reelmaker->convertToMp4(folder.folder(), folder.file(kTargetName)), 0);
        for (int number = 1; number <= 3; ++number) {
            writeFile(folder.file(h264Name(number)), s_h264);
            writeFile(folder.file(aacName(number)), s_aac);
        }
        ASSERT_EQ(reelmaker->convertToMp4(folder.folder(), folder.file(kTargetName)), 0);
        cumulativeSize = static_cast<int64_t>(readFile(folder.file(kCumulativeAudio)).size());
        targetSize = static_cast<int64_t>(readFile(folder.file(kTargetName)).size());
    }
    struct FullCase {
        const char* name;
        int64_t room; // the largest file that can still be written
    };
    const FullCase cases[] = {
        {"no room for any file", 1},
        {"no room for the cumulative audio's successor", cumulativeSize - 1},
        {"no room for the extended target", targetSize - 1},
    };
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*savedSignal)(int) = std::signal(SIGXFSZ, SIG_IGN);
    for (const FullCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        RecordingListener listener;
        ReelmakerPtr reelmaker(ReelmakerFactory::CreateReelmakerInterface());
        reelmaker->init(&listener);
        const std::string target = folder.file(kTargetName);
        writeFile(folder.file(h264Name(1)), s_h264);
        writeFile(folder.file(aacName(1)), s_aac);
        ASSERT_EQ(reelmaker->convertToMp4(folder.folder(), target), 0);
        for (int number = 1; number <= 3; ++number) {
            writeFile(folder.file(h264Name(number)), s_h264);
            writeFile(folder.file(aacName(number)), s_aac);
        }
        const Snapshot before = Snapshot::of(folder);

        struct rlimit limited = saved;
        limited.rlim_cur = static_cast<rlim_t>(c.room);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        const int full = reelmaker->convertToMp4(folder.folder(), target);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);

        EXPECT_EQ(full, -1);
        EXPECT_FALSE(listener.errors().empty());
        EXPECT_EQ(before.compare(Snapshot::of(folder)), std::vector<std::string>{});

        EXPECT_EQ(reelmaker->convertToMp4(folder.folder(), target), 0);
        EXPECT_EQ(readMedia(target).videoPackets, 4 * kPieceFrames);
        EXPECT_EQ(readMedia(folder.file(kCumulativeAudio)).audioPackets, 4 * s_aacInfo.audioPackets);
        EXPECT_EQ(folder.names().size(), 2u);
    }
    std::signal(SIGXFSZ, savedSignal);
}

// Stops on the first progress report: the per-piece files of the run go, the pieces stay.
TEST_F(FolderJoin, StopDuringPiecePhaseKeepsPieces)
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
    for (int number = 1; number <= 3; ++number)
        addPiece(number);
    const Snapshot before = snapshot();

    EXPECT_EQ(join(), -1);

    EXPECT_EQ(before.compare(snapshot()), std::vector<std::string>{});
}

// A listener that asks for a second conversion while the first one runs gets -1 at once and
// the running one goes on to its end.
TEST_F(FolderJoin, SecondConversionWhileRunningIsRefused)
{
    class ReenteringListener : public RecordingListener {
    public:
        IReelmaker* reelmaker = nullptr;
        std::string folder;
        std::vector<int> answers;
        void on_GetProgressBar(int percent) override
        {
            RecordingListener::on_GetProgressBar(percent);
            if (answers.empty())
                answers.push_back(reelmaker->convertToMp4(folder, folder + "other.mp4"));
        }
    } listener;
    listener.reelmaker = m_reelmaker.get();
    listener.folder = m_folder.folder();
    m_reelmaker->init(&listener);
    addPiece(1);
    addPiece(2);

    EXPECT_EQ(join(), 0);

    EXPECT_EQ(listener.answers, std::vector<int>{-1});
    EXPECT_FALSE(fileExists(m_folder.file("other.mp4")));
    EXPECT_EQ(readMedia(target()).videoPackets, 2 * kPieceFrames);
}

} // namespace
} // namespace test
} // namespace kelo
