// The two workers of the desktop manager. DesktopSender takes the share cache's oldest picture,
// fits it into the share's largest size and encodes it for the share stream; RecordWriter takes
// the record cache's oldest picture, letterboxes it into a 1280 x 720 frame, encodes it at 15
// fps and appends the access units to the recording file. A raw H.264 file has no time stamps
// (the joiner stamps its pictures at 15 a second; only the moment of the first one is written at
// the head of the file, see CaptureFile), so the writer keeps one picture in the file
// for every 1/15 s of the monotonic clock since its first was taken: a pass that comes early
// writes nothing, one that comes after a gap fills it, never past the clock; the stop fills
// the time up to the moment it was asked.
//
// Threads: each runs its own loop (PacedWorker); the encoder's output arrives inside encode(),
// on that thread. start, stop and changeFile come from the manager's caller; forceIFrame from any
// thread. stop joins the loop, so the manager calls it without holding its frame lock.
#pragma once

#include "desktop_sizes.h"
#include "paced_worker.h"

#include <sightkit/video_stream.h>
#include <sightpress/sightpress.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace kelo {
namespace video {

class DesktopCaptureMgr;

// One encoded share frame on its way to the manager; data is valid only during the call.
struct DesktopEncodedFrame {
    uint64_t stamp = 0; // wall milliseconds when it left the encoder
    int frameType = 0;
    int width = 0;
    int height = 0;
    int fps = 0;
    int bitrate = 0;
    const unsigned char* data = nullptr;
    int length = 0;
};

class DesktopSender : public PacedWorker, public IVideoEncodeListener {
public:
    explicit DesktopSender(DesktopCaptureMgr* owner) : m_owner(owner) {}
    ~DesktopSender() override;

    // Stores the values (the rate clamped to 5..15, else 5) and starts the loop; true when this
    // call started it. A running loop takes the new size and bitrate, not the new pace.
    bool startSendFrame(uint32_t maxWidth, uint32_t maxHeight, uint32_t fps, uint32_t bitrate);
    bool stopSendFrame();
    // Stopped, it takes all four values as they are. Running, it takes the bitrate (the encoder
    // is set to it from the next picture on: a share's HD choice and the upload's adjustments
    // reach the share under way); the size and pace stay those of the start.
    bool adjustSendFrame(uint32_t maxWidth, uint32_t maxHeight, uint32_t fps, uint32_t bitrate);
    void forceIFrame() { m_keyRequest = true; }

    // One pass: the bytes taken from the cache, or the cache's result when not positive.
    int sendDesktopFrame(VideoFrame* frame);
    PictureSize encodedSize() const { return {m_encodedWidth.load(), m_encodedHeight.load()}; }
    uint32_t encodedFps() const { return m_fps.load(); }

    void onEncodeData(const unsigned char* data, int len, int frameType, int width, int height, int fps) override;
    void onEncodeError(int error) override;

protected:
    void loopBegin() override;
    void onePass() override;
    void loopEnd() override;
    uint64_t intervalMs() const override { return m_interval; }

private:
    DesktopCaptureMgr* m_owner;
    std::atomic<uint32_t> m_maxWidth{0};
    std::atomic<uint32_t> m_maxHeight{0};
    std::atomic<uint32_t> m_fps{0};
    std::atomic<uint32_t> m_bitrate{0};
    uint32_t m_inputWidth = 0;
    uint32_t m_inputHeight = 0;
    std::atomic<uint32_t> m_encodedWidth{0};
    std::atomic<uint32_t> m_encodedHeight{0};
    uint64_t m_interval = 200;
    IVideoEncoder* m_encoder = nullptr;
    VideoFrame m_frame;
    std::vector<unsigned char> m_input;
    std::vector<unsigned char> m_scaled;
    std::atomic<bool> m_keyRequest{false};
    uint32_t m_errors = 0;
};

// The recording file: appended to, refuses everything before the file's first key frame.
//
// The file's first key frame is preceded by an SEI message (user data unregistered, the UUID
// below) that says when its first picture was taken: the decimal microseconds of the system's
// monotonic clock, in ASCII. The sound of the recording is stamped on the same clock, so the
// joiner lines the pictures up with the sound however late the first picture came. Decoders
// pass the message over; a file without it is joined as before.
class CaptureFile {
public:
    static constexpr unsigned char kStartStampUuid[16] = {0x6b, 0x65, 0x6c, 0x6f, 0x2d, 0x72, 0x65, 0x63,
                                                          0x2d, 0x73, 0x74, 0x61, 0x72, 0x74, 0x2d, 0x31};
    // The SEI NAL unit (with its four-byte start code) that stamps a file's first picture.
    static std::vector<unsigned char> startStampUnit(uint64_t startUs);

    ~CaptureFile() { closeFile(); }
    // Closes the current file and opens path (UTF-8) for appending.
    void setFileName(const std::string& path);
    // Bytes written; 0 without a file; -1 for a frame before the file's first key frame;
    // kWriteFailed when the file could not take the frame (a full disk): the file is cut back to
    // the end of the frame before, so that it holds whole frames only, and takes nothing more
    // until the next setFileName. The first key frame of a file that was empty goes in after
    // the stamp of startUs (0: none).
    static constexpr int kWriteFailed = -2;
    int write(const unsigned char* data, int len, int frameType, uint64_t startUs = 0);
    void closeFile();
    bool isOpen();

private:
    std::mutex m_mutex; // the file is switched by the caller's thread and written by the encoder's
    std::FILE* m_file = nullptr;
    std::string m_name;
    bool m_keyWritten = false;
    bool m_empty = false; // nothing in the file yet: its first key frame gets the start stamp
    bool m_failed = false; // a write failed: the file takes nothing more
};

class RecordWriter : public PacedWorker, public IVideoEncodeListener {
public:
    static constexpr uint32_t kFrameWidth = 1280;
    static constexpr uint32_t kFrameHeight = 720;
    static constexpr uint32_t kFps = 15;
    static constexpr int kBitrate = 1638400;
    // Reported once per file through the owner's desktop errors when the recording file cannot
    // take a frame (a full disk, a removed folder): the meeting passes it to the program as a
    // local recording error, which stops the recording and tells the user.
    static constexpr int kWriteError = 851;

    explicit RecordWriter(DesktopCaptureMgr* owner) : m_owner(owner) {}
    ~RecordWriter() override;

    // Opens path and starts the loop; false (file unchanged) when it runs already.
    bool startRecord(const std::string& path);
    bool stopRecord();
    // While running: continue in a new file, from a key frame asked for at once.
    void changeFile(const std::string& path);

    // One pass: the frames the clock asks for since the last one (none when it comes early).
    // The bytes of the first picture taken from the cache, or the cache's result when not
    // positive; 0 when the pass came early.
    int recordDesktopFrame(VideoFrame* frame);
    PictureSize scaledSize() const { return {m_scaledWidth.load(), m_scaledHeight.load()}; }
    // Frames in the recording's files (all pieces of one loop), repeated ones included.
    uint64_t frameCount() const { return m_frameCount.load(); }
    CaptureFile& file() { return m_file; }

    void onEncodeData(const unsigned char* data, int len, int frameType, int width, int height, int fps) override;
    void onEncodeError(int error) override;

protected:
    void loopBegin() override;
    void onePass() override;
    void loopEnd() override;
    // Until the next frame is due, counted from the start of the pass.
    uint64_t intervalMs() const override;

private:
    // A gap of more frames than this is filled with copies of one key frame, not with encodes.
    static constexpr uint64_t kMaxEncodesPerPass = kFps / 2;
    // A pass writes at most this many copies; a longer gap is filled by the next passes.
    static constexpr uint64_t kMaxCopiesPerPass = kFps * 10;

    // Frames due by monotonic ms now: one per 1/15 s since the first frame, that one included.
    uint64_t framesDue(uint64_t now) const;
    // Takes the oldest waiting picture into the input buffer: the cache's result, 0 when the
    // record held no picture.
    int takePicture(VideoFrame* frame);
    // Scales and letterboxes the input buffer into the frame buffer.
    void composeFrame();
    void encodeFrame(bool keyFrame);
    void writeCounted(const unsigned char* data, int len, int frameType);

    DesktopCaptureMgr* m_owner;
    std::vector<unsigned char> m_input;
    std::vector<unsigned char> m_scaled;
    std::vector<unsigned char> m_frameBuffer; // kept across loops: the picture repeated when none waits
    uint32_t m_inputWidth = 0;
    uint32_t m_inputHeight = 0;
    std::atomic<uint32_t> m_scaledWidth{0};
    std::atomic<uint32_t> m_scaledHeight{0};
    uint32_t m_errors = 0;
    std::atomic<bool> m_keyRequest{false};
    // The clock of the file, on the writer's thread: the monotonic ms of the first frame of the
    // loop, the start of the current pass, and the copies the next key frame is written with.
    bool m_started = false;
    uint64_t m_startMs = 0;
    uint64_t m_passStartMs = 0;
    uint64_t m_keyCopies = 0;
    std::atomic<uint64_t> m_frameCount{0};
    std::atomic<bool> m_writeErrorReported{false}; // for the current file
    // Monotonic ms at which the running loop was asked to stop, set before the stop joins it.
    std::atomic<uint64_t> m_stopAskedMs{0};
    CaptureFile m_file;
    IVideoEncoder* m_encoder = nullptr;
    VideoFrame m_frame;
};

} // namespace video
} // namespace kelo
