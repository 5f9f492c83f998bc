// Recording stand-ins of the three engines behind the media engine: the audio engine (ITonekit),
// the video library (ISightkit) and the bridge (IRtcbridge, the operations of the bridge's
// platform side). Each writes one line per call into a shared EngineCallLog ("tonekit startCapture
// 2", "sightkit startPlay 7-3 share=0", "bridge joinChannel 77 42") and answers with fixed values,
// and keeps the listener it was given so a test can fire the engine's callbacks.
//
//     EngineFakes fakes;
//     confkit::MediaEngine engine(&host, avd, vvd, fakes.parts(allocSettings));
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <rtcbridge/rtcbridge.h>
#include <sightkit/sightkit.h>
#include <tonekit/tonekit.h>

#include "media_engine.h"

// Three recording engines write what they are asked into one shared, locked log, so a test can
// compare the exact sequence of calls across engines and not just within one. EngineFakes owns the
// log, the audio engine and the video library, and its parts() wraps them in the factories a
// MediaEngine takes. An operation on the media engine thus ends as a text line here, with
// arguments flattened to decimal numbers. In the other direction, a test loads the stored listener
// and calls it as the engine would. The log has to outlive the recorders, since they hold a
// reference to it.
class EngineCallLog {
public:
    void add(std::string line)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(std::move(line));
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }
    bool contains(const std::string& line) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& l : m_lines) {
            if (l == line) return true;
        }
        return false;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Log lines show booleans as 1 or 0, so an expected line such as "sightkit setFlag 1" has to use
// digits, not true or false.
inline std::string flag(bool value) { return value ? "1" : "0"; }

// Fixed answers differ from those of the other recorders where an operation exists in both, so the
// value alone tells who answered: the network level is 4 here and 5 from the bridge.
class RecordingTonekit : public kelo::video::ITonekit {
public:
    explicit RecordingTonekit(EngineCallLog& log) : m_log(log) {}

    int init(const kelo::video::UserKey* self, int rate, int channels, kelo::video::ITonekitListener* l) override
    {
        // The listener is stored before the line is logged, so a test that has seen the init line
        // can already load it.
        listener.store(l);
        // The key's text is the uid and the last constructor number: UserKey(42, 1, 3) gives
        // "42-3", hence "tonekit init 42-3 16000 1". The self pointer is dereferenced and must not
        // be null.
        m_log.add("tonekit init " + self->toString() + " " + std::to_string(rate) + " " + std::to_string(channels));
        return 0;
    }
    // The IP address is accepted but not written to the line; just the port tells which access
    // point was chosen, as in "tonekit joinSession 77 42-3 7002".
    void joinSession(uint64_t mid, kelo::video::UserKey key, uint32_t, uint16_t port) override
    {
        m_log.add("tonekit joinSession " + std::to_string(mid) + " " + key.toString() + " " + std::to_string(port));
    }
    void leaveSession() override { m_log.add("tonekit leaveSession"); }
    void addUser(const kelo::video::UserKey& key, int channel, int camera) override
    {
        m_log.add("tonekit addUser " + key.toString() + " " + std::to_string(channel) + " " + std::to_string(camera));
    }
    void removeUser(const kelo::video::UserKey& key, int channel) override
    {
        m_log.add("tonekit removeUser " + key.toString() + " " + std::to_string(channel));
    }
    bool startCapture(int index) override
    {
        m_log.add("tonekit startCapture " + std::to_string(index));
        return true;
    }
    bool stopCapture() override
    {
        m_log.add("tonekit stopCapture");
        return true;
    }
    // Logged like a command, so a query that reaches the engine is visible in the expected lines
    // too, and answered true whether or not a capture was started.
    bool isCapturing() override
    {
        m_log.add("tonekit isCapturing");
        return true;
    }
    bool startPlay(int index) override
    {
        m_log.add("tonekit startPlay " + std::to_string(index));
        return true;
    }
    bool stopPlay() override
    {
        m_log.add("tonekit stopPlay");
        return true;
    }
    // The three arguments are dropped from the line, so a test can tell that the query arrived but
    // not with which values.
    int audioQuery1(int, int, int) override
    {
        m_log.add("tonekit audioQuery1");
        return 15;
    }
    int getNetLevel() override
    {
        m_log.add("tonekit getNetLevel");
        return 4;
    }
    int audioQuery2(int, int, int) override
    {
        m_log.add("tonekit audioQuery2");
        return 17;
    }
    void reset(int, int, int) override { m_log.add("tonekit reset"); }
    // Takes just the path. The bridge's method of the same name also logs a quality, so the two
    // expected lines differ in more than their prefix.
    bool startAudioRecording(const std::string& path) override
    {
        m_log.add("tonekit startAudioRecording " + path);
        return true;
    }
    void stopAudioRecording() override { m_log.add("tonekit stopAudioRecording"); }

    // Null until init. Atomic because a test thread may read it while the engine side sets it.
    std::atomic<kelo::video::ITonekitListener*> listener{nullptr};

private:
    EngineCallLog& m_log;
};

// Calls write a line each, apart from getSrtt. The numbers a test may want to vary are public
// atomics; the remaining answers are fixed.
class RecordingSightkit : public kelo::video::ISightkit {
public:
    explicit RecordingSightkit(EngineCallLog& log) : m_log(log) {}

    // Unlike the audio engine, which learns the meeting in joinSession, this one gets the meeting
    // id already here: "sightkit init 42-3 77".
    bool init(kelo::video::VideoUserInfo& info, kelo::video::IVideoListener* l) override
    {
        listener.store(l);
        m_log.add("sightkit init " + info.key.toString() + " " + std::to_string(info.mid));
        return true;
    }
    void setConfig(kelo::video::VideoConfig& config) override
    {
        m_log.add("sightkit setConfig " + std::to_string(config.deviceid));
    }
    void joinSession(uint64_t mid) override { m_log.add("sightkit joinSession " + std::to_string(mid)); }
    void leaveSession() override { m_log.add("sightkit leaveSession"); }
    bool addUser(kelo::video::UserKey& key, uint32_t channel, bool hasVideo) override
    {
        m_log.add("sightkit addUser " + key.toString() + " " + std::to_string(channel) + " video=" + flag(hasVideo));
        return true;
    }
    void removeUser(kelo::video::UserKey& key, uint32_t channel) override
    {
        m_log.add("sightkit removeUser " + key.toString() + " " + std::to_string(channel));
    }
    // Logs how many keys each list holds, not which ones: one key in hd, none in ld, uid 7 and
    // share on give "sightkit subscribe 1 0 7 share=1".
    void subscribe(std::vector<kelo::video::UserKey>& hd, std::vector<kelo::video::UserKey>& ld, uint64_t uid,
                   bool share) override
    {
        m_log.add("sightkit subscribe " + std::to_string(hd.size()) + " " + std::to_string(ld.size()) + " " +
                  std::to_string(uid) + " share=" + flag(share));
    }
    void startShare() override { m_log.add("sightkit startShare"); }
    void stopShare() override { m_log.add("sightkit stopShare"); }
    void startCapture() override { m_log.add("sightkit startCapture"); }
    void changeCamera() override { m_log.add("sightkit changeCamera"); }
    void stopCapture() override { m_log.add("sightkit stopCapture"); }
    bool isCapturing() override
    {
        m_log.add("sightkit isCapturing");
        return true;
    }
    // The widget is ignored, so tests can pass null. The url comes last on the line; an empty one
    // leaves a trailing space that an expected line would have to repeat.
    bool startPlay(kelo::video::UserKey key, kelo::video::IVideoWidget*, int32_t vendor, std::string url) override
    {
        m_log.add("sightkit startPlay " + key.toString() + " " + std::to_string(vendor) + " " + url);
        return true;
    }
    bool stopPlay(kelo::video::UserKey key) override
    {
        m_log.add("sightkit stopPlay " + key.toString());
        return true;
    }
    bool isPlaying(kelo::video::UserKey key) override
    {
        m_log.add("sightkit isPlaying " + key.toString());
        return true;
    }
    // Same line layout as startPlay under another name, so the first words of a line tell a shared
    // screen from a camera picture.
    bool startPlayPPT(kelo::video::UserKey key, kelo::video::IVideoWidget*, int32_t vendor, std::string url) override
    {
        m_log.add("sightkit startPlayPPT " + key.toString() + " " + std::to_string(vendor) + " " + url);
        return true;
    }
    bool stopPlayPPT(kelo::video::UserKey key) override
    {
        m_log.add("sightkit stopPlayPPT " + key.toString());
        return true;
    }
    void setNetType(int32_t type) override { m_log.add("sightkit setNetType " + std::to_string(type)); }
    // The argument is logged as 1 for upload and 0 for download, but the answer is the same for
    // both directions. The score and the two bitrates work alike.
    int32_t getNetStatus(bool upload) override
    {
        m_log.add("sightkit getNetStatus " + flag(upload));
        return netStatus.load();
    }
    int32_t getNetScore(bool upload) override
    {
        m_log.add("sightkit getNetScore " + flag(upload));
        return netScore.load();
    }
    int32_t getBitrate(bool upload) override
    {
        m_log.add("sightkit getBitrate " + flag(upload));
        return bitrate.load();
    }
    int32_t getMaxBitrate(bool upload) override
    {
        m_log.add("sightkit getMaxBitrate " + flag(upload));
        return maxBitrate.load();
    }
    // Leaves no line, so a call to it cannot be seen in the log.
    int32_t getSrtt() override { return 0; }
    void setFlag(bool value) override { m_log.add("sightkit setFlag " + flag(value)); }
    void enableDebugInfo(bool on) override { m_log.add("sightkit enableDebugInfo " + flag(on)); }
    // The map of users is not logged or changed.
    void reset(std::map<kelo::video::UserKey, int32_t>&) override { m_log.add("sightkit reset"); }
    void handleVideoStream(kelo::video::UserKey key, uint64_t mid, int64_t vendor, std::string url) override
    {
        m_log.add("sightkit handleVideoStream " + key.toString() + " " + std::to_string(mid) + " " +
                  std::to_string(vendor) + " " + url);
    }
    void getVPInfo(kelo::video::VPInfo& info) override
    {
        m_log.add("sightkit getVPInfo");
        // Three separate values, so a caller that copies them into another structure can be
        // checked field by field.
        info.ip = "127.0.0.9";
        info.port = 9000;
        info.cluster = 4;
    }
    void getStreamInfos(bool upload, std::vector<kelo::video::VideoStreamInfo>& infos) override
    {
        m_log.add("sightkit getStreamInfos " + flag(upload));
        // Replaces whatever the list held with two default entries. The QoS query answers with
        // three, so the size shows which of the two was asked.
        infos.assign(2, kelo::video::VideoStreamInfo());
    }
    std::vector<kelo::video::VideoStreamInfo> getQosStreamInfos() override
    {
        m_log.add("sightkit getQosStreamInfos");
        return std::vector<kelo::video::VideoStreamInfo>(3);
    }
    void setAudioStatus(int32_t status) override { m_log.add("sightkit setAudioStatus " + std::to_string(status)); }
    void startRecording(int64_t windowId, const std::string& path, int32_t value) override
    {
        m_log.add("sightkit startRecording " + std::to_string(windowId) + " " + path + " " + std::to_string(value));
    }
    void adjustRecording(int64_t windowId, const std::string& path, int32_t value) override
    {
        m_log.add("sightkit adjustRecording " + std::to_string(windowId) + " " + path + " " + std::to_string(value));
    }
    void stopRecording() override { m_log.add("sightkit stopRecording"); }
    std::vector<kelo::video::WindowInfo> getWindowList() override
    {
        m_log.add("sightkit getWindowList");
        kelo::video::WindowInfo window;
        // In decimal this is 4096 + 512 + 48 + 4 = 4660, the form in which the routing test
        // expects the id.
        window.windowId = 0x1234;
        window.title = "Editor";
        window.className = "XTerm";
        return {window};
    }

    std::atomic<kelo::video::IVideoListener*> listener{nullptr};
    // The four defaults differ from each other, so an answer taken from the wrong getter is
    // noticed at once.
    std::atomic<int> netStatus{2};
    std::atomic<int> netScore{90};
    std::atomic<int> bitrate{500000};
    std::atomic<int> maxBitrate{1500000};

private:
    EngineCallLog& m_log;
};

// The listener is fixed at construction, not passed to init as with the other two. Several methods
// share done(), which logs the line and answers true; the log cannot make one of them fail.
class RecordingBridge : public kelo::video::IRtcbridge {
public:
    RecordingBridge(EngineCallLog& log, kelo::video::IRtcbridgeListener* l) : listener(l), m_log(log) {}
    // Writes a line so that deletion by the owner can be checked, also relative to "bridge
    // destroy", which comes from a separate call. The log must still exist at that point.
    ~RecordingBridge() override { m_log.add("bridge deleted"); }

    bool init(uint32_t rate, uint32_t channels) override
    {
        m_log.add("bridge init " + std::to_string(rate) + " " + std::to_string(channels));
        return true;
    }
    void destroy() override { m_log.add("bridge destroy"); }
    // The uid is logged as a bare number without the key's suffix, so member 42 appears as "42"
    // here and as "42-3" in the lines of the other engines.
    bool joinChannel(const std::string& channel, uint32_t uid) override
    {
        m_log.add("bridge joinChannel " + channel + " " + std::to_string(uid));
        return true;
    }
    bool leaveChannel() override { return done("bridge leaveChannel"); }
    int getNetLevel() override
    {
        m_log.add("bridge getNetLevel");
        return 5;
    }
    void getDeviceList(std::vector<confkit::MediaDeviceItem>*, std::vector<confkit::MediaDeviceItem>* mics,
                       std::vector<confkit::MediaDeviceItem>*) override
    {
        m_log.add("bridge getDeviceList");
        // Plays a machine without a microphone: a list given by the caller comes back empty. Null
        // is accepted, and the camera and speaker lists are left as they were.
        if (mics != nullptr) mics->clear();
    }
    bool startAudioCapture(const confkit::MediaDeviceItem& d) override
    {
        return done("bridge startAudioCapture " + std::to_string(d.index));
    }
    bool stopAudioCapture() override { return done("bridge stopAudioCapture"); }
    bool startAudioPlay(const confkit::MediaDeviceItem& d) override
    {
        return done("bridge startAudioPlay " + std::to_string(d.index));
    }
    bool stopAudioPlay() override { return done("bridge stopAudioPlay"); }
    bool startAudioRecording(const std::string& path, int quality) override
    {
        return done("bridge startAudioRecording " + path + " " + std::to_string(quality));
    }
    bool stopAudioRecording() override { return done("bridge stopAudioRecording"); }
    bool setSpeakerphoneEnable(bool enable) override { return done("bridge setSpeakerphoneEnable " + flag(enable)); }
    bool startVideoCapture(int quality, int fps) override
    {
        return done("bridge startVideoCapture " + std::to_string(quality) + " " + std::to_string(fps));
    }
    bool stopVideoCapture() override { return done("bridge stopVideoCapture"); }
    bool switchCamera() override { return done("bridge switchCamera"); }
    // The window argument is not logged, and the uid arrives as text, not as a key.
    bool startVideoPlay(const std::string& uid, void*) override { return done("bridge startVideoPlay " + uid); }
    bool stopVideoPlay(const std::string& uid) override { return done("bridge stopVideoPlay " + uid); }
    bool startShare() override { return done("bridge startShare"); }
    bool stopShare() override { return done("bridge stopShare"); }
    // Leaves no line and answers with an empty text.
    std::string executeOperate(int, const std::string&) override { return std::string(); }

    kelo::video::IRtcbridgeListener* const listener;

private:
    bool done(std::string line)
    {
        m_log.add(std::move(line));
        return true;
    }

    EngineCallLog& m_log;
};

// The three stand-ins and the media engine's parts that hand them out. The video library and the
// audio engine live as long as this object; the bridge belongs to the engine that made it.
class EngineFakes {
public:
    // The log is declared before both recorders and so is built before and destroyed after them,
    // which their references to it require.
    EngineFakes() : tonekit(log), sightkit(log) {}

    // The factories capture this object, so it has to outlive the media engine built from them.
    // Calling it again gives further parts over the same log and the same two recorders.
    confkit::MediaEngineParts parts(confkit::APAllocSettings alloc)
    {
        confkit::MediaEngineParts parts;
        parts.tonekit.create = [this](int id) {
            log.add("tonekit created " + std::to_string(id));
            // Lends out the member, so release just logs the id and frees nothing. The id on both
            // lines lets a test check that the instance given back is the one that was made.
            return &tonekit;
        };
        parts.tonekit.release = [this](int id) { log.add("tonekit released " + std::to_string(id)); };
        parts.sightkit.create = [this] {
            log.add("sightkit created");
            return &sightkit;
        };
        parts.sightkit.release = [this](kelo::video::ISightkit*) { log.add("sightkit released"); };
        parts.bridge = [this](kelo::video::IRtcbridgeListener* listener) {
            log.add("bridge created");
            // Ownership passes to the caller, which has to delete the object; the line "bridge
            // deleted" shows that it did.
            RecordingBridge* made = new RecordingBridge(log, listener);
            bridge.store(made);
            return made;
        };
        parts.alloc = std::move(alloc);
        return parts;
    }

    EngineCallLog log;
    RecordingTonekit tonekit;
    RecordingSightkit sightkit;
    // The bridge made most recently. It is not cleared when its owner deletes it, so it may be
    // used only while that media engine is alive.
    std::atomic<RecordingBridge*> bridge{nullptr};
};
