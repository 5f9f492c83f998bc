/*
 * Moves audio blocks from the caller's thread to a worker, cleans them there and hands captured
 * ones to the listener. processCapture and processRemote copy the block into a pooled frame and
 * post a task that owns it; the task calls back into internalProcessCapture or
 * internalProcessRemote. One mutex guards the clean-up object, switches, listener, flags, timings
 * and dumps, which callers and worker share. The worker pointer and the block counter lie outside
 * that lock.
 */
#include <tonefx/frame_flags.h>
#include <tonefx/tonefx.h>

#include "audio_cost_mgr.h"
#include "audio_frame.h"
#include "tonefx_file_mgr.h"

#include <journal/xlog.h>
#include <norvicore/proto_task.h>
#include <norvicore/thread.h>
#include <norvicore/worker.h>
#include <toneclean/audio_optimize.h>

#include <memory>

namespace kelo {
namespace video {
namespace {

using kelo::audio::AudioOptimizeFactory;
using kelo::audio::IAudioOptimize;
using kelo::audio::kOptimizeOk;

constexpr uint32_t kDefaultSampleRate = 16000;
constexpr uint32_t kDefaultChannels = 1;
constexpr int kInitialStreamDelayMs = 40;
constexpr uint32_t kLogEveryBlocks = 1000;

// Declared ahead because the tasks hold a pointer to it; their run() bodies follow the full class,
// whose methods they call.
class Tonefx;

// Carries one copied block to the worker; the frame goes back to the pool when the task ends,
// whether it ran or was dropped unrun.
class FrameTask : public ProtoTask {
public:
    FrameTask(const char* name, Tonefx* owner, AudioFrame* frame) : ProtoTask(name), m_owner(owner), m_frame(frame) {}
    ~FrameTask() override { AudioFramePool::instance().giveBack(m_frame); }
    FrameTask(const FrameTask&) = delete;
    FrameTask& operator=(const FrameTask&) = delete;

protected:
    Tonefx* m_owner;
    AudioFrame* m_frame;
};

class ProcessCaptureTask : public FrameTask {
public:
    ProcessCaptureTask(Tonefx* owner, AudioFrame* frame) : FrameTask("ProcessCaptureTask", owner, frame) {}
    void run() override;
};

class ProcessRemoteTask : public FrameTask {
public:
    ProcessRemoteTask(Tonefx* owner, AudioFrame* frame) : FrameTask("ProcessRemoteTask", owner, frame) {}
    void run() override;
};

class Tonefx : public ITonefx {
public:
    Tonefx()
        : m_pWorker(WorkerMgr::createWorker("tonefx-worker")),
          m_pAudioOpt(AudioOptimizeFactory::createAudioOptimize()) {
        if (!m_pAudioOpt) {
            xlog::loge("[%s]: tonefx create audio optimize failed", "Tonefx::Tonefx");
        }
    }

    ~Tonefx() override {
        xlog::logi("[%s]: destruct", "Tonefx::~Tonefx");
        // The worker is ended before the lock is taken: a block being processed holds the lock,
        // and joining its thread while holding it would never return.
        stopWorker();
        AutoLockWrap lock(&m_mutex);
        m_pAudioOpt.reset();
        m_pListener = nullptr;
        m_fileMgr.close();
    }

    // A format the clean-up refuses is logged but does not fail the call: the listener and flags
    // are set all the same, and captured blocks still reach the listener.
    bool init(uint32_t dt, uint32_t sampleRate, uint32_t channels, ITonefxListener* listener) override {
        xlog::logi("[%s]: tonefx init, dt=%d, sample_rate=%d, channels=%d", "Tonefx::init", dt, sampleRate, channels);
        {
            AutoLockWrap lock(&m_mutex);
            m_pListener = listener;
            m_nSampleRate = sampleRate;
            m_nChannels = channels;
            if (m_pAudioOpt) {
                const int result = m_pAudioOpt->init(static_cast<int>(sampleRate), static_cast<int>(channels),
                                                     static_cast<int>(sampleRate), static_cast<int>(channels));
                if (result != kOptimizeOk) {
                    xlog::loge("[%s]: tonefx init, format not processed, sample_rate=%d, channels=%d, error=%d",
                               "Tonefx::init", sampleRate, channels, result);
                }
                // Each init puts the delay back to 40 ms, so a setStreamDelay value has to be set
                // after init to last.
                m_pAudioOpt->setStreamDelay(kInitialStreamDelayMs);
            }
            // Fixes the rate and channel fields until the next init; from here on each captured
            // block changes bit 16 only.
            m_nFlags = makeAudioFrameFlags(sampleRate, channels, true);
        }
        xlog::logi("[%s]: tonefx init exit!!!, dt=%d, sample_rate=%d, channels=%d", "Tonefx::init", dt, sampleRate,
                   channels);
        return true;
    }

    void enableTestFile(bool enable, const std::string& folder) override {
        AutoLockWrap lock(&m_mutex);
        m_fileMgr.enableTestFile(enable, folder);
    }

    bool isCaptureProcessing() override {
        AutoLockWrap lock(&m_mutex);
        return captureProcessingLocked();
    }

    bool isRemoteProcessing() override {
        AutoLockWrap lock(&m_mutex);
        return remoteProcessingLocked();
    }

    void enableAEC(bool enable) override { setSwitch(m_bAEC, enable, &IAudioOptimize::enableAEC, "enable aec"); }
    void enableECM(bool enable) override { setSwitch(m_bECM, enable, &IAudioOptimize::enableECM, "enable ecm"); }
    void enableAGC(bool enable) override { setSwitch(m_bAGC, enable, &IAudioOptimize::enableAGC, "enable AGC"); }
    void enableNS(bool enable) override { setSwitch(m_bNS, enable, &IAudioOptimize::enableNS, "enable NS"); }
    void enableVAD(bool enable) override { setSwitch(m_bVAD, enable, &IAudioOptimize::enableVAD, "enable VAD"); }
    void enableHPF(bool enable) override { setSwitch(m_bHPF, enable, &IAudioOptimize::enableHPF, "enable HPF"); }
    void enableLE(bool enable) override { setSwitch(m_bLE, enable, &IAudioOptimize::enableLE, "enable LE"); }

    void enableProcess(int on) override {
        AutoLockWrap lock(&m_mutex);
        m_nProcess = on;
    }

    void setStreamDelay(int ms) override {
        AutoLockWrap lock(&m_mutex);
        if (!m_pAudioOpt) {
            xlog::loge("[%s]: tonefx set stream delay, m_pAudioOpt==NULL!!!", "Tonefx::setStreamDelay");
            return;
        }
        m_pAudioOpt->setStreamDelay(ms);
    }

    void processCapture(const char* pcm, int len) override { post<ProcessCaptureTask>(pcm, len); }
    void processRemote(const char* pcm, int len) override { post<ProcessRemoteTask>(pcm, len); }

    // Takes no lock, because a block being processed needs m_mutex to finish and this call waits
    // for that block. The worker object itself is kept until the destructor releases it.
    void reset() override {
        xlog::logi("[%s]: reset enter", "Tonefx::reset");
        if (m_pWorker != nullptr) {
            m_pWorker->clear();
            m_pWorker->stopWorker();
        }
        xlog::logi("[%s]: exit", "Tonefx::reset");
    }

    // Runs on the worker. pcm is the task's own pooled buffer, so the clean-up may overwrite it,
    // and it stays valid until the listener returns.
    void internalProcessCapture(char* pcm, int len) {
        if (len <= 0) {
            return;
        }
        ITonefxListener* listener = nullptr;
        uint32_t flags = 0;
        {
            AutoLockWrap lock(&m_mutex);
            // Stays false when processing is off, so a block that skips the clean-up is flagged as
            // without voice.
            bool voice = false;
            if (m_pAudioOpt && captureProcessingLocked()) {
                m_costMgr.startProcessCapture();
                const int result = m_pAudioOpt->processCapture(pcm, len, &voice);
                if (result != kOptimizeOk) {
                    // The block goes on untouched: a gap in the sent audio would be worse.
                    xlog::loge("[%s]: tonefx process capture refused, len=%d, sample_rate=%d, channels=%d, error=%d",
                               "Tonefx::internalProcessCapture", len, m_nSampleRate, m_nChannels, result);
                    voice = false;
                }
                // Written after the clean-up, so the dump holds what the listener receives,
                // refused blocks included. The write falls inside the measured time.
                m_fileMgr.writeCaptured(pcm, len);
                m_costMgr.stopProcessCapture();
            }
            // With 0x31220000 stored, a block without voice makes it 0x31230000, and the next one
            // with voice turns it back. The format bits pass through unchanged.
            m_nFlags = voice ? (m_nFlags & ~kAudioFlagNoVoice) : (m_nFlags | kAudioFlagNoVoice);
            flags = m_nFlags;
            // Copied under the lock for use after it. An init with another listener does not wait
            // for a callback under way, so the old listener must outlive that call.
            listener = m_pListener;
        }
        // Called without the lock: the engine may switch processing from inside the callback.
        if (listener != nullptr) {
            listener->onCaptureProcessed(pcm, len, flags);
        }
        countBlock("[%s]: tonefx process capture, len=%d, count=%d", len);
    }

    // Far-end counterpart of the capture path: the block feeds the clean-up and the dump, then
    // ends here without a callback.
    void internalProcessRemote(char* pcm, int len) {
        if (len <= 0) {
            return;
        }
        {
            AutoLockWrap lock(&m_mutex);
            if (m_pAudioOpt && remoteProcessingLocked()) {
                m_costMgr.startProcessRemote();
                const int result = m_pAudioOpt->processRender(pcm, len);
                if (result != kOptimizeOk) {
                    xlog::loge("[%s]: tonefx process remote refused, len=%d, sample_rate=%d, channels=%d, error=%d",
                               "Tonefx::internalProcessRemote", len, m_nSampleRate, m_nChannels, result);
                }
                m_fileMgr.writeRemote(pcm, len);
                m_costMgr.stopProcessRemote();
            }
        }
        countBlock("[%s]: tonefx process remote, len=%d, count=%d", len);
    }

private:
    // The caller holds m_mutex. HPF and LE are left out on purpose of the test: with only those
    // two on, captured blocks pass through uncleaned.
    bool captureProcessingLocked() const {
        return m_nProcess != 0 && (m_bECM || m_bAEC || m_bNS || m_bAGC || m_bVAD);
    }

    // The caller holds m_mutex. m_nProcess plays no part, so far-end blocks keep feeding the
    // clean-up while the master switch is off.
    bool remoteProcessingLocked() const { return m_bECM || m_bAEC; }

    // Shared body of the enable methods; apply is the matching clean-up method, called through a
    // member pointer. The wish is stored first, so isCaptureProcessing and isRemoteProcessing
    // follow what was asked for even when the clean-up refuses it or is absent.
    void setSwitch(bool& value, bool enable, int (IAudioOptimize::*apply)(bool), const char* what) {
        AutoLockWrap lock(&m_mutex);
        value = enable;
        if (!m_pAudioOpt) {
            xlog::loge("[%s]: tonefx %s, m_pAudioOpt==NULL!!!", "Tonefx::setSwitch", what);
            return;
        }
        const int result = (m_pAudioOpt.get()->*apply)(enable);
        if (result != kOptimizeOk) {
            xlog::loge("[%s]: tonefx %s=%d refused, error=%d", "Tonefx::setSwitch", what, enable ? 1 : 0, result);
        }
    }

    // Shared by both directions. An empty block is dropped silently, while a null, negative or
    // oversized one is logged by assign(). Until the task exists this method owns the frame and
    // must return it itself.
    template <typename Task>
    void post(const char* pcm, int len) {
        if (len == 0) {
            return;
        }
        AudioFrame* frame = AudioFramePool::instance().take();
        if (!frame->assign(pcm, len) || m_pWorker == nullptr) {
            AudioFramePool::instance().giveBack(frame);
            return;
        }
        // From here the task owns the frame, and its destructor returns it to the pool.
        m_pWorker->post(new Task(this, frame));
    }

    // Runs on the worker only.
    void countBlock(const char* logFormat, int len) {
        // Both directions share this counter: 600 captured and 400 far-end blocks bring one log
        // line, worded for whichever side reached 1000. No lock is needed, as one thread does all
        // the counting.
        ++m_nBlockCount;
        if (m_nBlockCount % kLogEveryBlocks == 0) {
            xlog::logi(logFormat, "Tonefx::countBlock", len, m_nBlockCount);
        }
    }

    void stopWorker() {
        if (m_pWorker != nullptr) {
            // Waiting tasks are discarded first, so ending the worker does not have to work
            // through them.
            m_pWorker->clear();
            WorkerMgr::releaseWorker(m_pWorker);
            m_pWorker = nullptr;
        }
    }

    // Not guarded by m_mutex, so no block may be posted while the destructor runs.
    IWorker* m_pWorker;
    std::unique_ptr<IAudioOptimize> m_pAudioOpt;
    Mutex m_mutex;
    AudioCostMgr m_costMgr;
    TonefxFileMgr m_fileMgr;
    ITonefxListener* m_pListener = nullptr;
    // The stored rate and channel count serve the log lines only; the clean-up gets its format
    // directly in init.
    uint32_t m_nSampleRate = kDefaultSampleRate;
    uint32_t m_nChannels = kDefaultChannels;
    bool m_bAEC = false;
    bool m_bECM = false;
    bool m_bAGC = false;
    bool m_bNS = false;
    bool m_bVAD = false;
    bool m_bHPF = false;
    bool m_bLE = false;
    // On from the start while every effect is off, so cleaning begins with the first effect
    // enabled, without a call to enableProcess.
    int m_nProcess = 1;
    uint32_t m_nFlags = 0;
    uint32_t m_nBlockCount = 0;
};

void ProcessCaptureTask::run() {
    m_owner->internalProcessCapture(m_frame->data(), m_frame->length());
}

void ProcessRemoteTask::run() {
    m_owner->internalProcessRemote(m_frame->data(), m_frame->length());
}

} // namespace

ITonefx* TonefxFactory::CreateTonefxInterface() {
    return new Tonefx();
}

// The virtual destructor leads to ~Tonefx, which joins the worker. It must therefore not be called
// from onCaptureProcessed, which runs on that very thread.
void TonefxFactory::ReleaseTonefxInterface(ITonefx* tonefx) {
    delete tonefx;
}

} // namespace video
} // namespace kelo
