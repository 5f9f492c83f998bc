// The engine's audio recording: what the user hears (the mixed frames the playout thread plays)
// mixed with the user's own microphone after clean-up (the frames Tonefx hands back), written to a
// file as ADTS AAC, 16000 Hz mono, by FFmpeg's AAC encoder.
//
// The recording runs on a thread of its own that takes one 20-ms frame from each side every 20 ms
// of the monotonic clock, so its length is the time it ran whether or not the microphone or the
// loudspeaker runs (a side with nothing to give adds silence). Each side passes through a short
// queue that takes up the threads' jitter; a queue that grows past a few frames (one device's
// clock faster than the other's) is trimmed, but the frames that queued up while the recording's
// own thread was held off are the ticks it catches up on, and all go into the file. The queues'
// depth is taken off the file's start and added at its end, so a sound sits in the file at the
// time it was made.
//
// Every AAC frame is written with its ADTS header by one write call as soon as it is encoded: a
// process killed mid-recording leaves a file of whole, self-contained frames (the last one at
// most cut short), which the recording joiner reads as it is. The encoder's priming frame is not
// written, so the file's first sample is the recording's first. The file opens with an ID3v2
// tag that says when that sample was made (see AdtsAacFile::kStartStampKey): the joiner lines the
// pictures up with it, however late the window recorder gave its first picture. The file ends at
// the moment its stop was asked, however late its thread then runs, and the tag gets that moment
// (AdtsAacFile::kStopStampKey): the window recorder is stopped after the sound, and the joiner
// leaves out the pictures it took after the recording's stop.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tonekit {

// Encodes 16000-Hz mono PCM into ADTS AAC frames written to a file; one thread at a time.
class AdtsAacFile {
public:
    static constexpr int kBitRate = 48000;

    AdtsAacFile();
    ~AdtsAacFile(); // closes without flushing what the encoder still holds
    AdtsAacFile(const AdtsAacFile&) = delete;
    AdtsAacFile& operator=(const AdtsAacFile&) = delete;

    // The description of the ID3v2 TXXX frame that opens a recording file: its value is the
    // decimal microseconds of the system's monotonic clock at which the file's first sample was
    // made. The pictures of the recording are stamped on the same clock, so the joiner lines
    // them up with the sound. ADTS readers pass a leading ID3v2 tag over.
    static constexpr char kStartStampKey[] = "kelo-record-start-us";
    // The TXXX frame after it: the microseconds of the same clock at which the recording was
    // stopped, in kStopStampDigits decimal digits; zeros until the stop is written (a recording
    // killed on its way keeps them).
    static constexpr char kStopStampKey[] = "kelo-record-stop-us";
    static constexpr int kStopStampDigits = 18;
    // The ID3v2.4 tag holding both frames.
    static std::vector<uint8_t> startStampTag(uint64_t startUs);

    // Creates (or empties) the file, readable by the user alone; a startUs other than 0 is
    // written at its head as the stamp of its first sample. False with a reason.
    bool open(const std::string& path, std::string& error, uint64_t startUs = 0);
    // Takes samples; whole AAC frames are encoded and written as they fill. False once writing
    // failed (a full disk): the frame that failed is taken off again and the file is then left
    // as it is, whole frames only.
    bool write(const int16_t* samples, int count);
    // Pads the last frame with silence, drains the encoder and closes the file; a stopUs other
    // than 0 is written into the tag as the moment the recording was stopped.
    bool close(uint64_t stopUs = 0);
    uint64_t framesWritten() const { return m_framesWritten; }

private:
    struct Codec;
    bool encode(bool flush);
    bool writeFrame(const uint8_t* payload, int size);

    std::unique_ptr<Codec> m_codec;
    int m_fd = -1;
    off_t m_stopStampAt = -1; // where the stop's digits are in the file; -1 without a tag
    std::vector<float> m_pending; // samples waiting for a whole frame
    int64_t m_samplesIn = 0;      // samples handed to the encoder so far
    uint64_t m_framesWritten = 0;
    bool m_failed = false;
};

class AudioRecorder {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr int kFrameSamples = 320;
    using Frame = std::array<int16_t, kFrameSamples>;

    AudioRecorder() = default;
    ~AudioRecorder(); // stops a running recording
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // Starts recording into path; a running recording is finished first. False with a reason when
    // the file or the encoder cannot be made.
    bool start(const std::string& path, std::string& error);
    // Finishes the file (the last frame, the encoder's tail) and joins the thread; no effect when
    // nothing records.
    void stop();
    bool recording() const { return m_running.load(); }

    // One 20-ms frame of each side, from the engine's threads; dropped while nothing records.
    void addHeard(const int16_t* frame) { add(m_heard, frame); }
    void addOwn(const int16_t* frame) { add(m_own, frame); }

    // AAC frames written by the recording running or last run.
    uint64_t framesWritten() const { return m_framesWritten.load(); }

private:
    // A side's frames on their way to the mix.
    struct Side {
        std::deque<Frame> frames;
        bool primed = false; // enough frames gathered to give one every tick
    };
    static constexpr std::size_t kPrimeFrames = 6;  // 120 ms of jitter taken up
    static constexpr std::size_t kMaxFrames = 16;   // trimmed back to kPrimeFrames past this
    static constexpr std::size_t kKeepFrames = 50;  // never more than a second queued

    void add(Side& side, const int16_t* frame);
    // The side's frame for this tick, or silence. owed: the ticks this pass takes from here on,
    // this one included (more than one when the thread catches up after it was held off).
    static void take(Side& side, Frame& out, std::size_t owed);
    void run(std::unique_ptr<AdtsAacFile> file, std::chrono::steady_clock::time_point begin);

    std::mutex m_control; // start and stop
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<uint64_t> m_framesWritten{0};

    // Asks the running thread to end its file at the moment of this call; m_control held.
    void askStop();

    std::mutex m_lock; // the sides, the stop flag and its moment
    std::condition_variable m_wake;
    bool m_stop = false;
    std::chrono::steady_clock::time_point m_stopAt;
    Side m_heard;
    Side m_own;
};

} // namespace tonekit
