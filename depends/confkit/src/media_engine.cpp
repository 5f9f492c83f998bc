/*
 * Routes a meeting's audio and video calls to the own engines or to the Agora bridge. The audio
 * and video vendor numbers are independent, so the two sides may use different back ends, while
 * one bridge object serves both if both choose it. initAudio and initVideo create the back ends
 * under a mutex and publish them in atomic pointers; later calls load those pointers without that
 * mutex and do nothing, or answer a fallback value, while they are null. The destructor deletes
 * the back ends, so other calls must have ended before it runs.
 */
#include "media_engine.h"

#include <map>
#include <utility>

#include <journal/xlog.h>
#include <sightkit/sightkit.h>

#include "media_handler.h"
#include "media_host.h"
#include "meeting_context.h"

namespace confkit {

using kelo::video::ISightkit;
using kelo::video::isOwnAudioVendor;
using kelo::video::isOwnVideoVendor;
using kelo::video::kMediaVendorAgora;
using kelo::video::UserKey;

namespace {

// Each media engine has its own number: the key of its Tonekit instance and the m_nBizId of its
// log lines.
int nextInstanceId()
{
    // fetch_add returns the value before the addition, so the first engine gets 1 and the next 2,
    // also when two threads create engines at once.
    static std::atomic<int> next{1};
    return next.fetch_add(1);
}

// Reached for an unknown vendor, and also for a known one whose engine has not been created yet,
// because the accessors answer null in both cases.
void noVendorSupport(const char* function)
{
    xlog::loge("[%s]: no vvd type support", function);
}

} // namespace

// create and release belong together: the destructor passes to release what initVideo got from
// create, so a replacement maker has to supply a matching pair.
SightkitMaker SightkitMaker::factory()
{
    SightkitMaker maker;
    maker.create = [] { return kelo::video::SightkitFactory::CreateSightkitInterface(); };
    maker.release = [](ISightkit* sdk) { kelo::video::SightkitFactory::ReleaseSightkitInterface(sdk); };
    return maker;
}

// Creates only the event handler; the engines wait for the init calls. The host is kept as a plain
// pointer and not deleted here, so it must outlive this object.
MediaEngine::MediaEngine(MediaHost* host, int avd, int vvd, MediaEngineParts parts)
    : m_host(host), m_instanceId(nextInstanceId()), m_avd(avd), m_vvd(vvd), m_parts(std::move(parts)),
      m_handler(new MediaHandler(host))
{
    xlog::logi("[%s]: create media engine, m_nBizId=%d, avd=%d, vvd=%d, this=%p", __FUNCTION__, m_instanceId, avd,
               vvd, static_cast<void*>(this));
}

// Each pointer is swapped for null before its object goes, so the accessors no longer hand it out.
// That does not protect a call which loaded the pointer earlier.
MediaEngine::~MediaEngine()
{
    xlog::logi("[%s]: start release media engine, m_nBizId=%d, this=%p, enter agr engine", __FUNCTION__,
               m_instanceId, static_cast<void*>(this));
    delete m_agr.exchange(nullptr);
    if (ISightkit* sdk = m_sightkit.exchange(nullptr)) {
        xlog::logi("[%s]: release video library, m_nBizId=%d", __FUNCTION__, m_instanceId);
        if (m_parts.sightkit.release) {
            m_parts.sightkit.release(sdk);
        }
    }
    xlog::logi("[%s]: release audio engine, m_nBizId=%d", __FUNCTION__, m_instanceId);
    delete m_audio.exchange(nullptr);
    // Goes last because the bridge engine and the video library were given a plain pointer to it
    // and may use it until they are gone.
    m_handler.reset();
    xlog::logi("[%s]: release media engine end, m_nBizId=%d", __FUNCTION__, m_instanceId);
}

// Null means either another vendor or no initAudio yet, so callers need a single test before they
// try the bridge.
AudioEngine* MediaEngine::ownAudio() const { return isOwnAudioVendor(m_avd) ? m_audio.load() : nullptr; }

AgrEngine* MediaEngine::bridgeAudio() const { return m_avd == kMediaVendorAgora ? m_agr.load() : nullptr; }

ISightkit* MediaEngine::ownVideo() const { return isOwnVideoVendor(m_vvd) ? m_sightkit.load() : nullptr; }

// The vendor test matters even if the bridge engine exists: with Agora audio and own video, m_agr
// is set, yet video calls must not go to it.
AgrEngine* MediaEngine::bridgeVideo() const { return m_vvd == kMediaVendorAgora ? m_agr.load() : nullptr; }

// Whichever init call comes first creates the engine and the other reuses it. The mutex covers the
// gap between load and store, in which two threads could otherwise each create one.
AgrEngine* MediaEngine::agrEngine()
{
    // Called under m_initMutex.
    AgrEngine* agr = m_agr.load();
    if (agr == nullptr) {
        agr = new AgrEngine(m_host, m_handler.get(), m_parts.bridge);
        m_agr.store(agr);
    }
    return agr;
}

// ---- audio ----

void MediaEngine::initAudio(const UserKey& user, int sampleRate, int channels)
{
    std::lock_guard<std::mutex> lock(m_initMutex);
    if (m_avd == kMediaVendorAgora) {
        // Runs on each call, unlike the own engine's init below, and is the only use of the sample
        // rate and channel count.
        agrEngine()->init(m_instanceId, user, static_cast<uint32_t>(sampleRate), static_cast<uint32_t>(channels));
        return;
    }
    // Any number but Agora's comes here; ownAudio still returns null later if the number is not an
    // own vendor's.
    AudioEngine* audio = m_audio.load();
    if (audio == nullptr) {
        audio = new AudioEngine(m_host, m_parts.alloc, m_parts.tonekit);
        m_audio.store(audio);
        // Only a newly made engine is initialised, so a second call with another user keeps the
        // first user's set-up.
        audio->init(m_instanceId, user);
    }
    xlog::logi("[%s]: create kelo engine selected is avd= %d", __FUNCTION__, m_avd);
}

void MediaEngine::enableTestFile(bool /*enable*/) {}

void MediaEngine::joinChannel(uint64_t mid)
{
    // The id is unsigned, so 0 is the only value refused.
    if (mid == 0) {
        xlog::loge("[%s]: failed to join channel by mid <= 0", __FUNCTION__);
        return;
    }
    if (AudioEngine* audio = ownAudio()) {
        audio->joinChannel(mid);
    } else if (AgrEngine* agr = bridgeAudio()) {
        agr->joinChannel(mid);
    }
}

void MediaEngine::leaveChannel()
{
    if (AudioEngine* audio = ownAudio()) {
        audio->leaveChannel();
    } else if (AgrEngine* agr = bridgeAudio()) {
        // The engine object can exist while its bridge is null, so both are tested.
        if (kelo::video::IRtcbridge* bridge = agr->bridge()) {
            bridge->leaveChannel();
        }
    }
}

bool MediaEngine::startAudioCapture(const MediaDeviceItem& device)
{
    bool started = false;
    if (AudioEngine* audio = ownAudio()) {
        started = audio->startCapture(device);
    } else if (AgrEngine* agr = bridgeAudio()) {
        started = agr->startAudioCapture(device);
    }
    // The video library is told only after a successful start: 0 marks the audio as on, 1 as off.
    // This depends on the video vendor alone, so it also happens when the bridge captures the
    // sound.
    if (started) {
        if (ISightkit* sdk = ownVideo()) {
            sdk->setAudioStatus(0);
        }
    }
    return started;
}

bool MediaEngine::stopAudioCapture()
{
    bool stopped = false;
    if (AudioEngine* audio = ownAudio()) {
        stopped = audio->stopCapture();
    } else if (AgrEngine* agr = bridgeAudio()) {
        stopped = agr->stopAudioCapture();
    }
    // After a failed stop the library keeps the earlier status, since the capture may still be
    // running.
    if (stopped) {
        if (ISightkit* sdk = ownVideo()) {
            sdk->setAudioStatus(1);
        }
    }
    return stopped;
}

bool MediaEngine::isAudioCapturing()
{
    if (AudioEngine* audio = ownAudio()) {
        return audio->isCapturing();
    }
    // For the bridge the answer is the meeting's mute state, not a question to the bridge: not
    // muted gives true, whether or not the bridge engine has been created.
    if (m_avd == kMediaVendorAgora) {
        return !m_host->context().isMute();
    }
    return false;
}

bool MediaEngine::startAudioPlay(const MediaDeviceItem& device)
{
    xlog::logi("[%s]: startAudioPlay, deviceindex=%d, name=%s", __FUNCTION__, device.index, device.name.c_str());
    if (AudioEngine* audio = ownAudio()) {
        return audio->startPlay(device);
    }
    if (AgrEngine* agr = bridgeAudio()) {
        return agr->startAudioPlay(device);
    }
    return false;
}

bool MediaEngine::stopAudioPlay()
{
    xlog::logi("[%s]: stopAudioPlay.", __FUNCTION__);
    if (AudioEngine* audio = ownAudio()) {
        return audio->stopPlay();
    }
    if (AgrEngine* agr = bridgeAudio()) {
        return agr->stopAudioPlay();
    }
    return false;
}

// Knows only the own engine; with bridge audio the answer is false whatever is being played.
bool MediaEngine::isAudioPlaying()
{
    AudioEngine* audio = ownAudio();
    return audio != nullptr && audio->isPlaying();
}

int MediaEngine::audioQuery1(int a, int b, int c)
{
    AudioEngine* audio = ownAudio();
    return audio != nullptr ? audio->audioQuery1(a, b, c) : -1;
}

void MediaEngine::getDeviceList(std::vector<MediaDeviceItem>* cameras, std::vector<MediaDeviceItem>* microphones,
                                std::vector<MediaDeviceItem>* loudspeakers)
{
    if (AudioEngine* audio = ownAudio()) {
        audio->getDeviceList(cameras, microphones, loudspeakers);
    } else if (AgrEngine* agr = bridgeAudio()) {
        agr->getDeviceList(cameras, microphones, loudspeakers);
    }
    // Without a microphone the video library marks the own audio as off.
    if (ISightkit* sdk = ownVideo()) {
        // A null pointer means the caller did not ask for microphones, so the status stays as it
        // is. An empty list counts as no microphone even if no audio engine was there to fill it.
        if (microphones != nullptr && microphones->empty()) {
            sdk->setAudioStatus(1);
        }
    }
}

void MediaEngine::startAudioRecording(const std::string& path, int quality)
{
    // The own engine records what the user hears and says into the file (AAC); the quality is
    // the second vendor's.
    if (AudioEngine* audio = ownAudio()) {
        audio->startAudioRecording(path);
    } else if (AgrEngine* agr = bridgeAudio()) {
        agr->startAudioRecording(path, quality);
    }
}

void MediaEngine::stopAudioRecording()
{
    if (AudioEngine* audio = ownAudio()) {
        audio->stopAudioRecording();
    } else if (AgrEngine* agr = bridgeAudio()) {
        agr->stopAudioRecording();
    }
}

bool MediaEngine::setSpeakerphoneEnable(bool enable)
{
    // The own engine is not asked to do anything; the answer is true for either value of enable.
    if (ownAudio() != nullptr) {
        return true;
    }
    if (AgrEngine* agr = bridgeAudio()) {
        kelo::video::IRtcbridge* bridge = agr->bridge();
        return bridge != nullptr && bridge->setSpeakerphoneEnable(enable);
    }
    return false;
}

// Users on channel 2 go to the video library only. The audio engine receives the camera number as
// it is, while the library receives a flag that is true for camera 0 and false for any other
// number.
void MediaEngine::addUser(const UserKey& user, int channel, int camera, int /*mic*/)
{
    if (channel != 2) {
        if (AudioEngine* audio = ownAudio()) {
            audio->addUser(user, channel, camera);
        }
    }
    if (ISightkit* sdk = sightkit()) {
        // The library works on a copy, so it cannot change the caller's key.
        UserKey key = user;
        sdk->addUser(key, static_cast<uint32_t>(channel), camera == 0);
    }
}

void MediaEngine::removeUser(const UserKey& user, int channel)
{
    // The same test as in addUser: a user of channel 2 was never handed to the audio engine there,
    // so there is nothing to take back.
    if (channel != 2) {
        if (AudioEngine* audio = ownAudio()) {
            audio->removeUser(user, channel);
        }
    }
    if (ISightkit* sdk = sightkit()) {
        UserKey key = user;
        sdk->removeUser(key, static_cast<uint32_t>(channel));
    }
}

// -1 means no audio engine is in use, 0 may mean that the bridge engine has no bridge yet; other
// values come from the engine itself.
int MediaEngine::getAudioEngineNetLevel()
{
    if (AudioEngine* audio = ownAudio()) {
        return audio->getNetLevel();
    }
    if (AgrEngine* agr = bridgeAudio()) {
        kelo::video::IRtcbridge* bridge = agr->bridge();
        return bridge != nullptr ? bridge->getNetLevel() : 0;
    }
    return -1;
}

int MediaEngine::audioQuery2(int a, int b, int c)
{
    AudioEngine* audio = ownAudio();
    return audio != nullptr ? audio->audioQuery2(a, b, c) : -1;
}

void MediaEngine::resetAudio(int a, int b, int c)
{
    AudioEngine* audio = ownAudio();
    // An engine object alone is not enough here: reset is passed on only once the engine reports
    // an instance.
    if (audio != nullptr && audio->hasInstance()) {
        audio->reset(a, b, c);
    }
}

// ---- video ----

bool MediaEngine::initVideo(const kelo::video::VideoUserInfo& info)
{
    // The result is true on each path, also for an unknown vendor or a failed creation, so it
    // cannot be used to detect success; the log tells the difference.
    xlog::logi("[%s]: create video engine, is vvd = %d", __FUNCTION__, m_vvd);
    std::lock_guard<std::mutex> lock(m_initMutex);
    if (isOwnVideoVendor(m_vvd)) {
        if (m_sightkit.load() == nullptr) {
            ISightkit* sdk = m_parts.sightkit.create ? m_parts.sightkit.create() : nullptr;
            // The pointer stays null after a failure, so a later initVideo tries again and the
            // video calls in between do nothing.
            if (sdk == nullptr) {
                xlog::loge("[%s]: the video library could not be created", __FUNCTION__);
                return true;
            }
            kelo::video::VideoUserInfo copy = info;
            sdk->init(copy, m_handler.get());
            // Published only after init, so a thread that loads the pointer without the mutex
            // finds either null or an initialised library.
            m_sightkit.store(sdk);
        }
    } else if (m_vvd == kMediaVendorAgora) {
        // Only makes sure the object exists; its init is called from initAudio, and only when the
        // audio vendor is Agora too.
        agrEngine();
    } else {
        noVendorSupport(__FUNCTION__);
    }
    return true;
}

void MediaEngine::resetVideo()
{
    if (ISightkit* sdk = sightkit()) {
        std::map<UserKey, int32_t> users;
        sdk->reset(users);
    }
}

void MediaEngine::setVideoConfig(const kelo::video::VideoConfig& config)
{
    if (ISightkit* sdk = sightkit()) {
        kelo::video::VideoConfig copy = config;
        sdk->setConfig(copy);
    }
}

void MediaEngine::joinSession(uint64_t mid)
{
    if (mid == 0) {
        xlog::loge("[%s]: mid =%llu, failed to join session", __FUNCTION__, static_cast<unsigned long long>(mid));
        return;
    }
    if (ISightkit* sdk = sightkit()) {
        sdk->joinSession(mid);
    }
}

void MediaEngine::leaveSession()
{
    if (ISightkit* sdk = sightkit()) {
        sdk->leaveSession();
    }
}

void MediaEngine::subscribe(const std::vector<UserKey>& hdUsers, const std::vector<UserKey>& ldUsers, uint64_t uid,
                            int isShare)
{
    if (ISightkit* sdk = sightkit()) {
        // Copies go in, so whatever the library does to its arguments does not reach the caller's
        // lists.
        std::vector<UserKey> hd = hdUsers;
        std::vector<UserKey> ld = ldUsers;
        sdk->subscribe(hd, ld, uid, isShare != 0);
    }
}

void MediaEngine::startShare()
{
    if (ISightkit* sdk = ownVideo()) {
        sdk->startShare();
    } else if (bridgeVideo() == nullptr) {
        noVendorSupport(__FUNCTION__);
    }
}

void MediaEngine::stopShare()
{
    if (ISightkit* sdk = ownVideo()) {
        sdk->stopShare();
    } else if (bridgeVideo() == nullptr) {
        noVendorSupport(__FUNCTION__);
    }
}

// The own library starts without these arguments, the bridge takes quality and fps, and deviceId
// is only logged.
void MediaEngine::startVideoCapture(int quality, int fps, int deviceId)
{
    xlog::logi("[%s]: quality=%d, fps=%d, deviceId=%d", __FUNCTION__, quality, fps, deviceId);
    if (ISightkit* sdk = ownVideo()) {
        sdk->startCapture();
    } else if (AgrEngine* agr = bridgeVideo()) {
        agr->startVideoCapture(quality, fps);
    } else {
        noVendorSupport(__FUNCTION__);
    }
}

void MediaEngine::stopVideoCapture()
{
    if (ISightkit* sdk = ownVideo()) {
        sdk->stopCapture();
    } else if (AgrEngine* agr = bridgeVideo()) {
        if (kelo::video::IRtcbridge* bridge = agr->bridge()) {
            bridge->stopVideoCapture();
        }
    } else {
        noVendorSupport(__FUNCTION__);
    }
}

bool MediaEngine::isVideoCapturing()
{
    if (ISightkit* sdk = ownVideo()) {
        return sdk->isCapturing();
    }
    // Bridge video also answers false, but without the error line.
    if (bridgeVideo() == nullptr) {
        noVendorSupport(__FUNCTION__);
    }
    return false;
}

void MediaEngine::switchCamera()
{
    if (ISightkit* sdk = ownVideo()) {
        sdk->changeCamera();
    } else if (AgrEngine* agr = bridgeVideo()) {
        if (kelo::video::IRtcbridge* bridge = agr->bridge()) {
            bridge->switchCamera();
        }
    } else {
        noVendorSupport(__FUNCTION__);
    }
}

bool MediaEngine::startVideoPlay(const UserKey& user, int vvd, kelo::video::IVideoWidget* widget, bool isShare,
                                 int vendor, const std::string& url)
{
    xlog::logi("[%s]:  userKey=%s, vvd=%d, isShare=%d, vendor=%d, url=%s", __FUNCTION__, user.toString().c_str(), vvd,
               isShare ? 1 : 0, vendor, url.c_str());
    ISightkit* sdk = sightkit();
    // The vvd argument decides here, not the engine's own m_vvd, so the vendor is chosen per
    // stream; the matching back end must already exist.
    if (isOwnVideoVendor(vvd) && sdk != nullptr) {
        return isShare ? sdk->startPlayPPT(user, widget, vendor, url) : sdk->startPlay(user, widget, vendor, url);
    }
    AgrEngine* agr = m_agr.load();
    if (vvd == kMediaVendorAgora && agr != nullptr) {
        // The bridge knows a user by the decimal uid alone: uid 42 becomes "42". The share flag,
        // vendor and url have no effect on this path.
        return agr->startVideoPlay(std::to_string(user.uid), widget);
    }
    noVendorSupport(__FUNCTION__);
    return false;
}

bool MediaEngine::stopVideoPlay(const UserKey& user, int vvd, bool isShare)
{
    xlog::logi("[%s]:  userKey=%s, vvd=%d, isShare=%d", __FUNCTION__, user.toString().c_str(), vvd, isShare ? 1 : 0);
    ISightkit* sdk = sightkit();
    if (isOwnVideoVendor(vvd) && sdk != nullptr) {
        // isShare must be the value given at the start, because shared pictures and camera
        // pictures have separate stop calls.
        return isShare ? sdk->stopPlayPPT(user) : sdk->stopPlay(user);
    }
    AgrEngine* agr = m_agr.load();
    if (vvd == kMediaVendorAgora && agr != nullptr) {
        return agr->stopVideoPlay(std::to_string(user.uid));
    }
    noVendorSupport(__FUNCTION__);
    return false;
}

bool MediaEngine::isVideoPlaying(const UserKey& user, int vvd)
{
    xlog::logi("[%s]:  userKey=%s, vvd=%d", __FUNCTION__, user.toString().c_str(), vvd);
    // The own library is asked whatever vvd says; the argument only decides whether the error line
    // is logged when that library is absent.
    if (ISightkit* sdk = ownVideo()) {
        return sdk->isPlaying(user);
    }
    if (!(vvd == kMediaVendorAgora && m_agr.load() != nullptr)) {
        noVendorSupport(__FUNCTION__);
    }
    return false;
}

// Takes the library method to call as a member pointer, so the four getters below share one null
// test. getVideoBitrate(true) ends in getBitrate(true); without a library the result is 0, which a
// caller cannot tell from a measured 0.
int MediaEngine::linkValue(int32_t (ISightkit::*query)(bool), bool upload) const
{
    ISightkit* sdk = sightkit();
    return sdk != nullptr ? (sdk->*query)(upload) : 0;
}

int MediaEngine::getVideoLinkStatus(bool upload) { return linkValue(&ISightkit::getNetStatus, upload); }

int MediaEngine::getVideoBitrate(bool upload) { return linkValue(&ISightkit::getBitrate, upload); }

int MediaEngine::getVideoMaxBitrate(bool upload) { return linkValue(&ISightkit::getMaxBitrate, upload); }

int MediaEngine::getVideoLinkScore(bool upload) { return linkValue(&ISightkit::getNetScore, upload); }

void MediaEngine::setVideoFlag(int flag)
{
    if (ISightkit* sdk = sightkit()) {
        sdk->setFlag(flag != 0);
    }
}

void MediaEngine::enableVideoDebugInfo(bool show)
{
    if (ISightkit* sdk = sightkit()) {
        sdk->enableDebugInfo(show);
    }
}

void MediaEngine::handleVideoStream(const UserKey& user, uint64_t mid, int vendor, const std::string& url)
{
    if (ISightkit* sdk = sightkit()) {
        sdk->handleVideoStream(user, mid, vendor, url);
    }
}

// False leaves out untouched. True says only that the library was asked, not that its address or
// port is filled in.
bool MediaEngine::getVPInfo(kelo::video::VideoProxyInfo& out)
{
    ISightkit* sdk = sightkit();
    if (sdk == nullptr) {
        return false;
    }
    kelo::video::VPInfo info;
    sdk->getVPInfo(info);
    out.address = info.ip;
    out.port = info.port;
    out.cluster = info.cluster;
    return true;
}

void MediaEngine::getStreamInfos(std::vector<kelo::video::VideoStreamInfo>& out)
{
    if (ISightkit* sdk = sightkit()) {
        sdk->getStreamInfos(true, out);
    }
}

std::vector<kelo::video::VideoStreamInfo> MediaEngine::getQosStreamInfos(int /*a*/, int /*b*/)
{
    ISightkit* sdk = sightkit();
    return sdk != nullptr ? sdk->getQosStreamInfos() : std::vector<kelo::video::VideoStreamInfo>();
}

void MediaEngine::startRecording(int windowId, const std::string& path, int option)
{
    ISightkit* sdk = sightkit();
    if (sdk == nullptr) {
        return;
    }
    {
        // Remembered for adjustRecording, which gets only a window id. The block ends before the
        // library call, so the mutex is not held while the library works.
        std::lock_guard<std::mutex> lock(m_recordingMutex);
        m_recordingPath = path;
        m_recordingOption = option;
    }
    sdk->startRecording(windowId, path, option);
}

void MediaEngine::stopRecording()
{
    // The remembered path and option are kept and change only at the next start.
    if (ISightkit* sdk = sightkit()) {
        sdk->stopRecording();
    }
}

void MediaEngine::getWindowList(std::vector<WindowInfo>& out)
{
    ISightkit* sdk = sightkit();
    if (sdk == nullptr) {
        return;
    }
    // Cleared only once there is a library to ask; without one the caller's old entries remain.
    out.clear();
    for (const kelo::video::WindowInfo& window : sdk->getWindowList()) {
        WindowInfo item;
        item.id = static_cast<uint32_t>(window.windowId);
        item.title = window.title;
        item.text = window.className;
        out.push_back(item);
    }
}

void MediaEngine::adjustRecording(int windowId)
{
    ISightkit* sdk = sightkit();
    if (sdk == nullptr) {
        return;
    }
    std::string path;
    int option = 0;
    {
        // Path and option are copied under one lock, so they belong to the same startRecording
        // call even if another thread starts a new one meanwhile.
        std::lock_guard<std::mutex> lock(m_recordingMutex);
        path = m_recordingPath;
        option = m_recordingOption;
    }
    // The recording goes on in the file it was started with, now of another window.
    sdk->adjustRecording(windowId, path, option);
}

// Uses the handler that the video library and the bridge engine were given, so an event passed in
// here takes the same way as one of theirs.
void MediaEngine::onMediaEvent(int code, const std::string& text) { m_handler->onMediaEvent(code, text); }

} // namespace confkit
