/*
 * Stands between the meeting windows and the meeting library: it forwards requests to the library
 * interface and keeps the state that the windows read back. Slow requests are posted to
 * m_sequencer under a string key and the others run on the caller's thread. Both kinds hold
 * m_meetingLock during the library call, mostly shared, but exclusive where a meeting or a share
 * starts or ends. Queued video and share starts carry a counter value taken when they were asked
 * for and drop themselves if it has moved on. release() closes the sequencer and waits for its
 * tasks before it clears the interface pointer.
 */
#include "doors/adapter/log_number.h"
#include "doors/adapter/nc_sdk_adapter.h"

#include <QMetaObject>
#include <QStringList>

#include <thread>

#include <journal/xlog.h>
#include <norvicore/clock.h>
#include <norvicore/proto_my_info.h>

#include "doors/adapter/net_type_probe.h"
#include "shell/config/nc_config.h"
#include "shell/net/nc_ip_tool.h"
#include "shell/widgets/toast_timer.h"

namespace {

using kelo::ull;

// Null means that getAdapter() takes the interface from the factory.
std::atomic<confkit::IMeeting*> g_installedMeeting{nullptr};

// The pool runs the requests that may block; a few at a time are plenty for one meeting.
constexpr int kPoolThreads = 4;
constexpr int kCaptureFps = 30;
// Start and stop of the camera are posted under this one key, so they reach the library in the
// order asked.
constexpr const char* kCameraSequence = "camera";
constexpr const char* kShareSequence = "share";

// One key for each member device and kind of stream, used both for the sequencer and for
// m_playBindings: uid 7 with dt 2 and a share gives "play-7-2-share". Application id and device id
// take no part, so two user keys that differ only there share one binding and one order of calls.
std::string playSequence(const UserKey& user, bool isShare) {
    return "play-" + std::to_string(user.uid) + "-" + std::to_string(user.dt) + (isShare ? "-share" : "-camera");
}

} // namespace

// The adapter is built by the first call, and later calls return the same one. The last argument
// is true only when no interface was installed: release() gives an interface back to the factory
// only if it came from there.
NCSDKAdapter* NCSDKAdapter::getAdapter() {
    static NCSDKAdapter adapter(g_installedMeeting.load() != nullptr ? g_installedMeeting.load()
                                                                     : confkit::ConfkitFactory::getMeetingInterface(),
                                NCIPTool::getInstance(), g_installedMeeting.load() == nullptr);
    return &adapter;
}

// Works only before the first getAdapter(), because the value is read just once, while the static
// adapter is being built.
void NCSDKAdapter::installMeeting(confkit::IMeeting* meeting) { g_installedMeeting = meeting; }

NCSDKAdapter::NCSDKAdapter(confkit::IMeeting* meeting, NCIPTool* ipTool, bool releaseLibrary, QObject* parent)
    : QObject(parent),
      m_pMeeting(meeting),
      m_bReleaseLibrary(releaseLibrary),
      m_pIPTool(ipTool),
      m_pMeetingInfo(std::make_unique<MeetingInfo>()) {
    // Comes before the queued connections and calls, since Qt cannot copy an argument into an
    // event while its type is unregistered.
    registerMeetingMetaTypes();
    m_pool.setMaxThreadCount(kPoolThreads);
    // The interface receives this adapter here, once the roster exists and the meta-types are
    // known. The pointer must not be null.
    m_pMeeting->init(this);
    const int netType = probeNetType();
    xlog::logi("PC_APP:%d:[%s]: network type %d", __LINE__, "NCSDKAdapter::NCSDKAdapter", netType);
    m_pMeeting->setNetType(netType);
    if (m_pIPTool != nullptr) {
        m_pIPTool->startCheck();
        // Queued, so the slot runs in the adapter's event loop whichever thread raises the signal.
        connect(m_pIPTool, &NCIPTool::networkChange, this, &NCSDKAdapter::onOnlineStateChanged, Qt::QueuedConnection);
    }
    // The toast timer's time-out also serves as the periodic tick for the held member changes.
    connect(ToastTimer::getInstance(), &ToastTimer::sigToastTimeOut, this, &NCSDKAdapter::onMemberFlushTick,
            Qt::QueuedConnection);
}

NCSDKAdapter::~NCSDKAdapter() { release(); }

void NCSDKAdapter::release() {
    // Null marks an adapter that has been released already, so an explicit release() followed by
    // the destructor runs the steps once.
    if (m_pMeeting == nullptr) return;
    // Pool tasks use the interface and this adapter: no request is taken from now on (a library
    // thread may still ask for one), and those taken before have run when close returns.
    m_sequencer.close();
    m_pool.waitForDone();
    if (m_pIPTool != nullptr) m_pIPTool->stopCheck();
    {
        // The exclusive lock waits for direct calls that still hold the shared one, so the pointer
        // is not cleared while they use it. The meeting is left before the interface goes back to
        // the factory.
        std::unique_lock<std::shared_mutex> lock(m_meetingLock);
        m_pMeeting->leaveMeeting();
        if (m_bReleaseLibrary) confkit::ConfkitFactory::releaseMeetingInterface();
        m_pMeeting = nullptr;
    }
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_strOnMeetingUserName.clear();
}

// Must not be called with m_meetingLock or m_playMutex held: the tasks waited for take these
// themselves, and neither side could go on.
void NCSDKAdapter::waitForPoolTasks() {
    m_sequencer.waitIdle();
    m_pool.waitForDone();
}

// Queues the call and takes the meeting lock only when it runs. In the shared form calls under
// different keys can overlap, while the exclusive form waits for the other holders and keeps them
// out. The call must not lock m_meetingLock again, as std::shared_mutex is not recursive.
// Capturing this is sound because release() closes the sequencer and waits for the tasks before
// the adapter is gone.
void NCSDKAdapter::postSequenced(const std::string& key, std::function<void(confkit::IMeeting*)> call,
                                 bool exclusive) {
    const bool taken = m_sequencer.post(key, [this, call = std::move(call), exclusive] {
        if (exclusive) {
            std::unique_lock<std::shared_mutex> lock(m_meetingLock);
            if (m_pMeeting != nullptr) call(m_pMeeting);
        } else {
            std::shared_lock<std::shared_mutex> lock(m_meetingLock);
            if (m_pMeeting != nullptr) call(m_pMeeting);
        }
    });
    if (!taken) xlog::logi("PC_APP:%d:[%s]: %s dropped, the adapter is closing", __LINE__, "NCSDKAdapter::postSequenced", key.c_str());
}

// The online check is started and stopped on the adapter's thread, in the order asked, whichever
// thread asks (events arrive on the library's threads).
void NCSDKAdapter::startNetworkCheck() {
    if (m_pIPTool == nullptr) return;
    QMetaObject::invokeMethod(this, [this] { m_pIPTool->startCheck(); }, Qt::QueuedConnection);
}

void NCSDKAdapter::stopNetworkCheck() {
    if (m_pIPTool == nullptr) return;
    QMetaObject::invokeMethod(this, [this] { m_pIPTool->stopCheck(); }, Qt::QueuedConnection);
}

// Without an IP tool there is nothing that could report an outage, so the network counts as
// online.
bool NCSDKAdapter::isNetworkOnline() const { return m_pIPTool == nullptr || m_pIPTool->isOnline(); }

void NCSDKAdapter::onOnlineStateChanged(bool isOnline) {
    xlog::logi("PC_APP:%d:[%s]: isOnline=%d", __LINE__, "NCSDKAdapter::onOnlineStateChanged", isOnline);
    emit notifyNetworkStatus(isOnline);
}

// ---- identity

void NCSDKAdapter::setAppInfo(int appid, int dt, int os, int env, const std::string& deviceId,
                              const std::string& model) {
    xlog::logi("NCSDKAdapter::setAppInfo appid:%d, dt:%d, os:%d, env:%d, deviceId:%s, model:%s", appid, dt, os, env,
               deviceId.c_str(), model.c_str());
    std::shared_lock<std::shared_mutex> lock(m_meetingLock);
    m_pMeeting->setAppInfo(static_cast<uint32_t>(appid), static_cast<uint32_t>(dt), os, env, deviceId, model);
}

// The login goes to three places: the copy that loginUser() returns, the process-wide identity
// record and the library. The text mutex is let go before the meeting lock is taken, so the two
// are not nested.
void NCSDKAdapter::setLoginInfo(const NCUser& user) {
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        m_loginUser = user;
    }
    const std::string cookie = user.cookie.toStdString();
    ProtoMyInfo* info = ProtoMyInfo::instance();
    info->setUid(user.userId);
    info->setCookie(cookie);
    info->setTenantId(static_cast<uint32_t>(user.tenantId));
    // Only the uid and the tenant are logged; the cookie is a credential and stays out of the log.
    xlog::logi("PC_APP:%d:[%s]: uid=%llu, tenant=%d", __LINE__, "NCSDKAdapter::setLoginInfo", ull(user.userId),
               user.tenantId);
    std::shared_lock<std::shared_mutex> lock(m_meetingLock);
    m_pMeeting->setLoginInfo(user.userId, cookie, user.tenantId);
}

NCUser NCSDKAdapter::loginUser() const {
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_loginUser;
}

// ---- meetings

void NCSDKAdapter::createMeeting() {
    xlog::logi("PC_APP:%d:[%s]: createMeeting", __LINE__, "NCSDKAdapter::createMeeting");
    // Play starts still queued from before compare their epoch with this one when they run, and
    // drop themselves.
    ++m_nMeetingEpoch;
    std::unique_lock<std::shared_mutex> lock(m_meetingLock);
    m_pMeeting->createMeeting();
}

int NCSDKAdapter::joinMeeting(uint64_t meetingId, const QString& password, bool openCamera, bool openMic,
                              const std::string& name) {
    xlog::logi("NCSDKAdapter::joinMeeting, meetingId: %llu EnableOpenCamera=%d EnableOpenMic=%d, name = %s",
               ull(meetingId), openCamera, openMic, name.c_str());
    ++m_nMeetingEpoch;
    // Remembers whether a password was given, not the password itself.
    NCConfig::getInstance()->setLastMeetingPwdNeed(!password.isEmpty());
    // The id is stored before the library is asked, so code that runs during the join already
    // reads the new one.
    ProtoMyInfo::instance()->setMeetingId(meetingId);
    m_pMeetingInfo->setMeetingId(meetingId);
    // Has to come before the exclusive lock below: it takes the same lock in shared mode, and one
    // thread doing both would block itself.
    setOnMeetingUserName(name);
    std::unique_lock<std::shared_mutex> lock(m_meetingLock);
    return m_pMeeting->joinMeeting(meetingId, password.toStdString(), openCamera, openMic, name);
}

// Clears the roster, the hosts, the held member changes and the own role under one hold of the
// event mutex, so code that holds this mutex sees either the old state or the cleared one, not a
// mix. Texts, subscriptions and play bindings are not touched here.
void NCSDKAdapter::resetMeetingState() {
    std::lock_guard<std::recursive_mutex> lock(m_eventMutex);
    m_pMeetingInfo->clear();
    m_hosts.reset();
    m_batcher.reset();
    m_nCurRole = 0;
    m_nSpeakerUid = 0;
    m_nAllMuteRule = 0;
}

// The order matters: first the counters that void queued starts, then the local state, then the
// video sinks, and only then the library's own leave. That last step needs the exclusive lock and
// so waits for library calls that are still running.
void NCSDKAdapter::leaveMeeting() {
    xlog::logi("PC_APP:%d:[%s]: enter", __LINE__, "NCSDKAdapter::leaveMeeting");
    // Video starts and share starts still queued belong to the meeting being left.
    ++m_nMeetingEpoch;
    ++m_nShareGeneration;
    m_nAvd = 0;
    m_nLastMicOpenTime = 0;
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        m_strMeetingCode.clear();
        m_strInviteCode.clear();
        m_strOnMeetingUserName.clear();
    }
    m_nMeetingStatus = 0;
    resetMeetingState();
    // No tile is fed from here on: the leave stops the players, and the sinks the library may
    // still hold (the camera's preview among them) are closed.
    m_delivery.releaseAll();
    // Null matches every binding. A start that is still queued finds its binding gone, besides its
    // outdated epoch.
    dropPlayBindings(nullptr, false);
    {
        std::unique_lock<std::shared_mutex> lock(m_meetingLock);
        m_pMeeting->leaveMeeting();
    }
    xlog::logi("PC_APP:%d:[%s]: sdk exit", __LINE__, "NCSDKAdapter::leaveMeeting");
    NCConfig::getInstance()->setLastMeetingCode(QString());
    // The request is queued, so when this runs on the adapter's thread the check begins only after
    // control is back in the event loop.
    startNetworkCheck();
    xlog::logi("PC_APP:%d:[%s]: Adapter exit", __LINE__, "NCSDKAdapter::leaveMeeting");
}

// Returns at once with a request number, and the answer follows as meetingIdByCodeRes with the
// same number, so a caller with several queries under way can tell the answers apart. The code
// also becomes the current meeting code straight away, before it is known to be valid. When the
// adapter is closing, the query is dropped and no signal follows for the number returned.
quint64 NCSDKAdapter::getMeetingIdByCode(const std::string& code) {
    const QString qcode = QString::fromStdString(code);
    setMeetingCode(qcode);
    const quint64 request = ++m_nNextCodeRequest;
    // Each query runs on its own key, beside the others; the sequencer tracks it until it ends.
    const bool taken = m_sequencer.post("code-" + std::to_string(request), [this, code, qcode, request] {
        std::string reply;
        {
            // The lock covers only the query; reading the reply needs no interface. If the
            // interface is gone, the reply stays empty and is still read and delivered, so the
            // request gets its answer.
            std::shared_lock<std::shared_mutex> lock(m_meetingLock);
            if (m_pMeeting != nullptr) reply = m_pMeeting->getMeetingIdByCode(code);
        }
        const MeetingCodeResult result = readMeetingCodeReply(reply);
        xlog::logi("PC_APP:%d:[%s]: meetingId = %llu, code = %d", __LINE__, "NCSDKAdapter::getMeetingIdByCode",
                   ull(result.meetingId), result.code);
        // The task runs on a pool thread. Calling by name through the event queue copies the
        // arguments, which is why MeetingCodeResult has to be a registered type.
        QMetaObject::invokeMethod(this, "deliverMeetingIdByCode", Qt::QueuedConnection, Q_ARG(quint64, request),
                                  Q_ARG(QString, qcode), Q_ARG(MeetingCodeResult, result));
    });
    if (!taken) xlog::logi("PC_APP:%d:[%s]: dropped, the adapter is closing", __LINE__, "NCSDKAdapter::getMeetingIdByCode");
    return request;
}

// Runs on the adapter's thread, so the signal is raised there and not on a pool thread.
void NCSDKAdapter::deliverMeetingIdByCode(quint64 requestId, QString code, MeetingCodeResult result) {
    emit meetingIdByCodeRes(requestId, code, result);
}

// Asks the library instead of reading m_nMeetingStatus. Each status other than idle and left
// counts as being in a meeting.
bool NCSDKAdapter::isInMeeting() {
    std::shared_lock<std::shared_mutex> lock(m_meetingLock);
    const int status = m_pMeeting->getMeetingStatus();
    return status != confkit::MEETING_STATUS_IDLE && status != confkit::MEETING_STATUS_LEFT;
}

// This and the other text getters return a copy made under the mutex, since setters and
// leaveMeeting() may change the text from another thread.
QString NCSDKAdapter::getMeetingCode() const {
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_strMeetingCode;
}

void NCSDKAdapter::setMeetingCode(const QString& code) {
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_strMeetingCode = code;
}

QString NCSDKAdapter::getInviteCode() const {
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_strInviteCode;
}

void NCSDKAdapter::setInviteCode(const QString& code) {
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_strInviteCode = code;
}

QString NCSDKAdapter::getMeetingPwd() const {
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_strMeetingPwd;
}

void NCSDKAdapter::setMeetingPwd(const QString& password) {
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_strMeetingPwd = password;
}

QString NCSDKAdapter::getOnMeetingUserName() const {
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_strOnMeetingUserName;
}

void NCSDKAdapter::setOnMeetingUserName(const std::string& name) {
    xlog::logi("PC_APP:%d:[%s]: setMeetingUserName = %s", __LINE__, "NCSDKAdapter::setOnMeetingUserName",
               name.c_str());
    {
        // The two locks are taken one after the other and not nested, so this method adds no lock
        // order for others to respect.
        std::shared_lock<std::shared_mutex> lock(m_meetingLock);
        m_pMeeting->setUserName(name);
    }
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_strOnMeetingUserName = QString::fromStdString(name);
}

QList<MeetingUser> NCSDKAdapter::getGuests() const {
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_lstGuests;
}

// ---- roster through the adapter

void NCSDKAdapter::setMeetingUserName(uint64_t uid, const std::string& name) {
    xlog::logi("PC_APP:%d:[%s]: setUserName uid = %llu, name = %s", __LINE__, "NCSDKAdapter::setMeetingUserName",
               ull(uid), name.c_str());
    // Changes the roster only, and the library is not told. The name outlasts a refresh of the
    // list, because resetUsers() keeps the name and head image of a uid that was already listed.
    m_pMeetingInfo->setUserName(uid, QString::fromStdString(name));
}

void NCSDKAdapter::updateUserHeadImage(uint64_t uid, const std::string& headImage) {
    m_pMeetingInfo->setHeadImage(uid, QString::fromStdString(headImage));
}

void NCSDKAdapter::updateUserMicStatus(const MeetingUser& user) { m_pMeetingInfo->updateMicStatus(user); }

// Marks the roster only; no request goes to the library from here.
void NCSDKAdapter::setAllMute() { m_pMeetingInfo->setAllMute(); }

// ---- host operations, chat, member queries

void NCSDKAdapter::adminOperation(const UserKey& user, int operateType, uint64_t value) {
    xlog::logi("PC_APP:%d:[%s]: NCSDKAdapter::adminOperation type=%d, uid=%llu, value=%llu", __LINE__,
               "NCSDKAdapter::adminOperation", operateType, ull(user.uid), ull(value));
    std::shared_lock<std::shared_mutex> lock(m_meetingLock);
    m_pMeeting->adminOperation(user, operateType, value);
}

void NCSDKAdapter::sendImMsg(const std::string& text, bool broadcast, uint64_t receiver) {
    std::shared_lock<std::shared_mutex> lock(m_meetingLock);
    m_pMeeting->sendImMsg(text, broadcast, receiver);
}

int NCSDKAdapter::getMeetingUserCount(int type) {
    std::shared_lock<std::shared_mutex> lock(m_meetingLock);
    return m_pMeeting->getMeetingUserCount(type);
}

void NCSDKAdapter::getUidList(std::list<uint64_t>* out, int type) {
    std::shared_lock<std::shared_mutex> lock(m_meetingLock);
    m_pMeeting->getUidList(out, type);
}

void NCSDKAdapter::queryMeetingUserByUids(const std::list<uint64_t>& uids, int type) {
    std::shared_lock<std::shared_mutex> lock(m_meetingLock);
    // The library gets a pointer to the caller's own list, which is sure to stay valid only until
    // this call returns.
    m_pMeeting->queryMeetingUserByUids(&uids, type);
}

int NCSDKAdapter::getMeetingNetLevel(const int& type) {
    xlog::logi("NCSDKAdapter::getMeetingNetLevel");
    // leaveMeeting() sets the status to 0, so after a leave the answer is 0 without asking the
    // library.
    if (m_nMeetingStatus.load() == 0) return 0;
    std::shared_lock<std::shared_mutex> lock(m_meetingLock);
    return m_pMeeting->getMeetingNetLevel(type != 0, UserKey::myUserKey());
}

// ---- media

void NCSDKAdapter::startCaptureVideo(int quality, int cameraIndex) {
    xlog::logi("NCSDKAdapter::startCaptureVideo___begin");
    // The record only carries the uid and the new camera value to the matching roster entry; its
    // other fields are left at 0.
    MeetingUser own(UserKey::myUserKey().uid, 0, 0);
    own.camera = kMemberDeviceOpen;
    // The roster changes before the signal, so a slot that reads the list on hearing it finds the
    // new state. Both tell of the request, as the library's start is still to be queued and may
    // run later.
    m_pMeetingInfo->updateCameraStatus(own);
    emit cameraStatusChange(UserKey::myUserKey(), true);
    postSequenced(kCameraSequence,
                  [quality, cameraIndex](confkit::IMeeting* m) { m->startCaptureVideo(quality, kCaptureFps, cameraIndex); });
    xlog::logi("NCSDKAdapter::startCaptureVideo___end");
}

void NCSDKAdapter::stopCaptureVideo() {
    xlog::logi("NCSDKAdapter::stopCaptureVideo___begin");
    MeetingUser own(UserKey::myUserKey().uid, 0, 0);
    own.camera = kMemberDeviceClosed;
    m_pMeetingInfo->updateCameraStatus(own);
    emit cameraStatusChange(UserKey::myUserKey(), false);
    // Shares its key with the start, so after a quick start and stop the library sees the stop
    // last.
    postSequenced(kCameraSequence, [](confkit::IMeeting* m) { m->stopCaptureVideo(); });
    xlog::logi("NCSDKAdapter::stopCaptureVideo___end");
}

// Runs on the caller's thread and returns the library's own result, unlike the camera start, which
// is queued. The caller therefore waits for as long as the library takes.
bool NCSDKAdapter::startAudioCapture(const confkit::DeviceInfo& device, bool notify) {
    xlog::logi("NCSDKAdapter::startAudioCapture___start index:%d, deviceId:%s", device.index, device.id.c_str());
    MeetingUser own(UserKey::myUserKey().uid, 0, 0);
    own.mic = kMemberDeviceOpen;
    m_pMeetingInfo->updateMicStatus(own);
    std::shared_lock<std::shared_mutex> lock(m_meetingLock);
    xlog::logi("NCSDKAdapter::startAudioCapture-notifyMicstatus___begin");
    m_pMeeting->notifyMicstatus(notify);
    xlog::logi("NCSDKAdapter::startAudioCapture-notifyMicstatus___end");
    // Stamped before the capture is started, so the time is set by the time sound can arrive;
    // leaveMeeting() puts it back to 0.
    m_nLastMicOpenTime = protoSystemTime64();
    xlog::logi("NCSDKAdapter::startAudioCapture-opereateAudio___begin");
    const bool ok = m_pMeeting->startAudioCapture(device);
    xlog::logi("NCSDKAdapter::startAudioCapture-opereateAudio___end");
    xlog::logi("NCSDKAdapter::startAudioCapture___end");
    return ok;
}

bool NCSDKAdapter::stopAudioCapture(bool notify) {
    xlog::logi("NCSDKAdapter::stopAudioCapture");
    MeetingUser own(UserKey::myUserKey().uid, 0, 0);
    own.mic = kMemberDeviceClosed;
    m_pMeetingInfo->updateMicStatus(own);
    std::shared_lock<std::shared_mutex> lock(m_meetingLock);
    m_pMeeting->notifyMicstatus(notify);
    return m_pMeeting->stopAudioCapture();
}

bool NCSDKAdapter::startAudioPlay(const confkit::DeviceInfo& device) {
    xlog::logi("NCSDKAdapter::startAudioPlay index = %d", device.index);
    m_nSpeakerIndex = static_cast<uint32_t>(device.index);
    std::shared_lock<std::shared_mutex> lock(m_meetingLock);
    return m_pMeeting->startAudioPlay(device);
}

void NCSDKAdapter::stopAudioPlay() {
    std::shared_lock<std::shared_mutex> lock(m_meetingLock);
    m_pMeeting->stopAudioPlay();
}

// Records which tile shows which stream, then queues the start. Suppose tile W shows the camera of
// uid 7 and is handed to uid 9, both with dt 0: the binding "play-7-0-camera" is erased and a stop
// is queued for it, and "play-9-0-camera" gets W with a new generation. A start for uid 7 that is
// still waiting then finds no binding and does nothing.
bool NCSDKAdapter::startPlayVideo(const UserKey& user, kelo::video::IVideoWidget* widget, bool isShare) {
    xlog::logi("NCSDKAdapter::startPlayVideo uid: %llu  isShare:%d", ull(user.uid), isShare);
    const std::string key = playSequence(user, isShare);
    std::vector<PlayBinding> displaced;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_playMutex);
        // A tile handed to this member stops showing whoever it showed before.
        for (auto at = m_playBindings.begin(); at != m_playBindings.end();) {
            // A null widget is no tile, so starts without one do not displace each other. The
            // member's own binding is skipped here because it is overwritten below.
            if (at->first != key && at->second.widget == widget && widget != nullptr) {
                displaced.push_back(at->second);
                at = m_playBindings.erase(at);
            } else {
                ++at;
            }
        }
        // One counter serves all bindings and is raised under the mutex, so no two starts share a
        // number. If a member is started twice, as 4 and then 5, the binding holds 5 and the
        // queued start with 4 drops out.
        generation = ++m_nPlayGeneration;
        m_playBindings[key] = PlayBinding{user, isShare, widget, generation};
    }
    for (const PlayBinding& old : displaced) {
        xlog::logi("NCSDKAdapter::startPlayVideo tile of %s moves to %s", old.user.toString().c_str(),
                   user.toString().c_str());
        // Posted under the old member's key, so it lines up behind that member's own earlier
        // requests. Its order against the new member's start is not fixed, as that one has another
        // key.
        postSequenced(playSequence(old.user, old.isShare),
                      [old](confkit::IMeeting* m) { m->stopPlayVideo(old.user, old.isShare); });
    }
    const uint64_t epoch = m_nMeetingEpoch.load();
    // The sink is taken now: a widget released before the start runs has a closed one.
    kelo::video::IVideoWidget* sink = m_delivery.sinkFor(widget);
    // Runs with m_meetingLock held by postSequenced() and takes m_playMutex inside it. To avoid a
    // deadlock, no code may take m_meetingLock while it holds m_playMutex.
    postSequenced(key, [this, key, user, sink, isShare, generation, epoch](confkit::IMeeting* m) {
        {
            // The binding is read when the start runs, not when it was asked for: a stop, a newer
            // start or the tile's reuse in between drops this one.
            std::lock_guard<std::mutex> lock(m_playMutex);
            const auto at = m_playBindings.find(key);
            if (epoch != m_nMeetingEpoch.load() || at == m_playBindings.end() || at->second.generation != generation) {
                xlog::logi("NCSDKAdapter::startPlayVideo uid: %llu dropped, its tile changed before it ran",
                           ull(user.uid));
                return;
            }
        }
        // The play mutex is free again during the library call. A stop asked for after the check
        // above is queued under the same key, so it runs after this start and still ends it.
        m->startPlayVideo(user, sink, isShare);
    });
    // Says nothing about the picture, since the start runs later and may yet be dropped.
    return true;
}

// Erases the bindings of one widget, or all of them for null. Erasing is enough to void starts
// that have not run; the stops, queued on request, are for streams that are already playing. They
// are posted after the mutex is released.
void NCSDKAdapter::dropPlayBindings(kelo::video::IVideoWidget* widget, bool stopVideo) {
    std::vector<PlayBinding> dropped;
    {
        std::lock_guard<std::mutex> lock(m_playMutex);
        for (auto at = m_playBindings.begin(); at != m_playBindings.end();) {
            if (widget == nullptr || at->second.widget == widget) {
                dropped.push_back(at->second);
                at = m_playBindings.erase(at);
            } else {
                ++at;
            }
        }
    }
    if (!stopVideo) return;
    for (const PlayBinding& old : dropped) {
        postSequenced(playSequence(old.user, old.isShare),
                      [old](confkit::IMeeting* m) { m->stopPlayVideo(old.user, old.isShare); });
    }
}

void NCSDKAdapter::releaseVideoWidget(kelo::video::IVideoWidget* widget) {
    // Needed because dropPlayBindings() reads null as every widget and would stop all video.
    if (widget == nullptr) return;
    // Cut off first: the stops below run later, on the pool.
    if (m_delivery.release(widget))
        xlog::logi("NCSDKAdapter::releaseVideoWidget %p", static_cast<void*>(widget));
    dropPlayBindings(widget, true);
}

void NCSDKAdapter::releaseVideoWidgets() {
    const std::vector<kelo::video::IVideoWidget*> released = m_delivery.releaseAll();
    xlog::logi("NCSDKAdapter::releaseVideoWidgets %d", static_cast<int>(released.size()));
    // Unlike in leaveMeeting(), no leave follows here to stop the players, so a stop is queued for
    // each binding.
    dropPlayBindings(nullptr, true);
}

void NCSDKAdapter::stopPlayVideo(const UserKey& user, bool isShare) {
    xlog::logi("NCSDKAdapter::stopPlayVideo uid: %llu  isShare:%d", ull(user.uid), isShare);
    const std::string key = playSequence(user, isShare);
    {
        std::lock_guard<std::mutex> lock(m_playMutex);
        // Takes effect at once: a start still queued for this stream finds no binding. The stop is
        // posted even if there was none, in case the library plays the stream all the same.
        m_playBindings.erase(key);
    }
    postSequenced(key, [user, isShare](confkit::IMeeting* m) { m->stopPlayVideo(user, isShare); });
}

void NCSDKAdapter::afterPendingCalls(std::function<void()> task) {
    if (!m_sequencer.whenIdle(std::move(task)))
        xlog::logi("PC_APP:%d:[%s]: dropped, the adapter is closing", __LINE__, "NCSDKAdapter::afterPendingCalls");
}

void NCSDKAdapter::startShare(uint64_t meetingId, int shareType, const QString& text) {
    xlog::logi("PC_APP:%d:[%s]: meetingId = %llu, shareType = %d", __LINE__, "NCSDKAdapter::startShare",
               ull(meetingId), shareType);
    // Taken when the start is asked for. With generation 4 here, a stopShare() before the task
    // runs makes it 5, and the task sees the difference and returns.
    const uint64_t generation = m_nShareGeneration.load();
    const std::string password = text.toStdString();
    postSequenced(
        kShareSequence,
        [this, meetingId, shareType, password, generation](confkit::IMeeting* m) {
            // A stop (or a leave) asked for after this start and before it ran wins.
            if (generation != m_nShareGeneration.load()) {
                xlog::logi("PC_APP:%d:[%s]: dropped, the share was stopped first", __LINE__, "NCSDKAdapter::startShareThread");
                return;
            }
            xlog::logi("PC_APP:%d:[%s]: enter", __LINE__, "NCSDKAdapter::startShareThread");
            // Runs under the exclusive lock, requested by the last argument of postSequenced().
            // Other calls that need the lock wait until the start has returned, stopShare() among
            // them.
            m->startShare(meetingId, shareType, password);
            xlog::logi("PC_APP:%d:[%s]: exit", __LINE__, "NCSDKAdapter::startShareThread");
        },
        true);
}

void NCSDKAdapter::stopShare() {
    const std::hash<std::thread::id> hash;
    xlog::logi("PC_APP:%d:[%s]: sotp share-threadId:%llu", __LINE__, "NCSDKAdapter::stopShare",
               ull(hash(std::this_thread::get_id())));
    // Raised before waiting for the lock. A start that is still queued will drop itself, and one
    // that is already past its check holds the exclusive lock, so the stop below comes after it.
    ++m_nShareGeneration;
    setMeetingCode(QString());
    xlog::logi("PC_APP:%d:[%s]: enter", __LINE__, "NCSDKAdapter::stopShare");
    {
        std::unique_lock<std::shared_mutex> lock(m_meetingLock);
        m_pMeeting->stopShare();
    }
    xlog::logi("PC_APP:%d:[%s]: exit", __LINE__, "NCSDKAdapter::stopShare");
}

void NCSDKAdapter::subscribeVideo(const std::vector<UserKey>& users, bool isShare) {
    QStringList uids;
    for (const UserKey& user : users) uids << QString::number(user.uid);
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        // The whole list is kept, with its share flag, so that removeSubscribeVideo() can send it
        // again without one member.
        m_vecSubscribe = users;
        m_bSubscribeShare = isShare;
    }
    xlog::logi("NCSDKAdapter::subscribeVideo, userNmu = %d, bIsShare = %d, uids = %s", static_cast<int>(users.size()),
               isShare, uids.join(",").toUtf8().constData());
    // The library takes a vector of the shared key type, and a vector of the derived type does not
    // convert to it although each element does. The copy loses nothing, as the program's UserKey
    // adds no data of its own.
    const std::vector<kelo::video::UserKey> keys(users.begin(), users.end());
    std::shared_lock<std::shared_mutex> lock(m_meetingLock);
    m_pMeeting->subscribeVideo(keys, isShare);
}

// Removes one entry by sending the rest of the list as a new subscription: with 5, 7 and 9
// subscribed, removing 7 subscribes 5 and 9 with the same share flag. An unknown uid returns early
// without a library call, and removing the last entry sends an empty list.
void NCSDKAdapter::removeSubscribeVideo(const uint64_t& uid) {
    std::vector<UserKey> users;
    bool share = false;
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        // Matches on the uid alone and stops at the first hit, so if a uid is subscribed with two
        // devices, one call removes only the first of them.
        auto at = std::find_if(m_vecSubscribe.begin(), m_vecSubscribe.end(),
                               [uid](const UserKey& key) { return key.uid == uid; });
        if (at == m_vecSubscribe.end()) return;
        m_vecSubscribe.erase(at);
        users = m_vecSubscribe;
        share = m_bSubscribeShare;
    }
    xlog::logi("PC_APP:%d:[%s]: uid:%llu ", __LINE__, "NCSDKAdapter::removeSubscribeVideo", ull(uid));
    const std::vector<kelo::video::UserKey> keys(users.begin(), users.end());
    std::shared_lock<std::shared_mutex> lock(m_meetingLock);
    // Sent from the copy made under the text mutex, which is no longer held during the library
    // call.
    m_pMeeting->subscribeVideo(keys, share);
}

std::vector<UserKey> NCSDKAdapter::subscribedUsers() const {
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_vecSubscribe;
}

// Gives the library's present state. A camera start that is still queued does not show here yet,
// although the roster already has the camera open.
bool NCSDKAdapter::isVideoCapturing() {
    std::shared_lock<std::shared_mutex> lock(m_meetingLock);
    const bool capturing = m_pMeeting->isVideoCapturing();
    xlog::logi("PC_APP:%d:[%s]: ret=%d", __LINE__, "NCSDKAdapter::isVideoCapturing", capturing);
    return capturing;
}

bool NCSDKAdapter::isAudioCapturing() {
    std::shared_lock<std::shared_mutex> lock(m_meetingLock);
    const bool capturing = m_pMeeting->isAudioCapturing();
    xlog::logi("PC_APP:%d:[%s]: audioCapture=%d", __LINE__, "NCSDKAdapter::isAudioCapturing", capturing);
    return capturing;
}

bool NCSDKAdapter::isSharing() {
    std::shared_lock<std::shared_mutex> lock(m_meetingLock);
    return m_pMeeting->isSharing();
}

bool NCSDKAdapter::isPlaying(const UserKey& user) {
    std::shared_lock<std::shared_mutex> lock(m_meetingLock);
    return m_pMeeting->isPlaying(user);
}

void NCSDKAdapter::notifyMicstatus(bool status) {
    xlog::logi("NCSDKAdapter::notifyMicstatus %d", status);
    std::shared_lock<std::shared_mutex> lock(m_meetingLock);
    m_pMeeting->notifyMicstatus(status);
}

void NCSDKAdapter::setShowDebugInfo(bool show) {
    xlog::logi("PC_APP:%d:[%s]: isShow=%d", __LINE__, "NCSDKAdapter::setShowDebugInfo", show);
    std::shared_lock<std::shared_mutex> lock(m_meetingLock);
    m_pMeeting->setShowDebugInfo(show);
}

void NCSDKAdapter::setNetType(int netType) {
    xlog::logi("NCSDKAdapter::setNetType %d", netType);
    std::shared_lock<std::shared_mutex> lock(m_meetingLock);
    // Replaces the type that the constructor probed and passed on.
    m_pMeeting->setNetType(netType);
}

void NCSDKAdapter::getDeviceList(std::vector<confkit::DeviceInfo>* cameras, std::vector<confkit::DeviceInfo>* mics,
                                 std::vector<confkit::DeviceInfo>* loudspeakers) {
    {
        std::shared_lock<std::shared_mutex> lock(m_meetingLock);
        m_pMeeting->getDeviceList(cameras, mics, loudspeakers);
    }
    // Logged after the lock is released; a null list counts as 0 in the line.
    xlog::logi("NCSDKAdapter::getDeviceList, cameraList.size = %d, micList.size = %d, loudspeakerList.size = %d",
               cameras != nullptr ? static_cast<int>(cameras->size()) : 0,
               mics != nullptr ? static_cast<int>(mics->size()) : 0,
               loudspeakers != nullptr ? static_cast<int>(loudspeakers->size()) : 0);
}

void NCSDKAdapter::startAudioRecording(const std::string& path, int quality) {
    std::shared_lock<std::shared_mutex> lock(m_meetingLock);
    m_pMeeting->startAudioRecording(path, quality);
}

void NCSDKAdapter::stopAudioRecording() {
    std::shared_lock<std::shared_mutex> lock(m_meetingLock);
    m_pMeeting->stopAudioRecording();
}

void NCSDKAdapter::startRecording(int windowId, const std::string& path, int option) {
    xlog::logi("PC_APP:%d:[%s]: windowId=%d, path=%s", __LINE__, "NCSDKAdapter::startRecording", windowId,
               path.c_str());
    std::shared_lock<std::shared_mutex> lock(m_meetingLock);
    m_pMeeting->startRecording(windowId, path, option);
}

void NCSDKAdapter::adjustRecording(int windowId) {
    xlog::logi("PC_APP:%d:[%s]: windowId=%d", __LINE__, "NCSDKAdapter::adjustRecording", windowId);
    std::shared_lock<std::shared_mutex> lock(m_meetingLock);
    m_pMeeting->adjustRecording(windowId);
}

void NCSDKAdapter::stopRecording() {
    xlog::logi("PC_APP:%d:[%s]: stop", __LINE__, "NCSDKAdapter::stopRecording");
    std::shared_lock<std::shared_mutex> lock(m_meetingLock);
    m_pMeeting->stopRecording();
}

std::vector<confkit::WindowInfo> NCSDKAdapter::getWindowList() {
    std::vector<confkit::WindowInfo> windows;
    {
        // The lock ends with the call, so logging the result does not hold up a request that waits
        // for exclusive use.
        std::shared_lock<std::shared_mutex> lock(m_meetingLock);
        m_pMeeting->getWindowList(&windows);
    }
    xlog::logi("PC_APP:%d:[%s]: size=%d", __LINE__, "NCSDKAdapter::getWindowList", static_cast<int>(windows.size()));
    return windows;
}

void NCSDKAdapter::setMeetingConfig(bool autoAdjustShare, bool autoAdjustVideo, bool enableHdMode) {
    // The values are matched by position and all have the same type, so their order must follow
    // the fields of MeetingConfig; the compiler would not notice a swap. The record lives on the
    // stack, so the pointer passed below is valid only during the call.
    const confkit::MeetingConfig config{autoAdjustShare, autoAdjustVideo, enableHdMode};
    std::shared_lock<std::shared_mutex> lock(m_meetingLock);
    m_pMeeting->setconfig(&config);
}

void NCSDKAdapter::setVideoStatus(int status) {
    xlog::logi("PC_APP:%d:[%s]: status = %d", __LINE__, "NCSDKAdapter::setVideoStatus", status);
}
