// Helpers of the Reelmaker tests: small real recordings made with the ffmpeg command line,
// a scratch folder, a listener that keeps what it hears, and a reader of the MP4 results.
#pragma once

#include <reelmaker/reelmaker.h>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelo {
namespace test {

// A Reelmaker interface released through its factory when the test's scope ends.
struct ReelmakerDeleter {
    void operator()(video::IReelmaker* reelmaker) const
    {
        video::ReelmakerFactory::ReleaseReelmakerInterface(reelmaker);
    }
};
using ReelmakerPtr = std::unique_ptr<video::IReelmaker, ReelmakerDeleter>;

inline bool runCommand(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A raw H.264 piece as the recorder writes it: Annex B, an SPS with timing information whose
// fixed_frame_rate_flag is 0 (time_scale = 2 × fps), no B-frames, a key frame every second.
inline bool makeH264Piece(const std::string& path, double seconds, int fps,
                          const std::string& size = "160x120")
{
    return runCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" + size +
                      ":rate=" + std::to_string(fps) + " -t " + std::to_string(seconds) +
                      " -c:v libx264 -preset ultrafast -bf 0 -g " + std::to_string(fps) +
                      " -bsf:v h264_metadata=fixed_frame_rate_flag=0 -f h264 '" + path + "'");
}

// An ADTS AAC piece from FFmpeg's native encoder.
inline bool makeAacPiece(const std::string& path, double seconds)
{
    return runCommand("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100"
                      " -t " + std::to_string(seconds) + " -c:a aac -b:a 64k -f adts '" + path +
                      "'");
}

inline bool fileExists(const std::string& path);

// A fixture file made once per build: CTest runs every test in a process of its own, so the
// pieces are kept beside the test programs instead of being made again by each process. Empty
// when the file cannot be made.
inline std::string cachedFixture(const std::string& name,
                                 const std::function<bool(const std::string&)>& make)
{
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string folder = "reelmaker-fixtures";
    if (length > 0) {
        const std::string program(self, static_cast<size_t>(length));
        folder = program.substr(0, program.rfind('/') + 1) + folder;
    }
    ::mkdir(folder.c_str(), 0755);
    const std::string path = folder + "/" + name;
    if (fileExists(path))
        return path;
    // Made under a name of this process and renamed: parallel tests never see half a file.
    const std::string temporary = path + ".part" + std::to_string(::getpid());
    if (!make(temporary) || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return "";
    }
    return path;
}

// Cached raw H.264 and ADTS AAC pieces as made above.
inline std::string h264Fixture(int seconds, int fps, const std::string& size)
{
    return cachedFixture("piece-" + size + "-" + std::to_string(fps) + "fps-" +
                             std::to_string(seconds) + "s.h264",
                         [&](const std::string& path) {
                             return makeH264Piece(path, seconds, fps, size);
                         });
}

inline std::string aacFixture(int seconds)
{
    return cachedFixture("piece-" + std::to_string(seconds) + "s.aac",
                         [&](const std::string& path) { return makeAacPiece(path, seconds); });
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool fileExists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// The write() calls this process has made so far, from /proc/self/io; -1 where it cannot be read.
inline long long writeCalls()
{
    std::ifstream in("/proc/self/io");
    std::string key;
    long long value = 0;
    while (in >> key >> value) {
        if (key == "syscw:")
            return value;
    }
    return -1;
}

// A fresh folder under /tmp, removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder()
    {
        char pattern[] = "/tmp/reelmaker-test-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        m_path = made != nullptr ? made : "";
    }
    ~ScratchFolder()
    {
        if (!m_path.empty())
            runCommand("rm -rf '" + m_path + "'");
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return m_path; }
    // The folder argument of the joiner: the directory followed by "/".
    std::string folder() const { return m_path + "/"; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        FILE* list = ::popen(("ls -1 '" + m_path + "'").c_str(), "r");
        if (list == nullptr)
            return result;
        char line[4096];
        while (std::fgets(line, sizeof line, list) != nullptr) {
            std::string name(line);
            if (!name.empty() && name.back() == '\n')
                name.pop_back();
            result.push_back(name);
        }
        ::pclose(list);
        return result;
    }

private:
    std::string m_path;
};

class RecordingListener : public video::IReelmakerListener {
public:
    void on_GetProgressBar(int percent) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_progress.push_back(percent);
    }
    void onError(int code) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_errors.push_back(code);
    }
    std::vector<int> progress() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_progress;
    }
    std::vector<int> errors() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_errors;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<int> m_progress;
    std::vector<int> m_errors;
};

// What libavformat reads back from a media file.
struct MediaInfo {
    bool opened = false;
    int streams = 0;
    int videoStreams = 0;
    int audioStreams = 0;
    int64_t videoPackets = 0;
    int64_t audioPackets = 0;
    int width = 0;
    double videoSeconds = 0; // end of the last video packet
    double audioSeconds = 0;
    bool videoStampsIncrease = true;
};

inline MediaInfo readMedia(const std::string& path)
{
    MediaInfo info;
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0)
        return info;
    if (avformat_find_stream_info(input, nullptr) < 0) {
        avformat_close_input(&input);
        return info;
    }
    info.opened = true;
    info.streams = static_cast<int>(input->nb_streams);
    for (unsigned int i = 0; i < input->nb_streams; ++i) {
        const AVCodecParameters* par = input->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            ++info.videoStreams;
            info.width = par->width;
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            ++info.audioStreams;
        }
    }
    AVPacket* packet = av_packet_alloc();
    int64_t lastVideoStamp = INT64_MIN;
    while (av_read_frame(input, packet) >= 0) {
        const AVStream* stream = input->streams[packet->stream_index];
        const double end = (packet->pts + packet->duration) * av_q2d(stream->time_base);
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            ++info.videoPackets;
            if (packet->dts <= lastVideoStamp)
                info.videoStampsIncrease = false;
            lastVideoStamp = packet->dts;
            info.videoSeconds = std::max(info.videoSeconds, end);
        } else if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            ++info.audioPackets;
            info.audioSeconds = std::max(info.audioSeconds, end);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    return info;
}

// Decodes every picture of a file; the number decoded, or -1 when the decoder reports an error.
inline int decodedPictures(const std::string& path)
{
    const std::string command =
        "ffmpeg -nostdin -v error -xerror -i '" + path + "' -map 0:v -f framecrc - 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    int pictures = 0;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        if (line[0] != '#')
            ++pictures;
    }
    return ::pclose(pipe) == 0 ? pictures : -1;
}

} // namespace test
} // namespace kelo
