/*
 * Runs one audio engine instance by joining devices, clean-up, codec and transport. Going out, the
 * capture thread gives microphone frames to Tonefx, which hands them back in onCaptureProcessed to
 * be recorded, encoded and sent. Coming in, onAudioData fills the jitter buffers, and the playout
 * thread draws a frame per turn, shows it to Tonefx and the recorder, then plays it. Atomic flags
 * steer the two loops, a control mutex per direction orders starts and joins, and m_lock guards
 * the listener, session and members. init comes before capture starts, since it sets up Tonefx and
 * names this object as its receiver.
 */
#include "tonekit_engine.h"

#include <journal/xlog.h>
#include <norvicore/clock.h>
#include <tonefx/frame_flags.h>
#include <tonepress/tonepress.h>

#include <chrono>
#include <cstring>
#include <utility>

namespace tonekit {

using kelo::audio::IAudioEncoder;
using kelo::audio::TonepressFactory;
using kelo::video::ITonekitListener;
using kelo::video::TonebufferFactory;
using kelo::video::TonefxFactory;
using kelo::video::TonelinkFactory;
using kelo::video::UserKey;

namespace {

constexpr int kMaxPacket = 1276; // the largest Opus packet
// In frames written to the device: 50 frames of 20 ms make one second between updates.
constexpr int kRttEveryFrames = 50;

} // namespace

Tonekit::Tonekit(int id) : m_id(id) {
    xlog::logi("[%s]: tonekit create, id=%d, this=%p", "Tonekit::Tonekit", id, static_cast<void*>(this));
    m_tonelink = TonelinkFactory::CreateTonelinkInterface(id, this);
    m_tonebuffer = TonebufferFactory::CreateTonebufferInterface(id);
    m_tonefx = TonefxFactory::CreateTonefxInterface();
    m_encoder = TonepressFactory::CreateAudioEncoder(kelo::audio::kAudioCodecOpus);
    // Without a working encoder the engine still runs: onCaptureProcessed finds m_encoder null and
    // sends nothing, but the user's own voice still reaches the recording.
    if (m_encoder != nullptr && m_encoder->init(kSampleRate, 1, kOpusBitrate) != 0) {
        xlog::loge("[%s]: tonekit encoder init failed", "Tonekit::Tonekit");
        TonepressFactory::ReleaseAudioEncoder(m_encoder);
        m_encoder = nullptr;
    }
}

Tonekit::~Tonekit() {
    xlog::logi("[%s]: tonekit release, id=%d", "Tonekit::~Tonekit", m_id);
    // Ending the recording first closes its file at this moment; frames the two loops still
    // deliver afterwards are dropped by the recorder.
    m_recorder.stop();
    stopCapture();
    stopPlay();
    // Joins Tonefx's worker: no cleaned frame arrives after this.
    TonefxFactory::ReleaseTonefxInterface(m_tonefx);
    m_tonefx = nullptr;
    // Stops Tonelink's worker: no frame or link event arrives after this.
    TonelinkFactory::ReleaseTonelinkInterface(m_id);
    m_tonelink = nullptr;
    TonebufferFactory::ReleaseTonebufferInterface(m_id);
    m_tonebuffer = nullptr;
    // onCaptureProcessed tests and uses m_encoder under this same lock, so the encoder cannot be
    // released in the middle of an encode.
    std::lock_guard<std::mutex> guard(m_encodeLock);
    if (m_encoder != nullptr)
        TonepressFactory::ReleaseAudioEncoder(m_encoder);
    m_encoder = nullptr;
}

// Copies the pointer out under the lock, and callers use it after the lock is released. A listener
// may therefore call back into the engine without deadlocking on m_lock. The result can be null,
// so callers test it.
ITonekitListener* Tonekit::listener() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_listener;
}

int Tonekit::init(const UserKey* self, int sampleRate, int channels, ITonekitListener* listener) {
    // The device frames, the encoder and the recorder are all fixed at 16000 Hz mono, so another
    // format is refused before anything has been changed.
    if (self == nullptr || sampleRate != kSampleRate || channels != 1) {
        xlog::loge("[%s]: tonekit init, format not supported, sample_rate=%d, channels=%d", "Tonekit::init", sampleRate,
                   channels);
        return -1;
    }
    xlog::logi("[%s]: tonekit init, uid=%llu, dt=%d", "Tonekit::init", static_cast<unsigned long long>(self->uid),
               self->dt);
    {
        // Stored before the modules below are set up, so a callback they cause already finds the
        // listener.
        std::lock_guard<std::mutex> guard(m_lock);
        m_listener = listener;
        m_self = *self;
    }
    m_tonelink->init(*self);
    m_tonebuffer->init(nullptr, *self);
    m_tonefx->init(self->dt, static_cast<uint32_t>(sampleRate), static_cast<uint32_t>(channels), this);
    const kelo::video::TonekitDeviceSetting setting = deviceSettingFor(m_id);
    m_tonefx->enableHPF(setting.highPassFilter);
    m_tonefx->enableAEC(setting.echoCancellation);
    m_tonefx->enableNS(setting.noiseSuppression);
    m_tonefx->enableAGC(setting.gainControl);
    m_tonefx->enableVAD(true);
    // Processing is switched on last, once each effect has its setting for this instance.
    m_tonefx->enableProcess(1);
    return 0;
}

void Tonekit::joinSession(uint64_t mid, UserKey key, uint32_t ip, uint16_t port) {
    xlog::logi("[%s]: tonekit join session, mid=%llu, uid=%llu, port=%u", "Tonekit::joinSession",
               static_cast<unsigned long long>(mid), static_cast<unsigned long long>(key.uid), port);
    ITonekitListener* owner = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_mid = mid;
        m_self = key;
        // Must be cleared before the transport is asked to join: the connection may come up on
        // another thread at once, and onMPConnected reports the join only while this is false.
        m_joinReported = false;
        owner = m_listener;
    }
    if (mid == 0 || key.uid == 0) {
        // The transport refuses such a join without a word: the result is told here.
        if (owner != nullptr)
            owner->onAudioJoinSession(1, mid);
        return;
    }
    m_tonebuffer->init(nullptr, key);
    m_tonelink->joinSession(mid, key, ip, port);
}

void Tonekit::leaveSession() {
    xlog::logi("[%s]: tonekit leave session", "Tonekit::leaveSession");
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Marks the join as already told, so a connect event that arrives late is not reported as
        // a successful join of the session being left.
        m_joinReported = true;
    }
    m_tonelink->leaveSession();
    m_tonebuffer->reset();
}

void Tonekit::addUser(const UserKey& key, int channel, int camera) {
    {
        // The lock covers only the member set; the transport and the jitter buffers are called
        // after it is released. channel and camera are not used.
        std::lock_guard<std::mutex> guard(m_lock);
        m_members.insert(key);
    }
    m_tonelink->addUser(key);
    m_tonebuffer->addUser(key);
}

void Tonekit::removeUser(const UserKey& key, int channel) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_members.erase(key);
    }
    m_tonelink->removeUser(key);
    m_tonebuffer->removeUser(key);
}

// Joining leaves the thread object empty, so a new thread can be assigned to it; assigning over
// one that is still joinable would end the process. A thread never started or already joined is
// passed over.
void Tonekit::joinThread(std::thread& thread) {
    if (thread.joinable())
        thread.join();
}

bool Tonekit::startCapture(int deviceIndex) {
    xlog::logi("[%s]: tonekit start capture, device=%d", "Tonekit::startCapture", deviceIndex);
    // Asked by the listener on the capture thread itself: it goes on as it is.
    if (std::this_thread::get_id() == m_captureThreadId.load())
        return m_capturing.load();
    std::string error;
    {
        std::lock_guard<std::mutex> control(m_captureControl);
        // The old loop sees this after its current read, about one frame. Its device belongs to
        // that thread, so once the join returns the device has been closed and the same one can be
        // opened again.
        m_capturing = false;
        joinThread(m_captureThread);
        std::unique_ptr<ICaptureDevice> device = openCaptureDevice(m_id, deviceIndex, error);
        if (device) {
            // Set before the thread exists, because the loop tests it first and would otherwise
            // end at once.
            m_capturing = true;
            m_captureThread = std::thread([this, d = std::move(device)]() mutable { captureLoop(std::move(d)); });
            return true;
        }
    }
    xlog::loge("[%s]: tonekit capture device not opened, device=%d, error=%s", "Tonekit::startCapture", deviceIndex,
               error.c_str());
    // Reported after m_captureControl is released: a listener that answers by starting or stopping
    // capture would otherwise lock the same mutex twice.
    if (ITonekitListener* owner = listener())
        owner->onAudioError(kelo::video::kTonekitErrorMicInit);
    return false;
}

bool Tonekit::stopCapture() {
    // Cleared before the mutex is taken, so the loop begins to wind down even while another start
    // or stop holds the control lock.
    m_capturing = false;
    // Asked from the capture thread itself: it ends after the listener call returns, and the
    // next start, stop or the release joins it.
    if (std::this_thread::get_id() == m_captureThreadId.load())
        return true;
    std::lock_guard<std::mutex> control(m_captureControl);
    joinThread(m_captureThread);
    return true;
}

bool Tonekit::isCapturing() {
    return m_capturing.load();
}

bool Tonekit::startPlay(int deviceIndex) {
    xlog::logi("[%s]: tonekit start play, device=%d", "Tonekit::startPlay", deviceIndex);
    // Asked by the listener on the playout thread (the restart after a reopen): the thread goes
    // on, on the device asked for.
    if (std::this_thread::get_id() == m_playThreadId.load()) {
        // Only leaves a request; playoutLoop opens the device at the top of its next turn, because
        // the thread cannot join itself.
        if (deviceIndex != m_playIndex.load())
            m_switchPlayIndex = deviceIndex;
        return m_playing.load();
    }
    std::string error;
    {
        std::lock_guard<std::mutex> control(m_playControl);
        m_playing = false;
        joinThread(m_playThread);
        std::unique_ptr<IPlayoutDevice> device = openPlayoutDevice(m_id, deviceIndex, error);
        if (device) {
            m_playIndex = deviceIndex;
            // Drops a switch request left over from the previous run, which would otherwise move
            // the new thread off the device just opened.
            m_switchPlayIndex = -1;
            m_playing = true;
            m_playThread = std::thread([this, d = std::move(device)]() mutable { playoutLoop(std::move(d)); });
            return true;
        }
    }
    xlog::loge("[%s]: tonekit playout device not opened, device=%d, error=%s", "Tonekit::startPlay", deviceIndex,
               error.c_str());
    if (ITonekitListener* owner = listener())
        owner->onAudioError(kelo::video::kTonekitErrorSpeakerInit);
    return false;
}

bool Tonekit::stopPlay() {
    // On the playout thread itself this is all that happens: the loop ends when it next tests the
    // flag, and a later start, stop or the destructor joins it.
    m_playing = false;
    if (std::this_thread::get_id() == m_playThreadId.load())
        return true;
    std::lock_guard<std::mutex> control(m_playControl);
    joinThread(m_playThread);
    return true;
}

// Owns the device for the life of the thread. Each read blocks for about 20 ms, which paces the
// loop and bounds how long a stop has to wait.
void Tonekit::captureLoop(std::unique_ptr<ICaptureDevice> device) {
    xlog::logi("[%s]: tonekit capture thread start, id=%d", "Tonekit::captureLoop", m_id);
    // Lets startCapture and stopCapture recognise a call made by the listener on this very thread,
    // where a join would wait for itself.
    m_captureThreadId = std::this_thread::get_id();
    int16_t frame[kFrameSamples];
    while (m_capturing.load()) {
        if (!device->read(frame)) {
            xlog::loge("[%s]: tonekit capture device lost, id=%d", "Tonekit::captureLoop", m_id);
            // The meeting shows the microphone as shut off after this: nothing more is captured
            // until it starts capture again.
            m_capturing = false;
            if (ITonekitListener* owner = listener())
                owner->onAudioError(kelo::video::kTonekitErrorMicLost);
            break;
        }
        // A stop may have come while read was blocking; that last frame is then thrown away rather
        // than sent.
        if (!m_capturing.load())
            break;
        m_tonefx->processCapture(reinterpret_cast<const char*>(frame), kFrameBytes);
    }
    // The system may give a finished thread's id to a new one, so it is cleared here; an empty id
    // matches no running thread.
    m_captureThreadId = std::thread::id();
    xlog::logi("[%s]: tonekit capture thread end, id=%d", "Tonekit::captureLoop", m_id);
}

// Each turn takes up a device switch, fetches one mixed frame and writes it; the blocking write
// keeps the time. A failed write leads to a bounded number of reopen attempts, and the thread ends
// only when those fail, a switch fails or a stop is asked.
void Tonekit::playoutLoop(std::unique_ptr<IPlayoutDevice> device) {
    xlog::logi("[%s]: tonekit playout thread start, id=%d", "Tonekit::playoutLoop", m_id);
    m_playThreadId = std::this_thread::get_id();
    int16_t frame[kFrameSamples];
    uint64_t count = 0;
    while (m_playing.load()) {
        // Reads and clears the request in one step, so one made at the same moment is either taken
        // now or kept for the next turn. -1 means none.
        const int switchTo = m_switchPlayIndex.exchange(-1);
        if (switchTo >= 0 && switchTo != m_playIndex.load()) {
            std::string error;
            std::unique_ptr<IPlayoutDevice> next = openPlayoutDevice(m_id, switchTo, error);
            if (!next) {
                m_playing = false;
                if (ITonekitListener* owner = listener())
                    owner->onAudioError(kelo::video::kTonekitErrorSpeakerInit);
                break;
            }
            // The old device is closed only here, after the new one has opened.
            device = std::move(next);
            m_playIndex = switchTo;
        }
        int len = 0;
        // With nothing to play, or a length other than 640 bytes (320 samples of 2 bytes), silence
        // is played instead, so the device is fed on every turn.
        if (!m_tonebuffer->getFrame(protoSystemTime64(), frame, &len) || len != kFrameBytes)
            std::memset(frame, 0, sizeof(frame));
        if (m_tonefx->isRemoteProcessing())
            m_tonefx->processRemote(reinterpret_cast<const char*>(frame), kFrameBytes);
        // The recorder gets the same samples the device gets. While the loop below is reopening
        // the device nothing is added, and the recorder fills that gap with silence.
        m_recorder.addHeard(frame);
        if (!device->write(frame)) {
            xlog::loge("[%s]: tonekit playout device lost, id=%d", "Tonekit::playoutLoop", m_id);
            if (ITonekitListener* owner = listener())
                owner->onAudioError(kelo::video::kTonekitErrorSpeakerLost);
            bool reopened = false;
            // m_playing is tested before each attempt, so a stop waits for at most one pause and
            // one reopen.
            for (int i = 0; i < kReopenTries && m_playing.load() && !reopened; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kReopenPauseMs));
                reopened = device->reopen();
            }
            if (!reopened) {
                // exchange tells why the loop gave up: true means playout was still wanted and the
                // failure is reported, false means stopPlay had already cleared it and no error is
                // due.
                const bool wanted = m_playing.exchange(false);
                if (wanted) {
                    if (ITonekitListener* owner = listener())
                        owner->onAudioError(kelo::video::kTonekitErrorSpeakerInit);
                }
                break;
            }
            xlog::logi("[%s]: tonekit playout device reopened, id=%d", "Tonekit::playoutLoop", m_id);
            if (ITonekitListener* owner = listener())
                owner->onAudioPlayRestart();
            // Goes back to the top without counting the lost frame, so a device the listener asked
            // for in onAudioPlayRestart is switched to before the next frame.
            continue;
        }
        ++m_framesPlayed;
        if (++count % kRttEveryFrames == 0)
            m_tonebuffer->setRtt(m_tonelink->getRtt());
    }
    m_playThreadId = std::thread::id();
    xlog::logi("[%s]: tonekit playout thread end, id=%d", "Tonekit::playoutLoop", m_id);
}

// The arguments are ignored; the answer is the round-trip value that playoutLoop also passes to
// the jitter buffers.
int Tonekit::audioQuery1(int, int, int) {
    return m_tonelink->getRtt();
}

int Tonekit::getNetLevel() {
    return m_tonelink->getNetStatus();
}

// The arguments are ignored; the answer is the size of the set kept by addUser and removeUser.
int Tonekit::audioQuery2(int, int, int) {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_members.size());
}

void Tonekit::reset(int, int, int) {
    xlog::logi("[%s]: tonekit reset the jitter buffers", "Tonekit::reset");
    m_tonebuffer->reset();
}

// Needs neither capture nor playout to be running: a side that delivers no frames is recorded as
// silence. Starting during a recording finishes that one first.
bool Tonekit::startAudioRecording(const std::string& path) {
    if (path.empty()) {
        xlog::loge("[%s]: tonekit recording without a path", "Tonekit::startAudioRecording");
        return false;
    }
    std::string error;
    if (!m_recorder.start(path, error)) {
        xlog::loge("[%s]: tonekit recording not started, path=%s, error=%s", "Tonekit::startAudioRecording",
                   path.c_str(), error.c_str());
        return false;
    }
    xlog::logi("[%s]: tonekit recording, path=%s", "Tonekit::startAudioRecording", path.c_str());
    return true;
}

void Tonekit::stopAudioRecording() {
    if (!m_recorder.recording())
        return;
    m_recorder.stop();
    xlog::logi("[%s]: tonekit recording stopped, frames=%llu", "Tonekit::stopAudioRecording",
               static_cast<unsigned long long>(m_recorder.framesWritten()));
}

void Tonekit::onMPConnected() {
    bool report = false;
    uint64_t mid = 0;
    ITonekitListener* owner = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Only the first connect after joinSession reports the join. That one gives
        // onAudioJoinSession(0, mid) and then onAudioConnected; a later reconnect gives
        // onAudioConnected alone.
        report = !m_joinReported;
        m_joinReported = true;
        mid = m_mid;
        owner = m_listener;
    }
    if (owner == nullptr)
        return;
    if (report)
        owner->onAudioJoinSession(0, mid);
    owner->onAudioConnected();
}

void Tonekit::onMPDisconnected() {
    if (ITonekitListener* owner = listener())
        owner->onAudioDisConnected();
}

void Tonekit::onLeaveFinished(int value) {
    if (ITonekitListener* owner = listener())
        owner->onAudioLeaveSession(static_cast<uint32_t>(value));
}

bool Tonekit::onAudioData(uint64_t stamp, const UserKey& from, uint32_t seq, const char* data, int len,
                          uint32_t flags) {
    // Only the playout reads the jitter buffers: while nothing plays, what arrives is not kept
    // (taken all the same), and a playout that starts begins with what arrives from then on.
    if (!m_playing.load())
        return true;
    // The jitter buffer works on receive times; a frame without voice counts as silence.
    const uint8_t mute = kelo::video::audioFlagsHasVoice(flags) ? 0 : 1;
    // The local receive time is passed on, not the sender's stamp, which is unused here.
    m_tonebuffer->addPacket(protoSystemTime64(), from, seq, data, len, 0, mute);
    return true;
}

// Called by Tonefx with each cleaned microphone frame. A frame of another length is dropped, since
// both the copy and the recorder count on exactly 640 bytes.
void Tonekit::onCaptureProcessed(const char* pcm, int len, uint32_t flags) {
    if (len != kFrameBytes)
        return;
    int16_t own[kFrameSamples];
    // Copied into an int16_t array because pcm is a plain byte pointer with no promise of the
    // alignment samples need.
    std::memcpy(own, pcm, sizeof(own));
    m_recorder.addOwn(own);
    unsigned char packet[kMaxPacket];
    int packetLen = 0;
    {
        // Held for the encode alone, so sending never keeps the destructor waiting for the
        // encoder.
        std::lock_guard<std::mutex> guard(m_encodeLock);
        if (m_encoder == nullptr)
            return;
        packetLen = m_encoder->encode(pcm, len, packet, sizeof(packet));
    }
    // An encoder error or an empty result skips this frame: nothing is sent and m_framesSent does
    // not count it.
    if (packetLen <= 0)
        return;
    m_tonelink->sendAudio(protoSystemTime64(), reinterpret_cast<const char*>(packet), packetLen, flags);
    ++m_framesSent;
}

} // namespace tonekit
