#include "audio_recorder.h"

#include <journal/xlog.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace tonekit {

namespace {

constexpr int kAacFrameSamples = 1024;
constexpr int kAdtsHeaderSize = 7;
constexpr int kMaxAdtsFrame = 0x1fff; // the header's 13-bit length
constexpr int kAacObjectLowComplexity = 2;

// The ADTS sampling-frequency index of a rate; -1 for one ADTS cannot name.
int adtsRateIndex(int rate) {
    static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    for (int i = 0; i < static_cast<int>(sizeof(rates) / sizeof(rates[0])); ++i)
        if (rates[i] == rate)
            return i;
    return -1;
}

std::string averror(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof(text));
    return text;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// AdtsAacFile

struct AdtsAacFile::Codec {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int rateIndex = 0;

    ~Codec() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
};

AdtsAacFile::AdtsAacFile() = default;

AdtsAacFile::~AdtsAacFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

std::vector<uint8_t> AdtsAacFile::startStampTag(uint64_t startUs) {
    // TXXX: text encoding 3 (UTF-8), the description, a zero, the value.
    auto txxx = [](const char* key, size_t keySize, const std::string& value) {
        std::string body(1, '\x03');
        body.append(key, keySize); // with its zero
        body += value;
        // The size is below 128: one syncsafe byte.
        std::string frame("TXXX\0\0\0", 7);
        frame += static_cast<char>(body.size());
        frame.append(2, '\0');
        return frame + body;
    };
    const std::string frames = txxx(kStartStampKey, sizeof kStartStampKey, std::to_string(startUs)) +
                               txxx(kStopStampKey, sizeof kStopStampKey, std::string(kStopStampDigits, '0'));
    std::string tag("ID3\x04\0\0\0\0\0", 9);
    tag += static_cast<char>(frames.size());
    tag += frames;
    return std::vector<uint8_t>(tag.begin(), tag.end());
}

bool AdtsAacFile::open(const std::string& path, std::string& error, uint64_t startUs) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (codec == nullptr) {
        error = "no AAC encoder";
        return false;
    }
    auto made = std::make_unique<Codec>();
    made->context = avcodec_alloc_context3(codec);
    made->frame = av_frame_alloc();
    made->packet = av_packet_alloc();
    if (made->context == nullptr || made->frame == nullptr || made->packet == nullptr) {
        error = "out of memory";
        return false;
    }
    AVCodecContext* c = made->context;
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = AudioRecorder::kSampleRate;
    c->bit_rate = kBitRate;
    c->profile = FF_PROFILE_AAC_LOW;
    c->time_base = AVRational{1, AudioRecorder::kSampleRate};
    av_channel_layout_default(&c->ch_layout, 1);
    const int opened = avcodec_open2(c, codec, nullptr);
    if (opened < 0) {
        error = "AAC encoder: " + averror(opened);
        return false;
    }
    made->rateIndex = adtsRateIndex(c->sample_rate);
    if (c->frame_size != kAacFrameSamples || made->rateIndex < 0) {
        error = "AAC encoder frames of " + std::to_string(c->frame_size) + " samples";
        return false;
    }
    made->frame->format = c->sample_fmt;
    made->frame->nb_samples = c->frame_size;
    made->frame->sample_rate = c->sample_rate;
    if (av_channel_layout_copy(&made->frame->ch_layout, &c->ch_layout) < 0 || av_frame_get_buffer(made->frame, 0) < 0) {
        error = "out of memory";
        return false;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = std::string("cannot create the file: ") + std::strerror(errno);
        return false;
    }
    m_stopStampAt = -1;
    if (startUs != 0) {
        const std::vector<uint8_t> tag = startStampTag(startUs);
        if (::write(fd, tag.data(), tag.size()) != static_cast<ssize_t>(tag.size())) {
            error = std::string("cannot write the file: ") + std::strerror(errno);
            ::close(fd);
            return false;
        }
        // The stop's digits end the tag.
        m_stopStampAt = static_cast<off_t>(tag.size()) - kStopStampDigits;
    }
    m_fd = fd;
    m_codec = std::move(made);
    m_pending.clear();
    m_samplesIn = 0;
    m_framesWritten = 0;
    m_failed = false;
    return true;
}

bool AdtsAacFile::write(const int16_t* samples, int count) {
    if (!m_codec || m_failed)
        return false;
    for (int i = 0; i < count; ++i)
        m_pending.push_back(static_cast<float>(samples[i]) / 32768.0f);
    while (static_cast<int>(m_pending.size()) >= kAacFrameSamples) {
        if (!encode(false))
            return false;
    }
    return true;
}

bool AdtsAacFile::close(uint64_t stopUs) {
    if (!m_codec)
        return false;
    bool ok = !m_failed;
    if (ok && !m_pending.empty()) {
        m_pending.resize(kAacFrameSamples, 0.0f);
        ok = encode(false);
    }
    if (ok)
        ok = encode(true);
    m_codec.reset();
    // Written last: a file that says when it was stopped holds everything up to that moment.
    if (ok && stopUs != 0 && m_stopStampAt >= 0) {
        std::string digits = std::to_string(stopUs);
        if (digits.size() <= static_cast<size_t>(kStopStampDigits)) {
            digits.insert(0, kStopStampDigits - digits.size(), '0');
            ok = ::pwrite(m_fd, digits.data(), digits.size(), m_stopStampAt) == static_cast<ssize_t>(digits.size());
        }
    }
    if (m_fd >= 0 && ::close(m_fd) != 0)
        ok = false;
    m_fd = -1;
    return ok;
}

bool AdtsAacFile::encode(bool flush) {
    AVCodecContext* c = m_codec->context;
    int sent = 0;
    if (flush) {
        sent = avcodec_send_frame(c, nullptr);
    } else {
        AVFrame* frame = m_codec->frame;
        if (av_frame_make_writable(frame) < 0) {
            m_failed = true;
            return false;
        }
        std::memcpy(frame->data[0], m_pending.data(), kAacFrameSamples * sizeof(float));
        m_pending.erase(m_pending.begin(), m_pending.begin() + kAacFrameSamples);
        frame->pts = m_samplesIn;
        m_samplesIn += kAacFrameSamples;
        sent = avcodec_send_frame(c, frame);
    }
    if (sent < 0) {
        xlog::loge("[%s]: AAC encoder refused a frame: %s", "AdtsAacFile::encode", averror(sent).c_str());
        m_failed = true;
        return false;
    }
    for (;;) {
        const int got = avcodec_receive_packet(c, m_codec->packet);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
            return true;
        if (got < 0) {
            m_failed = true;
            return false;
        }
        // The priming frame stands before the first sample: left out, the file starts with the
        // recording's first sound.
        const bool priming = m_codec->packet->pts != AV_NOPTS_VALUE && m_codec->packet->pts < 0;
        const bool ok = priming || writeFrame(m_codec->packet->data, m_codec->packet->size);
        av_packet_unref(m_codec->packet);
        if (!ok) {
            m_failed = true;
            return false;
        }
    }
}

bool AdtsAacFile::writeFrame(const uint8_t* payload, int size) {
    const int length = kAdtsHeaderSize + size;
    if (size <= 0 || length > kMaxAdtsFrame)
        return size == 0;
    uint8_t frame[kMaxAdtsFrame];
    const int profile = kAacObjectLowComplexity - 1;
    const int channels = 1;
    frame[0] = 0xff;
    frame[1] = 0xf1; // MPEG-4, no CRC
    frame[2] = static_cast<uint8_t>((profile << 6) | (m_codec->rateIndex << 2) | ((channels >> 2) & 1));
    frame[3] = static_cast<uint8_t>(((channels & 3) << 6) | ((length >> 11) & 3));
    frame[4] = static_cast<uint8_t>((length >> 3) & 0xff);
    frame[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1f); // buffer fullness: variable
    frame[6] = 0xfc;                                               // one raw data block
    std::memcpy(frame + kAdtsHeaderSize, payload, static_cast<size_t>(size));
    // One write per frame, straight to the file: nothing waits in this process's buffers.
    int done = 0;
    while (done < length) {
        const ssize_t n = ::write(m_fd, frame + done, static_cast<size_t>(length - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            // The part of the frame that went in is taken off again: the file holds whole frames.
            const off_t end = ::lseek(m_fd, 0, SEEK_CUR);
            if (done > 0 && end >= done && ::ftruncate(m_fd, end - done) == 0)
                ::lseek(m_fd, end - done, SEEK_SET);
            xlog::loge("[%s]: recording write failed: %s", "AdtsAacFile::writeFrame", std::strerror(error));
            return false;
        }
        done += static_cast<int>(n);
    }
    ++m_framesWritten;
    return true;
}

// ---------------------------------------------------------------------------------------------
// AudioRecorder

AudioRecorder::~AudioRecorder() {
    stop();
}

bool AudioRecorder::start(const std::string& path, std::string& error) {
    // The recording's clock starts with the call: the time the file and the thread take to be
    // made is in the recording as silence, so it stays in step with what started with it.
    const auto begin = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> control(m_control);
    if (m_thread.joinable()) {
        askStop();
        m_thread.join();
    }
    auto file = std::make_unique<AdtsAacFile>();
    // The file's first sample is the sound made at begin: its stamp on the monotonic clock
    // (steady_clock), which the window recorder's pictures are stamped on too.
    const auto beginUs = std::chrono::duration_cast<std::chrono::microseconds>(begin.time_since_epoch()).count();
    if (!file->open(path, error, beginUs > 0 ? static_cast<uint64_t>(beginUs) : 0)) {
        m_running = false;
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = false;
        m_heard = Side();
        m_own = Side();
    }
    m_framesWritten = 0;
    m_running = true;
    m_thread = std::thread([this, begin, f = std::move(file)]() mutable { run(std::move(f), begin); });
    return true;
}

void AudioRecorder::stop() {
    std::lock_guard<std::mutex> control(m_control);
    if (!m_thread.joinable())
        return;
    askStop();
    m_thread.join();
    m_running = false;
}

void AudioRecorder::askStop() {
    // The recording ends now: the thread may run much later on a loaded machine.
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
        m_stopAt = now;
    }
    m_wake.notify_all();
}

void AudioRecorder::add(Side& side, const int16_t* frame) {
    if (!m_running.load())
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    Frame copy;
    std::memcpy(copy.data(), frame, sizeof(copy));
    side.frames.push_back(copy);
    if (side.frames.size() > kKeepFrames)
        side.frames.pop_front();
}

void AudioRecorder::take(Side& side, Frame& out, std::size_t owed) {
    if (!side.primed && side.frames.size() >= kPrimeFrames)
        side.primed = true;
    // A side whose queue grew (its device runs a little fast, or its thread caught up in a burst)
    // is brought back to a short queue, so what is heard stays close to what is said. The frames
    // for the ticks still owed in this pass are not counted: they gathered while this thread was
    // held off, and trimming them would cut sound that came in time.
    const std::size_t ahead = owed > 0 ? owed - 1 : 0;
    if (side.frames.size() > kMaxFrames + ahead) {
        while (side.frames.size() > kPrimeFrames + ahead)
            side.frames.pop_front();
    }
    if (!side.primed || side.frames.empty()) {
        // Ran dry: silence until the queue has filled again.
        side.primed = false;
        out.fill(0);
        return;
    }
    out = side.frames.front();
    side.frames.pop_front();
}

void AudioRecorder::run(std::unique_ptr<AdtsAacFile> file, std::chrono::steady_clock::time_point begin) {
    xlog::logi("[%s]: audio recording thread start", "AudioRecorder::run");
    using Clock = std::chrono::steady_clock;
    const auto frameTime = std::chrono::milliseconds(kFrameSamples * 1000 / kSampleRate);
    int64_t ticks = 0; // frames taken
    // What is taken at a tick was made kPrimeFrames - 1 to kPrimeFrames ticks earlier (the
    // queues' depth): the first ticks are not written, and at the end as many more frames are
    // taken from what the queues still hold, so the file's clock is the clock the sound was made
    // on.
    constexpr std::size_t kDepth = kPrimeFrames - 1;
    std::size_t skip = kDepth;
    bool writing = true;
    Frame heard;
    Frame own;
    Frame mixed;
    // Takes the next frame of each side, mixes and writes them; called with the lock held.
    auto next = [&](std::unique_lock<std::mutex>& held, bool write, std::size_t owed) {
        take(m_heard, heard, owed);
        take(m_own, own, owed);
        held.unlock();
        if (write) {
            for (int i = 0; i < kFrameSamples; ++i) {
                const int sum = heard[i] + own[i];
                mixed[i] = static_cast<int16_t>(std::max(-32768, std::min(32767, sum)));
            }
            if (writing && !file->write(mixed.data(), kFrameSamples)) {
                xlog::loge("[%s]: the recording cannot be written on; it ends here", "AudioRecorder::run");
                writing = false;
            }
            m_framesWritten = file->framesWritten();
        }
        held.lock();
    };
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        // Every frame due by now, however late this thread woke: the file's length is the time
        // the recording ran, up to the moment its stop was asked.
        // A stop asked while this pass catches up is taken at the next one.
        const bool stopping = m_stop;
        const auto now = stopping ? std::min(Clock::now(), m_stopAt) : Clock::now();
        const int64_t due = std::max<int64_t>(0, (now - begin) / frameTime);
        for (; ticks < due; ++ticks) {
            const bool write = skip == 0;
            if (!write)
                --skip;
            next(lock, write, static_cast<std::size_t>(due - ticks));
        }
        if (stopping)
            break;
        m_wake.wait_until(lock, begin + (ticks + 1) * frameTime, [this] { return m_stop; });
    }
    for (std::size_t i = skip; i < kDepth; ++i)
        next(lock, true, 1);
    const auto stopUs = std::chrono::duration_cast<std::chrono::microseconds>(m_stopAt.time_since_epoch()).count();
    lock.unlock();
    if (writing && !file->close(stopUs > 0 ? static_cast<uint64_t>(stopUs) : 0))
        xlog::loge("[%s]: the recording's end could not be written", "AudioRecorder::run");
    m_framesWritten = file->framesWritten();
    xlog::logi("[%s]: audio recording thread end, frames=%llu, ms=%lld", "AudioRecorder::run",
               static_cast<unsigned long long>(m_framesWritten.load()), static_cast<long long>(ticks * 20));
}

} // namespace tonekit
