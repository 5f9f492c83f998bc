/*
 * Forwards channel, device and video operations to an engine host and passes the host's numbered
 * events back to an outer listener. The factory builds the bridge, the constructor builds the host
 * with the bridge as its listener, and init then hands over the app id kept in the settings.
 * Operations test m_agr first, so once destroy has dropped the host they no longer reach an
 * engine. Events travel the other way through onAgrEvent and an atomic pointer, since they can
 * arrive on the engine's thread. Only getNetLevel reworks the host's answer, turning a quality
 * into a level.
 */
#include "rtcbridge_impl.h"

#include <cstdlib>
#include <utility>

#include <journal/xlog.h>

#include "agr_events.h"
#include "agr_host.h"

namespace kelo {
namespace video {

// Reads the environment anew on each call. An unset variable leaves appId at its default, because
// getenv then returns null, which must not be assigned to a string.
RtcbridgeSettings RtcbridgeSettings::fromEnvironment()
{
    RtcbridgeSettings settings;
    if (const char* appId = std::getenv("KELO_AGORA_APP_ID")) {
        settings.appId = appId;
    }
    return settings;
}

IRtcbridge* AgrFactory::CreateAgrInterface(IRtcbridgeListener* listener)
{
    return CreateAgrInterface(listener, RtcbridgeSettings::fromEnvironment());
}

// The caller owns the returned bridge and deletes it; the listener is only pointed to and must
// outlive the bridge's use of it.
IRtcbridge* AgrFactory::CreateAgrInterface(IRtcbridgeListener* listener, const RtcbridgeSettings& settings)
{
    return new Rtcbridge(listener, settings);
}

Rtcbridge::Rtcbridge(IRtcbridgeListener* listener, RtcbridgeSettings settings)
    : m_listener(listener), m_settings(std::move(settings))
{
    xlog::logi("[%s]: create", "Rtcbridge::Rtcbridge");
    // Made in the body, when m_listener is already set, so an event from the host finds a valid
    // pointer.
    m_agr.reset(new AgrHost(this));
}

Rtcbridge::~Rtcbridge()
{
    xlog::logi("[%s]: release", "Rtcbridge::~Rtcbridge");
    // Cleared before the host goes, so events raised while the engine is being released are
    // dropped instead of reaching the listener.
    m_listener.store(nullptr);
    m_agr.reset();
}

void Rtcbridge::onAgrEvent(int code, const std::string& text)
{
    // Loaded once into a local, so the null test and the call use the same pointer even if the
    // destructor clears the member in between.
    if (IRtcbridgeListener* listener = m_listener.load()) {
        listener->onAgrEvent(code, text);
    }
}

bool Rtcbridge::init(uint32_t sampleRate, uint32_t channels)
{
    m_sampleRate = sampleRate;
    m_channels = channels;
    xlog::logi("[%s]: init p:%p", "Rtcbridge::init", static_cast<void*>(this));
    return m_agr ? m_agr->init(m_settings.appId) : false;
}

void Rtcbridge::destroy()
{
    xlog::logi("[%s]: destroy begin", "Rtcbridge::destroy");
    // The host is created only in the constructor, so a destroyed bridge cannot be set up again: a
    // later init returns false. A second destroy finds no host and does nothing but log. The
    // listener stays set here, unlike in the destructor.
    if (m_agr) {
        m_agr->destroy();
        m_agr.reset();
    }
    xlog::logi("[%s]: destroy end", "Rtcbridge::destroy");
}

bool Rtcbridge::joinChannel(const std::string& channel, uint32_t uid)
{
    m_channel = channel;
    m_uid = uid;
    return m_agr ? m_agr->joinChannel(channel, uid) : false;
}

bool Rtcbridge::leaveChannel()
{
    xlog::logi("[%s]: leave channel, uid=%d", "Rtcbridge::leaveChannel", static_cast<int>(m_uid));
    return m_agr ? m_agr->leaveChannel() : false;
}

int Rtcbridge::getNetLevel()
{
    if (!m_agr) {
        return 0;
    }
    const int quality = m_agr->getNetLevel();
    // The host's -1 must be caught before agrNetLevel, which would turn it into level 1.
    if (quality < 0) {
        return 0; // no engine
    }
    const int level = agrNetLevel(quality);
    std::lock_guard<std::mutex> lock(m_levelMutex);
    // Logs only when the reading changes, so polling doesn't flood the log. Quality 0 gives level
    // 1 and is logged once; a repeat is silent; quality 1 then gives level 3 and is logged again.
    // m_haveLevel makes the first reading count as a change whatever its values.
    if (!m_haveLevel || quality != m_lastQuality || level != m_lastLevel) {
        xlog::logi("[%s]: get net level agrNet:%d, EngineNet:%d", "Rtcbridge::getNetLevel", quality, level);
        m_haveLevel = true;
        m_lastQuality = quality;
        m_lastLevel = level;
    }
    return level;
}

void Rtcbridge::getDeviceList(std::vector<confkit::MediaDeviceItem>* cameras,
                              std::vector<confkit::MediaDeviceItem>* microphones,
                              std::vector<confkit::MediaDeviceItem>* loudspeakers)
{
    xlog::logi("[%s]: get device list", "Rtcbridge::getDeviceList");
    // Without a host the three vectors keep whatever the caller had in them.
    if (m_agr) {
        m_agr->getDeviceList(cameras, microphones, loudspeakers);
    }
}

bool Rtcbridge::startAudioCapture(const confkit::MediaDeviceItem& device)
{
    xlog::logi("[%s]: start audio capture device:%s", "Rtcbridge::startAudioCapture", device.id.c_str());
    return m_agr ? m_agr->startAudioCapture(device) : false;
}

bool Rtcbridge::stopAudioCapture()
{
    xlog::logi("[%s]: stop audio capture", "Rtcbridge::stopAudioCapture");
    return m_agr ? m_agr->stopAudioCapture() : false;
}

bool Rtcbridge::startAudioPlay(const confkit::MediaDeviceItem& device)
{
    xlog::logi("[%s]: start audio play", "Rtcbridge::startAudioPlay");
    return m_agr ? m_agr->startAudioPlay(device) : false;
}

bool Rtcbridge::stopAudioPlay()
{
    xlog::logi("[%s]: stop audio play", "Rtcbridge::stopAudioPlay");
    return m_agr ? m_agr->stopAudioPlay() : false;
}

bool Rtcbridge::startAudioRecording(const std::string& path, int quality)
{
    xlog::logi("[%s]: start audio recording , path:%s", "Rtcbridge::startAudioRecording", path.c_str());
    return m_agr ? m_agr->startAudioRecording(path, quality) : false;
}

bool Rtcbridge::stopAudioRecording()
{
    xlog::logi("[%s]: stop audio recording", "Rtcbridge::stopAudioRecording");
    return m_agr ? m_agr->stopAudioRecording() : false;
}

bool Rtcbridge::setSpeakerphoneEnable(bool enable)
{
    return m_agr ? m_agr->setSpeakerphoneEnable(enable) : false;
}

bool Rtcbridge::startVideoCapture(int quality, int fps)
{
    return m_agr ? m_agr->startVideoCapture(quality, fps) : false;
}

bool Rtcbridge::stopVideoCapture()
{
    return m_agr ? m_agr->stopVideoCapture() : false;
}

bool Rtcbridge::switchCamera()
{
    return m_agr ? m_agr->switchCamera() : false;
}

bool Rtcbridge::startVideoPlay(const std::string& uid, void* window)
{
    return m_agr ? m_agr->startVideoPlay(uid, window) : false;
}

bool Rtcbridge::stopVideoPlay(const std::string& uid)
{
    return m_agr ? m_agr->stopVideoPlay(uid) : false;
}

bool Rtcbridge::startShare()
{
    return m_agr ? m_agr->startShare() : false;
}

bool Rtcbridge::stopShare()
{
    return m_agr ? m_agr->stopShare() : false;
}

std::string Rtcbridge::executeOperate(int a, const std::string& b)
{
    return m_agr ? m_agr->executeOperate(a, b) : std::string();
}

} // namespace video
} // namespace kelo
