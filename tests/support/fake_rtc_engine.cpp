/*
 * Turns engine calls into text lines and scripted results. Each engine override formats its
 * arguments and goes through call(), which appends one line and then looks up the result by the
 * bare operation name. The device manager and its collections write into the same log through
 * record(). The log, results, device lists and collection count share one non-recursive mutex that
 * each helper locks for itself, so no code may hold it while calling another helper. The Installer
 * owns the engines it makes and an engine owns its manager, while a collection deletes itself on
 * release().
 */
#include "support/fake_rtc_engine.h"

#include <cstring>

namespace kelo {
namespace test {

// A snapshot of one device list. It holds a plain pointer to its engine, so it must be released
// while that engine still exists.
class FakeRtcEngine::Collection : public agora::IAudioDeviceCollection {
public:
    Collection(FakeRtcEngine* engine, std::string kind, std::vector<Device> devices)
        : m_engine(engine), m_kind(std::move(kind)), m_devices(std::move(devices))
    {
        // Raises the open count that release() lowers again. This locks the engine's mutex, so a
        // Collection must not be constructed with that mutex held.
        m_engine->collectionOpened();
    }

    int getCount() override { return static_cast<int>(m_devices.size()); }

    int getDevice(int index, char name[agora::kMaxDeviceIdLength], char id[agora::kMaxDeviceIdLength]) override
    {
        // Valid indexes run from 0 to getCount() - 1. With two devices, -1 and 2 both return -2
        // and leave the buffers untouched, and an empty list rejects every index.
        if (index < 0 || index >= getCount()) {
            return -2;
        }
        std::strncpy(name, m_devices[index].first.c_str(), agora::kMaxDeviceIdLength - 1);
        std::strncpy(id, m_devices[index].second.c_str(), agora::kMaxDeviceIdLength - 1);
        return 0;
    }

    int setDevice(const char* id) override
    {
        // The kind keeps the two device types apart: a recording collection given "mic1" logs
        // "recording.setDevice mic1", and its result is scripted under "recording.setDevice".
        m_engine->record(m_kind + ".setDevice " + id);
        return m_engine->resultOf(m_kind + ".setDevice");
    }

    void release() override
    {
        // The count must drop before the delete, because m_engine is a member and is gone
        // afterwards.
        m_engine->collectionReleased();
        delete this;
    }

private:
    // Being private, the destructor leaves release() as the way to destroy a collection, which
    // keeps the open count balanced.
    ~Collection() override = default;

    FakeRtcEngine* m_engine;
    std::string m_kind;
    std::vector<Device> m_devices;
};

class FakeRtcEngine::Manager : public agora::IAudioDeviceManager {
public:
    explicit Manager(FakeRtcEngine* engine) : m_engine(engine) {}
    ~Manager() override = default;

    agora::IAudioDeviceCollection* enumerateRecordingDevices() override
    {
        std::vector<Device> devices;
        {
            // The lock covers just the copy. Still holding it when the Collection is constructed
            // would deadlock, since the constructor calls collectionOpened().
            std::lock_guard<std::mutex> lock(m_engine->m_mutex);
            devices = m_engine->m_mics;
        }
        return new Collection(m_engine, "recording", devices);
    }

    agora::IAudioDeviceCollection* enumeratePlaybackDevices() override
    {
        std::vector<Device> devices;
        {
            std::lock_guard<std::mutex> lock(m_engine->m_mutex);
            devices = m_engine->m_speakers;
        }
        return new Collection(m_engine, "playback", devices);
    }

    // Frees nothing, unlike a collection's release(): the engine owns the manager and hands out
    // the same one on each query.
    void release() override { m_engine->record("deviceManager.release"); }

private:
    FakeRtcEngine* m_engine;
};

FakeRtcEngine::Installer::Installer()
{
    // The caller gets a non-owning pointer and the engine stays in m_engines. The lambda captures
    // this Installer, so the maker must not be called once the Installer is gone.
    agora::setRtcEngineMaker([this]() -> agora::IRtcEngine* {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_engines.emplace_back(new FakeRtcEngine(m_mics, m_speakers, m_hasManager));
        return m_engines.back().get();
    });
}

FakeRtcEngine::Installer::~Installer()
{
    // Runs before the members are destroyed, so the maker is unset while the engines and device
    // lists it uses still exist.
    agora::setRtcEngineMaker(nullptr);
}

FakeRtcEngine* FakeRtcEngine::Installer::last()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The pointer stays valid for the Installer's lifetime, because engines are added to m_engines
    // but never removed.
    return m_engines.empty() ? nullptr : m_engines.back().get();
}

std::size_t FakeRtcEngine::Installer::made()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_engines.size();
}

void FakeRtcEngine::Installer::setMicrophones(std::vector<Device> devices)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Engines copy the lists when they are made, so those already running keep theirs.
    // FakeRtcEngine::setMicrophones changes a live one.
    m_mics = std::move(devices);
}

void FakeRtcEngine::Installer::setLoudspeakers(std::vector<Device> devices)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_speakers = std::move(devices);
}

void FakeRtcEngine::Installer::setHasDeviceManager(bool has)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hasManager = has;
}

FakeRtcEngine::FakeRtcEngine(std::vector<Device> mics, std::vector<Device> speakers, bool hasManager)
    : m_mics(std::move(mics)), m_speakers(std::move(speakers)), m_hasManager(hasManager)
{
    if (m_hasManager) {
        // Manager's constructor stores the pointer and calls nothing on the engine, so passing
        // this during construction is fine.
        m_manager.reset(new Manager(this));
    }
}

// Defaulted here rather than in the header because unique_ptr needs the complete Manager type to
// delete it.
FakeRtcEngine::~FakeRtcEngine() = default;

std::string FakeRtcEngine::appId() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_appId;
}

std::vector<std::string> FakeRtcEngine::calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

bool FakeRtcEngine::called(const std::string& prefix) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& line : m_calls) {
        // A plain prefix test, not a word match: "muteRemoteVideoStream 7" also matches a line for
        // uid 70. An empty prefix matches as soon as one call is logged.
        if (line.compare(0, prefix.size(), prefix) == 0) {
            return true;
        }
    }
    return false;
}

void FakeRtcEngine::clearCalls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Scripted results and the open collection count are kept.
    m_calls.clear();
}

void FakeRtcEngine::setResult(const std::string& operation, int result)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_results[operation] = result;
}

void FakeRtcEngine::setMicrophones(std::vector<Device> devices)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Collections already handed out keep their own copy of the old list.
    m_mics = std::move(devices);
}

bool FakeRtcEngine::released() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_released;
}

int FakeRtcEngine::openCollections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_openCollections;
}

void FakeRtcEngine::record(const std::string& line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(line);
}

int FakeRtcEngine::resultOf(const std::string& operation) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_results.find(operation);
    // Operations without a scripted result report 0. The key carries no arguments, so one entry
    // covers every call of that operation.
    return found == m_results.end() ? 0 : found->second;
}

void FakeRtcEngine::collectionOpened()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_openCollections;
}

void FakeRtcEngine::collectionReleased()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_openCollections;
}

int FakeRtcEngine::call(const std::string& operation, const std::string& args)
{
    // Empty arguments add no trailing space, so enableVideo logs exactly "enableVideo". The call
    // is logged whatever result is scripted for it.
    record(args.empty() ? operation : operation + " " + args);
    return resultOf(operation);
}

static std::string flag(bool value)
{
    return value ? "1" : "0";
}

int FakeRtcEngine::initialize(const agora::RtcEngineContext& context)
{
    {
        // The inner block frees the mutex before call() locks it again. Handler and app id are
        // stored even when a failing result is scripted for initialize.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handler = context.eventHandler;
        m_appId = context.appId != nullptr ? context.appId : "";
    }
    return call("initialize", "");
}

void FakeRtcEngine::release(bool sync)
{
    // Must come before the lock below, because call() takes the same mutex twice. The object is
    // only marked as released, so its log can still be read.
    call("release", flag(sync));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
}

int FakeRtcEngine::enableVideo() { return call("enableVideo", ""); }
int FakeRtcEngine::setDefaultMuteAllRemoteVideoStreams(bool mute)
{
    return call("setDefaultMuteAllRemoteVideoStreams", flag(mute));
}
int FakeRtcEngine::setDefaultMuteAllRemoteAudioStreams(bool mute)
{
    return call("setDefaultMuteAllRemoteAudioStreams", flag(mute));
}
int FakeRtcEngine::muteAllRemoteVideoStreams(bool mute) { return call("muteAllRemoteVideoStreams", flag(mute)); }
// A null path becomes empty arguments, so the line is just "setLogFile".
int FakeRtcEngine::setLogFile(const char* path) { return call("setLogFile", path != nullptr ? path : ""); }
int FakeRtcEngine::setChannelProfile(int profile) { return call("setChannelProfile", std::to_string(profile)); }
int FakeRtcEngine::setClientRole(int role) { return call("setClientRole", std::to_string(role)); }
int FakeRtcEngine::setAudioProfile(int profile, int scenario)
{
    return call("setAudioProfile", std::to_string(profile) + " " + std::to_string(scenario));
}
int FakeRtcEngine::enableAudioVolumeIndication(int intervalMs, int smooth, bool reportVad)
{
    return call("enableAudioVolumeIndication",
                std::to_string(intervalMs) + " " + std::to_string(smooth) + " " + flag(reportVad));
}
agora::IAudioDeviceManager* FakeRtcEngine::queryAudioDeviceManager()
{
    // The scripted result is dropped here. The caller sees failure only as the null returned when
    // the engine was made without a manager.
    call("queryAudioDeviceManager", "");
    return m_manager.get();
}
int FakeRtcEngine::joinChannel(const char* token, const char* channel, const char* info, uint32_t uid)
{
    // Token and info are logged as present or "-", not by content. A null token, channel "42",
    // null info and uid 7 give "joinChannel - 42 - 7".
    return call("joinChannel", std::string(token != nullptr ? "token" : "-") + " " + (channel ? channel : "") + " " +
                                   (info != nullptr ? "info" : "-") + " " + std::to_string(uid));
}
int FakeRtcEngine::leaveChannel() { return call("leaveChannel", ""); }
int FakeRtcEngine::muteLocalAudioStream(bool mute) { return call("muteLocalAudioStream", flag(mute)); }
int FakeRtcEngine::adjustRecordingSignalVolume(int volume)
{
    return call("adjustRecordingSignalVolume", std::to_string(volume));
}
int FakeRtcEngine::startAudioRecording(const char* path, int quality)
{
    // A null path leaves its place empty, so quality 1 gives two spaces: "startAudioRecording  1".
    return call("startAudioRecording", std::string(path != nullptr ? path : "") + " " + std::to_string(quality));
}
int FakeRtcEngine::stopAudioRecording() { return call("stopAudioRecording", ""); }
int FakeRtcEngine::enableLocalVideo(bool enable) { return call("enableLocalVideo", flag(enable)); }
static std::string canvasText(const agora::VideoCanvas& canvas)
{
    // Logs whether a view was given instead of its address, which would differ between runs and
    // could not be matched by a test.
    return std::string(canvas.view != nullptr ? "view" : "noview") + " " + std::to_string(canvas.renderMode) + " " +
           std::to_string(canvas.uid);
}
int FakeRtcEngine::setupLocalVideo(const agora::VideoCanvas& canvas)
{
    return call("setupLocalVideo", canvasText(canvas));
}
int FakeRtcEngine::setupRemoteVideo(const agora::VideoCanvas& canvas)
{
    return call("setupRemoteVideo", canvasText(canvas));
}
int FakeRtcEngine::startPreview() { return call("startPreview", ""); }
int FakeRtcEngine::muteRemoteVideoStream(uint32_t uid, bool mute)
{
    return call("muteRemoteVideoStream", std::to_string(uid) + " " + flag(mute));
}
int FakeRtcEngine::startScreenCaptureByWindowId(void* window, const agora::Rectangle& region,
                                                const agora::ScreenCaptureParameters& params)
{
    // The line reads: "window" or "screen", then x,y,width,height of the region, then width x
    // height @ frame rate, bitrate and the cursor flag. A null window is logged as "screen".
    return call("startScreenCaptureByWindowId",
                std::string(window != nullptr ? "window" : "screen") + " " + std::to_string(region.x) + "," +
                    std::to_string(region.y) + "," + std::to_string(region.width) + "," +
                    std::to_string(region.height) + " " + std::to_string(params.width) + "x" +
                    std::to_string(params.height) + "@" + std::to_string(params.frameRate) + " " +
                    std::to_string(params.bitrate) + " " + flag(params.captureMouseCursor));
}
int FakeRtcEngine::stopScreenCapture() { return call("stopScreenCapture", ""); }

} // namespace test
} // namespace kelo
