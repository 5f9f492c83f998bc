/*
 * Runs one meeting's media on the vendor's engine: bridge calls go down to the engine, and the
 * engine's callbacks come back up as numbered events for the listener. The engine pointer is null
 * where no engine exists and after destroy(), and operations test it first. init() must come
 * before joining or choosing devices, since it registers the callbacks and fetches the device
 * lists. Calls and callbacks can run on different threads: m_channelMutex guards the channel name
 * and own uid, m_devicesMutex guards the device manager and both lists, and the statistics are
 * atomics.
 */
#include "agr_host.h"

#include <ctime>

#include <journal/xlog.h>
#include <rtcbridge/rtcbridge.h>

#include "agr_events.h"

namespace kelo {
namespace video {

// Only creates the engine; it is configured in init(). The pointer stays null on a system without
// one.
AgrHost::AgrHost(IAgrListener* listener) : m_listener(listener), m_engine(agora::createRtcEngine())
{
}

AgrHost::~AgrHost()
{
    // After destroy() the pointer is null and this block is skipped, so the engine is not released
    // twice.
    if (m_engine != nullptr) {
        xlog::logi("[%s]: ~AgoraWIN:destroy", __FUNCTION__);
        m_engine->stopAudioRecording();
        m_engine->setDefaultMuteAllRemoteAudioStreams(true);
        m_engine->muteAllRemoteVideoStreams(true);
        m_engine->enableLocalVideo(false);
        xlog::logi("[%s]: ~AgoraWIN:leaveChannel", __FUNCTION__);
        m_engine->leaveChannel();
        m_engine->release(false);
        m_engine = nullptr;
    }
    releaseCollections();
}

// Runs on the caller's thread: a callback thread of the engine, or the thread calling init() when
// there is no engine. No method calls it while holding a mutex of the host, and that should stay
// so, because a listener may call straight back into the bridge.
void AgrHost::report(int code, const std::string& text)
{
    if (m_listener != nullptr) {
        m_listener->onAgrEvent(code, text);
    }
}

// Returns a copy taken under the lock, since joinChannel() can change the uid while a callback
// compares against it. Do not call it with m_channelMutex held; the mutex is not recursive.
uint32_t AgrHost::ownUid() const
{
    std::lock_guard<std::mutex> lock(m_channelMutex);
    return m_uid;
}

bool AgrHost::init(const std::string& appId)
{
    xlog::logi("[%s]: AgrWIN:init", "AgrWIN::init");
    // Makes the host usable again after destroy(), which leaves the pointer null.
    if (m_engine == nullptr) {
        m_engine = agora::createRtcEngine();
    }
    if (m_engine == nullptr) {
        xlog::loge("[%s]: no RTC engine of the second vendor on this system: the meeting has no media",
                   "AgrWIN::init");
        // The listener hears the failure as event 605 before init() returns, on the calling
        // thread.
        report(kAgrEventConnectFailed, std::string());
        return false;
    }
    m_engine->enableVideo();
    // Remote video starts muted, so a participant's stream flows only after startVideoPlay() has
    // unmuted that uid.
    m_engine->setDefaultMuteAllRemoteVideoStreams(true);
    // The context takes a bare pointer to the text. Copying it into a member keeps that pointer
    // valid after init() returns, whatever becomes of the caller's string.
    m_appId = appId;
    agora::RtcEngineContext context;
    context.eventHandler = this;
    context.appId = m_appId.c_str();
    context.context = nullptr;
    // This result alone becomes the answer of init(); the settings below are applied without
    // looking at theirs.
    const int result = m_engine->initialize(context);
    m_engine->setLogFile("");
    m_engine->setChannelProfile(1);
    m_engine->setClientRole(1);
    m_engine->setAudioProfile(0, 0);
    // Switches on the periodic volume callbacks that onAudioVolumeIndication() turns into event
    // 609.
    m_engine->enableAudioVolumeIndication(500, 3, true);
    {
        std::lock_guard<std::mutex> lock(m_devicesMutex);
        m_deviceManager = m_engine->queryAudioDeviceManager();
        // Without a device manager both lists stay as they were; listDevices() treats a null list
        // as empty.
        if (m_deviceManager != nullptr) {
            m_recordCollection = m_deviceManager->enumerateRecordingDevices();
            m_playCollection = m_deviceManager->enumeratePlaybackDevices();
        }
    }
    return result == 0;
}

// Each pointer is cleared after its release, so repeated calls do no harm. That is needed, because
// destroy() calls this and the destructor does so again.
void AgrHost::releaseCollections()
{
    std::lock_guard<std::mutex> lock(m_devicesMutex);
    xlog::logi("[%s]: AgrWIN:releaseData", "AgrWIN::releaseData");
    if (m_deviceManager != nullptr) {
        m_deviceManager->release();
        m_deviceManager = nullptr;
    }
    xlog::logi("[%s]: AgrWIN:m_pAudioDeviceManager_end", "AgrWIN::releaseData");
    if (m_recordCollection != nullptr) {
        m_recordCollection->release();
        m_recordCollection = nullptr;
    }
    xlog::logi("[%s]: AgrWIN:m_pAudioRecordCollection_end", "AgrWIN::releaseData");
    if (m_playCollection != nullptr) {
        m_playCollection->release();
        m_playCollection = nullptr;
    }
    xlog::logi("[%s]: AgrWIN:m_pAudioPlayCollection_end", "AgrWIN::releaseData");
}

void AgrHost::refreshCollections()
{
    std::lock_guard<std::mutex> lock(m_devicesMutex);
    // No manager means init() has not fetched one or the lists have already been released; there
    // is nothing to enumerate with.
    if (m_deviceManager == nullptr) {
        return;
    }
    // Release and replacement happen under one lock, so no other method can pick up a list that
    // has just been released.
    if (m_recordCollection != nullptr) {
        m_recordCollection->release();
    }
    if (m_playCollection != nullptr) {
        m_playCollection->release();
    }
    m_recordCollection = m_deviceManager->enumerateRecordingDevices();
    m_playCollection = m_deviceManager->enumeratePlaybackDevices();
}

// Can be called repeatedly: a second call finds the lists and the engine already null and only
// logs.
void AgrHost::destroy()
{
    xlog::logi("[%s]: AgrWIN:destroy_begin", "AgrWIN::destroy");
    releaseCollections();
    if (m_engine != nullptr) {
        xlog::logi("[%s]: AgrWIN:destroy_stopAudioRecording", "AgrWIN::destroy");
        m_engine->stopAudioRecording();
        xlog::logi("[%s]: AgrWIN:setDefaultMuteAllRemoteAudioStreams", "AgrWIN::destroy");
        m_engine->setDefaultMuteAllRemoteAudioStreams(true);
        // Has to come before the pointer is cleared, since leaveChannel() does nothing without an
        // engine.
        leaveChannel();
        xlog::logi("[%s]: AgrWIN:release", "AgrWIN::destroy");
        m_engine->release(false);
        m_engine = nullptr;
    }
    xlog::logi("[%s]: AgrWIN:destroy_end", "AgrWIN::destroy");
}

bool AgrHost::joinChannel(const std::string& channel, uint32_t uid)
{
    if (m_engine == nullptr) {
        return false;
    }
    {
        // Stored before the engine call, because callbacks may arrive during it and compare uids
        // with ownUid(). The block ends the lock first: a callback needing the same mutex would
        // otherwise block. The values stay even when joining fails.
        std::lock_guard<std::mutex> lock(m_channelMutex);
        m_channel = channel;
        m_uid = uid;
    }
    xlog::logi("[%s]: AgrWIN:joinChannel_begin", "AgrWIN::joinChannel");
    const int result = m_engine->joinChannel(nullptr, channel.c_str(), nullptr, uid);
    xlog::logi("[%s]: AgrWIN:joinChannel_end", "AgrWIN::joinChannel");
    return result == 0;
}

// Leaves the stored channel and uid in place: onLeaveChannel() still reports that uid, and
// onAudioDeviceStateChanged() uses both to join again.
bool AgrHost::leaveChannel()
{
    if (m_engine == nullptr) {
        return false;
    }
    xlog::logi("[%s]: AgrWIN:leaveChannel_begin", "AgrWIN::leaveChannel");
    const int result = m_engine->leaveChannel();
    xlog::logi("[%s]: AgrWIN:leaveChannel_end", "AgrWIN::leaveChannel");
    return result == 0;
}

int AgrHost::getNetLevel()
{
    if (m_engine == nullptr) {
        return -1;
    }
    return m_netQuality.load();
}

// The caller must hold m_devicesMutex, or refreshCollections() could release the collection in the
// middle of the loop. logFormat needs exactly three %s: function, name and id.
std::vector<confkit::MediaDeviceItem> AgrHost::listDevices(agora::IAudioDeviceCollection* collection,
                                                           const char* logFormat)
{
    std::vector<confkit::MediaDeviceItem> items;
    if (collection == nullptr) {
        return items;
    }
    const int count = collection->getCount();
    for (int i = 0; i < count; ++i) {
        // Zeroed for every device, so a call that writes nothing yields empty texts and not those
        // of the device before.
        char name[agora::kMaxDeviceIdLength] = {};
        char id[agora::kMaxDeviceIdLength] = {};
        collection->getDevice(i, name, id);
        // The engine may fill a buffer to its end: never read past it.
        name[agora::kMaxDeviceIdLength - 1] = '\0';
        id[agora::kMaxDeviceIdLength - 1] = '\0';
        confkit::MediaDeviceItem item;
        // The index is the device's position in this enumeration and may change with the next
        // refresh; devices are therefore matched by id elsewhere.
        item.index = i;
        item.name = agrDeviceName(name);
        item.id = id;
        xlog::logi(logFormat, "AgrWIN::getDeviceList", item.name.c_str(), item.id.c_str());
        items.push_back(item);
    }
    return items;
}

void AgrHost::getDeviceList(std::vector<confkit::MediaDeviceItem>* /*cameras*/,
                            std::vector<confkit::MediaDeviceItem>* microphones,
                            std::vector<confkit::MediaDeviceItem>* loudspeakers)
{
    xlog::logi("[%s]: AgrWIN:getDeviceList___begin", "AgrWIN::getDeviceList");
    // Must run before the lock below is taken, because it locks the same non-recursive mutex
    // itself.
    refreshCollections();
    {
        std::lock_guard<std::mutex> lock(m_devicesMutex);
        // Both lists are read and logged even if the caller passes null for one of them.
        auto mics = listDevices(m_recordCollection, "[%s]: AgrWIN::getMicList deviceName:%s deviceId:%s");
        auto speakers = listDevices(m_playCollection, "[%s]: AgrWIN::getLoudspeakerList deviceName:%s deviceId:%s");
        if (microphones != nullptr) {
            *microphones = std::move(mics);
        }
        if (loudspeakers != nullptr) {
            *loudspeakers = std::move(speakers);
        }
    }
    xlog::logi("[%s]: AgrWIN:getDeviceList___end", "AgrWIN::getDeviceList");
}

// Capture is switched by muting: the local audio stream is unmuted, its recording volume set to
// 100, and the wanted microphone selected if an id is given.
bool AgrHost::startAudioCapture(const confkit::MediaDeviceItem& device)
{
    if (m_engine == nullptr) {
        return false;
    }
    xlog::logi("[%s]: AgrWIN:startCapture_begin", "AgrWIN::startAudioCapture");
    int result = m_engine->muteLocalAudioStream(false);
    // The volume is only touched once unmuting has worked, so a failure code from the first call
    // is kept.
    if (result == 0) {
        result = m_engine->adjustRecordingSignalVolume(100);
    }
    xlog::logi("[%s]: AgrWIN:startCapture muteLocalAudioStream deviceName:%s deviceId:%s retValue:%d",
               "AgrWIN::startAudioCapture", device.name.c_str(), device.id.c_str(), result);
    // An empty id keeps the microphone in use. An id that is not in the list also changes nothing,
    // and the answer is then that of the unmute and volume calls.
    if (!device.id.empty()) {
        std::lock_guard<std::mutex> lock(m_devicesMutex);
        for (const auto& item :
             listDevices(m_recordCollection, "[%s]: AgrWIN::getMicList deviceName:%s deviceId:%s")) {
            if (item.id == device.id) {
                // A match proves that the collection is not null, since listDevices() gives no
                // items for a null one.
                result = m_recordCollection->setDevice(item.id.c_str());
                xlog::logi("[%s]: AgrWIN:startCapture setRecordingDevice deviceName:%s deviceId:%s retValue:%d",
                           "AgrWIN::startAudioCapture", item.name.c_str(), item.id.c_str(), result);
                break;
            }
        }
    }
    xlog::logi("[%s]: AgrWIN:startCapture_end", "AgrWIN::startAudioCapture");
    return result == 0;
}

// The mirror of startAudioCapture(): mutes the stream and sets the volume to 0. The selected
// microphone stays selected.
bool AgrHost::stopAudioCapture()
{
    if (m_engine == nullptr) {
        return false;
    }
    xlog::logi("[%s]: AgrWIN:stopCapture_begin", "AgrWIN::stopAudioCapture");
    int result = m_engine->muteLocalAudioStream(true);
    if (result == 0) {
        result = m_engine->adjustRecordingSignalVolume(0);
    }
    xlog::logi("[%s]: AgrWIN:stopCapture_end function_retValue:%d", "AgrWIN::stopAudioCapture", result);
    return result == 0;
}

bool AgrHost::startAudioPlay(const confkit::MediaDeviceItem& device)
{
    xlog::logi("[%s]: AgrWIN:startPlay_begin", "AgrWIN::startAudioPlay");
    // Taken before the test, because the device manager pointer is itself guarded by this mutex.
    std::lock_guard<std::mutex> lock(m_devicesMutex);
    if (m_engine == nullptr || m_deviceManager == nullptr) {
        xlog::logi("[%s]: AgrWIN:startPlay_end, m_pAudioDeviceManager == NULL", "AgrWIN::startAudioPlay");
        return false;
    }
    // Stays true for an empty or unknown id, in which case the current loudspeaker remains; only a
    // failed switch makes it false.
    bool ok = true;
    if (!device.id.empty()) {
        for (const auto& item :
             listDevices(m_playCollection, "[%s]: AgrWIN::getLoudspeakerList deviceName:%s deviceId:%s")) {
            if (item.id == device.id) {
                const int result = m_playCollection->setDevice(item.id.c_str());
                xlog::logi("[%s]: AgrWIN:switch Name:%s, ID:%s, retValue:%d", "AgrWIN::startAudioPlay",
                           item.name.c_str(), item.id.c_str(), result);
                ok = result == 0;
                break;
            }
        }
    }
    xlog::logi("[%s]: AgrWIN:startPlay_end", "AgrWIN::startAudioPlay");
    return ok;
}

bool AgrHost::stopAudioPlay()
{
    std::lock_guard<std::mutex> lock(m_devicesMutex);
    if (m_engine == nullptr || m_deviceManager == nullptr) {
        xlog::logi("[%s]: AgrWIN:stopPlay_end, m_pAudioDeviceManager == NULL", "AgrWIN::stopAudioPlay");
        return false;
    }
    return true;
}

bool AgrHost::startAudioRecording(const std::string& path, int quality)
{
    if (m_engine == nullptr) {
        return false;
    }
    const int result = m_engine->startAudioRecording(path.c_str(), quality);
    xlog::logi("[%s]: AgrWIN:startAudioRecording_end, ret:%d", "AgrWIN::startAudioRecording", result);
    return result == 0;
}

bool AgrHost::stopAudioRecording()
{
    if (m_engine == nullptr) {
        return false;
    }
    const int result = m_engine->stopAudioRecording();
    xlog::logi("[%s]: AgrWIN:stopAudioRecording_end, ret:%d", "AgrWIN::stopAudioRecording", result);
    return result == 0;
}

bool AgrHost::setSpeakerphoneEnable(bool /*enable*/)
{
    if (m_engine == nullptr) {
        return false;
    }
    xlog::logi("[%s]: setSpeakerphoneEnable", "AgrWIN::setSpeakerphoneEnable");
    return true;
}

bool AgrHost::startVideoCapture(int /*quality*/, int /*fps*/)
{
    if (m_engine == nullptr) {
        return false;
    }
    xlog::logi("[%s]: enter", "AgrWIN::startVideoCapture");
    return m_engine->enableLocalVideo(true) == 0;
}

bool AgrHost::stopVideoCapture()
{
    if (m_engine == nullptr) {
        return false;
    }
    xlog::logi("[%s]: enter", "AgrWIN::stopVideoCapture");
    return m_engine->enableLocalVideo(false) == 0;
}

bool AgrHost::switchCamera()
{
    return m_engine != nullptr;
}

// Shows one participant in the given window. Text that is no 32-bit number, such as "12a" or
// "4294967296", is refused before the engine is touched.
bool AgrHost::startVideoPlay(const std::string& uidText, void* window)
{
    xlog::logi("[%s]: enter", "AgrWIN::startVideoPlay");
    uint32_t uid = 0;
    if (m_engine == nullptr || !agrParseUid(uidText, &uid)) {
        return false;
    }
    agora::VideoCanvas canvas;
    canvas.view = window;
    canvas.renderMode = 1;
    // The engine knows the own picture as uid 0. For a host joined as 77, "77" therefore sets up
    // the local canvas and starts the preview, while "78" sets up a remote one.
    if (uid == ownUid()) {
        canvas.uid = 0;
        m_engine->setupLocalVideo(canvas);
        return m_engine->startPreview() == 0;
    }
    canvas.uid = uid;
    // The canvas comes before the unmute, so that the stream has a window by the time its pictures
    // arrive.
    m_engine->setupRemoteVideo(canvas);
    return m_engine->muteRemoteVideoStream(uid, false) == 0;
}

bool AgrHost::stopVideoPlay(const std::string& uidText)
{
    xlog::logi("[%s]: enter", "AgrWIN::stopVideoPlay");
    uint32_t uid = 0;
    if (m_engine == nullptr || !agrParseUid(uidText, &uid)) {
        return false;
    }
    // The own picture is detached by giving the local canvas a null view; a remote one is stopped
    // by muting its stream, which startVideoPlay() undoes. Valid uid text gives true whatever the
    // engine answers.
    if (uid == ownUid()) {
        agora::VideoCanvas canvas;
        canvas.view = nullptr;
        canvas.renderMode = 1;
        canvas.uid = 0;
        m_engine->setupLocalVideo(canvas);
    } else {
        m_engine->muteRemoteVideoStream(uid, true);
    }
    return true;
}

bool AgrHost::startShare()
{
    if (m_engine == nullptr) {
        return false;
    }
    xlog::logi("[%s]: enter", "AgrWIN::startShare");
    agora::Rectangle region; // all zero: the whole screen
    agora::ScreenCaptureParameters params;
    params.width = 1920;
    params.height = 1080;
    params.frameRate = 5;
    params.bitrate = 0;
    params.captureMouseCursor = true;
    return m_engine->startScreenCaptureByWindowId(nullptr, region, params) == 0;
}

bool AgrHost::stopShare()
{
    if (m_engine == nullptr) {
        return false;
    }
    xlog::logi("[%s]: enter", "AgrWIN::stopShare");
    return m_engine->stopScreenCapture() == 0;
}

std::string AgrHost::executeOperate(int /*a*/, const std::string& /*b*/)
{
    xlog::logi("[%s]: enter", "AgrWIN::executeOperate");
    return std::string();
}

void AgrHost::onError(int err, const char* msg)
{
    // Errors are logged but not reported to the listener. The null check matters because %s with a
    // null pointer is undefined behaviour.
    xlog::logi("[%s]: AgrWIN:onError, errorValue:%d, msg:%s", __FUNCTION__, err, msg != nullptr ? msg : "");
}

void AgrHost::onJoinChannelSuccess(const char* channel, uint32_t uid, int elapsed)
{
    int count = m_memberCount.load();
    // Raises the count to at least 1 without lowering it. If onRtcStats() stores 3 between the
    // load and the exchange, the exchange fails, reloads 3 into count and the loop ends. The weak
    // form may also fail without cause, hence a loop.
    while (count < 1 && !m_memberCount.compare_exchange_weak(count, 1)) {
    }
    xlog::logi("[%s]: AgrWIN:onJoinChannelSuccess, channel:%s, uid:%llu, elapsed:%d", __FUNCTION__,
               channel != nullptr ? channel : "", static_cast<unsigned long long>(uid), elapsed);
    report(kAgrEventJoined, std::string());
}

void AgrHost::onRejoinChannelSuccess(const char* channel, uint32_t uid, int elapsed)
{
    xlog::logi("[%s]: AgrWIN:onRejoinChannelSuccess, channel:%s, uid:%llu, elapsed:%d", __FUNCTION__,
               channel != nullptr ? channel : "", static_cast<unsigned long long>(uid), elapsed);
    // The same event as for a first join, so the listener cannot tell the two apart.
    report(kAgrEventJoined, std::string());
}

void AgrHost::onLeaveChannel(const agora::RtcStats& stats)
{
    xlog::logi("[%s]: AgrWIN:onLeaveChannel, userCount:%d", __FUNCTION__, static_cast<int>(stats.userCount));
    // The callback brings no uid, so the one kept from the last joinChannel() is used; the own
    // leave then looks like any other user going offline.
    report(kAgrEventUserOffline, agrUidText(ownUid()));
}

void AgrHost::onUserJoined(uint32_t uid, int elapsed)
{
    int count = m_memberCount.load();
    // Someone else being present means at least two members, counting this one. A larger number
    // already taken from the statistics is kept.
    while (count < 2 && !m_memberCount.compare_exchange_weak(count, 2)) {
    }
    xlog::logi("[%s]: AgrWIN:onUserJoined, uid:%lld, elapsed:%d", __FUNCTION__, static_cast<long long>(uid),
               elapsed);
    report(kAgrEventUserJoined, agrUidText(uid));
}

void AgrHost::onUserOffline(uint32_t uid, int reason)
{
    xlog::logi("[%s]: AgrWIN:onUserOffline, uid:%lld, reasonType:%d", __FUNCTION__, static_cast<long long>(uid),
               reason);
    // The member count is not lowered here; the next onRtcStats() brings it up to date.
    report(kAgrEventUserOffline, agrUidText(uid));
}

void AgrHost::onLastmileProbeResult(int state)
{
    xlog::logi("[%s]: AgrWIN:onLastmileProbeResult, Type:%d", __FUNCTION__, state);
}

void AgrHost::onConnectionInterrupted()
{
    // Only logged. The listener learns of the connection through onConnectionStateChanged().
    xlog::logi("[%s]: AgrWIN:onConnectionInterrupted", __FUNCTION__);
}

void AgrHost::onConnectionLost()
{
    xlog::logi("[%s]: AgrWIN:onConnectionLost", __FUNCTION__);
}

void AgrHost::onConnectionBanned()
{
    xlog::logi("[%s]: AgrWIN:onConnectionBanned", __FUNCTION__);
}

void AgrHost::onApiCallExecuted(int err, const char* api, const char* result)
{
    xlog::logi("[%s]: AgrWIN:onApiCallExecuted, err:%d, api:%s, result:%s", __FUNCTION__, err,
               api != nullptr ? api : "", result != nullptr ? result : "");
}

void AgrHost::onRtcStats(const agora::RtcStats& stats)
{
    // Wall-clock seconds of the latest statistics. The count below is overwritten outright, so
    // unlike in the join callbacks it can also go down.
    m_lastStatsTime.store(static_cast<int64_t>(std::time(nullptr)));
    m_memberCount.store(static_cast<int>(stats.userCount));
}

void AgrHost::onNetworkQuality(uint32_t uid, int txQuality, int /*rxQuality*/)
{
    // Uid 0 stands for the local user, who may also appear under the joined uid. The quality of
    // other participants is ignored, as is the receiving direction.
    if (uid == 0 || uid == ownUid()) {
        m_netQuality.store(txQuality);
    }
}

void AgrHost::onAudioVolumeIndication(const agora::AudioVolumeInfo* speakers, unsigned int count,
                                      int /*totalVolume*/)
{
    // Silence with no speakers sends no event, so the listener gets no empty user list.
    if (count == 0 || speakers == nullptr) {
        return;
    }
    report(kAgrEventVolumes, agrVolumesText(speakers, count));
}

// Answers a change of audio devices by leaving and rejoining the same channel under the same uid,
// then enumerating the devices afresh.
void AgrHost::onAudioDeviceStateChanged(const char* /*deviceId*/, int /*type*/, int /*state*/)
{
    xlog::logi("[%s]: AgrWIN:onAudioDeviceStateChanged_begin", __FUNCTION__);
    std::string channel;
    uint32_t uid = 0;
    {
        // Copied out under a lock that ends before joinChannel(), which takes the same mutex and
        // would otherwise deadlock.
        std::lock_guard<std::mutex> lock(m_channelMutex);
        channel = m_channel;
        uid = m_uid;
    }
    leaveChannel();
    joinChannel(channel, uid);
    refreshCollections();
    xlog::logi("[%s]: AgrWIN:onAudioDeviceStateChanged_end", __FUNCTION__);
}

void AgrHost::onConnectionStateChanged(int state, int reason)
{
    // Only connected (604) and failed (605) reach the listener; other states are just logged.
    if (state == agora::kConnectionConnected) {
        report(kAgrEventConnected, std::string());
    } else if (state == agora::kConnectionFailed) {
        report(kAgrEventConnectFailed, std::string());
    }
    xlog::logi("[%s]: AgrWIN:onConnectionStateChanged, state:%d, ReasonType:%d", __FUNCTION__, state, reason);
}

} // namespace video
} // namespace kelo
