// MP4Muxer: writes one recorded piece into an MP4 file.
//
// The piece conversion pushes whole H.264 access units and ADTS frames; each direction goes
// through a ChunkRing into an FFmpeg demuxer reading from memory, so FFmpeg parses the raw
// streams, and the packets are copied into the MP4 file without decoding. The raw H.264 stream
// has no timestamps: video packets are stamped from the SPS frame rate.
#pragma once

#include "av_util.h"
#include "chunk_ring.h"
#include "media_join.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelo {
namespace video {

class IReelmakerListener;

class MP4Muxer {
public:
    // The longest access unit (with the next start code) a conversion takes.
    static constexpr size_t kUnitBufferSize = 5120000;
    // readVideoFrame results besides a length and 0 (end of file).
    static constexpr int kUnitTooLong = -1;
    static constexpr int kBadSps = -2;
    static constexpr int kReadFailed = -3;

    MP4Muxer();
    ~MP4Muxer();
    MP4Muxer(const MP4Muxer&) = delete;
    MP4Muxer& operator=(const MP4Muxer&) = delete;

    void setListener(IReelmakerListener* listener);

    // From the next start() on, the pieces go one after the other into output instead of a
    // file of their own: the first piece that opens writes its header, with laterAudio (may be
    // null) as its audio track when that piece has none. Null: back to a file per start().
    void joinInto(JoinedOutput* output, const JoinedOutput::TrackSource* laterAudio);

    // Prepares a new output; the file itself is created when the video input opens. withAudio
    // says that ADTS frames will follow, so the video input waits for some of them: the audio
    // stream must exist before the header is written.
    bool start(const std::string& fileName, bool withAudio);
    // Take one H.264 access unit or one ADTS frame; false on empty input or a failure, which
    // has been logged and reported to the listener.
    bool appendVideo(const uint8_t* data, size_t length);
    bool appendAudio(const uint8_t* data, size_t length);
    // The video bytes are known to be raw H.264, the audio bytes ADTS AAC (the caller probed
    // the files they come from): the inputs open without probing them again. Until the next
    // start.
    void knownFormats(bool videoIsH264, bool audioIsAac);
    // No more audio will come: the video input need not wait for it any longer.
    void audioEnded();
    // When the piece's first picture or first sample was made (microseconds of one clock),
    // until the next start. With both known before the video input opens, the later stream
    // starts that much after the earlier one: a late picture track holds its first picture from
    // the start, a late sound track begins after silence (in a file of its own: after an empty
    // stretch). Stamps further apart than kLongestLeadUs are taken for damage and ignored.
    void setVideoStart(int64_t stampUs);
    void setAudioStart(int64_t stampUs);
    // When the recording was stopped (the sound's stamp, on the same clock), until the next
    // start. The pictures' stop comes after the sound's, seconds later on a loaded machine: with
    // the start stamps lined up, the pictures taken after this moment are left out, so the
    // pictures end with the sound. The first picture always stays.
    void setRecordingStop(int64_t stampUs);
    static constexpr int64_t kLongestLeadUs = 60 * 1000000LL;
    // Finishes the output: complete opens the video input on whatever was buffered when the
    // piece was too short to open it earlier and drains both inputs; the trailer is written
    // whenever the header was. False when the file could not be finished.
    bool stop(bool complete);

    // Reads the next access unit: from a four-byte start code followed by a non-IDR slice, SEI
    // or SPS header up to the next such one, which opens the next call. unit is set to the
    // unit's bytes in the reader's buffer, valid until the next call or start(). The file is
    // read in blocks: between start() calls, nobody else may read or move it. Returns its
    // length, 0 at the end of the file, kUnitTooLong when a unit and the next start code do not
    // fit in capacity, kBadSps when an SPS unit cannot be decoded, kReadFailed on a read
    // error. An SPS with timing information sets frameRate().
    int nextVideoUnit(FILE* file, size_t capacity, const uint8_t*& unit);
    // The same, copied into unit, which holds capacity bytes.
    int readVideoFrame(FILE* file, uint8_t* unit, size_t capacity);

    int frameRate() const { return m_spsFrameRate; }
    int64_t videoFrameCount() const { return m_videoFrames; }

private:
    // Reads a file in large blocks for nextVideoUnit. The units are found in place: only the
    // start of a unit that the end of the buffer cuts is moved to its front before the next
    // block is read behind it.
    struct UnitReader {
        static constexpr size_t kBlockSize = 1 << 18;

        // Keeps what is buffered when file is the one read last; otherwise starts afresh.
        void attach(FILE* file);
        void reset();
        // Moves the bytes from keep on to the front, growing the buffer when less than a
        // block would be free, and reads behind them; the offsets move with the bytes. False
        // at the end of the file or on an error.
        bool readMore(size_t& keep, size_t& scan);

        FILE* m_file = nullptr;
        std::unique_ptr<uint8_t[]> m_buffer;
        size_t m_size = 0;
        size_t m_pos = 0; // the next unit's start code when m_started, else the next byte
        size_t m_end = 0;
        bool m_started = false;
    };

    struct MemoryInput {
        AVFormatContext* context = nullptr;
        AVIOContext* io = nullptr;
        int inputIndex = -1;
        int outputIndex = -1;
    };

    bool videoInputReady() const;
    int openVideoInput();
    int openAudioInput();
    int openMemoryInput(MemoryInput& input, ChunkRing& ring, size_t bufferSize,
                        const char* expectedFormat, bool formatKnown, AVMediaType type,
                        const char* what);
    int openOutputFile();
    int openJoinedOutput();
    bool drainVideo();
    bool drainAudio();
    bool drainToTheEnd();
    bool writePacket(AVPacket* packet, AVRational timeBase, const char* method);
    // Stamps the next picture; true when it was taken after the recording's stop.
    bool stampVideo(AVPacket* packet);
    AVRational videoFrameDuration() const;
    void closeInput(MemoryInput& input);
    void reportError(int code) const;

    std::string m_fileName;
    OutputFile m_output;
    JoinedOutput* m_joined = nullptr;
    const JoinedOutput::TrackSource* m_laterAudio = nullptr;
    MemoryInput m_audioIn;
    MemoryInput m_videoIn;
    std::unique_ptr<ChunkRing> m_audioRing;
    std::unique_ptr<ChunkRing> m_videoRing;
    // The piece's first access unit (its SPS and PPS): the video input's stream parameters.
    std::vector<uint8_t> m_firstVideoUnit;
    bool m_withAudio = false;
    bool m_videoFormatKnown = false;
    bool m_audioFormatKnown = false;
    bool m_audioEnded = false;
    bool m_videoOpen = false;
    bool m_audioOpen = false;
    bool m_failed = false;
    bool m_started = false; // between start() and stop()
    bool m_videoIdle = false; // the last drain emptied the video input; nothing written since
    bool m_audioIdle = false;
    int64_t m_videoFrames = 0;
    int64_t m_audioFrames = 0;
    // Video timestamps in the output stream's time base: the rate may change with a new SPS,
    // so stamps count frames from the last change.
    int64_t m_rateBaseStamp = 0;
    int64_t m_rateBaseFrame = 0;
    AVRational m_stampDuration{0, 1};
    int64_t m_nextVideoStamp = 0;
    int m_spsFrameRate = 0;
    std::optional<int64_t> m_videoStartUs;
    std::optional<int64_t> m_audioStartUs;
    std::optional<int64_t> m_recordingStopUs;
    // The recording's stop after the first picture, in microseconds, when the stamps are lined
    // up (fixed when the video input opens); the pictures left out for coming after it.
    std::optional<int64_t> m_pictureCutUs;
    int64_t m_picturesLeftOut = 0;
    int64_t m_videoLeadUs = 0; // fixed when the video input opens
    int64_t m_audioLeadUs = 0;
    UnitReader m_reader;
    Packet m_drainPacket;
    std::mutex m_lock;
    IReelmakerListener* m_listener = nullptr;
};

} // namespace video
} // namespace kelo
