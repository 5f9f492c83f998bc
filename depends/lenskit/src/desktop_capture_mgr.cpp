/*
 * Runs one desktop capturer for two uses, sharing and window recording, which can be on separately
 * or together. Pictures arrive in onDesktopFrame and go into a cache for each active use;
 * getShareFrame and getRecordFrame take them out again, and encoded share frames go to the
 * listener through onSendDesktopFrame. The control lock puts starts, adjustments and stops in
 * sequence, while m_mutex guards the worker pointers and the taking of pictures. Where both are
 * needed the control lock comes first. The capturer is stopped only when neither use is left.
 */
#include "desktop_capture_mgr.h"

#include <journal/xlog.h>

namespace kelo {
namespace video {

// A capturer passed in is taken over: the destructor releases it through the factory just like one
// made here, so the caller must not delete it. Null means the default type.
DesktopCaptureMgr::DesktopCaptureMgr(ICapturer* capturer)
    : m_capturer(capturer ? capturer : CapturerSDKFactory::CreateCapturerInterface(kCapturerTypeDefault))
{
    m_capturer->setListener(this);
}

DesktopCaptureMgr::~DesktopCaptureMgr()
{
    xlog::logi("[%s]: destructor, stop capture first", "DesktopCaptureMgr::~DesktopCaptureMgr");
    std::lock_guard<std::mutex> control(m_controlMutex);
    // From here on the get calls return 0 and onDesktopFrame stores no new pictures, so the
    // workers run dry while they are being shut down.
    if (m_capturing.exchange(false)) {
        m_sharing = false;
        m_recording = false;
    }
    // No picture arrives once this returns.
    m_capturer->stop();
    std::unique_ptr<RecordWriter> writer;
    std::unique_ptr<DesktopSender> sender;
    {
        // The lock covers only the moves. Stopping the workers while holding it could deadlock,
        // because a worker asking for a picture waits for the same lock.
        AutoLockWrap lock(&m_mutex);
        writer = std::move(m_writer);
        sender = std::move(m_sender);
    }
    if (writer)
        writer->stopRecord();
    if (sender)
        sender->stopSendFrame();
    writer.reset();
    sender.reset();
    CapturerSDKFactory::ReleaseCapturerInterface(m_capturer);
    xlog::logi("[%s]: destrctor done!!!", "DesktopCaptureMgr::~DesktopCaptureMgr");
}

void DesktopCaptureMgr::init(int codec, int, ILenskitListener* listener)
{
    xlog::logi("[%s]: desktop mgr init, codec=%d", "DesktopCaptureMgr::init", codec);
    // The codec is only logged and the device type is ignored. The callbacks load this pointer
    // afresh each time, so a later init takes effect at the next callback, and null silences them.
    m_listener = listener;
}

uint64_t DesktopCaptureMgr::recordedFrames()
{
    // The lock keeps the writer from being moved out and deleted during the call. The count goes
    // with the writer, so after stopWindowRecord this gives 0.
    AutoLockWrap lock(&m_mutex);
    return m_writer ? m_writer->frameCount() : 0;
}

void DesktopCaptureMgr::setWorkerPace(PaceFunction pace)
{
    std::lock_guard<std::mutex> control(m_controlMutex);
    // Reaches only workers created afterwards; a sender or writer that already exists keeps the
    // pace it has.
    m_pace = std::move(pace);
}

void DesktopCaptureMgr::startShare(int width, int height, int fps, int bitrate)
{
    xlog::logi("[%s]: start share enter!", "DesktopCaptureMgr::startShare");
    std::lock_guard<std::mutex> control(m_controlMutex);
    // Both flags are set before the capturer starts, since onDesktopFrame drops pictures for a use
    // that is off and getShareFrame returns nothing while m_capturing is false.
    m_sharing = true;
    m_capturing = true;
    m_capturer->start(0, width, height, fps, bitrate);
    DesktopSender* sender;
    {
        AutoLockWrap lock(&m_mutex);
        // A second startShare without a stop keeps the existing sender and starts it again with
        // the new values.
        if (!m_sender) {
            m_sender = std::make_unique<DesktopSender>(this);
            if (m_pace)
                m_sender->setPace(m_pace);
        }
        sender = m_sender.get();
    }
    // Only this thread (under the control lock) deletes the sender.
    sender->startSendFrame(static_cast<uint32_t>(std::max(width, 0)), static_cast<uint32_t>(std::max(height, 0)),
                           static_cast<uint32_t>(std::max(fps, 0)), static_cast<uint32_t>(std::max(bitrate, 0)));
    xlog::logi("[%s]: start share exit!", "DesktopCaptureMgr::startShare");
}

void DesktopCaptureMgr::adjustShare(int width, int height, int fps, int bitrate)
{
    xlog::logi("[%s]: adjust share enter!", "DesktopCaptureMgr::adjustShare");
    std::lock_guard<std::mutex> control(m_controlMutex);
    m_capturer->adjust(0, width, height, fps, bitrate);
    // m_sender is read without m_mutex here because it is only replaced under the control lock,
    // which is held. Negative values become 0 first; a plain cast would turn -1 into 4294967295.
    if (m_sender)
        m_sender->adjustSendFrame(static_cast<uint32_t>(std::max(width, 0)),
                                  static_cast<uint32_t>(std::max(height, 0)), static_cast<uint32_t>(std::max(fps, 0)),
                                  static_cast<uint32_t>(std::max(bitrate, 0)));
    xlog::logi("[%s]: adjust share exit!", "DesktopCaptureMgr::adjustShare");
}

void DesktopCaptureMgr::stopShare()
{
    xlog::logi("[%s]: stop share enter!", "DesktopCaptureMgr::stopShare");
    std::lock_guard<std::mutex> control(m_controlMutex);
    // Cleared first, so that new pictures are no longer meant for the share cache while the sender
    // winds down.
    m_sharing = false;
    std::unique_ptr<DesktopSender> sender;
    {
        AutoLockWrap lock(&m_mutex);
        sender = std::move(m_sender);
    }
    // Joined without the frame lock, which the sender's pass takes.
    if (sender)
        sender->stopSendFrame();
    sender.reset();
    m_shareCache.clearSelfBuffer();
    // A recording still needs the capturer and m_capturing, so both are left alone then. Otherwise
    // m_capturing falls only after the sender has stopped, which lets freeShareFrame still take
    // back a picture until that point.
    if (!m_recording) {
        m_capturing = false;
        m_capturer->stop();
    }
    xlog::logi("[%s]: stop share exit, clear self buffer", "DesktopCaptureMgr::stopShare");
}

void DesktopCaptureMgr::startWindowRecord(int64_t windowId, const std::string& path)
{
    xlog::logi("[%s]: start window record enter,windowID=%d,path=%s", "DesktopCaptureMgr::startWindowRecord",
               static_cast<int>(windowId), path.c_str());
    std::lock_guard<std::mutex> control(m_controlMutex);
    m_recording = true;
    m_capturing = true;
    // The size is the writer's fixed frame size, not the caller's choice. A nonzero window id asks
    // for 15 pictures a second, id 0 for 10. The 64-bit id is narrowed to int for the capturer.
    m_capturer->start(static_cast<int>(windowId), static_cast<int>(RecordWriter::kFrameWidth),
                      static_cast<int>(RecordWriter::kFrameHeight), windowId != 0 ? 15 : 10, 1024000);
    // With an empty path the capturer runs and pictures are cached, but no writer is created.
    if (!path.empty()) {
        m_capturer->setRecordPath(true, path);
        RecordWriter* writer;
        {
            AutoLockWrap lock(&m_mutex);
            if (!m_writer) {
                m_writer = std::make_unique<RecordWriter>(this);
                if (m_pace)
                    m_writer->setPace(m_pace);
            }
            writer = m_writer.get();
        }
        writer->startRecord(path);
    }
    xlog::logi("[%s]: start window record exit!", "DesktopCaptureMgr::startWindowRecord");
}

void DesktopCaptureMgr::adjustWindowRecord(int64_t windowId, const std::string& path)
{
    xlog::logi("[%s]: adjsut window record enter, windowID=%d,path=%s", "DesktopCaptureMgr::adjustWindowRecord",
               static_cast<int>(windowId), path.c_str());
    std::lock_guard<std::mutex> control(m_controlMutex);
    // An empty path keeps the current file and only adjusts the capturer. A new path switches an
    // existing writer over but does not create one.
    if (!path.empty()) {
        m_capturer->setRecordPath(true, path);
        if (m_writer)
            m_writer->changeFile(path);
    }
    m_capturer->adjust(static_cast<int>(windowId), static_cast<int>(RecordWriter::kFrameWidth),
                       static_cast<int>(RecordWriter::kFrameHeight), 15, 1024000);
    xlog::logi("[%s]: adjust window record exit!", "DesktopCaptureMgr::adjustWindowRecord");
}

void DesktopCaptureMgr::stopWindowRecord()
{
    xlog::logi("[%s]: stop window record enter!!", "DesktopCaptureMgr::stopWindowRecord");
    std::lock_guard<std::mutex> control(m_controlMutex);
    m_recording = false;
    std::unique_ptr<RecordWriter> writer;
    {
        AutoLockWrap lock(&m_mutex);
        writer = std::move(m_writer);
    }
    // As in stopShare, the writer is stopped without m_mutex, and its cache is cleared only
    // afterwards.
    if (writer)
        writer->stopRecord();
    writer.reset();
    m_recordCache.clearSelfBuffer();
    // The mirror of the test in stopShare: an active share keeps the capturer going.
    if (!m_sharing) {
        m_capturing = false;
        m_capturer->stop();
    }
    xlog::logi("[%s]: stop window record exit, clear self buffer", "DesktopCaptureMgr::stopWindowRecord");
}

void DesktopCaptureMgr::forceIFrame()
{
    xlog::logi("[%s]: force i frame enter, m_bCapturing = %d", "DesktopCaptureMgr::forceIFrame",
               m_capturing.load() ? 1 : 0);
    // Only the frame lock is taken, so a request need not wait for a whole start or stop. It also
    // keeps the sender alive during the call, as stopShare needs this lock to move it out.
    AutoLockWrap lock(&m_mutex);
    if (m_sender)
        m_sender->forceIFrame();
    xlog::logi("[%s]: force i frame exit", "DesktopCaptureMgr::forceIFrame");
}

const std::vector<WindowInfo>& DesktopCaptureMgr::getWindowList()
{
    xlog::logi("[%s]: get window list!!", "DesktopCaptureMgr::getWindowList");
    return m_capturer->getWindowList();
}

void DesktopCaptureMgr::onDesktopFrame(DesktopFrame* frame)
{
    // Requires at least width * height * 3 / 2 bytes, for example 1382400 for 1280 x 720; longer
    // buffers pass. The product is computed in 64 bits so that large sizes do not overflow int.
    if (!frame || !frame->data || frame->width <= 0 || frame->height <= 0 ||
        int64_t(frame->length) < int64_t(frame->width) * frame->height * 3 / 2)
        return;
    // With both uses on, the same picture goes into both caches, so recording and sharing each
    // take pictures at their own rate.
    if (m_recording)
        m_recordCache.cacheSelfPacket(kDesktopPictureFormat, frame->width, frame->height, frame->data, frame->length);
    if (m_sharing)
        m_shareCache.cacheSelfPacket(kDesktopPictureFormat, frame->width, frame->height, frame->data, frame->length);
}

void DesktopCaptureMgr::onDesktopError(int code)
{
    xlog::loge("[%s]: desktop/window capture error, code=%d", "DesktopCaptureMgr::onDesktopError", code);
    // The pointer is loaded once, so the one tested is the one called even if init changes it
    // meanwhile. The error is only reported; capture is not stopped here.
    if (ILenskitListener* listener = m_listener.load())
        listener->onCaptureError(code);
}

void DesktopCaptureMgr::onSendDesktopFrame(const DesktopEncodedFrame* frame)
{
    ILenskitListener* listener = m_listener.load();
    if (!listener || !frame)
        return;
    // Frames that arrive while no listener is set have already returned, so they count neither for
    // the bitrate nor for the log interval.
    m_meter.addBytes(static_cast<uint32_t>(std::max(frame->length, 0)));
    const uint32_t sent = ++m_sentFrames;
    // The channel constant marks the frame as share video. The data pointer is handed on without a
    // copy.
    listener->onCaptureFrame(frame->width, frame->height, frame->fps, frame->bitrate, frame->frameType, 0,
                             kVideoChannelShare, frame->data, frame->length);
    if (sent % 50 == 0)
        xlog::logi("[%s]: desktop capture real bitrate = %u, width=%d, height=%d, type=%d, fps=%d, bitrate=%d",
                   "DesktopCaptureMgr::onSendDesktopFrame", m_meter.getBitrate(), frame->width, frame->height,
                   frame->frameType, frame->fps, frame->bitrate);
}

int DesktopCaptureMgr::getShareFrame(VideoFrame* frame)
{
    // m_capturing is true for either use, so during a recording alone the call gets past this test
    // and the share cache decides the result.
    if (!m_capturing)
        return 0;
    AutoLockWrap lock(&m_mutex);
    return m_shareCache.getSelfPacket(frame);
}

void DesktopCaptureMgr::freeShareFrame(VideoFrame* frame)
{
    // Once capture is off this does nothing, so a picture should be handed back before the share
    // is stopped.
    if (!m_capturing)
        return;
    AutoLockWrap lock(&m_mutex);
    m_shareCache.freeSelfPacket(frame);
}

// Works like getShareFrame on the recording's own cache, so taking a picture here does not take it
// from the share.
int DesktopCaptureMgr::getRecordFrame(VideoFrame* frame)
{
    if (!m_capturing)
        return 0;
    AutoLockWrap lock(&m_mutex);
    return m_recordCache.getSelfPacket(frame);
}

void DesktopCaptureMgr::freeRecordFrame(VideoFrame* frame)
{
    if (!m_capturing)
        return;
    AutoLockWrap lock(&m_mutex);
    m_recordCache.freeSelfPacket(frame);
}

} // namespace video
} // namespace kelo
