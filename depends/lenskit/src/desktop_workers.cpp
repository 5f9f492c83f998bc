#include "desktop_workers.h"

#include "desktop_capture_mgr.h"
#include "picture_ops.h"

#include <journal/xlog.h>
#include <norvicore/clock.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelo {
namespace video {
namespace {

void releaseFrame(VideoFrame& frame)
{
    std::free(frame.data);
    frame = VideoFrame();
}

// Encoder errors are counted and logged every 500th; the count starts again at 30000.
void countEncodeError(uint32_t& errors, int error)
{
    ++errors;
    if (errors % 500 == 0)
        xlog::loge("[%s]: desktop sender encode error, error_frames=%d, err=%d", "DesktopEncoder::onEncodeError",
                   static_cast<int>(errors), error);
    if (errors >= 30000) {
        xlog::loge("[%s]: desktop sender encode, too many errors reset!!!", "DesktopEncoder::onEncodeError");
        errors = 0;
    }
}

// Copies a picture taken from a cache into input (sized for width x height) and hands the cache
// record back.
bool copyPicture(const VideoFrame& frame, int n, std::vector<unsigned char>& input)
{
    if (n <= 0 || !frame.data)
        return false;
    std::memcpy(input.data(), frame.data, std::min<size_t>(input.size(), size_t(n)));
    return true;
}

} // namespace

// ---- DesktopSender ----

DesktopSender::~DesktopSender()
{
    stopSendFrame();
    xlog::logi("[%s]: release DesktopSender done", "DesktopSender::~DesktopSender");
}

bool DesktopSender::startSendFrame(uint32_t maxWidth, uint32_t maxHeight, uint32_t fps, uint32_t bitrate)
{
    xlog::logi("[%s]: start destop sender, enter!", "DesktopSender::startSendFrame");
    m_maxWidth = maxWidth;
    m_maxHeight = maxHeight;
    m_bitrate = bitrate;
    m_fps = fps >= 5 && fps <= 15 ? fps : 5;
    bool started = false;
    if (!running()) {
        m_interval = 1000 / (m_fps.load() + 1);
        xlog::logi("[%s]: start send, m_nMaxWidth=%d,m_nMaxHeight=%d,m_nEncodedFps=%d,m_nEncodedBitrate=%d",
                   "DesktopSender::startSendFrame", maxWidth, maxHeight, m_fps.load(), bitrate);
        started = startLoop();
    } else {
        xlog::logw("[%s]:  already start ", "DesktopSender::startSendFrame");
    }
    xlog::logi("[%s]: start desktop sender, exit!", "DesktopSender::startSendFrame");
    return started;
}

bool DesktopSender::adjustSendFrame(uint32_t maxWidth, uint32_t maxHeight, uint32_t fps, uint32_t bitrate)
{
    if (running()) {
        if (bitrate != 0 && bitrate != m_bitrate.load()) {
            xlog::logi("[%s]: share bitrate %u -> %u", "DesktopSender::adjustSendFrame", m_bitrate.load(), bitrate);
            m_bitrate = bitrate;
        }
        return true;
    }
    m_maxWidth = maxWidth;
    m_maxHeight = maxHeight;
    m_fps = fps;
    m_bitrate = bitrate;
    return true;
}

bool DesktopSender::stopSendFrame()
{
    xlog::logi("[%s]: stop send desktop, enter! ", "DesktopSender::stopSendFrame");
    if (!stopLoop())
        xlog::logw("[%s]: already stopped", "DesktopSender::stopSendFrame");
    else
        xlog::logi("[%s]: stop desktop send, exit!", "DesktopSender::stopSendFrame");
    return true;
}

void DesktopSender::loopBegin()
{
    m_encoder = SightpressFactory::CreateVideoEncoder(kVideoCodecH264, this);
    if (m_encoder) {
        m_encoder->setOption(kEncodeOptionScreen);
        m_encoder->setMode(kEncodeModeShare);
    }
    m_frame = VideoFrame();
}

void DesktopSender::onePass()
{
    sendDesktopFrame(&m_frame);
}

void DesktopSender::loopEnd()
{
    releaseFrame(m_frame);
    m_inputWidth = m_inputHeight = 0;
    SightpressFactory::ReleaseVideoEncoder(m_encoder);
    m_encoder = nullptr;
    m_input.clear();
    m_input.shrink_to_fit();
    m_scaled.clear();
    m_scaled.shrink_to_fit();
    xlog::logi("[%s]: exit loop ,done", "DesktopSender::run");
}

int DesktopSender::sendDesktopFrame(VideoFrame* frame)
{
    const int n = m_owner->getShareFrame(frame);
    if (n <= 0)
        return n;
    frame->len = static_cast<uint32_t>(n);
    if (frame->width != m_inputWidth || frame->height != m_inputHeight) {
        m_inputWidth = frame->width;
        m_inputHeight = frame->height;
        const PictureSize size =
            roundShareSize(fitPicture(m_inputWidth, m_inputHeight, m_maxWidth.load(), m_maxHeight.load()));
        m_encodedWidth = size.width;
        m_encodedHeight = size.height;
        m_input.clear();
        m_scaled.clear();
        xlog::logi("[%s]: destop sender frame width=%d, height=%d, encodedWidth=%d, encodedHeight=%d",
                   "DesktopSender::sendDesktopFrame", m_inputWidth, m_inputHeight, size.width, size.height);
    }
    const uint32_t ew = m_encodedWidth.load();
    const uint32_t eh = m_encodedHeight.load();
    m_input.resize(size_t(m_inputWidth) * m_inputHeight * 3 / 2);
    m_scaled.resize(size_t(ew) * eh * 3 / 2);
    const bool took = copyPicture(*frame, n, m_input);
    m_owner->freeShareFrame(frame);
    if (!took)
        return n;
    centerCropScale(m_input.data(), static_cast<int>(m_inputWidth), static_cast<int>(m_inputHeight), m_scaled.data(),
                    static_cast<int>(ew), static_cast<int>(eh));
    if (m_encoder)
        m_encoder->encode(static_cast<int>(ew), static_cast<int>(eh), static_cast<int>(m_fps.load()),
                          static_cast<int>(m_bitrate.load()), m_scaled.data(), static_cast<int>(m_scaled.size()),
                          m_keyRequest.load());
    return n;
}

void DesktopSender::onEncodeData(const unsigned char* data, int len, int frameType, int width, int height, int fps)
{
    if (m_keyRequest && frameType == kEncodedFrameKey)
        m_keyRequest = false;
    DesktopEncodedFrame frame;
    frame.stamp = protoSystemTime64();
    frame.frameType = frameType;
    frame.width = width;
    frame.height = height;
    frame.fps = fps;
    frame.bitrate = static_cast<int>(m_bitrate.load());
    frame.data = data;
    frame.length = len;
    m_owner->onSendDesktopFrame(&frame);
}

void DesktopSender::onEncodeError(int error)
{
    countEncodeError(m_errors, error);
}

// ---- CaptureFile ----

void CaptureFile::setFileName(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    xlog::logw("[%s]: create test file:%s", "CaptureFile::setFileName", path.c_str());
    m_name = path;
    if (m_file) {
        xlog::logw("[%s]: close file", "CaptureFile::setFileName");
        std::fclose(m_file);
        m_file = nullptr;
    }
    m_keyWritten = false;
    m_failed = false;
    // Paths are UTF-8 bytes on this platform: no conversion and no length limit of our own.
    // The picture of the recorded meeting is the user's own: the file is made readable by its
    // owner alone. A symbolic link in its place is not followed.
    const int fd = ::open(m_name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    m_file = fd >= 0 ? ::fdopen(fd, "ab+") : nullptr;
    if (fd >= 0 && !m_file)
        ::close(fd);
    struct stat info;
    m_empty = m_file && ::fstat(fd, &info) == 0 && info.st_size == 0;
    if (!m_file)
        xlog::loge("[%s]: file create failed. name = %s", "CaptureFile::setFileName", m_name.c_str());
}

std::vector<unsigned char> CaptureFile::startStampUnit(uint64_t startUs)
{
    // No byte of the payload is zero (ASCII digits, a UUID without zeros, a size of 17 or
    // more), so no emulation prevention byte is needed.
    const std::string digits = std::to_string(startUs);
    // Start code, NAL header (SEI), payload type 5 (user data unregistered), payload size.
    std::string unit("\0\0\0\x01\x06\x05", 6);
    unit += static_cast<char>(sizeof kStartStampUuid + digits.size());
    unit.append(reinterpret_cast<const char*>(kStartStampUuid), sizeof kStartStampUuid);
    unit += digits;
    unit += '\x80'; // rbsp trailing bits
    return std::vector<unsigned char>(unit.begin(), unit.end());
}

int CaptureFile::write(const unsigned char* data, int len, int frameType, uint64_t startUs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_failed)
        return kWriteFailed;
    if (!m_keyWritten && frameType != kEncodedFrameKey) {
        xlog::loge("[%s]: write data err,wait I frame, current frame type=%d", "CaptureFile::write", frameType);
        return -1;
    }
    if (!m_file || !data || len <= 0)
        return 0;
    // Every frame is flushed as a whole: the file ends where the last one ended.
    struct stat before;
    const int fd = fileno(m_file);
    const bool sized = ::fstat(fd, &before) == 0;
    bool ok = true;
    if (m_empty && startUs != 0) {
        const std::vector<unsigned char> stamp = startStampUnit(startUs);
        ok = std::fwrite(stamp.data(), 1, stamp.size(), m_file) == stamp.size();
    }
    ok = ok && std::fwrite(data, 1, size_t(len), m_file) == size_t(len);
    ok = std::fflush(m_file) == 0 && ok;
    if (!ok) {
        const int error = errno;
        // A frame cut short would break the ones after it: the file goes back to the frame
        // before and is left alone; what it holds stays.
        m_failed = true;
        __fpurge(m_file); // nothing of the frame may follow when the file is closed
        if (sized && ::ftruncate(fd, before.st_size) != 0)
            xlog::loge("[%s]: the cut frame could not be taken off: %s", "CaptureFile::write", std::strerror(errno));
        xlog::loge("[%s]: write data err,lost len=%d: %s", "CaptureFile::write", len, std::strerror(error));
        return kWriteFailed;
    }
    m_empty = false;
    if (frameType == kEncodedFrameKey)
        m_keyWritten = true;
    return len;
}

void CaptureFile::closeFile()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file) {
        xlog::logw("[%s]: close file", "CaptureFile::closeFile");
        std::fclose(m_file);
        m_file = nullptr;
        m_keyWritten = false;
        m_empty = false;
    }
}

bool CaptureFile::isOpen()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_file != nullptr;
}

// ---- RecordWriter ----

RecordWriter::~RecordWriter()
{
    stopRecord();
}

bool RecordWriter::startRecord(const std::string& path)
{
    xlog::logi("[%s]: start record, enter!", "RecordWriter::startRecord");
    if (running()) {
        xlog::logw("[%s]:  already start ", "RecordWriter::startRecord");
        return false;
    }
    m_file.setFileName(path);
    m_writeErrorReported = false;
    const bool started = startLoop();
    xlog::logi("[%s]: start record, exit!", "RecordWriter::startRecord");
    return started;
}

bool RecordWriter::stopRecord()
{
    xlog::logi("[%s]: stop record, enter! ", "RecordWriter::stopRecord");
    m_stopAskedMs = protoMonotonicTime64();
    if (!stopLoop())
        xlog::logw("[%s]: already stopped", "RecordWriter::stopRecord");
    else
        xlog::logi("[%s]: stop record, exit!", "RecordWriter::stopRecord");
    return true;
}

void RecordWriter::changeFile(const std::string& path)
{
    if (!running())
        return;
    // The new file refuses everything before its first key frame: ask for one at once, so the
    // new piece starts with the next picture instead of up to a key interval later.
    m_file.setFileName(path);
    m_writeErrorReported = false;
    m_keyRequest = true;
}

void RecordWriter::loopBegin()
{
    m_encoder = SightpressFactory::CreateVideoEncoder(kVideoCodecH264, this);
    if (m_encoder) {
        m_encoder->setOption(kEncodeOptionScreen);
        m_encoder->setMode(kEncodeModeRecord);
    }
    m_frame = VideoFrame();
    // Each loop keeps its own time: a stopped and restarted writer pads nothing for the pause.
    m_started = false;
    m_startMs = 0;
    m_keyCopies = 0;
    m_frameCount = 0;
    xlog::logi("[%s]: start loop,m_nInterval=%d", "RecordWriter::run", static_cast<int>(1000 / kFps));
}

void RecordWriter::onePass()
{
    m_passStartMs = protoMonotonicTime64();
    recordDesktopFrame(&m_frame);
}

void RecordWriter::loopEnd()
{
    // The file runs until the stop was asked: the frames that fell due while the last pass ran
    // (seconds on a slow machine) are the last picture again, as after any gap.
    const uint64_t stopMs = m_stopAskedMs.load();
    const uint64_t written = m_frameCount.load();
    const uint64_t due = m_started && stopMs > m_startMs ? framesDue(stopMs) : 0;
    if (due > written) {
        m_keyCopies = std::min(due - written, kMaxCopiesPerPass) - 1;
        encodeFrame(true);
        m_keyCopies = 0;
    }
    releaseFrame(m_frame);
    m_inputWidth = m_inputHeight = 0;
    m_input.clear();
    m_input.shrink_to_fit();
    m_scaled.clear();
    m_scaled.shrink_to_fit();
    SightpressFactory::ReleaseVideoEncoder(m_encoder);
    m_encoder = nullptr;
    xlog::logi("[%s]: exit loop", "RecordWriter::run");
}

uint64_t RecordWriter::framesDue(uint64_t now) const
{
    if (!m_started)
        return 1;
    const uint64_t since = now > m_startMs ? now - m_startMs : 0;
    return since * kFps / 1000 + 1;
}

uint64_t RecordWriter::intervalMs() const
{
    if (!m_started)
        return 1000 / kFps;
    // Frame number `written` is due once written / 15 s have passed since the first one.
    const uint64_t written = m_frameCount.load();
    const uint64_t nextDue = m_startMs + (written * 1000 + kFps - 1) / kFps;
    return nextDue > m_passStartMs ? nextDue - m_passStartMs : 0;
}

void RecordWriter::encodeFrame(bool keyFrame)
{
    if (m_encoder && !m_frameBuffer.empty())
        m_encoder->encode(static_cast<int>(kFrameWidth), static_cast<int>(kFrameHeight), static_cast<int>(kFps),
                          kBitrate, m_frameBuffer.data(), static_cast<int>(m_frameBuffer.size()), keyFrame);
}

int RecordWriter::takePicture(VideoFrame* frame)
{
    const int n = m_owner->getRecordFrame(frame);
    if (n < 1)
        return n;
    if (m_frameBuffer.empty())
        m_frameBuffer.assign(size_t(kFrameWidth) * kFrameHeight * 3 / 2, 0);
    frame->len = static_cast<uint32_t>(n);
    if (frame->width != m_inputWidth || frame->height != m_inputHeight) {
        m_inputWidth = frame->width;
        m_inputHeight = frame->height;
        const PictureSize size = fitPicture(m_inputWidth, m_inputHeight, kFrameWidth, kFrameHeight);
        m_scaledWidth = size.width;
        m_scaledHeight = size.height;
        m_input.clear();
        m_scaled.clear();
        m_keyRequest = true;
        xlog::logi("[%s]: destop record frame width=%d, height=%d, encodedWidth=%d, encodedHeight=%d",
                   "RecordWriter::recordDesktopFrame", m_inputWidth, m_inputHeight, size.width, size.height);
    }
    m_input.resize(size_t(m_inputWidth) * m_inputHeight * 3 / 2);
    const bool took = copyPicture(*frame, n, m_input);
    m_owner->freeRecordFrame(frame);
    return took ? n : 0;
}

void RecordWriter::composeFrame()
{
    const uint32_t sw = m_scaledWidth.load();
    const uint32_t sh = m_scaledHeight.load();
    m_scaled.resize(size_t(sw) * sh * 3 / 2);
    centerCropScale(m_input.data(), static_cast<int>(m_inputWidth), static_cast<int>(m_inputHeight), m_scaled.data(),
                    static_cast<int>(sw), static_cast<int>(sh));
    letterbox(m_scaled.data(), sw, sh, m_frameBuffer.data(), kFrameWidth, kFrameHeight);
}

int RecordWriter::recordDesktopFrame(VideoFrame* frame)
{
    const uint64_t due = framesDue(protoMonotonicTime64());
    const uint64_t written = m_frameCount.load();
    if (written >= due)
        return 0; // early: the waiting picture is taken when its frame is due
    const uint64_t owed = due - written;
    const int n = takePicture(frame);
    if (owed > kMaxEncodesPerPass) {
        // Held off for long: the newest waiting picture, encoded once as a key frame and written
        // once for every frame of the gap. The cache keeps its oldest pictures, so those of the
        // gap are taken and passed over.
        bool fresh = n > 0;
        for (uint64_t i = 1; i < owed && i <= LocalCache::kMaxCached; ++i) {
            if (takePicture(frame) < 1)
                break;
            fresh = true;
        }
        if (fresh)
            composeFrame();
        m_keyCopies = std::min(owed, kMaxCopiesPerPass) - 1;
        xlog::logi("[%s]: add frame count=%d", "RecordWriter::recordDesktopFrame", static_cast<int>(m_keyCopies));
        encodeFrame(true);
        m_keyCopies = 0;
        return n;
    }
    // A short gap is filled with the pictures that waited for it, then with the last one again.
    if (n > 0)
        composeFrame();
    encodeFrame(m_keyRequest.load());
    for (uint64_t i = 1; i < owed; ++i) {
        if (takePicture(frame) > 0)
            composeFrame();
        encodeFrame(m_keyRequest.load());
    }
    return n;
}

void RecordWriter::writeCounted(const unsigned char* data, int len, int frameType)
{
    // A frame the file refuses (a new file before its first key frame) is not in it and is owed
    // again; one it could not store (no file, a failed write) keeps the file's time.
    // The time this frame stands for on the file's clock: the stamp of a file's first picture.
    const uint64_t startUs = m_startMs * 1000 + m_frameCount.load() * 1000000 / kFps;
    const int written = m_file.write(data, len, frameType, startUs);
    if (written >= 0 || written == CaptureFile::kWriteFailed)
        ++m_frameCount;
    if (written == CaptureFile::kWriteFailed && !m_writeErrorReported.exchange(true))
        m_owner->onDesktopError(kWriteError);
}

void RecordWriter::onEncodeData(const unsigned char* data, int len, int frameType, int, int, int)
{
    if (m_keyRequest && frameType == kEncodedFrameKey)
        m_keyRequest = false;
    if (!m_started) {
        // The file's clock starts when its first picture was taken, not when the encoder gave it
        // back: on a slow machine the first encode (the encoder opens with it) takes seconds, and
        // counting from its end would leave them out of the recording.
        m_started = true;
        m_startMs = m_passStartMs;
    }
    writeCounted(data, len, frameType);
    if (frameType == kEncodedFrameKey)
        for (uint64_t i = 0; i < m_keyCopies; ++i)
            writeCounted(data, len, frameType);
    m_keyCopies = 0;
}

void RecordWriter::onEncodeError(int error)
{
    countEncodeError(m_errors, error);
}

} // namespace video
} // namespace kelo
