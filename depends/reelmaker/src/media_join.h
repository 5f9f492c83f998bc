// Joins two media files into a third by copying their packets, without decoding: the front's
// packets first, then the rear's, each rear stream continuing where the same stream of the
// front ended. The MP4 join and the AAC join of a recording folder are both built on it.
#pragma once

#include <functional>
#include <string>

namespace kelo {
namespace video {

enum class JoinKind {
    VideoAndAudio, // MP4: the first video and the first audio stream
    AudioOnly,     // ADTS AAC: the first audio stream
};

struct JoinOutcome {
    static constexpr int kDone = 0;
    static constexpr int kFailed = -1;
    static constexpr int kStopped = -2;

    int status = kFailed;
    int errorCode = 0; // the listener code of a failure (861, 862 or 865)
};

// stopRequested is asked after every packet read; when it says yes the join ends with
// kStopped. A failed or stopped join removes the unfinished output file. method names the
// caller in log lines.
JoinOutcome joinMediaFiles(const std::string& front, const std::string& rear,
                           const std::string& output, JoinKind kind, const char* method,
                           const std::function<bool()>& stopRequested);

// True when path opens with FFmpeg, its streams can be read, and it holds a stream of the
// given kind: how a written file is checked before anything it replaces is deleted.
bool mediaFileReadsBack(const std::string& path, JoinKind kind);

} // namespace video
} // namespace kelo
