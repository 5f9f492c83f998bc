// One microphone for many members of a process: a sound (the tone, silence after it) taken in
// 20-ms blocks at a microphone's pace on a thread of its own from the first start of a capture
// on, its voice found by the audio clean-up library and each block encoded once (Opus); every
// encoded frame is handed to the audio transport of each member that captures, which sends it
// under its own uid. A member that starts later joins the sound where it is.
//
// Each member's audio engine comes from makeTonekit: over a transport of its own it joins,
// leaves and reports the link as the audio engine does, hears nobody (it is told of no member,
// so it mixes and plays nothing) and sends nothing of its own.
//
// Threads: the blocks are taken on the sound's thread, encoded and handed on on the clean-up
// library's worker; the engines' calls may come from any thread. No member's transport is sent
// to once its stopCapture or its release has returned.
#pragma once

#include <norvicore/clock.h>
#include <tonefx/tonefx.h>
#include <tonekit/tonekit.h>
#include <tonelink/tonelink.h>
#include <tonepress/tonepress.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kelo {
namespace member {

class SharedTone : private video::ITonefxListener {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kRate = 16000;
    static constexpr int kBlockSamples = kRate / 50; // 20 ms
    static constexpr std::chrono::milliseconds kBlock{20};
    // A thread held off longer than this loses the blocks it missed, as a sound card's buffer
    // would overflow, instead of sending them all at once.
    static constexpr int kMostBlocksBehind = 5;
    static constexpr int kOpusBitrate = 32000;

    using LinkMaker = std::function<video::ITonelink*(int id, video::ITonelinkListener* listener)>;
    using LinkReleaser = std::function<void(int id)>;

    // sound: sent from the first start of a capture on, silence after it (empty: silence only).
    // The transports are the audio transport library's by default.
    explicit SharedTone(std::vector<int16_t> sound,
                        LinkMaker makeLink =
                            [](int id, video::ITonelinkListener* listener) {
                                return video::TonelinkFactory::CreateTonelinkInterface(id, listener);
                            },
                        LinkReleaser releaseLink = [](int id) { video::TonelinkFactory::ReleaseTonelinkInterface(id); })
        : m_sound(std::move(sound)), m_makeLink(std::move(makeLink)), m_releaseLink(std::move(releaseLink)),
          m_tonefx(video::TonefxFactory::CreateTonefxInterface()),
          m_encoder(audio::TonepressFactory::CreateAudioEncoder(audio::kAudioCodecOpus)) {
        if (m_encoder != nullptr && m_encoder->init(kRate, 1, kOpusBitrate) != 0) {
            audio::TonepressFactory::ReleaseAudioEncoder(m_encoder);
            m_encoder = nullptr;
        }
        if (m_tonefx != nullptr) {
            // A clean source that hears nothing back: only voice detection, which marks the
            // frames that carry voice.
            m_tonefx->init(0, kRate, 1, this);
            m_tonefx->enableHPF(false);
            m_tonefx->enableAEC(false);
            m_tonefx->enableNS(false);
            m_tonefx->enableAGC(false);
            m_tonefx->enableVAD(true);
            m_tonefx->enableProcess(1);
        }
    }

    // After every engine was given back.
    ~SharedTone() {
        {
            std::lock_guard<std::mutex> lock(m_paceLock);
            m_stopping = true;
        }
        m_paceWake.notify_all();
        if (m_pace.joinable()) {
            m_pace.join();
        }
        // Joins the clean-up library's worker: nothing is encoded or handed on after this.
        video::TonefxFactory::ReleaseTonefxInterface(m_tonefx);
        if (m_encoder != nullptr) {
            audio::TonepressFactory::ReleaseAudioEncoder(m_encoder);
        }
    }
    SharedTone(const SharedTone&) = delete;
    SharedTone& operator=(const SharedTone&) = delete;

    // The audio engine of the member whose media engine has that id.
    video::ITonekit* makeTonekit(int id) {
        auto engine = std::make_unique<Engine>(*this, id);
        Engine* made = engine.get();
        std::lock_guard<std::mutex> lock(m_enginesLock);
        m_engines[id] = std::move(engine);
        return made;
    }

    void releaseTonekit(int id) {
        std::unique_ptr<Engine> engine;
        {
            std::lock_guard<std::mutex> lock(m_enginesLock);
            auto it = m_engines.find(id);
            if (it == m_engines.end()) {
                return;
            }
            engine = std::move(it->second);
            m_engines.erase(it);
        }
        engine.reset(); // stops its capture and releases its transport
    }

    // Blocks encoded, and frames handed to the members' transports in all.
    uint64_t framesEncoded() const { return m_framesEncoded.load(); }
    uint64_t framesHandedOn() const { return m_framesHandedOn.load(); }

private:
    class Engine : public video::ITonekit, private video::ITonelinkListener {
    public:
        Engine(SharedTone& owner, int id) : m_owner(owner), m_id(id), m_link(owner.m_makeLink(id, this)) {}
        ~Engine() override {
            stopCapture();
            // Stops the transport's worker: no link event arrives after this.
            if (m_link != nullptr) {
                m_owner.m_releaseLink(m_id);
            }
        }
        Engine(const Engine&) = delete;
        Engine& operator=(const Engine&) = delete;

        video::ITonelink* link() const { return m_link; }

        int init(const video::UserKey* self, int sampleRate, int channels, video::ITonekitListener* listener) override {
            if (self == nullptr || sampleRate != kRate || channels != 1 || m_link == nullptr) {
                return -1;
            }
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_listener = listener;
            }
            m_link->init(*self);
            return 0;
        }
        void joinSession(uint64_t mid, video::UserKey key, uint32_t ip, uint16_t port) override {
            video::ITonekitListener* owner = nullptr;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_mid = mid;
                m_joinReported = false;
                owner = m_listener;
            }
            if (mid == 0 || key.uid == 0) {
                // The transport refuses such a join without a word: the result is told here.
                if (owner != nullptr) {
                    owner->onAudioJoinSession(1, mid);
                }
                return;
            }
            m_link->joinSession(mid, key, ip, port);
        }
        void leaveSession() override {
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_joinReported = true;
            }
            m_link->leaveSession();
        }
        void addUser(const video::UserKey&, int, int) override {}
        void removeUser(const video::UserKey&, int) override {}
        bool startCapture(int) override {
            m_owner.startSending(*this);
            return true;
        }
        bool stopCapture() override {
            m_owner.stopSending(*this);
            return true;
        }
        bool isCapturing() override { return capturing.load(); }
        bool startPlay(int) override { return true; }
        bool stopPlay() override { return true; }
        int audioQuery1(int, int, int) override { return m_link->getRtt(); }
        int getNetLevel() override { return m_link->getNetStatus(); }
        int audioQuery2(int, int, int) override { return 0; }
        void reset(int, int, int) override {}

        // Under the owner's m_fanOut.
        std::atomic<bool> capturing{false};

    private:
        video::ITonekitListener* listener() {
            std::lock_guard<std::mutex> lock(m_lock);
            return m_listener;
        }

        void onMPConnected() override {
            bool report = false;
            uint64_t mid = 0;
            video::ITonekitListener* owner = nullptr;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                report = !m_joinReported;
                m_joinReported = true;
                mid = m_mid;
                owner = m_listener;
            }
            if (owner == nullptr) {
                return;
            }
            if (report) {
                owner->onAudioJoinSession(0, mid);
            }
            owner->onAudioConnected();
        }
        void onMPDisconnected() override {
            if (video::ITonekitListener* owner = listener()) {
                owner->onAudioDisConnected();
            }
        }
        void onReserved() override {}
        void onLeaveFinished(int value) override {
            if (video::ITonekitListener* owner = listener()) {
                owner->onAudioLeaveSession(static_cast<uint32_t>(value));
            }
        }
        void onNetStatus(int) override {}
        // It hears nobody: what arrives is taken and dropped.
        bool onAudioData(uint64_t, const video::UserKey&, uint32_t, const char*, int, uint32_t) override { return true; }

        SharedTone& m_owner;
        const int m_id;
        video::ITonelink* const m_link;
        std::mutex m_lock; // the fields below
        video::ITonekitListener* m_listener = nullptr;
        uint64_t m_mid = 0;
        bool m_joinReported = false;
    };

    void startSending(Engine& engine) {
        {
            std::lock_guard<std::mutex> lock(m_fanOut);
            engine.capturing = true;
            if (std::find(m_sending.begin(), m_sending.end(), &engine) == m_sending.end()) {
                m_sending.push_back(&engine);
            }
        }
        std::lock_guard<std::mutex> lock(m_paceLock);
        if (!m_pace.joinable() && !m_stopping) {
            m_pace = std::thread([this] { pace(); });
        }
    }

    void stopSending(Engine& engine) {
        std::lock_guard<std::mutex> lock(m_fanOut);
        engine.capturing = false;
        m_sending.erase(std::remove(m_sending.begin(), m_sending.end(), &engine), m_sending.end());
    }

    // The sound's thread: a block every 20 ms on a clock that a late wake does not push back.
    void pace() {
        std::vector<int16_t> block(kBlockSamples);
        std::size_t position = 0;
        auto due = Clock::now();
        std::unique_lock<std::mutex> lock(m_paceLock);
        while (!m_stopping) {
            if (m_paceWake.wait_until(lock, due, [this] { return m_stopping; })) {
                break;
            }
            const auto now = Clock::now();
            if (now - due > kBlock * kMostBlocksBehind) {
                const auto missed = (now - due) / kBlock;
                position += static_cast<std::size_t>(missed) * kBlockSamples;
                due += kBlock * missed;
            }
            lock.unlock();
            for (int i = 0; i < kBlockSamples; ++i, ++position) {
                block[i] = position < m_sound.size() ? m_sound[position] : 0;
            }
            if (m_tonefx != nullptr) {
                m_tonefx->processCapture(reinterpret_cast<const char*>(block.data()),
                                         static_cast<int>(block.size() * sizeof(int16_t)));
            }
            due += kBlock;
            lock.lock();
        }
    }

    // On the clean-up library's worker.
    void onCaptureProcessed(const char* pcm, int len, uint32_t flags) override {
        if (m_encoder == nullptr || len != kBlockSamples * static_cast<int>(sizeof(int16_t))) {
            return;
        }
        // Nothing is encoded for nobody.
        std::lock_guard<std::mutex> lock(m_fanOut);
        if (m_sending.empty()) {
            return;
        }
        unsigned char packet[1276]; // the largest Opus packet
        const int packetLen = m_encoder->encode(pcm, len, packet, sizeof(packet));
        if (packetLen <= 0) {
            return;
        }
        ++m_framesEncoded;
        const uint64_t stamp = protoSystemTime64();
        for (Engine* engine : m_sending) {
            engine->link()->sendAudio(stamp, reinterpret_cast<const char*>(packet), packetLen, flags);
            ++m_framesHandedOn;
        }
    }

    const std::vector<int16_t> m_sound;
    const LinkMaker m_makeLink;
    const LinkReleaser m_releaseLink;
    video::ITonefx* const m_tonefx;
    audio::IAudioEncoder* m_encoder;

    std::mutex m_enginesLock;
    std::map<int, std::unique_ptr<Engine>> m_engines;

    std::mutex m_fanOut; // the members that send
    std::vector<Engine*> m_sending;

    std::mutex m_paceLock;
    std::condition_variable m_paceWake;
    bool m_stopping = false;
    std::thread m_pace;

    std::atomic<uint64_t> m_framesEncoded{0};
    std::atomic<uint64_t> m_framesHandedOn{0};
};

} // namespace member
} // namespace kelo
