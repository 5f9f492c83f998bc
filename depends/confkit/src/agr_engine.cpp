/*
 * Passes a meeting's audio and video calls on to a bridge object and sends the bridge's events
 * back to the handler. The bridge is made on the first init by the maker given to the constructor,
 * with this engine as its listener; until then the calls return false or do nothing. Starting and
 * stopping audio capture also keeps the mute state in the host's meeting context in step and
 * reports changes to the host.
 */
#include "agr_engine.h"

#include <utility>

#include <journal/xlog.h>

#include "device_enum.h"
#include "media_host.h"
#include "meeting_context.h"

namespace confkit {

RtcbridgeMaker rtcbridgeFactory()
{
    return [](kelo::video::IRtcbridgeListener* listener) { return kelo::video::AgrFactory::CreateAgrInterface(listener); };
}

AgrEngine::AgrEngine(MediaHost* host, kelo::video::IMediaEngineListener* handler, RtcbridgeMaker maker)
    : m_host(host), m_maker(std::move(maker)), m_handler(handler), m_devices(new DeviceEnum())
{
    xlog::logi("[%s]: AgrEngine create", __FUNCTION__);
}

AgrEngine::~AgrEngine()
{
    xlog::logi("[%s]: AgrEngine dealloc", __FUNCTION__);
    // The handler is cleared only after the bridge is gone, so an event raised during destroy
    // still reaches it; the handler must therefore outlive this engine.
    if (m_bridge != nullptr) {
        m_bridge->destroy();
        delete m_bridge;
        m_bridge = nullptr;
    }
    m_handler = nullptr;
    m_host = nullptr;
    xlog::logi("[%s]: AgrEngine dealloc_end", __FUNCTION__);
}

bool AgrEngine::init(int /*instanceId*/, const kelo::video::UserKey& user, uint32_t sampleRate, uint32_t channels)
{
    xlog::logi("[%s]: AgrEngine init", __FUNCTION__);
    m_user = user;
    // A repeated init keeps the existing bridge and only initialises it again; an empty maker
    // leaves it null, and init fails.
    if (m_bridge == nullptr && m_maker) {
        m_bridge = m_maker(this);
    }
    if (m_bridge == nullptr) {
        xlog::loge("[%s]: AgrEngine no bridge", __FUNCTION__);
        return false;
    }
    return m_bridge->init(sampleRate, channels);
}

bool AgrEngine::joinChannel(uint64_t mid)
{
    if (m_bridge == nullptr) {
        return false;
    }
    xlog::logi("[%s]: confkit start joinchannel", __FUNCTION__);
    // The uid comes from init, and only its low 32 bits are passed: 4294967301 would go out as 5.
    return m_bridge->joinChannel(std::to_string(mid), static_cast<uint32_t>(m_user.uid));
}

bool AgrEngine::startAudioCapture(const MediaDeviceItem& device)
{
    if (m_bridge == nullptr) {
        return false;
    }
    MeetingContext& context = m_host->context();
    const bool wasMuted = context.isMute();
    const bool started = m_bridge->startAudioCapture(device);
    // A failed start mutes as well. Only a change is reported: muted and started sends 0, unmuted
    // and failed sends 1, muted and failed sends nothing.
    context.setMute(!started);
    if (context.isMute() != wasMuted) {
        m_host->mediaReportMic(context.isMute() ? 1 : 0);
    }
    return started;
}

bool AgrEngine::stopAudioCapture()
{
    if (m_bridge == nullptr) {
        return false;
    }
    const bool stopped = m_bridge->stopAudioCapture();
    MeetingContext& context = m_host->context();
    const bool wasMuted = context.isMute();
    // Muted even when the bridge returns false for the stop; a stop while already muted reports
    // nothing.
    context.setMute(true);
    if (!wasMuted) {
        m_host->mediaReportMic(1);
    }
    return stopped;
}

bool AgrEngine::startAudioPlay(const MediaDeviceItem& device)
{
    return m_bridge != nullptr && m_bridge->startAudioPlay(device);
}

bool AgrEngine::stopAudioPlay()
{
    return m_bridge != nullptr && m_bridge->stopAudioPlay();
}

void AgrEngine::startAudioRecording(const std::string& path, int quality)
{
    if (m_bridge == nullptr) {
        return;
    }
    xlog::logi("[%s]: AgrEngine startAudioRecording, strLocalFilePath=%s, quality=%d", __FUNCTION__, path.c_str(),
               quality);
    m_bridge->startAudioRecording(path, quality);
}

void AgrEngine::stopAudioRecording()
{
    if (m_bridge == nullptr) {
        return;
    }
    xlog::logi("[%s]: AgrEngine stopAudioRecording", __FUNCTION__);
    m_bridge->stopAudioRecording();
}

bool AgrEngine::startVideoCapture(int quality, int fps)
{
    return m_bridge != nullptr && m_bridge->startVideoCapture(quality, fps);
}

bool AgrEngine::startVideoPlay(const std::string& uid, void* window)
{
    return m_bridge != nullptr && m_bridge->startVideoPlay(uid, window);
}

bool AgrEngine::stopVideoPlay(const std::string& uid)
{
    return m_bridge != nullptr && m_bridge->stopVideoPlay(uid);
}

void AgrEngine::getDeviceList(std::vector<MediaDeviceItem>* cameras, std::vector<MediaDeviceItem>* microphones,
                              std::vector<MediaDeviceItem>* loudspeakers)
{
    if (m_bridge == nullptr) {
        return;
    }
    xlog::logi("[%s]: AgrEngine::getDeviceList", __FUNCTION__);
    m_bridge->getDeviceList(cameras, microphones, loudspeakers);
    // Runs last, so the enumerator's list replaces whatever the bridge put in cameras; the other
    // two lists stay as the bridge left them.
    if (cameras != nullptr) {
        *cameras = m_devices->getCameraList();
    }
}

void AgrEngine::onAgrEvent(int code, const std::string& text)
{
    if (m_handler != nullptr) {
        m_handler->onMediaEvent(code, text);
    }
}

} // namespace confkit
