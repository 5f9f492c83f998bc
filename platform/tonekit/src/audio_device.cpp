/*
 * Opens the sound source or sink of an engine instance and moves 20-ms frames through it. An open
 * first looks for an opener registered for tests, then for the instance's stored setting, then for
 * the process default from the environment; an automatic kind becomes the sound card or the null
 * device. ALSA devices are paced by the card, null and file devices by a FramePacer, and the file
 * capture and playout of one instance can share an echo path. Settings and test openers sit in one
 * mutex-guarded store and are read at opening, so a change leaves open devices as they are.
 */
#include "audio_device.h"

#include "wav_file.h"

#include <devicelist/device_list.h>
#include <journal/xlog.h>
#include <norvicore/wav_writer.h>

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tonekit {

using kelo::video::TonekitDevice;
using kelo::video::TonekitDeviceSetting;
using Kind = TonekitDeviceSetting::Kind;

namespace {

// The buffering asked of ALSA, equal to three 20-ms frames; latencyMs() reports this same figure.
constexpr unsigned kAlsaLatencyUs = 60000;
// A paced device up to 200 ms (ten frames) behind catches up by not sleeping; beyond that the lost
// time is given up.
constexpr int64_t kPacerResyncUs = 200000;

int64_t monotonicUs() {
    // Devices pace against the real clock: a frame of sound lasts 20 ms whatever clock the
    // libraries read.
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---------------------------------------------------------------------------------------------
// Settings

struct Settings {
    // Guards both maps. It is held just long enough to copy or change an entry, not while a device
    // or a test opener runs.
    std::mutex lock;
    std::map<int, TonekitDeviceSetting> byInstance;
    std::map<int, std::pair<CaptureOpener, PlayoutOpener>> openers;
};

// Allocated on first use and deliberately not freed, so a thread still running while the process
// exits does not meet a destroyed mutex or map.
Settings& settings() {
    static Settings* s = new Settings();
    return *s;
}

// The environment is read again on each call. An unknown device name leaves the kind at Auto, and
// the two paths are looked at for "file" alone.
TonekitDeviceSetting processDefault() {
    TonekitDeviceSetting setting;
    const char* kind = std::getenv("KELO_AUDIO_DEVICE");
    if (kind == nullptr)
        return setting;
    const std::string text(kind);
    if (text == "alsa")
        setting.kind = Kind::SoundCard;
    else if (text == "null")
        setting.kind = Kind::Null;
    else if (text == "file") {
        setting.kind = Kind::File;
        if (const char* in = std::getenv("KELO_AUDIO_IN"))
            setting.inputWav = in;
        if (const char* out = std::getenv("KELO_AUDIO_OUT"))
            setting.outputWav = out;
    }
    return setting;
}

bool hasSoundCard() {
    int card = -1;
    // Starting from -1 asks for the first card. ALSA also returns 0 when there is none and leaves
    // card at -1, hence the second test.
    return snd_card_next(&card) == 0 && card >= 0;
}

Kind resolve(Kind kind) {
    if (kind == Kind::Auto)
        return hasSoundCard() ? Kind::SoundCard : Kind::Null;
    return kind;
}

// ---------------------------------------------------------------------------------------------
// Echo path of the file device: what is played comes back to the capture after a delay.

class EchoPath {
public:
    EchoPath(int delayMs, double gain) : m_gain(gain), m_delayUs(static_cast<int64_t>(delayMs) * 1000) {}

    // A frame that starts playing at startUs.
    void played(const int16_t* frame, int64_t startUs) {
        const int64_t now = startUs;
        std::lock_guard<std::mutex> guard(m_lock);
        // Just the first frame's start time is kept; later samples are placed by their count, 16
        // to the millisecond.
        if (m_firstUs < 0)
            m_firstUs = now;
        // Played samples follow each other at the sample rate from the first one on.
        m_samples.insert(m_samples.end(), frame, frame + kFrameSamples);
        // m_baseIndex grows with each dropped sample, so numbers counted from the first played one
        // stay valid. The 51st frame makes 16320 samples: 320 go and the base becomes 320. An echo
        // delay has to stay below the second kept here.
        while (m_samples.size() > kKeepSamples) {
            m_samples.pop_front();
            ++m_baseIndex;
        }
    }

    // Adds what the room echoes into a frame whose capture ended at endUs.
    void mixInto(int16_t* frame, int64_t endUs) {
        const int64_t now = endUs;
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_firstUs < 0)
            return;
        // endUs marks the end of the frame; its first sample was heard 20 ms earlier.
        const int64_t frameStartUs = now - kFrameMs * 1000;
        for (int i = 0; i < kFrameSamples; ++i) {
            // Works out which played sample arrives at this moment. With playing begun at 0, a
            // delay of 100 ms and a frame ending at 140 ms, sample 0 was heard at 120 ms and left
            // the loudspeaker at 20 ms, which is index 320. The 64-bit type keeps the products
            // from overflowing.
            const int64_t heardUs = frameStartUs + static_cast<int64_t>(i) * 1000000 / kSampleRate - m_delayUs;
            const int64_t index = (heardUs - m_firstUs) * kSampleRate / 1000000;
            // Sound from before the first played sample, already dropped or not yet played adds
            // nothing.
            if (index < m_baseIndex || index >= m_baseIndex + static_cast<int64_t>(m_samples.size()))
                continue;
            // The sum is limited to the 16-bit range before the cast, so a loud echo clips instead
            // of wrapping round.
            const double mixed = frame[i] + m_gain * m_samples[static_cast<std::size_t>(index - m_baseIndex)];
            frame[i] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, mixed)));
        }
    }

private:
    static constexpr std::size_t kKeepSamples = kSampleRate; // one second

    std::mutex m_lock;
    const double m_gain;
    const int64_t m_delayUs;
    // -1 means nothing has been played yet, and mixInto then leaves the frame alone.
    int64_t m_firstUs = -1;
    int64_t m_baseIndex = 0; // the number of the first kept sample since the first played one
    std::deque<int16_t> m_samples;
};

struct EchoPaths {
    std::mutex lock;
    // Weak, so the devices own the path. Once both ends are closed it is gone, and the next open
    // makes a new one with the delay and gain then set.
    std::map<int, std::weak_ptr<EchoPath>> byInstance;
};

// Called by both the capture and the playout open: whichever comes first makes the path and the
// other joins it. While one end still holds it, the other gets the existing delay and gain, even
// if the setting has changed since. A gain of zero or less means no path.
std::shared_ptr<EchoPath> echoPathFor(int instanceId, const TonekitDeviceSetting& setting) {
    if (setting.kind != Kind::File || setting.echoGain <= 0.0)
        return nullptr;
    static EchoPaths* paths = new EchoPaths();
    std::lock_guard<std::mutex> guard(paths->lock);
    // operator[] adds an empty entry for an unknown id, and its lock() gives null just as an
    // expired one does.
    std::shared_ptr<EchoPath> path = paths->byInstance[instanceId].lock();
    if (!path) {
        path = std::make_shared<EchoPath>(setting.echoDelayMs, setting.echoGain);
        paths->byInstance[instanceId] = path;
    }
    return path;
}

// ---------------------------------------------------------------------------------------------
// Null and file devices

class PacedCapture : public ICaptureDevice {
public:
    PacedCapture(std::vector<int16_t> samples, std::shared_ptr<EchoPath> echo)
        : m_samples(std::move(samples)), m_echo(std::move(echo)) {}
    bool read(int16_t* frame) override {
        // Waits before filling the frame, as a microphone delivers sound after it has been heard.
        m_pacer.wait();
        // Silence first, so a short last piece is padded and reads after the end give zeros. A
        // file of 800 samples yields 320, 320, then 160 and 160 zeros, then silence.
        std::fill(frame, frame + kFrameSamples, 0);
        const std::size_t left = m_position < m_samples.size() ? m_samples.size() - m_position : 0;
        const std::size_t take = std::min<std::size_t>(left, kFrameSamples);
        std::copy(m_samples.begin() + static_cast<std::ptrdiff_t>(m_position),
                  m_samples.begin() + static_cast<std::ptrdiff_t>(m_position + take), frame);
        // take is at most what is left, so the position stops at the end of the samples and the
        // iterators above stay in range.
        m_position += take;
        // The device's own clock, not the thread's wake-up, times the echo.
        if (m_echo)
            m_echo->mixInto(frame, m_pacer.dueUs());
        return true;
    }
    // There is no hardware to reopen; the file goes on from where it was.
    bool reopen() override { return true; }
    int latencyMs() const override { return 0; }

private:
    FramePacer m_pacer;
    std::vector<int16_t> m_samples;
    std::size_t m_position = 0;
    std::shared_ptr<EchoPath> m_echo;
};

class PacedPlayout : public IPlayoutDevice {
public:
    // With an empty path the writer stays closed, and write() just keeps time and feeds the echo
    // path. A failed open is not reported here: openPlayoutDevice asks opened() afterwards.
    PacedPlayout(const std::string& path, std::shared_ptr<EchoPath> echo) : m_echo(std::move(echo)) {
        if (!path.empty())
            m_writer.open(path, 1, kSampleRate, 16);
    }
    ~PacedPlayout() override { m_writer.close(); }
    bool write(const int16_t* frame) override {
        m_pacer.wait();
        if (m_writer.isOpen())
            m_writer.write(frame, kFrameBytes);
        if (m_echo)
            m_echo->played(frame, m_pacer.dueUs());
        return true;
    }
    bool reopen() override { return true; }
    int latencyMs() const override { return 0; }
    bool opened() const { return m_writer.isOpen(); }

private:
    FramePacer m_pacer;
    WavWriter m_writer;
    std::shared_ptr<EchoPath> m_echo;
};

// ---------------------------------------------------------------------------------------------
// ALSA devices

// The same list the meeting library shows, so an index means the same device to both.
std::vector<TonekitDevice> listAlsa(bool capture) {
    std::vector<TonekitDevice> devices;
    for (kelo::devices::PcmDevice& pcm : kelo::devices::listAlsaPcmDevices(capture)) {
        TonekitDevice device;
        // The index is the place in this list, and openAlsa looks it up in a list built anew.
        // Filtering or sorting here would change which device an index means.
        device.index = static_cast<int>(devices.size());
        device.id = std::move(pcm.id);
        device.name = std::move(pcm.name);
        devices.push_back(std::move(device));
    }
    return devices;
}

// Owns one ALSA handle for one direction. m_pcm is null whenever the device is closed, and close()
// may be called repeatedly.
class AlsaPcm {
public:
    AlsaPcm(std::string name, snd_pcm_stream_t stream) : m_name(std::move(name)), m_stream(stream) {}
    ~AlsaPcm() { close(); }

    // Closes an earlier handle first, so the same call serves as reopen. After a failure the
    // handle is null and error says which step failed.
    bool open(std::string& error) {
        close();
        int rc = snd_pcm_open(&m_pcm, m_name.c_str(), m_stream, 0);
        if (rc < 0) {
            m_pcm = nullptr;
            error = std::string("snd_pcm_open: ") + snd_strerror(rc);
            return false;
        }
        // Asks for 16-bit interleaved mono at the engine's rate. The 1 after the rate lets ALSA
        // resample, so a card that lacks this rate can still be used.
        rc = snd_pcm_set_params(m_pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kSampleRate, 1,
                                kAlsaLatencyUs);
        if (rc < 0) {
            error = std::string("snd_pcm_set_params: ") + snd_strerror(rc);
            close();
            return false;
        }
        return true;
    }

    void close() {
        if (m_pcm != nullptr)
            snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }

    // One frame moved; false when the device failed in a way that recovery does not mend.
    template <class Transfer>
    bool transfer(Transfer step) {
        // Reached when a reopen has failed and the caller reads or writes all the same.
        if (m_pcm == nullptr)
            return false;
        int done = 0;
        // ALSA may move fewer samples than asked, say 200 and then the other 120. After a recovery
        // the loop repeats with the same done, so what was already moved is not moved twice.
        while (done < kFrameSamples) {
            const snd_pcm_sframes_t n = step(m_pcm, done, kFrameSamples - done);
            if (n >= 0) {
                done += static_cast<int>(n);
                continue;
            }
            // An overrun or underrun is mended in place; anything else (unplugged, suspended for
            // good) is a lost device.
            if (snd_pcm_recover(m_pcm, static_cast<int>(n), 1) < 0) {
                xlog::loge("[%s]: audio device failed, name=%s, error=%s", "AlsaPcm::transfer", m_name.c_str(),
                           snd_strerror(static_cast<int>(n)));
                // The failed handle stays open until reopen(), which closes it before opening the
                // name again.
                return false;
            }
        }
        return true;
    }

    int latencyMs() const { return static_cast<int>(kAlsaLatencyUs / 1000); }

private:
    std::string m_name;
    snd_pcm_stream_t m_stream;
    snd_pcm_t* m_pcm = nullptr;
};

class AlsaCapture : public ICaptureDevice {
public:
    explicit AlsaCapture(const std::string& name) : m_pcm(name, SND_PCM_STREAM_CAPTURE) {}
    bool open(std::string& error) { return m_pcm.open(error); }
    // transfer calls the lambda until the frame is full. done counts ALSA frames, which equal
    // samples because the stream is mono; more channels would need a scaled offset.
    bool read(int16_t* frame) override {
        return m_pcm.transfer([frame](snd_pcm_t* pcm, int done, int left) {
            return snd_pcm_readi(pcm, frame + done, static_cast<snd_pcm_uframes_t>(left));
        });
    }
    // Opens the stored ALSA name, not the list index, so changes in the device list do not
    // redirect it. The error text is dropped and the result alone tells the caller.
    bool reopen() override {
        std::string error;
        return m_pcm.open(error);
    }
    int latencyMs() const override { return m_pcm.latencyMs(); }

private:
    AlsaPcm m_pcm;
};

class AlsaPlayout : public IPlayoutDevice {
public:
    explicit AlsaPlayout(const std::string& name) : m_pcm(name, SND_PCM_STREAM_PLAYBACK) {}
    bool open(std::string& error) { return m_pcm.open(error); }
    bool write(const int16_t* frame) override {
        return m_pcm.transfer([frame](snd_pcm_t* pcm, int done, int left) {
            return snd_pcm_writei(pcm, frame + done, static_cast<snd_pcm_uframes_t>(left));
        });
    }
    bool reopen() override {
        std::string error;
        return m_pcm.open(error);
    }
    int latencyMs() const override { return m_pcm.latencyMs(); }

private:
    AlsaPcm m_pcm;
};

// The sound card's device of that index in the capture or playout list, opened.
template <class Device>
std::unique_ptr<Device> openAlsa(bool capture, int index, std::string& error) {
    const std::vector<TonekitDevice> devices = listAlsa(capture);
    // The list is fetched at each open, so an index that was valid earlier is refused once the
    // list has become shorter.
    if (index < 0 || index >= static_cast<int>(devices.size())) {
        error = std::string("no ") + (capture ? "capture" : "playout") + " device of index " + std::to_string(index);
        return nullptr;
    }
    std::unique_ptr<Device> device(new Device(devices[static_cast<std::size_t>(index)].id));
    if (!device->open(error))
        return nullptr;
    return device;
}

// Copies the openers out so that they run without the lock and may themselves use the settings.
// True means an entry exists, though the wanted half may be empty; callers therefore test the
// opener as well.
bool findOpeners(int instanceId, CaptureOpener* capture, PlayoutOpener* playout) {
    Settings& s = settings();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.openers.find(instanceId);
    if (it == s.openers.end())
        return false;
    if (capture != nullptr)
        *capture = it->second.first;
    if (playout != nullptr)
        *playout = it->second.second;
    return true;
}

// The one null or file device answers to index 0 only.
bool singleDeviceIndex(int index, std::string& error) {
    if (index == 0)
        return true;
    error = "no device of index " + std::to_string(index);
    return false;
}

} // namespace

namespace {
constexpr int64_t kLateUs = 60000;
// Shared by the paced devices of all instances, whose threads count at the same time, hence
// atomic.
std::atomic<uint64_t> g_lateFrames{0};
} // namespace

uint64_t lateDeviceFrames() { return g_lateFrames.load(); }

// Because wait() adds a frame's length before it sleeps, the first frame is due 20 ms after
// construction.
FramePacer::FramePacer() : m_nextUs(monotonicUs()) {}

void FramePacer::wait() {
    // Moves the deadline by a fixed 20 ms instead of counting from now, so late wake-ups do not
    // add up. With a deadline of 1000 ms and a call at 1025, the new deadline 1020 has passed and
    // there is no sleep; the next, 1040, brings the device back on time.
    m_nextUs += kFrameMs * 1000;
    const int64_t now = monotonicUs();
    // Tested before the resync below, which would wipe out the lag. A device 100 ms behind counts
    // a late frame per call until it is within 60 ms again.
    if (now - m_nextUs > kLateUs)
        g_lateFrames.fetch_add(1);
    if (m_nextUs > now) {
        std::this_thread::sleep_for(std::chrono::microseconds(m_nextUs - now));
    } else if (now - m_nextUs > kPacerResyncUs) {
        // Starts the schedule afresh from now. Without this, a device held up for two seconds
        // would rush through about a hundred frames without pause.
        m_nextUs = now;
    }
}

// Returns a copy, so later changes do not reach the caller. A stored setting wins even if its kind
// is Auto; the environment is then not consulted.
TonekitDeviceSetting deviceSettingFor(int instanceId) {
    Settings& s = settings();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = s.byInstance.find(instanceId);
        if (it != s.byInstance.end())
            return it->second;
    }
    return processDefault();
}

void setDeviceOpenersForTest(int instanceId, CaptureOpener capture, PlayoutOpener playout) {
    Settings& s = settings();
    std::lock_guard<std::mutex> guard(s.lock);
    // Two empty openers remove the entry. With one empty, that direction opens by the setting as
    // usual.
    if (!capture && !playout)
        s.openers.erase(instanceId);
    else
        s.openers[instanceId] = {std::move(capture), std::move(playout)};
}

std::unique_ptr<ICaptureDevice> openCaptureDevice(int instanceId, int index, std::string& error) {
    CaptureOpener opener;
    if (findOpeners(instanceId, &opener, nullptr) && opener)
        return opener(index, error);
    const TonekitDeviceSetting setting = deviceSettingFor(instanceId);
    // resolve() has already replaced Auto, so the default branch stands for the sound card.
    switch (resolve(setting.kind)) {
    case Kind::Null:
        if (!singleDeviceIndex(index, error))
            return nullptr;
        return std::unique_ptr<ICaptureDevice>(new PacedCapture({}, nullptr));
    case Kind::File: {
        if (!singleDeviceIndex(index, error))
            return nullptr;
        WavAudio audio;
        // Without a path, audio stays empty and the capture delivers silence.
        if (!setting.inputWav.empty()) {
            if (!readWav(setting.inputWav, audio, error))
                return nullptr;
            // PacedCapture hands out the samples as they are, with no resampling or mixing down;
            // another rate or channel count would play at the wrong speed.
            if (audio.sampleRate != kSampleRate || audio.channels != 1) {
                error = "the WAV file is not 16000-Hz mono";
                return nullptr;
            }
        }
        return std::unique_ptr<ICaptureDevice>(
            new PacedCapture(std::move(audio.samples), echoPathFor(instanceId, setting)));
    }
    default:
        return openAlsa<AlsaCapture>(true, index, error);
    }
}

std::unique_ptr<IPlayoutDevice> openPlayoutDevice(int instanceId, int index, std::string& error) {
    PlayoutOpener opener;
    if (findOpeners(instanceId, nullptr, &opener) && opener)
        return opener(index, error);
    const TonekitDeviceSetting setting = deviceSettingFor(instanceId);
    switch (resolve(setting.kind)) {
    case Kind::Null:
        if (!singleDeviceIndex(index, error))
            return nullptr;
        return std::unique_ptr<IPlayoutDevice>(new PacedPlayout(std::string(), nullptr));
    case Kind::File: {
        if (!singleDeviceIndex(index, error))
            return nullptr;
        std::unique_ptr<PacedPlayout> device(new PacedPlayout(setting.outputWav, echoPathFor(instanceId, setting)));
        // No path at all is allowed and drops the sound; a path that could not be opened fails
        // here, before the device is handed out.
        if (!setting.outputWav.empty() && !device->opened()) {
            error = "cannot write " + setting.outputWav;
            return nullptr;
        }
        return device;
    }
    default:
        return openAlsa<AlsaPlayout>(false, index, error);
    }
}

} // namespace tonekit

namespace kelo {
namespace video {

namespace {

std::vector<TonekitDevice> listDevices(bool capture) {
    using tonekit::Settings;
    // Listing has no instance to ask for, so it uses id -1: unless a setting is stored under that
    // id, the lists follow the process default and not an instance's own setting.
    const TonekitDeviceSetting setting = tonekit::deviceSettingFor(-1);
    switch (tonekit::resolve(setting.kind)) {
    // Named as the device lists of the meeting library and the program name them.
    case TonekitDeviceSetting::Kind::Null:
        // One entry with index 0, the one index that singleDeviceIndex accepts.
        return {TonekitDevice{0, kelo::devices::nullAudioDeviceName(capture), "null"}};
    case TonekitDeviceSetting::Kind::File:
        return {TonekitDevice{0, kelo::devices::fileAudioDeviceName(capture, capture ? setting.inputWav : setting.outputWav),
                              "file"}};
    default:
        return tonekit::listAlsa(capture);
    }
}

} // namespace

std::vector<TonekitDevice> listTonekitCaptureDevices() {
    return listDevices(true);
}

std::vector<TonekitDevice> listTonekitPlayoutDevices() {
    return listDevices(false);
}

// Replaces the instance's whole setting. Fields left at their defaults overwrite earlier values;
// they are not merged.
void setTonekitDeviceSetting(int id, const TonekitDeviceSetting& setting) {
    tonekit::Settings& s = tonekit::settings();
    std::lock_guard<std::mutex> guard(s.lock);
    s.byInstance[id] = setting;
}

// From the next open on, the instance falls back to the process default.
void clearTonekitDeviceSetting(int id) {
    tonekit::Settings& s = tonekit::settings();
    std::lock_guard<std::mutex> guard(s.lock);
    s.byInstance.erase(id);
}

uint64_t lateTonekitDeviceFrames() {
    return tonekit::lateDeviceFrames();
}

} // namespace video
} // namespace kelo
