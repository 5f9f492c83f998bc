// Joins two media files into a third by copying their packets, without decoding: the front's
// packets first, then the rear's, each rear stream continuing where the same stream of the
// front ended. The MP4 join and the AAC join of a recording folder are both built on it.
#pragma once

#include "av_util.h"

#include <functional>
#include <string>
#include <vector>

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
    int errorCode = 0; // the listener code of a failure (861, 862, 865, or 866 for an MP4
                       // front that cannot be read in full)
    int64_t packets = 0; // written to the output, silent frames included
};

// One output file written from several inputs in turn, without decoding: the first input's
// packets keep their stamps; each later input's streams all start at the instant where the
// longest stream written so far ends, so that its audio and video start together. With gap
// filling, an audio track gets silent frames wherever its packets leave a gap (a piece with
// short audio or none), and the input's following packets move by at most half a frame so that
// the silence fits exactly.
class JoinedOutput {
public:
    struct TrackSource {
        const AVCodecParameters* codec = nullptr;
        AVRational timeBase{0, 1};
        // The track's packets are ADTS frames (the muxer takes their headers off): its silent
        // frames get a header too.
        bool adts = false;
    };

    explicit JoinedOutput(const char* method);
    ~JoinedOutput(); // an output neither finished nor kept is removed
    JoinedOutput(const JoinedOutput&) = delete;
    JoinedOutput& operator=(const JoinedOutput&) = delete;

    // Creates path (format null: after its extension) with one track per source, in order, and
    // writes the header. False with errorCode() set on failure.
    bool open(const std::string& path, const char* format, const std::vector<TrackSource>& tracks,
              bool fillAudioGaps);
    bool isOpen() const { return m_headerWritten; }
    int trackCount() const { return static_cast<int>(m_tracks.size()); }
    // The first track of a type; -1 when there is none.
    int trackOf(AVMediaType type) const;

    // The packets written from now on come from the next input.
    void beginInput();
    // The current input's track starts lead (microseconds) after the input's other tracks: its
    // packets move by that much (an audio track with gap filling gets silence there).
    void setTrackLead(int track, int64_t leadUs);
    // Writes packet (stamps in timeBase) to track; the packet is emptied. False on a failure,
    // with errorCode() set.
    bool write(int track, AVPacket* packet, AVRational timeBase);
    // Writes the trailer and closes the file; false with errorCode() set when that fails.
    bool finish();
    // Closes the file and removes it.
    void abandon();

    int errorCode() const { return m_errorCode; }
    // The packets written so far, silent frames included.
    int64_t packetsWritten() const { return m_packets; }

private:
    struct Track {
        AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
        bool adts = false;
        bool fillsGaps = false;
        int64_t end = AV_NOPTS_VALUE; // the end of the latest packet written, output time base
        int64_t inputStart = 0;       // where the current input starts, output time base
        int64_t shift = 0;            // the current input's move
        bool shiftKnown = false;
        int64_t lead = 0;             // the current input's start after its other tracks
        int64_t nextAudio = 0;        // where the next audio frame is due (gap filling)
        int64_t gapShift = 0;         // the current input's move that closes gaps
    };

    bool fail(int code);
    AVRational timeBaseOf(const Track& track) const;
    int64_t audioFrameDuration(const Track& track) const;
    bool silenceReady(const Track& track, int64_t frame);
    bool fillAudioGap(Track& track, AVPacket& packet);
    bool writeSilence(const Track& track, int64_t stamp, int64_t duration);
    void noteEnd(Track& track, const AVPacket& packet);

    const char* m_method;
    OutputFile m_output;
    std::string m_path;
    std::vector<Track> m_tracks;
    bool m_created = false;
    bool m_headerWritten = false;
    bool m_finished = false;
    int m_inputs = 0;
    int m_errorCode = 0;
    int64_t m_packets = 0;
    bool m_silenceTried = false;
    std::vector<uint8_t> m_silence;
};

// stopRequested is asked after every packet read; when it says yes the join ends with
// kStopped. A failed or stopped join removes the unfinished output file. method names the
// caller in log lines.
JoinOutcome joinMediaFiles(const std::string& front, const std::string& rear,
                           const std::string& output, JoinKind kind, const char* method,
                           const std::function<bool()>& stopRequested);

// True when path opens with FFmpeg, its streams can be read, and it holds a stream of the
// given kind: how a written file is checked before anything it replaces is deleted. With
// packets at 0 or more, the whole file is read and must give at least that many packets (a
// writer may have taken packets it could not store as they are, from a damaged input).
bool mediaFileReadsBack(const std::string& path, JoinKind kind, int64_t packets = -1);

} // namespace video
} // namespace kelo
