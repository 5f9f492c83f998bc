// The two workers of the desktop manager. DesktopSender takes the share cache's oldest picture,
// fits it into the share's largest size and encodes it for the share stream; RecordWriter takes
// the record cache's oldest picture, letterboxes it into a 1280 x 720 frame, encodes it at 15
// fps and appends the access units to the recording file, repeating key frames so the file
// keeps 15 frames for every second of wall clock.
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
    // Only while not running: a share keeps the values of its start.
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
class CaptureFile {
public:
    ~CaptureFile() { closeFile(); }
    // Closes the current file and opens path (UTF-8) for appending.
    void setFileName(const std::string& path);
    // Bytes written; 0 without a file; -1 for a frame before the file's first key frame.
    int write(const unsigned char* data, int len, int frameType);
    void closeFile();
    bool isOpen();

private:
    std::mutex m_mutex; // the file is switched by the caller's thread and written by the encoder's
    std::FILE* m_file = nullptr;
    std::string m_name;
    bool m_keyWritten = false;
};

class RecordWriter : public PacedWorker, public IVideoEncodeListener {
public:
    static constexpr uint32_t kFrameWidth = 1280;
    static constexpr uint32_t kFrameHeight = 720;
    static constexpr uint32_t kFps = 15;
    static constexpr int kBitrate = 1638400;

    explicit RecordWriter(DesktopCaptureMgr* owner) : m_owner(owner) {}
    ~RecordWriter() override;

    // Opens path and starts the loop; false (file unchanged) when it runs already.
    bool startRecord(const std::string& path);
    bool stopRecord();
    // While running: continue in a new file.
    void changeFile(const std::string& path);

    int recordDesktopFrame(VideoFrame* frame);
    PictureSize scaledSize() const { return {m_scaledWidth.load(), m_scaledHeight.load()}; }
    uint64_t frameCount() const { return m_frameCount.load(); }
    CaptureFile& file() { return m_file; }

    void onEncodeData(const unsigned char* data, int len, int frameType, int width, int height, int fps) override;
    void onEncodeError(int error) override;

protected:
    void loopBegin() override;
    void onePass() override;
    void loopEnd() override;
    uint64_t intervalMs() const override { return 1000 / kFps; }

private:
    void encodeFrame(bool keyFrame);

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
    uint64_t m_startSecond = 0;
    std::atomic<uint64_t> m_frameCount{0};
    uint64_t m_lastCheckSecond = 0;
    uint64_t m_writeFrameExtra = 0;
    CaptureFile m_file;
    IVideoEncoder* m_encoder = nullptr;
    VideoFrame m_frame;
};

} // namespace video
} // namespace kelo
