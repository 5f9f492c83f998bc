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

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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
};

AdtsFile readAdts(const std::string& path) {
    AdtsFile out;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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

// Tones in samples [from, from + count): in blocks of 100 ms (a whole number of periods of each
// tone, so the fits do not see each other), the best fit of a sine and a cosine of each frequency
// (any gain and phase). The peak amplitude of each tone (of full scale) and the SNR of all of
// them together against what is left.
struct Tones {
    std::vector<double> amplitude;
    double snrDb = -100;
};

Tones fitTones(const std::vector<int16_t>& samples, std::size_t from, std::size_t count, std::vector<double> hz) {
    const std::size_t block = kRate / 10;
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

// Feeds one side of a recorder with a tone, a 20-ms frame each 20 ms of the clock, until told.
class Feeder {
public:
    Feeder(tonekit::AudioRecorder& recorder, bool heard, double hz, double amplitude)
        : m_thread([this, &recorder, heard, hz, amplitude] {
              const std::vector<int16_t> tone = sine(hz, 1.0, amplitude);
              std::size_t at = 0;
              auto next = std::chrono::steady_clock::now();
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
                  next += std::chrono::milliseconds(20);
                  std::this_thread::sleep_until(next);
              }
          }) {}
    ~Feeder() {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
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
    // Half a second with no sound from either side.
    ASSERT_TRUE(waitUntil([&] { return recorder.framesWritten() >= 8; }, std::chrono::seconds(30)));
    const double feedingFrom = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    {
        Feeder heard(recorder, true, 500, 0.25);
        Feeder own(recorder, false, 1250, 0.25);
        ASSERT_TRUE(waitUntil([&] { return recorder.framesWritten() >= 8 + 3 * kRate / 1024; },
                              std::chrono::seconds(60)));
    }
    recorder.stop();
    const double ranSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const AdtsFile file = readAdts(aac);
    ASSERT_FALSE(file.junk);
    const double fileSeconds = file.samples.size() / double(kRate);
    EXPECT_GE(fileSeconds, 3.5);
    EXPECT_LE(fileSeconds, ranSeconds + 0.1);
    // Silent until the sides began to give sound, which sits in the file where it was made by
    // the clock (the queues' depth is not added to it).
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
    // Loose enough for a loaded machine, whose late threads may leave a gap now and then.
    EXPECT_NEAR(tones.amplitude[0], 0.25, 0.04);
    EXPECT_NEAR(tones.amplitude[1], 0.25, 0.04);
    EXPECT_GE(tones.snrDb, 20.0);
}

// SIGKILL while recording: the frames written so far are whole and decode; nothing but the last
// frame can be cut, and nothing had to be finished for the file to be read.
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
            std::raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    const AdtsFile file = readAdts(path);
    std::printf("after SIGKILL: %d whole frames, %zu samples decoded, last frame cut: %d\n", file.frames,
                file.samples.size(), file.cutAtEnd ? 1 : 0);
    EXPECT_FALSE(file.junk);
    EXPECT_GE(file.frames, 2 * kRate / 1024);
    EXPECT_GE(file.samples.size(), std::size_t(file.frames) * 1024 - 2048);
    const Tones tone = fitTones(file.samples, kRate / 2, file.samples.size() - kRate / 2 - 2048, {440});
    std::printf("after SIGKILL: 440-Hz tone SNR %.1f dB\n", tone.snrDb);
    // The tone is what the file holds (a loaded machine's late feeding may leave a gap or two).
    EXPECT_GE(tone.snrDb, 10.0);
    ::unsetenv("TONEKIT_KILLED_RECORDING");
}

} // namespace recording_test
