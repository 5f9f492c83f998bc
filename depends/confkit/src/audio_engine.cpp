/*
 * Drives one Tonekit instance for a meeting and keeps the MeetingContext in line with it. init()
 * has to create the instance first; methods that need it stop at missing() and answer false, 0 or
 * nothing without one. joinChannel only starts the allocator; the worker later calls
 * innerJoinSession with the chosen address, which joins and may resume playout. Tonekit's
 * callbacks carry errors and connection changes back into the context and the host, and a lost
 * connection can lead to another innerJoinSession with the address from selectNextAP.
 */
#include "audio_engine.h"

#include <utility>

#include <journal/xlog.h>

#include "device_enum.h"
#include "engine_error_maps.h"
#include "media_host.h"
#include "meeting_context.h"
#include "meeting_event_mgr.h"

namespace confkit {

using kelo::video::ITonekit;
using kelo::video::TonekitFactory;

TonekitMaker TonekitMaker::factory()
{
    TonekitMaker maker;
    maker.create = [](int id) { return TonekitFactory::CreateTonekitInterface(id); };
    maker.release = [](int id) { TonekitFactory::ReleaseTonekitInterface(id); };
    return maker;
}

AudioEngine::AudioEngine(MediaHost* host, APAllocSettings settings, TonekitMaker maker)
    : m_host(host), m_maker(std::move(maker)), m_devices(new DeviceEnum())
{
    // The identity is read through the host at each request, so both the host and its worker have
    // to outlive the allocator.
    m_allocator.reset(new APAllocMgr(
        host->mediaWorker(), [host] { return host->mediaIdentity(); }, std::move(settings), this));
}

AudioEngine::~AudioEngine()
{
    // Cancels a waiting allocation before the instance is released, so that a pending retry does
    // not try to join on it. The instance goes back by id and is not deleted here.
    m_allocator->reset();
    if (m_engine != nullptr && m_maker.release) {
        m_maker.release(m_instanceId);
    }
    m_engine = nullptr;
    m_allocator.reset();
}

bool AudioEngine::missing(const char* function) const
{
    if (m_engine != nullptr) {
        return false;
    }
    xlog::logi("[%s]: m_nBizId=%u, engineObj=%p, m_pTonekit == NULL", function, static_cast<unsigned>(m_instanceId),
               static_cast<const void*>(this));
    return true;
}

int AudioEngine::init(int instanceId, const kelo::video::UserKey& user)
{
    m_instanceId = instanceId;
    m_user = user;
    m_engine = m_maker.create ? m_maker.create(instanceId) : nullptr;
    if (missing(__FUNCTION__)) {
        return -1;
    }
    // Tonekit gets the address of the member copy, which lives as long as this object, and the
    // same copy serves joinSession. A failed engine init is returned as it is and leaves m_engine
    // set.
    return m_engine->init(&m_user, 16000, 1, this);
}

void AudioEngine::joinChannel(uint64_t mid)
{
    if (missing(__FUNCTION__)) {
        return;
    }
    MeetingContext& context = m_host->context();
    xlog::logi("[%s]: join Tonelink start, mid=%llu, isPlaying=%d, isMute=%d", __FUNCTION__,
               static_cast<unsigned long long>(mid), context.isAudioPlaying() ? 1 : 0, context.isMute() ? 1 : 0);
    m_allocator->start(mid);
}

void AudioEngine::innerJoinSession(uint64_t mid, uint32_t address, uint16_t port, bool silent)
{
    if (missing(__FUNCTION__)) {
        return;
    }
    MeetingContext& context = m_host->context();
    xlog::logi("[%s]: join Tonelink start, mid=%llu, isPlaying=%d, isMute=%d", __FUNCTION__,
               static_cast<unsigned long long>(mid), context.isAudioPlaying() ? 1 : 0, context.isMute() ? 1 : 0);
    m_engine->joinSession(mid, m_user, address, port);
    // Playout that was on before the join is resumed on the remembered device, through the host
    // instead of startPlay here. A silent join leaves it alone; joins from start() and after a
    // disconnect are not silent.
    if (!silent && context.isAudioPlaying()) {
        MediaDeviceItem device;
        device.index = context.playDeviceIndex();
        m_host->mediaStartAudioPlay(device);
    }
}

void AudioEngine::leaveChannel()
{
    if (missing(__FUNCTION__)) {
        return;
    }
    m_engine->leaveSession();
    xlog::logi("[%s]: leave meeting, call m_pTonekit->leaveSession, mid=%llu", __FUNCTION__,
               static_cast<unsigned long long>(m_host->context().meetingId()));
}

bool AudioEngine::startCapture(const MediaDeviceItem& device)
{
    if (missing(__FUNCTION__)) {
        return false;
    }
    xlog::logi("[%s]: confkit start capture, bizObj=%p, deviceIndex=%d", __FUNCTION__, static_cast<void*>(m_host),
               device.index);
    MeetingContext& context = m_host->context();
    // Kept so that the host hears only of a change: a successful start while muted reports 0, a
    // failed start while unmuted reports 1, and a failed start while already muted reports
    // nothing.
    const bool wasMuted = context.isMute();
    const bool started = m_engine->startCapture(device.index);
    if (started) {
        m_micIndex.store(device.index);
        context.setMute(false);
    } else {
        context.setMute(true);
    }
    if (context.isMute() != wasMuted) {
        m_host->mediaReportMic(context.isMute() ? 1 : 0);
    }
    return started;
}

bool AudioEngine::stopCapture()
{
    if (missing(__FUNCTION__)) {
        return false;
    }
    xlog::logi("[%s]: stop audio capture.", __FUNCTION__);
    const bool stopped = m_engine->stopCapture();
    MeetingContext& context = m_host->context();
    const bool wasMuted = context.isMute();
    // Muted even if the engine failed to stop; the caller learns that from the returned value.
    context.setMute(true);
    if (!wasMuted) {
        m_host->mediaReportMic(1);
    }
    return stopped;
}

bool AudioEngine::isCapturing()
{
    if (missing(__FUNCTION__)) {
        return false;
    }
    const bool engineCapturing = m_engine->isCapturing();
    const bool muted = m_host->context().isMute();
    xlog::logi("[%s]: current state: m_pContext->isMute()=%d, m_pTonekit->isCapturing()=%d", __FUNCTION__,
               muted ? 1 : 0, engineCapturing ? 1 : 0);
    // The context's mute flag decides; the engine's own answer is only logged, so the two may
    // differ.
    return !muted;
}

bool AudioEngine::startPlay(const MediaDeviceItem& device)
{
    if (missing(__FUNCTION__)) {
        return false;
    }
    xlog::logi("[%s]: start audio play", __FUNCTION__);
    MeetingContext& context = m_host->context();
    // Both values are stored before the engine is called and stay if it fails, so a later join or
    // onAudioPlayRestart uses the same device.
    context.setAudioPlayering(true);
    context.setPlayDeviceIndex(device.index);
    return m_engine->startPlay(device.index);
}

bool AudioEngine::stopPlay()
{
    if (missing(__FUNCTION__)) {
        return false;
    }
    xlog::logi("[%s]: meetingbiz stop audio play.", __FUNCTION__);
    // Cleared before the engine stops, so that a reconnect from here on does not resume playout in
    // innerJoinSession.
    m_host->context().setAudioPlayering(false);
    return m_engine->stopPlay();
}

bool AudioEngine::isPlaying()
{
    if (missing(__FUNCTION__)) {
        return false;
    }
    const bool playing = m_host->context().isAudioPlaying();
    xlog::logi("[%s]: isAudioPlaying=%d", __FUNCTION__, playing ? 1 : 0);
    return playing;
}

void AudioEngine::addUser(const kelo::video::UserKey& user, int channel, int camera)
{
    if (!missing(__FUNCTION__)) {
        m_engine->addUser(user, channel, camera);
    }
}

void AudioEngine::removeUser(const kelo::video::UserKey& user, int channel)
{
    if (!missing(__FUNCTION__)) {
        m_engine->removeUser(user, channel);
    }
}

void AudioEngine::getDeviceList(std::vector<MediaDeviceItem>* cameras, std::vector<MediaDeviceItem>* microphones,
                                std::vector<MediaDeviceItem>* loudspeakers)
{
    // Without an instance the lists stay untouched, although the devices come from DeviceEnum; a
    // null pointer skips that kind of device.
    if (missing(__FUNCTION__)) {
        return;
    }
    if (cameras != nullptr) {
        *cameras = m_devices->getCameraList();
    }
    if (microphones != nullptr) {
        *microphones = m_devices->getMicrophoneList();
    }
    if (loudspeakers != nullptr) {
        *loudspeakers = m_devices->loudspeakerList();
    }
}

int AudioEngine::audioQuery1(int a, int b, int c)
{
    return missing(__FUNCTION__) ? 0 : m_engine->audioQuery1(a, b, c);
}

int AudioEngine::getNetLevel()
{
    return missing(__FUNCTION__) ? 0 : m_engine->getNetLevel();
}

int AudioEngine::audioQuery2(int a, int b, int c)
{
    return missing(__FUNCTION__) ? 0 : m_engine->audioQuery2(a, b, c);
}

void AudioEngine::reset(int a, int b, int c)
{
    if (!missing(__FUNCTION__)) {
        m_engine->reset(a, b, c);
    }
}

bool AudioEngine::startAudioRecording(const std::string& path)
{
    if (missing(__FUNCTION__)) {
        return false;
    }
    return m_engine->startAudioRecording(path);
}

void AudioEngine::stopAudioRecording()
{
    if (!missing(__FUNCTION__)) {
        m_engine->stopAudioRecording();
    }
}

void AudioEngine::onAudioError(int code)
{
    MeetingContext& context = m_host->context();
    if (isMicStartFailure(code)) {
        xlog::logi("[%s]: init microphone failed, notify others it is shut off.", __FUNCTION__);
        // Tested before setMute(true), which would hide the change; a microphone already off is
        // not reported again.
        if (!context.isMute()) {
            m_host->mediaReportMic(1);
        }
        context.setMute(true);
    } else if (code == 0) {
        xlog::logi("[%s]: audio input device is ok.", __FUNCTION__);
    }
    // Runs for each code, 0 included, after toAudioErrorCode has translated it.
    m_host->events().fireErrorEvent(context.meetingId(), toAudioErrorCode(code));
}

void AudioEngine::onAudioPlayRestart()
{
    MediaDeviceItem device;
    device.index = m_host->context().playDeviceIndex();
    // startPlay also sets the playing flag, so a restart request from Tonekit marks playout as on.
    startPlay(device);
}

void AudioEngine::onAudioJoinSession(uint32_t result, uint64_t mid)
{
    xlog::logi("[%s]:  onAudioJoinSession, res:%u, mid:%llu", __FUNCTION__, result,
               static_cast<unsigned long long>(mid));
    if (result == 0) {
        m_host->context().setAudioConnected(true);
    }
}

void AudioEngine::onAudioLeaveSession(uint32_t reason)
{
    xlog::logi("[%s]:  onAudioLeaveSession, reason:%u", __FUNCTION__, reason);
    m_host->context().setAudioConnected(false);
}

void AudioEngine::onAudioConnected()
{
    xlog::logi("[%s]:  onAudioConnected", __FUNCTION__);
    m_host->context().setAudioConnected(true);
}

void AudioEngine::onAudioDisConnected()
{
    xlog::logi("[%s]:  onAudioDisConnected", __FUNCTION__);
    m_host->context().setAudioConnected(false);
    xlog::logi("[%s]: select next ip.", __FUNCTION__);
    const APInfo next = m_allocator->selectNextAP();
    // Address 0 or port 0 is how selectNextAP says that it has no access point to offer; then
    // nothing is joined and no new allocation is requested from here. After a join, the connected
    // flag waits for Tonekit's callback.
    if (next.address != 0 && next.port != 0) {
        innerJoinSession(m_host->context().meetingId(), next.address, next.port, false);
    }
}

} // namespace confkit
