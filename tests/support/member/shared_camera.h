// One camera for many members of a process: the camera library's camera, its pictures made and
// encoded once, every encoded frame handed to each member's video library as that member's own
// camera, which sends it under its own uid. Each member's video library gets a capture library of
// its own from makeCapture (SightkitFactory takes the pair of makeCapture and releaseCapture).
//
// What a member's video library asks of its capture library acts on the one camera: it runs while
// any member captures and encodes while any member's video is watched; its size, rate and bit rate
// are those of the member that asked for the lowest bit rate (no member sends more than it asked
// for); the second layer is on once a member asked for it. A member that starts, or is watched
// again, gets the stream from the next key frame on. Key frames asked for by the members are one
// a second at most: a request that comes sooner is served by tick(), which the owner calls now
// and then. Screen share and window recording are not sent (such a member never shares).
//
// Threads: the frames are handed on on the camera's thread; every other call may come from any
// thread. No member's listener is called once its stopCapture or releaseCapture has returned. The
// camera library is never called from its own camera thread, nor with the lock of the handing-on
// held (its stop waits for that thread).
#pragma once

#include <lenskit/lenskit.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kelo {
namespace member {

class SharedCamera : private video::ILenskitListener {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kKeyFrameSpacing{1000};
    static constexpr int kFrameKey = 1; // the encoder's key frame type

    // The camera library of the process by default; key frames asked for by the members come
    // keySpacing apart at most.
    explicit SharedCamera(std::function<video::ILenskit*()> create = [] { return video::LenskitFactory::CreateLenskit(); },
                          std::function<void(video::ILenskit*)> release =
                              [](video::ILenskit* lenskit) { video::LenskitFactory::ReleaseLenskit(lenskit); },
                          std::chrono::milliseconds keySpacing = kKeyFrameSpacing)
        : m_release(std::move(release)), m_keySpacing(keySpacing), m_lenskit(create()) {}

    // After every capture library was given back.
    ~SharedCamera() {
        if (m_lenskit != nullptr) {
            std::lock_guard<std::mutex> control(m_control);
            if (m_capturing) {
                m_lenskit->stopCapture();
            }
            m_release(m_lenskit);
        }
    }
    SharedCamera(const SharedCamera&) = delete;
    SharedCamera& operator=(const SharedCamera&) = delete;

    // A capture library for one member's video library, sending this camera.
    video::ILenskit* makeCapture() {
        std::lock_guard<std::mutex> control(m_control);
        auto capture = std::make_shared<Capture>(*this);
        std::lock_guard<std::mutex> fanOut(m_fanOut);
        m_members.push_back(capture);
        return capture.get();
    }

    void releaseCapture(video::ILenskit* lenskit) {
        std::lock_guard<std::mutex> control(m_control);
        {
            std::lock_guard<std::mutex> fanOut(m_fanOut);
            m_members.erase(std::remove_if(m_members.begin(), m_members.end(),
                                           [lenskit](const std::shared_ptr<Capture>& c) { return c.get() == lenskit; }),
                            m_members.end());
        }
        applyLocked();
    }

    // Serves a key frame asked for while the last one was too recent.
    void tick() {
        std::lock_guard<std::mutex> control(m_control);
        if (m_keyPending && Clock::now() - m_lastKey >= m_keySpacing) {
            forceKeyLocked();
        }
    }

    // Pictures the camera's encoder made (main layer), and frames handed to members in all.
    uint64_t framesEncoded() const { return m_framesEncoded.load(); }
    uint64_t framesHandedOn() const { return m_framesHandedOn.load(); }
    // Camera starts of the camera library.
    uint64_t cameraStarts() const { return m_cameraStarts.load(); }

private:
    struct Ask {
        int width = 0;
        int height = 0;
        int fps = 0;
        int bitrate = 0;
        bool operator==(const Ask& o) const {
            return width == o.width && height == o.height && fps == o.fps && bitrate == o.bitrate;
        }
    };

    // One member's capture library. Its state is the owner's: the flags the camera thread reads
    // under the owner's m_fanOut, the rest under its m_control.
    class Capture : public video::ILenskit {
    public:
        explicit Capture(SharedCamera& owner) : m_owner(owner) {}

        void init(int codec, int deviceType, video::ILenskitListener* listener) override {
            m_owner.init(*this, codec, deviceType, listener);
        }
        void enableSVC(bool on, int width, int height, int fps, int bitrate) override {
            m_owner.enableSVC(on, width, height, fps, bitrate);
        }
        void enableEncode(bool on) override { m_owner.enableEncode(*this, on); }
        void setDebugWidget(video::IVideoWidget*) override {}
        void setBeauty(bool, const float*) override {}
        void setMirror(bool) override {}
        void startCapture(int width, int height, int fps, int bitrate, int) override {
            m_owner.startCapture(*this, Ask{width, height, fps, bitrate});
        }
        void stopCapture() override { m_owner.stopCapture(*this); }
        bool isCapturing() override { return capturing.load(); }
        void changeCamera() override {}
        void forceIFrame() override { m_owner.forceKeyFrame(*this); }
        void adjustVideo(int width, int height, int fps, int bitrate) override {
            m_owner.adjustVideo(*this, Ask{width, height, fps, bitrate});
        }
        int getSelfPacket(video::VideoFrame*) override { return 0; }
        void freeSelfPacket(video::VideoFrame*) override {}
        void startShare(int, int, int, int) override {}
        void adjustShare(int, int, int, int) override {}
        void stopShare() override {}
        void enableDebugInfo(bool) override {}
        void startWindowRecord(int64_t, const std::string&) override {}
        void adjustWindowRecord(int64_t, const std::string&) override {}
        void stopWindowRecord() override {}
        const std::vector<video::WindowInfo>& getWindowList() override { return m_noWindows; }

        // Under the owner's m_fanOut (and m_control when written).
        video::ILenskitListener* listener = nullptr;
        std::atomic<bool> capturing{false};
        bool encode = false;
        bool waitKey[2] = {true, true}; // per layer: deltas are held back until a key frame
        // Under the owner's m_control.
        Ask ask;

    private:
        SharedCamera& m_owner;
        const std::vector<video::WindowInfo> m_noWindows;
    };

    void init(Capture& capture, int codec, int deviceType, video::ILenskitListener* listener) {
        std::lock_guard<std::mutex> control(m_control);
        {
            std::lock_guard<std::mutex> fanOut(m_fanOut);
            capture.listener = listener;
        }
        if (!m_initialised && m_lenskit != nullptr) {
            m_initialised = true;
            m_lenskit->init(codec, deviceType, this);
        }
    }

    void enableSVC(bool on, int width, int height, int fps, int bitrate) {
        std::lock_guard<std::mutex> control(m_control);
        if (on && !m_svc && m_lenskit != nullptr) {
            m_svc = true;
            m_lenskit->enableSVC(true, width, height, fps, bitrate);
        }
    }

    void enableEncode(Capture& capture, bool on) {
        std::lock_guard<std::mutex> control(m_control);
        bool keyWanted = false;
        {
            std::lock_guard<std::mutex> fanOut(m_fanOut);
            keyWanted = on && !capture.encode;
            capture.encode = on;
            if (keyWanted) {
                capture.waitKey[0] = capture.waitKey[1] = true;
            }
        }
        // Encoding that starts now begins with a key frame of its own.
        const bool wasEncoding = m_encoding;
        applyLocked();
        if (keyWanted && wasEncoding) {
            askKeyLocked();
        }
    }

    void startCapture(Capture& capture, const Ask& ask) {
        std::lock_guard<std::mutex> control(m_control);
        capture.ask = ask;
        {
            std::lock_guard<std::mutex> fanOut(m_fanOut);
            if (!capture.capturing.exchange(true)) {
                capture.waitKey[0] = capture.waitKey[1] = true;
            }
        }
        const bool wasEncoding = m_encoding;
        applyLocked();
        if (wasEncoding && capture.encode) {
            askKeyLocked();
        }
    }

    void stopCapture(Capture& capture) {
        std::lock_guard<std::mutex> control(m_control);
        {
            std::lock_guard<std::mutex> fanOut(m_fanOut);
            capture.capturing = false;
        }
        applyLocked();
    }

    void adjustVideo(Capture& capture, const Ask& ask) {
        std::lock_guard<std::mutex> control(m_control);
        capture.ask = ask;
        applyLocked();
    }

    // As the camera library does, a key frame asked for while capturing turns encoding on.
    void forceKeyFrame(Capture& capture) {
        std::lock_guard<std::mutex> control(m_control);
        const bool wasEncoding = m_encoding;
        if (capture.capturing.load() && !capture.encode) {
            {
                std::lock_guard<std::mutex> fanOut(m_fanOut);
                capture.encode = true;
                capture.waitKey[0] = capture.waitKey[1] = true;
            }
            applyLocked();
        }
        if (wasEncoding) {
            askKeyLocked();
        }
    }

    // Brings the camera in line with what the members ask: running while one captures, encoding
    // while one is watched, at the ask of the lowest bit rate.
    void applyLocked() {
        if (m_lenskit == nullptr) {
            return;
        }
        bool capturing = false;
        bool encode = false;
        Ask wanted;
        {
            std::lock_guard<std::mutex> fanOut(m_fanOut);
            for (const auto& member : m_members) {
                if (!member->capturing.load()) {
                    continue;
                }
                if (!capturing || member->ask.bitrate < wanted.bitrate) {
                    wanted = member->ask;
                }
                capturing = true;
                encode = encode || member->encode;
            }
        }
        if (!capturing) {
            if (m_capturing) {
                m_capturing = false;
                m_lenskit->stopCapture();
            }
            return;
        }
        if (!m_capturing) {
            m_capturing = true;
            m_applied = wanted;
            ++m_cameraStarts;
            m_lenskit->startCapture(wanted.width, wanted.height, wanted.fps, wanted.bitrate, 0);
        } else if (!(wanted == m_applied)) {
            m_applied = wanted;
            m_lenskit->adjustVideo(wanted.width, wanted.height, wanted.fps, wanted.bitrate);
        }
        if (encode != m_encoding) {
            m_encoding = encode;
            m_lenskit->enableEncode(encode);
            if (encode) {
                m_lastKey = Clock::now(); // turning encoding on makes a key frame
                m_keyPending = false;
            }
        }
    }

    void askKeyLocked() {
        if (Clock::now() - m_lastKey >= m_keySpacing) {
            forceKeyLocked();
        } else {
            m_keyPending = true;
        }
    }

    // Only while encoding: the camera library's forceIFrame would turn encoding on, and encoding
    // that starts begins with a key frame anyway.
    void forceKeyLocked() {
        m_keyPending = false;
        if (m_lenskit != nullptr && m_capturing && m_encoding) {
            m_lastKey = Clock::now();
            m_lenskit->forceIFrame();
        }
    }

    // ILenskitListener, on the camera's thread.
    void onCaptureFrame(int width, int height, int fps, int bitrate, int frameType, int layer, int channel,
                        const unsigned char* data, int len) override {
        if (channel != video::kVideoChannelCamera || layer < 0 || layer > 1) {
            return;
        }
        if (layer == 0) {
            ++m_framesEncoded;
        }
        std::lock_guard<std::mutex> fanOut(m_fanOut);
        for (const auto& member : m_members) {
            if (!member->capturing.load() || !member->encode || member->listener == nullptr) {
                continue;
            }
            if (member->waitKey[layer]) {
                if (frameType != kFrameKey) {
                    continue;
                }
                member->waitKey[layer] = false;
            }
            ++m_framesHandedOn;
            member->listener->onCaptureFrame(width, height, fps, bitrate, frameType, layer, channel, data, len);
        }
    }

    void onCaptureError(int error) override {
        std::lock_guard<std::mutex> fanOut(m_fanOut);
        for (const auto& member : m_members) {
            if (member->capturing.load() && member->listener != nullptr) {
                member->listener->onCaptureError(error);
            }
        }
    }

    void onCaptureDevStatus(int status) override {
        std::lock_guard<std::mutex> fanOut(m_fanOut);
        for (const auto& member : m_members) {
            if (member->capturing.load() && member->listener != nullptr) {
                member->listener->onCaptureDevStatus(status);
            }
        }
    }

    const std::function<void(video::ILenskit*)> m_release;
    const Clock::duration m_keySpacing;
    video::ILenskit* const m_lenskit;

    std::mutex m_control; // the calls into the camera library and the fields below
    bool m_initialised = false;
    bool m_capturing = false;
    bool m_encoding = false;
    bool m_svc = false;
    Ask m_applied;
    Clock::time_point m_lastKey{};
    bool m_keyPending = false;

    std::mutex m_fanOut; // the members and their listeners, taken after m_control
    std::vector<std::shared_ptr<Capture>> m_members;

    std::atomic<uint64_t> m_framesEncoded{0};
    std::atomic<uint64_t> m_framesHandedOn{0};
    std::atomic<uint64_t> m_cameraStarts{0};
};

} // namespace member
} // namespace kelo
