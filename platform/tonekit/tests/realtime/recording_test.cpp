// The engine's audio recording: a tone captured from the file device comes out of the AAC file as
// that tone; what is heard and what is said are mixed; the file is as long as the recording ran;
// a process killed while it records leaves a file of whole frames that decodes.
#include "audio_recorder.h"
#include "tonekit_engine.h"
#include "wav_file.h"

#include <tonekit/tonekit.h>
#include <tonekit/tonekit_devices.h>

#include "support/manual_clock.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace recording_test {

using kelo::test::waitUntil;
using kelo::video::ITonekit;
using kelo::video::TonekitDeviceSetting;
using kelo::video::TonekitFactory;
using kelo::video::UserKey;

constexpr int kRate = 16000;
constexpr int kId = 57;

std::string tempPath(const char* stem, const char* extension) {
    return std::string("/tmp/tonekit_") + stem + "_" + std::to_string(::getpid()) + extension;
}

std::vector<int16_t> sine(double hz, double seconds, double amplitude) {
    std::vector<int16_t> out(static_cast<std::size_t>(seconds * kRate));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(std::lround(amplitude * 32767.0 * std::sin(2 * M_PI * hz * i / kRate)));
    return out;
}

// What an ADTS file holds, frame by frame: the headers are read as the joiner reads them.
struct AdtsFile {
    int frames = 0;     // whole frames
    int rateIndex = -1; // of the first frame
    int channels = -1;
    int profile = -1;
    bool cutAtEnd = false; // the last frame is cut short
    bool junk = false;     // bytes that are no frame header where one should begin
    std::vector<int16_t> samples; // decoded, mono
    // The stamp of the first sample in the ID3v2 tag the file opens with; -1 without one.
    int64_t startUs = -1;
    // The moment the recording was stopped, from the same tag: 0 while it says none, -1 without one.
    int64_t stopUs = -1;
};

AdtsFile decodeAdts(const std::vector<uint8_t>& bytes) {
    AdtsFile out;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (avcodec_open2(context, codec, nullptr) < 0)
        return out;
    auto drain = [&] {
        while (avcodec_receive_frame(context, frame) == 0) {
            const float* left = reinterpret_cast<const float*>(frame->extended_data[0]);
            for (int i = 0; i < frame->nb_samples; ++i)
                out.samples.push_back(
                    static_cast<int16_t>(std::lround(std::max(-1.0f, std::min(1.0f, left[i])) * 32767.0f)));
        }
    };
    std::size_t at = 0;
    // The tag that opens the file, passed over as the joiner (and FFmpeg) do.
    if (bytes.size() >= 10 && std::equal(bytes.begin(), bytes.begin() + 3, "ID3")) {
        const std::size_t size = (std::size_t(bytes[6] & 0x7f) << 21) | (std::size_t(bytes[7] & 0x7f) << 14) |
                                  (std::size_t(bytes[8] & 0x7f) << 7) | (bytes[9] & 0x7f);
        at = std::min(bytes.size(), 10 + size);
        const std::string tag(bytes.begin() + 10, bytes.begin() + static_cast<std::ptrdiff_t>(at));
        for (auto [name, value] : {std::make_pair("kelo-record-start-us", &out.startUs),
                                   std::make_pair("kelo-record-stop-us", &out.stopUs)}) {
            const std::string key = std::string(name) + '\0';
            const std::size_t found = tag.find(key);
            if (found != std::string::npos)
                *value = std::strtoll(tag.c_str() + found + key.size(), nullptr, 10);
        }
    }
    while (at + 7 <= bytes.size()) {
        const uint8_t* h = bytes.data() + at;
        if (h[0] != 0xff || (h[1] & 0xf0) != 0xf0) {
            out.junk = true;
            break;
        }
        const std::size_t length = (static_cast<std::size_t>(h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5);
        if (length < 7) {
            out.junk = true;
            break;
        }
        if (at + length > bytes.size()) {
            out.cutAtEnd = true;
            break;
        }
        if (out.frames == 0) {
            out.profile = h[2] >> 6;
            out.rateIndex = (h[2] >> 2) & 0xf;
            out.channels = ((h[2] & 1) << 2) | (h[3] >> 6);
        }
        // The decoder takes the whole ADTS frame, header and all.
        av_new_packet(packet, static_cast<int>(length));
        std::copy(h, h + length, packet->data);
        if (avcodec_send_packet(context, packet) == 0)
            drain();
        av_packet_unref(packet);
        ++out.frames;
        at += length;
    }
    if (at < bytes.size() && !out.junk)
        out.cutAtEnd = true;
    avcodec_send_packet(context, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return out;
}

AdtsFile readAdts(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return decodeAdts(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

// Tones in samples [from, from + count): in blocks of 100 ms by default (a whole number of
// periods of each tone, so the fits do not see each other), the best fit of a sine and a cosine
// of each frequency (any gain and phase). The peak amplitude of each tone (of full scale) and
// the SNR of all of them together against what is left.
struct Tones {
    std::vector<double> amplitude;
    double snrDb = -100;
};

Tones fitTones(const std::vector<int16_t>& samples, std::size_t from, std::size_t count, std::vector<double> hz,
               std::size_t block = kRate / 10) {
    Tones out;
    out.amplitude.assign(hz.size(), 0.0);
    std::vector<double> fittedEnergy(hz.size(), 0.0);
    double total = 0;
    std::size_t used = 0;
    for (std::size_t at = from; at + block <= from + count && at + block <= samples.size(); at += block) {
        for (std::size_t k = 0; k < hz.size(); ++k) {
            double xs = 0, xc = 0;
            for (std::size_t i = 0; i < block; ++i) {
                const double phase = 2 * M_PI * hz[k] * double(at + i) / kRate;
                xs += samples[at + i] * std::sin(phase);
                xc += samples[at + i] * std::cos(phase);
            }
            // Over whole periods: a = 2/N sum(x sin), and the fit's energy is N (a^2 + b^2) / 2.
            const double a = 2 * xs / block;
            const double b = 2 * xc / block;
            fittedEnergy[k] += block * (a * a + b * b) / 2;
        }
        for (std::size_t i = 0; i < block; ++i)
            total += double(samples[at + i]) * samples[at + i];
        used += block;
    }
    if (used == 0)
        return out;
    double fitted = 0;
    for (std::size_t k = 0; k < hz.size(); ++k) {
        out.amplitude[k] = std::sqrt(2 * fittedEnergy[k] / used) / 32767.0;
        fitted += fittedEnergy[k];
    }
    out.snrDb = fitted <= 0 ? -100 : 10 * std::log10(fitted / std::max(total - fitted, 1e-9));
    return out;
}

// Feeds one side of a recorder with a tone, a 20-ms frame each 20 ms of the clock, until told,
// as a device's thread does; a thread held off gives the frames it owes at once. It counts what
// it gave and notes when it gave its first frame and how late it woke at worst.
class Feeder {
public:
    using Clock = std::chrono::steady_clock;

    Feeder(tonekit::AudioRecorder& recorder, bool heard, double hz, double amplitude)
        : m_thread([this, &recorder, heard, hz, amplitude] {
              const std::vector<int16_t> tone = sine(hz, 1.0, amplitude);
              std::size_t at = 0;
              auto next = Clock::now();
              m_first = next;
              while (!m_stop.load()) {
                  int16_t frame[tonekit::AudioRecorder::kFrameSamples];
                  for (int16_t& s : frame) {
                      s = tone[at];
                      at = (at + 1) % tone.size(); // a whole number of periods a second
                  }
                  if (heard)
                      recorder.addHeard(frame);
                  else
                      recorder.addOwn(frame);
                  ++m_given;
                  next += std::chrono::milliseconds(20);
                  std::this_thread::sleep_until(next);
                  const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - next);
                  m_worstLateMs = std::max<int64_t>(m_worstLateMs.load(), late.count());
              }
          }) {}
    ~Feeder() { stop(); }

    void stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int given() const { return m_given.load(); }
    int64_t worstLateMs() const { return m_worstLateMs.load(); }
    // When the first frame was given; read after stop().
    Clock::time_point first() const { return m_first; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_given{0};
    std::atomic<int64_t> m_worstLateMs{0};
    Clock::time_point m_first;
    std::thread m_thread;
};

// Each side's queue takes up 100 ms of its thread's jitter; a source held off longer than that
// leaves a gap in what it gives, which the recording keeps as silence. That is the machine, not
// the recording.
constexpr int64_t kSourceJitterMs = 100;

std::string heldOff(const Feeder& a, const Feeder& b) {
    return "the machine held the test's sound sources off for up to " +
           std::to_string(std::max(a.worstLateMs(), b.worstLateMs())) + " ms (" + std::to_string(kSourceJitterMs) +
           " ms are taken up): they left gaps of their own";
}

// The 20-ms frames of samples (from the file's start) that hold a tone of hz at half the
// amplitude given or more.
int framesWithTone(const std::vector<int16_t>& samples, double hz, double amplitude) {
    const std::size_t frame = tonekit::AudioRecorder::kFrameSamples;
    int count = 0;
    for (std::size_t at = 0; at + frame <= samples.size(); at += frame) {
        if (fitTones(samples, at, frame, {hz}, frame).amplitude[0] >= amplitude / 2)
            ++count;
    }
    return count;
}

// The recording's file as a pipe of one page that the test reads: while the test holds it, the
// recording's writes block, as on a stalled disk. stopWriter stops what writes into it; at the
// end (finish, or the pipe's end of scope, also when an assertion leaves early) the pipe is read
// again, the writer stopped and the pipe read to its end.
class HeldPipe {
public:
    HeldPipe(const std::string& path, std::function<void()> stopWriter) : m_stopWriter(std::move(stopWriter)) {
        if (::mkfifo(path.c_str(), 0600) != 0) {
            m_error = std::string("mkfifo: ") + std::strerror(errno);
            return;
        }
        m_fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0)
            m_error = std::string("open: ") + std::strerror(errno);
        else if (::fcntl(m_fd, F_SETPIPE_SZ, 4096) <= 0)
            m_error = std::string("F_SETPIPE_SZ: ") + std::strerror(errno);
    }
    ~HeldPipe() {
        finish();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Empty when the pipe was made.
    const std::string& error() const { return m_error; }
    // Reads from now on; once its writer has opened it (before, the pipe reads as ended).
    void startReading() {
        m_thread = std::thread([this] {
            uint8_t chunk[4096];
            while (!m_closed.load()) {
                const ssize_t n = m_reading.load() ? ::read(m_fd, chunk, sizeof chunk) : -1;
                if (n > 0)
                    m_bytes.insert(m_bytes.end(), chunk, chunk + n);
                else if (n == 0)
                    m_closed = true;
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    void hold(bool held) { m_reading = !held; }
    void finish() {
        if (!m_thread.joinable())
            return;
        m_reading = true;
        m_stopWriter();
        m_thread.join();
    }
    // What was read; whole once finished.
    const std::vector<uint8_t>& bytes() const { return m_bytes; }

private:
    std::function<void()> m_stopWriter;
    std::string m_error;
    int m_fd = -1;
    std::atomic<bool> m_reading{true};
    std::atomic<bool> m_closed{false};
    std::vector<uint8_t> m_bytes;
    std::thread m_thread;
};

class RecordingTest : public ::testing::Test {
protected:
    ~RecordingTest() override {
        std::remove(aac.c_str());
        std::remove(toneWav.c_str());
    }
    std::string aac = tempPath("recording", ".aac");
    std::string toneWav = tempPath("recording_tone", ".wav");
};

// A 440-Hz tone from the file device's microphone goes through the clean-up (echo canceller,
// gain control) into the engine's recording; the AAC file decodes to that tone, 16000 Hz mono,
// and is as long as the recording ran by the clock.
TEST_F(RecordingTest, AToneCapturedByTheFileDeviceDecodesFromTheRecordingAsThatTone) {
    ASSERT_TRUE(tonekit::writeWav(toneWav, kRate, sine(440, 30, 0.3)));
    TonekitDeviceSetting setting;
    setting.kind = TonekitDeviceSetting::Kind::File;
    setting.inputWav = toneWav;
    setting.noiseSuppression = false; // a steady tone is what noise suppression removes
    setting.highPassFilter = false;
    kelo::video::setTonekitDeviceSetting(kId, setting);
    ITonekit* kit = TonekitFactory::CreateTonekitInterface(kId);
    const UserKey self(7101, 7, 1);
    ASSERT_EQ(kit->init(&self, kRate, 1, nullptr), 0);
    const uint64_t lateBefore = tonekit::lateDeviceFrames();
    ASSERT_TRUE(kit->startPlay(0)); // what is heard: silence without a meeting
    ASSERT_TRUE(kit->startCapture(0));

    auto* engine = static_cast<tonekit::Tonekit*>(kit);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(kit->startAudioRecording(aac));
    struct stat info {};
    ASSERT_EQ(::stat(aac.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the recording is the user's alone";
    // Four seconds of sound written, however long a loaded machine takes to get there.
    ASSERT_TRUE(waitUntil([&] { return engine->recorder().framesWritten() >= 4 * kRate / 1024; },
                          std::chrono::seconds(60)));
    kit->stopAudioRecording();
    const double ranSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_FALSE(engine->recorder().recording());
    TonekitFactory::ReleaseTonekitInterface(kId);
    kelo::video::clearTonekitDeviceSetting(kId);
    const uint64_t lateFrames = tonekit::lateDeviceFrames() - lateBefore;

    const AdtsFile file = readAdts(aac);
    EXPECT_FALSE(file.junk);
    EXPECT_FALSE(file.cutAtEnd);
    EXPECT_EQ(file.profile, 1);   // AAC LC
    EXPECT_EQ(file.rateIndex, 8); // 16000 Hz
    EXPECT_EQ(file.channels, 1);
    const double fileSeconds = file.samples.size() / double(kRate);
    std::printf("recording: %d AAC frames, %.2f s decoded, %.2f s by the clock\n", file.frames, fileSeconds,
                ranSeconds);
    // As long as the recording ran, to a frame of the encoder and the start's own time.
    EXPECT_GE(fileSeconds, 4.0);
    EXPECT_LE(fileSeconds, ranSeconds + 0.1);
    // Past the first second (the gain control and the echo canceller settle), the tone.
    ASSERT_GT(file.samples.size(), std::size_t(3 * kRate));
    const Tones tone = fitTones(file.samples, kRate, file.samples.size() - kRate - 1024, {440});
    std::printf("recorded 440-Hz tone: SNR %.1f dB, amplitude %.3f of full scale\n", tone.snrDb, tone.amplitude[0]);
    // A device thread held off past what a sound card's buffer lasts gives its frames late or
    // drops them, and upsets the echo canceller for a moment: that is the machine, not the path.
    if (lateFrames > 0)
        GTEST_SKIP() << "the machine held the devices off: " << lateFrames << " frames handled over 60 ms late";
    EXPECT_GE(tone.snrDb, 20.0);
    EXPECT_GT(tone.amplitude[0], 0.05);
}

// What is heard and what is said are both in the file, each measurable; the recording runs on
// the clock while neither side gives anything, so its length is the time it ran.
TEST_F(RecordingTest, HeardAndOwnSoundAreMixedAndSilenceKeepsTheTimeline) {
    tonekit::AudioRecorder recorder;
    std::string error;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(recorder.start(aac, error)) << error;
    const auto returned = std::chrono::steady_clock::now();
    // Half a second with no sound from either side.
    ASSERT_TRUE(waitUntil([&] { return recorder.framesWritten() >= 8; }, std::chrono::seconds(30)));
    Feeder heard(recorder, true, 500, 0.25);
    Feeder own(recorder, false, 1250, 0.25);
    ASSERT_TRUE(
        waitUntil([&] { return recorder.framesWritten() >= 8 + 3 * kRate / 1024; }, std::chrono::seconds(60)));
    heard.stop();
    own.stop();
    recorder.stop();
    const double ranSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const AdtsFile file = readAdts(aac);
    ASSERT_FALSE(file.junk);
    // The file says when its first sample was made, on the monotonic clock the window
    // recorder's pictures are stamped on: within the start's call.
    const auto us = [](std::chrono::steady_clock::time_point at) {
        return std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
    };
    EXPECT_GE(file.startUs, us(started));
    EXPECT_LE(file.startUs, us(returned));
    const double fileSeconds = file.samples.size() / double(kRate);
    EXPECT_GE(fileSeconds, 3.5);
    EXPECT_LE(fileSeconds, ranSeconds + 0.1);
    const int64_t sourcesLateMs = std::max(heard.worstLateMs(), own.worstLateMs());
    std::printf("sound sources late by %lld ms at worst\n", static_cast<long long>(sourcesLateMs));
    if (sourcesLateMs > kSourceJitterMs)
        GTEST_SKIP() << heldOff(heard, own);
    // Silent until the sides began to give sound, which sits in the file where it was made by
    // the clock (the queues' depth is not added to it).
    const double feedingFrom =
        std::chrono::duration<double>(std::min(heard.first(), own.first()) - started).count();
    std::size_t onset = 0;
    while (onset < file.samples.size() && std::abs(int(file.samples[onset])) < 2000)
        ++onset;
    const double onsetSeconds = onset / double(kRate);
    std::printf("sound from %.3f s of the file, given from %.3f s by the clock\n", onsetSeconds, feedingFrom);
    EXPECT_NEAR(onsetSeconds, feedingFrom, 0.04);
    // Two seconds up to half a second before the end hold both tones at the level each was given, and
    // little else.
    const std::size_t from = file.samples.size() > std::size_t(5 * kRate / 2) ? file.samples.size() - 5 * kRate / 2 : 0;
    const Tones tones = fitTones(file.samples, from, 2 * kRate, {500, 1250});
    std::printf("mixed recording: heard 500 Hz at %.3f, own 1250 Hz at %.3f of full scale (0.25 given), SNR %.1f dB\n",
                tones.amplitude[0], tones.amplitude[1], tones.snrDb);
    EXPECT_NEAR(tones.amplitude[0], 0.25, 0.04);
    EXPECT_NEAR(tones.amplitude[1], 0.25, 0.04);
    EXPECT_GE(tones.snrDb, 20.0);
}

// The recording's own thread is held off for over half a second (its file takes nothing, as a
// stalled disk would) while both sides give their sound in time: when it catches up, every frame
// given is in the file, not cut as a queue that grew.
TEST_F(RecordingTest, SoundGivenWhileTheRecordingIsHeldOffIsAllRecorded) {
    tonekit::AudioRecorder recorder;
    HeldPipe pipe(aac, [&] { recorder.stop(); });
    ASSERT_EQ(pipe.error(), "");
    std::string error;
    ASSERT_TRUE(recorder.start(aac, error)) << error;
    pipe.startReading();

    Feeder heard(recorder, true, 500, 0.25);
    Feeder own(recorder, false, 1250, 0.25);
    ASSERT_TRUE(waitUntil([&] { return recorder.framesWritten() >= 16; }, std::chrono::seconds(60)));
    // Held off: the pipe fills and the recording's write blocks. Each side has given 25 frames
    // (half a second) since its last AAC frame went out, which a queue trimmed at 16 frames would
    // lose; fewer than the second a queue keeps.
    pipe.hold(true);
    uint64_t written = recorder.framesWritten();
    int givenThen = own.given();
    ASSERT_TRUE(waitUntil(
        [&] {
            if (recorder.framesWritten() != written) {
                written = recorder.framesWritten();
                givenThen = own.given();
            }
            return own.given() - givenThen >= 25;
        },
        std::chrono::seconds(60)));
    const int heldFrames = own.given() - givenThen;
    pipe.hold(false);
    ASSERT_TRUE(waitUntil([&] { return recorder.framesWritten() >= written + 32; }, std::chrono::seconds(60)));
    heard.stop();
    own.stop();
    pipe.finish();
    std::printf("held off for %d frames; sound sources late by %lld ms at worst\n", heldFrames,
                static_cast<long long>(std::max(heard.worstLateMs(), own.worstLateMs())));
    if (std::max(heard.worstLateMs(), own.worstLateMs()) > kSourceJitterMs)
        GTEST_SKIP() << heldOff(heard, own);
    if (heldFrames > 40)
        GTEST_SKIP() << "the machine held the test off for " << heldFrames * 20
                     << " ms of sound with the recording stalled, near the second its queues keep";

    const AdtsFile file = decodeAdts(pipe.bytes());
    ASSERT_FALSE(file.junk);
    const int heardFrames = framesWithTone(file.samples, 500, 0.25);
    const int ownFrames = framesWithTone(file.samples, 1250, 0.25);
    std::printf("frames with sound: heard %d of %d given, own %d of %d given\n", heardFrames, heard.given(),
                ownFrames, own.given());
    // The edges of the sound may fall across a frame of the file, and the last frames given may
    // still be queued when the recording ends.
    EXPECT_GE(heardFrames, heard.given() - 4);
    EXPECT_GE(ownFrames, own.given() - 4);
}

// The recording ends at the moment its stop is asked, and the file says when that was: the window
// recorder is stopped after the sound, seconds later on a loaded machine, and the join leaves out
// the pictures taken after that moment. So also when the recording's thread is held off as the
// stop comes (its file is a pipe nobody reads for a while): the file runs up to the stop, the
// time it was held off included, and the sound that came after the stop is not in it.
TEST_F(RecordingTest, TheFileEndsWhenItsStopWasAskedAndSaysWhen) {
    const auto us = [](std::chrono::steady_clock::time_point at) {
        return std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
    };
    {
        SCOPED_TRACE("stopped in time");
        tonekit::AudioRecorder recorder;
        std::string error;
        ASSERT_TRUE(recorder.start(aac, error)) << error;
        ASSERT_TRUE(waitUntil([&] { return recorder.framesWritten() >= 16; }, std::chrono::seconds(30)));
        const auto asked = std::chrono::steady_clock::now();
        recorder.stop();
        const auto returned = std::chrono::steady_clock::now();
        const AdtsFile file = readAdts(aac);
        ASSERT_FALSE(file.junk);
        EXPECT_GE(file.stopUs, us(asked));
        EXPECT_LE(file.stopUs, us(returned));
        // Whole 20-ms ticks, the last AAC frame filled up with silence.
        const double seconds = file.samples.size() / double(kRate);
        const double ranSeconds = (file.stopUs - file.startUs) / 1e6;
        std::printf("stopped in time: %.3f s of sound, %.3f s from start to stop\n", seconds, ranSeconds);
        EXPECT_GE(seconds, ranSeconds - 0.03);
        EXPECT_LE(seconds, ranSeconds + 0.07);
        std::remove(aac.c_str());
    }
    SCOPED_TRACE("held off as the stop comes");
    tonekit::AudioRecorder recorder;
    std::thread stopper;
    HeldPipe pipe(aac, [&] {
        if (stopper.joinable())
            stopper.join();
        recorder.stop();
    });
    ASSERT_EQ(pipe.error(), "");
    std::string error;
    ASSERT_TRUE(recorder.start(aac, error)) << error;
    pipe.startReading();
    // A tone fills the pipe in a few frames; silence would take minutes.
    Feeder own(recorder, false, 1250, 0.25);
    ASSERT_TRUE(waitUntil([&] { return recorder.framesWritten() >= 16; }, std::chrono::seconds(60)));
    pipe.hold(true);
    uint64_t written = recorder.framesWritten();
    int givenThen = own.given();
    // Held off: nothing more goes out for a quarter of a second.
    ASSERT_TRUE(waitUntil(
        [&] {
            if (recorder.framesWritten() != written) {
                written = recorder.framesWritten();
                givenThen = own.given();
            }
            return own.given() - givenThen >= 12;
        },
        std::chrono::seconds(60)));
    const auto asked = std::chrono::steady_clock::now();
    stopper = std::thread([&] { recorder.stop(); });
    // The stall whose length is the point: the recording's thread runs on only after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    own.stop();
    pipe.finish();
    const AdtsFile file = decodeAdts(pipe.bytes());
    ASSERT_FALSE(file.junk);
    ASSERT_GT(file.startUs, 0);
    const double seconds = file.samples.size() / double(kRate);
    const double toStopSeconds = (us(asked) - file.startUs) / 1e6;
    std::printf("held off at the stop: %.3f s of sound, %.3f s from start to the stop\n", seconds, toStopSeconds);
    EXPECT_GE(seconds, toStopSeconds - 0.03);
    EXPECT_LE(seconds, toStopSeconds + 0.25);
}

// SIGKILL while recording: the frames written so far are whole and decode; nothing but the last
// frame can be cut, and nothing had to be finished for the file to be read.
// The disk fills up in the middle of a frame (the process's file size limit stands for it): the
// file keeps the whole frames before it, and a reader finds no frame cut short at its end.
TEST_F(RecordingTest, AFullDiskLeavesWholeFramesOnly) {
    tonekit::AdtsAacFile file;
    std::string error;
    ASSERT_TRUE(file.open(aac, error)) << error;
    const std::vector<int16_t> tone = sine(440, 2.0, 0.3);
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*savedSignal)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 3001;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    bool failed = false;
    for (std::size_t at = 0; at + 320 <= tone.size() && !failed; at += 320)
        failed = !file.write(tone.data() + at, 320);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);
    ASSERT_TRUE(failed) << "two seconds of sound fit in 3001 bytes";
    EXPECT_FALSE(file.write(tone.data(), 320)) << "a failed file takes nothing more";
    file.close();

    const AdtsFile written = readAdts(aac);
    EXPECT_FALSE(written.junk);
    EXPECT_FALSE(written.cutAtEnd);
    EXPECT_GT(written.frames, 0);
    EXPECT_EQ(uint64_t(written.frames), file.framesWritten());
}

TEST_F(RecordingTest, AProcessKilledWhileRecordingLeavesAReadableFile) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from its start: it takes the parent's file name from the
    // environment it inherits.
    if (std::getenv("TONEKIT_KILLED_RECORDING") == nullptr)
        ::setenv("TONEKIT_KILLED_RECORDING", aac.c_str(), 1);
    const std::string path = std::getenv("TONEKIT_KILLED_RECORDING");
    EXPECT_EXIT(
        {
            tonekit::AudioRecorder recorder;
            std::string error;
            if (!recorder.start(path, error))
                std::_Exit(3);
            Feeder own(recorder, false, 440, 0.3);
            // Two seconds written first; a machine too slow for that ends otherwise, and says so.
            if (!waitUntil([&] { return recorder.framesWritten() >= 2 * kRate / 1024; }, std::chrono::seconds(60)))
                std::_Exit(4);
            // How late the source was at worst, for the parent.
            std::ofstream(path + ".late") << own.worstLateMs();
            std::raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    int64_t sourceLateMs = -1;
    std::ifstream(path + ".late") >> sourceLateMs;
    std::remove((path + ".late").c_str());
    const AdtsFile file = readAdts(path);
    std::printf("after SIGKILL: %d whole frames, %zu samples decoded, last frame cut: %d\n", file.frames,
                file.samples.size(), file.cutAtEnd ? 1 : 0);
    EXPECT_FALSE(file.junk);
    EXPECT_GE(file.frames, 2 * kRate / 1024);
    EXPECT_GE(file.samples.size(), std::size_t(file.frames) * 1024 - 2048);
    const Tones tone = fitTones(file.samples, kRate / 2, file.samples.size() - kRate / 2 - 2048, {440});
    std::printf("after SIGKILL: 440-Hz tone SNR %.1f dB, the source late by %lld ms at worst\n", tone.snrDb,
                static_cast<long long>(sourceLateMs));
    ::unsetenv("TONEKIT_KILLED_RECORDING");
    ASSERT_GE(sourceLateMs, 0) << "the recording's child left no word of its source";
    // A source held off past what the queue takes up leaves gaps of its own in the tone.
    if (sourceLateMs > kSourceJitterMs)
        GTEST_SKIP() << "the machine held the test's sound source off for " << sourceLateMs << " ms ("
                     << kSourceJitterMs << " ms are taken up): it left gaps of its own";
    // The tone is what the file holds.
    EXPECT_GE(tone.snrDb, 10.0);
}

} // namespace recording_test
