// A recording folder whose target MP4 already exists, as when a meeting is recorded again into
// its folder or a join is retried: the input is the existing target (a file the joiner wrote
// earlier, perhaps cut short by a full disk or a crash, or changed by another program), and one
// good piece pair is joined to it by the folder procedure, as the program does on leaving a
// meeting. An empty input stands for a folder without a target.
//
// Besides crashes the target checks what the user relies on: a failed join leaves the target
// exactly as it was and keeps the pieces; a successful one removes the pieces and leaves a
// target whose packets hold all the media data of the old one (its top-level mdat boxes) and
// all of the piece's. Either way the folder holds nothing the join made for itself.
#include "media_good_piece.h"

#include "fuzz_files.h"

#include <reelmaker/reelmaker.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

class QuietListener : public kelo::video::IReelmakerListener {
public:
    void on_GetProgressBar(int) override {}
    void onError(int) override {}
};

// One folder for the process, emptied for every input and removed at exit.
const std::string& scratchFolder()
{
    static const fuzz_files::ScratchFolder folder("join");
    return folder.path();
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> names(const std::string& folder)
{
    std::set<std::string> result;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        result.insert(entry.path().filename().string());
    return result;
}

// The contents of the top-level mdat boxes, as far as the bytes reach.
int64_t mediaDataBytes(const uint8_t* data, size_t size)
{
    int64_t media = 0;
    size_t at = 0;
    while (at + 8 <= size) {
        uint64_t length = (uint64_t(data[at]) << 24) | (uint64_t(data[at + 1]) << 16) |
                          (uint64_t(data[at + 2]) << 8) | uint64_t(data[at + 3]);
        size_t header = 8;
        if (length == 1) {
            if (at + 16 > size)
                break;
            length = 0;
            for (size_t i = 8; i < 16; ++i)
                length = (length << 8) | data[at + i];
            header = 16;
        } else if (length == 0) {
            length = size - at;
        }
        if (length < header)
            break;
        const size_t end = length > size - at ? size : at + static_cast<size_t>(length);
        if (std::memcmp(data + at + 4, "mdat", 4) == 0)
            media += static_cast<int64_t>(end - at - header);
        at = end;
    }
    return media;
}

// The bytes of every packet FFmpeg reads from a file; -1 when it does not open.
int64_t packetBytes(const std::string& path)
{
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0)
        return -1;
    int64_t bytes = 0;
    AVPacket* packet = av_packet_alloc();
    while (packet != nullptr && av_read_frame(input, packet) >= 0) {
        bytes += packet->size;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    return bytes;
}

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "reel_join_fuzz: %s\n", what);
        std::abort();
    }
}

int runJoin(const uint8_t* data, size_t size);

// The packet bytes of a target made from the piece alone, joined once.
int64_t pieceBytes()
{
    static const int64_t bytes = [] {
        runJoin(nullptr, 0);
        return packetBytes(scratchFolder() + "会议视频.mp4");
    }();
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    av_log_set_level(AV_LOG_QUIET);
    pieceBytes();
    return runJoin(data, size);
}

namespace {

int runJoin(const uint8_t* data, size_t size)
{
    const std::string& folder = scratchFolder();
    if (folder.empty())
        return 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        std::filesystem::remove_all(entry.path(), error);

    const std::string target = folder + "会议视频.mp4";
    const std::string video = folder + kelo::video::kRecordVideoPiecePrefix + "01" +
                              kelo::video::kRecordVideoPieceExtension;
    const std::string audio = folder + kelo::video::kRecordAudioPiecePrefix + "01.aac";
    const bool withTarget = size > 0;
    if ((withTarget && !fuzz_files::writeFile(target, data, size)) ||
        !fuzz_files::writeFile(video, media_fuzz::kGoodH264Piece, sizeof media_fuzz::kGoodH264Piece) ||
        !fuzz_files::writeFile(audio, media_fuzz::kGoodAacPiece, sizeof media_fuzz::kGoodAacPiece))
        return 0;

    QuietListener listener;
    kelo::video::IReelmaker* reelmaker = kelo::video::ReelmakerFactory::CreateReelmakerInterface();
    reelmaker->init(&listener);
    const int result = reelmaker->convertToMp4(folder, target);
    kelo::video::ReelmakerFactory::ReleaseReelmakerInterface(reelmaker);

    const std::set<std::string> left = names(folder);
    if (result != 0) {
        // Nothing the user had is lost: the target as it was, the pieces still there.
        check(!withTarget || readFile(target) == std::string(reinterpret_cast<const char*>(data), size),
              "a failed join changed the target");
        check(left.count(std::filesystem::path(video).filename().string()) == 1 &&
                  left.count(std::filesystem::path(audio).filename().string()) == 1,
              "a failed join removed a piece");
        check(left.size() == (withTarget ? 3u : 2u), "a failed join left files of its own");
    } else {
        check(std::filesystem::exists(target), "a successful join left no target");
        check(left.size() == 2, "a successful join left pieces or files of its own");
        if (withTarget) {
            const int64_t piece = pieceBytes();
            check(piece < 0 || packetBytes(target) >= mediaDataBytes(data, size) + piece,
                  "a successful join lost media data of the old target");
        }
    }
    return 0;
}

} // namespace
