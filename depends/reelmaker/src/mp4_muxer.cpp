#include "mp4_muxer.h"

#include "h264_stream_info.h"
#include "sps_parser.h"

#include <reelmaker/reelmaker.h>

#include <journal/xlog.h>

#include <algorithm>
#include <cstring>

namespace kelo {
namespace video {

namespace {

constexpr size_t kAudioSlots = 100;
constexpr size_t kAudioSlotSize = 2048;
constexpr size_t kVideoSlots = 100;
constexpr size_t kVideoSlotSize = 10240;
constexpr size_t kAudioReadBufferSize = 4096;
constexpr size_t kVideoReadBufferSize = 40960;
// Once an input is open, its demuxer reads when about a read buffer's worth is queued: every read
// that runs the ring dry costs the demuxer a packet made and dropped, and a packet's worth read
// from a ring that holds a single unit leaves a short piece over.
constexpr size_t kAudioDrainBytes = kAudioReadBufferSize;
constexpr size_t kVideoDrainBytes = kVideoReadBufferSize;
// The video probe wants a good stretch of the stream; a shorter piece opens at its end.
constexpr size_t kVideoOpenBytes = 10 * kVideoSlotSize;
// A few ADTS frames for the audio probe before the header fixes the output's streams.
constexpr size_t kAudioOpenBytes = 2 * kAudioSlotSize;
constexpr int kMaxFrameRate = 1000;
// FFmpeg's own assumption for raw H.264 without any rate.
constexpr int kDefaultFrameRate = 25;
constexpr AVRational kVideoTimeBase{1, 90000};
constexpr int kAdtsFrameSamples = 1024;

constexpr uint8_t kNalTypeMask = 0x1f;
constexpr uint8_t kNalSlice = 1;
constexpr uint8_t kNalSei = 6;
constexpr uint8_t kNalSps = 7;

bool isStartCode(const uint8_t* bytes)
{
    return bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1;
}

// A four-byte start code followed by a non-IDR slice, SEI or SPS header begins an access unit;
// IDR slices and PPS stay with the SPS or SEI before them.
bool isUnitBoundary(const uint8_t* fiveBytes)
{
    if (!isStartCode(fiveBytes))
        return false;
    const uint8_t type = fiveBytes[4] & kNalTypeMask;
    return type == kNalSlice || type == kNalSei || type == kNalSps;
}

// Length of the NAL unit starting at nal: up to the next 00 00 00 or 00 00 01, which emulation
// prevention keeps out of a NAL unit's payload.
size_t nalLength(const uint8_t* nal, size_t available)
{
    for (size_t i = 1; i + 2 < available; ++i) {
        if (nal[i] == 0 && nal[i + 1] == 0 && nal[i + 2] <= 1)
            return i;
    }
    return available;
}

// The output time base of an audio stream: its sample rate when it has one.
AVRational audioTimeBase(const AVStream* stream)
{
    return stream->codecpar->sample_rate > 0 ? AVRational{1, stream->codecpar->sample_rate}
                                             : stream->time_base;
}

bool validRate(AVRational rate)
{
    return rate.num > 0 && rate.den > 0 && av_cmp_q(rate, AVRational{kMaxFrameRate, 1}) <= 0 &&
           av_cmp_q(rate, AVRational{1, 1}) >= 0;
}

} // namespace

MP4Muxer::MP4Muxer() = default;

MP4Muxer::~MP4Muxer() { stop(false); }

void MP4Muxer::setListener(IReelmakerListener* listener) { m_listener = listener; }

void MP4Muxer::joinInto(JoinedOutput* output, const JoinedOutput::TrackSource* laterAudio)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_joined = output;
    m_laterAudio = laterAudio;
}

void MP4Muxer::reportError(int code) const
{
    if (m_listener != nullptr)
        m_listener->onError(code);
}

bool MP4Muxer::start(const std::string& fileName, bool withAudio)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_output.get() != nullptr || m_started) {
        xlog::logi("[%s]: already inited.", "MP4Muxer::start");
        return true;
    }
    if (fileName.empty()) {
        xlog::logw("[%s]: filename is empty.", "MP4Muxer::start");
        return false;
    }
    xlog::logi("[%s]: Start muxer: %s.", "MP4Muxer::start", fileName.c_str());
    m_audioRing = std::make_unique<ChunkRing>(kAudioSlots, kAudioSlotSize);
    m_videoRing = std::make_unique<ChunkRing>(kVideoSlots, kVideoSlotSize);
    m_videoFrames = 0;
    m_audioFrames = 0;
    m_fileName = fileName;
    const int result = m_joined != nullptr ? 0 : m_output.create("mp4", fileName);
    if (result < 0 || (m_joined == nullptr && m_output.get() == nullptr)) {
        xlog::loge("[%s]: Alloc output format from file extension failed: %d!", "MP4Muxer::start",
                   result);
        m_output.close();
        return false;
    }
    m_withAudio = withAudio;
    m_videoIdle = false;
    m_audioIdle = false;
    m_videoFormatKnown = false;
    m_audioFormatKnown = false;
    m_audioEnded = false;
    m_failed = false;
    m_rateBaseStamp = 0;
    m_rateBaseFrame = 0;
    m_stampDuration = AVRational{0, 1};
    m_nextVideoStamp = 0;
    m_spsFrameRate = 0;
    m_videoStartUs.reset();
    m_audioStartUs.reset();
    m_recordingStopUs.reset();
    m_pictureCutUs.reset();
    m_picturesLeftOut = 0;
    m_videoLeadUs = 0;
    m_audioLeadUs = 0;
    m_reader.reset();
    m_firstVideoUnit.clear();
    m_started = true;
    return true;
}

void MP4Muxer::setVideoStart(int64_t stampUs)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The piece's first stamp: a later one (the recorder went on in the same file) says
    // nothing about where the file began.
    if (!m_videoStartUs)
        m_videoStartUs = stampUs;
}

void MP4Muxer::setAudioStart(int64_t stampUs)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_audioStartUs = stampUs;
}

void MP4Muxer::setRecordingStop(int64_t stampUs)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_recordingStopUs = stampUs;
}

bool MP4Muxer::videoInputReady() const
{
    if (m_videoRing->pendingBytes() < kVideoOpenBytes)
        return false;
    return !m_withAudio || m_audioEnded || m_audioRing->pendingBytes() >= kAudioOpenBytes;
}

bool MP4Muxer::appendVideo(const uint8_t* data, size_t length)
{
    if (data == nullptr || length == 0)
        return false;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_failed || !m_started)
        return false;
    m_videoRing->write(data, length);
    m_videoIdle = false;
    if (!m_videoOpen && m_firstVideoUnit.empty())
        m_firstVideoUnit.assign(data, data + length);
    if (!m_videoOpen) {
        if (!videoInputReady())
            return true;
        if (openVideoInput() < 0) {
            m_failed = true;
            return false;
        }
    } else if (m_videoRing->pendingBytes() < kVideoDrainBytes) {
        return true;
    }
    return drainVideo() && (!m_audioOpen || drainAudio());
}

bool MP4Muxer::appendAudio(const uint8_t* data, size_t length)
{
    if (data == nullptr || length == 0)
        return false;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_failed || !m_started)
        return false;
    if (m_videoOpen && !m_audioOpen)
        return true; // the header was written without audio: the input had none then
    m_audioRing->write(data, length);
    m_audioIdle = false;
    if (!m_videoOpen) {
        if (!videoInputReady())
            return true;
        if (openVideoInput() < 0) {
            m_failed = true;
            return false;
        }
        return drainVideo() && (!m_audioOpen || drainAudio());
    }
    if (m_audioRing->pendingBytes() < kAudioDrainBytes)
        return true;
    return drainAudio();
}

void MP4Muxer::knownFormats(bool videoIsH264, bool audioIsAac)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_videoFormatKnown = videoIsH264;
    m_audioFormatKnown = audioIsAac;
}

void MP4Muxer::audioEnded()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_audioEnded = true;
    m_audioIdle = false; // the next drain reads the end and lets the parser go
    if (m_audioRing)
        m_audioRing->expectMore(false);
}

int MP4Muxer::openMemoryInput(MemoryInput& input, ChunkRing& ring, size_t bufferSize,
                              const char* expectedFormat, bool formatKnown, AVMediaType type,
                              const char* what)
{
    const char* method = "MP4Muxer::openInput";
    auto* buffer = static_cast<uint8_t*>(av_malloc(bufferSize));
    if (buffer == nullptr) {
        xlog::loge("[%s]: %s buffer NULL.", method, what);
        return -1;
    }
    input.io = avio_alloc_context(buffer, static_cast<int>(bufferSize), 0, &ring,
                                  &ChunkRing::readPacket, nullptr, nullptr);
    if (input.io == nullptr) {
        av_free(buffer);
        xlog::loge("[%s]: %s I/O context fail.", method, what);
        return -1;
    }
    input.context = avformat_alloc_context();
    if (input.context == nullptr) {
        xlog::loge("[%s]: Alloc %s format context fail.", method, what);
        return -2;
    }
    input.context->pb = input.io;
    input.context->flags |= AVFMT_FLAG_CUSTOM_IO;

    const int mismatchCode = type == AVMEDIA_TYPE_VIDEO ? kReelErrorNotH264 : kReelErrorStreamInfo;
    const AVInputFormat* format = formatKnown ? av_find_input_format(expectedFormat) : nullptr;
    int result = format != nullptr ? 0 : av_probe_input_buffer(input.io, &format, "", nullptr, 0, 0);
    if (result < 0 || format == nullptr) {
        xlog::loge("[%s]: Probe %s context fail: -%08X.", method, what, negatedError(result));
        reportError(kReelErrorStreamInfo);
        return result < 0 ? result : -1;
    }
    if (std::strcmp(format->name, expectedFormat) != 0) {
        xlog::loge("[%s]: Error input %s format name: %s.", method, what, format->name);
        reportError(mismatchCode);
        return -1;
    }
    result = avformat_open_input(&input.context, "", format, nullptr);
    if (result < 0) {
        // FFmpeg has freed the context; the custom I/O context is still ours.
        input.context = nullptr;
        xlog::loge("[%s]: Couldn't open input %s stream -%08X.", method, what,
                   negatedError(result));
        reportError(kReelErrorOpen);
        return result;
    }
    // A raw H.264 piece whose parameter sets say all its stream information needs no pictures
    // decoded ahead: the input reads on from its first byte.
    if (type == AVMEDIA_TYPE_VIDEO && std::strcmp(format->name, "h264") == 0 &&
        input.context->nb_streams == 1 &&
        h264StreamInfo(m_firstVideoUnit.data(), m_firstVideoUnit.size(),
                       input.context->streams[0]->codecpar)) {
        input.inputIndex = 0;
        return 0;
    }
    result = avformat_find_stream_info(input.context, nullptr);
    if (result < 0) {
        xlog::loge("[%s]: Failed to retrieve input %s stream information -%08X.", method, what,
                   negatedError(result));
        reportError(kReelErrorStreamInfo);
        return result;
    }
    const int index = av_find_best_stream(input.context, type, -1, -1, nullptr, 0);
    if (index < 0) {
        xlog::loge("[%s]: No %s stream in the input.", method, what);
        reportError(mismatchCode);
        return -1;
    }
    input.inputIndex = index;
    return 0;
}

int MP4Muxer::openVideoInput()
{
    const char* method = "MP4Muxer::openVideoInput";
    m_videoLeadUs = 0;
    m_audioLeadUs = 0;
    m_pictureCutUs.reset();
    if (m_videoStartUs && m_audioStartUs && m_withAudio) {
        const int64_t lead = *m_videoStartUs - *m_audioStartUs;
        if (lead > kLongestLeadUs || lead < -kLongestLeadUs) {
            xlog::logw("[%s]: start stamps %lld us apart, taken for damage", method, static_cast<long long>(lead));
        } else {
            xlog::logi("[%s]: the pictures start %lld us after the sound", method, static_cast<long long>(lead));
            m_videoLeadUs = std::max<int64_t>(lead, 0);
            m_audioLeadUs = std::max<int64_t>(-lead, 0);
            if (m_recordingStopUs)
                m_pictureCutUs = *m_recordingStopUs - *m_videoStartUs;
        }
    }
    int result = openMemoryInput(m_videoIn, *m_videoRing, kVideoReadBufferSize, "h264",
                                 m_videoFormatKnown, AVMEDIA_TYPE_VIDEO, "video");
    if (result < 0)
        return result;
    const AVStream* input = m_videoIn.context->streams[m_videoIn.inputIndex];
    if (input->codecpar->width < 1 || input->codecpar->height < 1) {
        xlog::loge("[%s]: Input video size invalid: %d, %d.", method, input->codecpar->width,
                   input->codecpar->height);
        reportError(kReelErrorNotH264);
        return -2;
    }
    if (m_joined == nullptr) {
        AVStream* output = addStreamLike(m_output.get(), input);
        if (output == nullptr) {
            xlog::loge("[%s]: Create new video stream failed!", method);
            reportError(kReelErrorOpen);
            return -2;
        }
        output->time_base = kVideoTimeBase;
        m_videoIn.outputIndex = output->index;
    }

    if (m_withAudio && m_audioRing->pendingBytes() > 0) {
        result = openAudioInput();
        if (result < 0)
            return result;
        m_audioOpen = true;
    }
    result = m_joined != nullptr ? openJoinedOutput() : openOutputFile();
    if (result < 0)
        return result;
    m_videoOpen = true;
    // From now on an empty ring means "more to come" until the input ends: the demuxers keep
    // their parsers instead of closing and making them anew for every unit.
    m_videoRing->expectMore(true);
    m_audioRing->expectMore(m_audioOpen && !m_audioEnded);
    m_videoIdle = false;
    m_audioIdle = false;
    return 0;
}

int MP4Muxer::openAudioInput()
{
    const int result = openMemoryInput(m_audioIn, *m_audioRing, kAudioReadBufferSize, "aac",
                                       m_audioFormatKnown, AVMEDIA_TYPE_AUDIO, "audio");
    if (result < 0)
        return result;
    if (m_joined != nullptr)
        return 0;
    const AVStream* input = m_audioIn.context->streams[m_audioIn.inputIndex];
    AVStream* output = addStreamLike(m_output.get(), input);
    if (output == nullptr) {
        xlog::loge("[%s]: Create new audio stream format failed!", "MP4Muxer::openAudioInput");
        reportError(kReelErrorOpen);
        return -2;
    }
    if (input->codecpar->sample_rate > 0)
        output->time_base = AVRational{1, input->codecpar->sample_rate};
    m_audioIn.outputIndex = output->index;
    return 0;
}

// The joined output takes this piece as its next input; the first piece to get here creates it
// with the piece's streams (and a later piece's audio when this one has none).
int MP4Muxer::openJoinedOutput()
{
    const AVStream* video = m_videoIn.context->streams[m_videoIn.inputIndex];
    const AVStream* audio = m_audioOpen ? m_audioIn.context->streams[m_audioIn.inputIndex] : nullptr;
    if (!m_joined->isOpen()) {
        std::vector<JoinedOutput::TrackSource> tracks;
        tracks.push_back({video->codecpar, kVideoTimeBase, false});
        if (audio != nullptr)
            tracks.push_back({audio->codecpar, audioTimeBase(audio), true});
        else if (m_laterAudio != nullptr)
            tracks.push_back(*m_laterAudio);
        if (!m_joined->open(m_fileName, "mp4", tracks, true)) {
            reportError(m_joined->errorCode());
            return -1;
        }
    }
    m_joined->beginInput();
    const int audioTrack = m_joined->trackOf(AVMEDIA_TYPE_AUDIO);
    if (audioTrack >= 0 && m_audioLeadUs > 0)
        m_joined->setTrackLead(audioTrack, m_audioLeadUs);
    m_videoIn.outputIndex = m_joined->trackOf(AVMEDIA_TYPE_VIDEO);
    if (audio != nullptr)
        m_audioIn.outputIndex = m_joined->trackOf(AVMEDIA_TYPE_AUDIO);
    return 0;
}

int MP4Muxer::openOutputFile()
{
    const char* method = "MP4Muxer::openOutputFile";
    int result = m_output.open(m_fileName);
    if (result < 0) {
        xlog::loge("[%s]: Can't open file: %s: -%08X.", method, m_fileName.c_str(),
                   negatedError(result));
        reportError(kReelErrorOpen);
        return result;
    }
    result = m_output.writeHeader();
    if (result < 0) {
        xlog::loge("[%s]: Error occurred when opening output file: -%08X!", method,
                   negatedError(result));
        reportError(kReelErrorWrite);
        return result;
    }
    return 0;
}

AVRational MP4Muxer::videoFrameDuration() const
{
    if (m_spsFrameRate >= 1 && m_spsFrameRate <= kMaxFrameRate)
        return AVRational{1, m_spsFrameRate};
    const AVRational streamRate = m_videoIn.context->streams[m_videoIn.inputIndex]->r_frame_rate;
    if (validRate(streamRate))
        return av_inv_q(streamRate);
    return AVRational{1, kDefaultFrameRate};
}

bool MP4Muxer::stampVideo(AVPacket* packet)
{
    const AVRational timeBase = m_joined != nullptr
                                    ? kVideoTimeBase
                                    : m_output.get()->streams[m_videoIn.outputIndex]->time_base;
    const AVRational frameDuration = videoFrameDuration();
    if (av_cmp_q(frameDuration, m_stampDuration) != 0) {
        m_rateBaseStamp = m_nextVideoStamp;
        m_rateBaseFrame = m_videoFrames;
        m_stampDuration = frameDuration;
    }
    const int64_t stamp =
        m_rateBaseStamp + av_rescale_q(m_videoFrames - m_rateBaseFrame, frameDuration, timeBase);
    const bool first = m_videoFrames == 0;
    ++m_videoFrames;
    m_nextVideoStamp =
        m_rateBaseStamp + av_rescale_q(m_videoFrames - m_rateBaseFrame, frameDuration, timeBase);
    // Pictures that began after the sound: each is shown at its own time; the first one is held
    // from the piece's start, so that the picture track covers the sound's time.
    const int64_t lead = av_rescale_q(m_videoLeadUs, AVRational{1, 1000000}, timeBase);
    packet->pts = first ? stamp : stamp + lead;
    packet->dts = packet->pts;
    packet->duration = m_nextVideoStamp + lead - packet->pts;
    // The picture's time is its place after the first one: one frame for every 1/15 s of the
    // clock it was taken on.
    return !first && m_pictureCutUs && av_rescale_q(stamp, timeBase, AVRational{1, 1000000}) >= *m_pictureCutUs;
}

bool MP4Muxer::writePacket(AVPacket* packet, AVRational timeBase, const char* method)
{
    if (m_joined != nullptr) {
        if (packet->stream_index < 0) {
            av_packet_unref(packet); // the joined output has no track for it
            return true;
        }
        if (m_joined->write(packet->stream_index, packet, timeBase))
            return true;
        reportError(m_joined->errorCode());
        m_failed = true;
        return false;
    }
    packet->pos = -1;
    const int result = av_interleaved_write_frame(m_output.get(), packet);
    if (result < 0) {
        av_packet_unref(packet);
        xlog::loge("[%s]: Error muxing packet: -%08X.", method, negatedError(result));
        reportError(kReelErrorWrite);
        m_failed = true;
        return false;
    }
    return true;
}

bool MP4Muxer::drainVideo()
{
    const char* method = "MP4Muxer::writeVideoFrame";
    // The ring ran dry at the end of the previous drain; it holds new units now.
    // A drain ends with the ring and the read buffer empty: until more is written (or the
    // end is to be read) another one would find nothing.
    if (m_videoIdle)
        return true;
    m_videoIn.io->eof_reached = 0;
    m_videoIn.io->error = 0;
    // One packet for every drain: each read fills it and each write or skip empties it again.
    if (!m_drainPacket)
        m_drainPacket = makePacket();
    Packet& packet = m_drainPacket;
    if (!packet)
        return false;
    for (;;) {
        const int result = av_read_frame(m_videoIn.context, packet.get());
        if (result < 0) {
            if (result != AVERROR_EOF && result != AVERROR(EAGAIN))
                xlog::logw("[%s]: Read video frame ret = -%08X.", method, negatedError(result));
            m_videoIdle = true;
            return true;
        }
        if (packet->stream_index != m_videoIn.inputIndex) {
            av_packet_unref(packet.get());
            continue;
        }
        // Raw H.264 has no timestamps of its own: every picture is stamped from the frame rate.
        if (stampVideo(packet.get())) {
            if (m_picturesLeftOut++ == 0)
                xlog::logi("[%s]: the pictures from %lld on were taken after the recording's stop: left out",
                           method, static_cast<long long>(m_videoFrames - 1));
            av_packet_unref(packet.get());
            continue;
        }
        packet->stream_index = m_videoIn.outputIndex;
        if (!writePacket(packet.get(), kVideoTimeBase, method))
            return false;
    }
}

bool MP4Muxer::drainAudio()
{
    const char* method = "MP4Muxer::writeAudioFrame";
    // A drain ends with the ring and the read buffer empty: until more is written (or the
    // end is to be read) another one would find nothing.
    if (m_audioIdle)
        return true;
    m_audioIn.io->eof_reached = 0;
    m_audioIn.io->error = 0;
    // One packet for every drain: each read fills it and each write or skip empties it again.
    if (!m_drainPacket)
        m_drainPacket = makePacket();
    Packet& packet = m_drainPacket;
    if (!packet)
        return false;
    const AVStream* input = m_audioIn.context->streams[m_audioIn.inputIndex];
    const AVRational outputBase = m_joined != nullptr
                                      ? audioTimeBase(input)
                                      : m_output.get()->streams[m_audioIn.outputIndex]->time_base;
    for (;;) {
        const int result = av_read_frame(m_audioIn.context, packet.get());
        if (result < 0) {
            if (result != AVERROR_EOF && result != AVERROR(EAGAIN))
                xlog::logw("[%s]: Read audio frame ret = -%08X.", method, negatedError(result));
            m_audioIdle = true;
            return true;
        }
        if (packet->stream_index != m_audioIn.inputIndex) {
            av_packet_unref(packet.get());
            continue;
        }
        if (packet->pts == AV_NOPTS_VALUE && input->codecpar->sample_rate > 0) {
            // An ADTS frame holds 1024 samples unless the stream says otherwise.
            const int samples =
                input->codecpar->frame_size > 0 ? input->codecpar->frame_size : kAdtsFrameSamples;
            const AVRational sampleTime{1, input->codecpar->sample_rate};
            packet->pts = av_rescale_q(m_audioFrames * samples, sampleTime, input->time_base);
            packet->dts = packet->pts;
            packet->duration = av_rescale_q(samples, sampleTime, input->time_base);
        }
        ++m_audioFrames;
        av_packet_rescale_ts(packet.get(), input->time_base, outputBase);
        if (m_joined == nullptr && m_audioLeadUs > 0) {
            // Sound that began after the pictures (the joined output puts silence there).
            const int64_t lead = av_rescale_q(m_audioLeadUs, AVRational{1, 1000000}, outputBase);
            if (packet->pts != AV_NOPTS_VALUE)
                packet->pts += lead;
            if (packet->dts != AV_NOPTS_VALUE)
                packet->dts += lead;
        }
        packet->stream_index = m_audioIn.outputIndex;
        if (!writePacket(packet.get(), outputBase, method))
            return false;
    }
}

void MP4Muxer::closeInput(MemoryInput& input)
{
    if (input.context != nullptr)
        avformat_close_input(&input.context);
    if (input.io != nullptr) {
        av_freep(&input.io->buffer);
        avio_context_free(&input.io);
    }
    input.inputIndex = -1;
    input.outputIndex = -1;
}

// Everything still queued in the rings is read and written: no more bytes will come, so the
// readers take what is left instead of waiting for more. Called with m_lock held.
bool MP4Muxer::drainToTheEnd()
{
    if (!m_videoOpen && m_videoRing->pendingBytes() > 0 && openVideoInput() < 0)
        return false;
    if (!m_videoOpen)
        return true;
    m_videoRing->expectMore(false);
    m_audioRing->expectMore(false);
    m_videoIdle = false;
    m_audioIdle = false;
    return drainVideo() && (!m_audioOpen || drainAudio());
}

bool MP4Muxer::stop(bool complete)
{
    std::lock_guard<std::mutex> lock(m_lock);
    bool ok = !m_failed;
    if (m_joined != nullptr && m_started) {
        // The joined output stays open for the next piece: only this piece's inputs end.
        if (complete && ok)
            ok = drainToTheEnd();
    } else if (m_output.get() != nullptr) {
        if (complete && ok)
            ok = drainToTheEnd();
        if (m_output.headerWritten()) {
            const int result = m_output.writeTrailer();
            if (result < 0) {
                xlog::loge("[%s]: av_write_trailer fail: -%08X.", "MP4Muxer::stop",
                           negatedError(result));
                reportError(kReelErrorWrite);
                ok = false;
            }
        }
        if (m_output.close() < 0) {
            xlog::loge("[%s]: Closing %s failed.", "MP4Muxer::stop", m_fileName.c_str());
            reportError(kReelErrorWrite);
            ok = false;
        }
    }
    closeInput(m_videoIn);
    closeInput(m_audioIn);
    m_audioRing.reset();
    m_videoRing.reset();
    std::vector<uint8_t>().swap(m_firstVideoUnit);
    m_videoOpen = false;
    m_audioOpen = false;
    m_started = false;
    return ok;
}

// The file is read in large blocks into the reader's own buffer, where the units are found and
// handed out in place; a unit cut by the buffer's end is moved to its front and the file read on
// behind it. The buffer belongs to one file, read by nobody else meanwhile: another file starts
// afresh, and so does every start().
bool MP4Muxer::UnitReader::readMore(size_t& keep, size_t& scan)
{
    const size_t kept = m_end - keep;
    if (m_size - kept < kBlockSize) {
        const size_t size = std::max(m_size * 2, kept + kBlockSize);
        std::unique_ptr<uint8_t[]> grown(new uint8_t[size]);
        if (kept > 0)
            std::memcpy(grown.get(), m_buffer.get() + keep, kept);
        m_buffer = std::move(grown);
        m_size = size;
    } else if (keep > 0 && kept > 0) {
        std::memmove(m_buffer.get(), m_buffer.get() + keep, kept);
    }
    scan -= keep;
    keep = 0;
    m_pos = 0;
    m_end = kept;
    const size_t got = std::fread(m_buffer.get() + m_end, 1, m_size - m_end, m_file);
    m_end += got;
    return got > 0;
}

void MP4Muxer::UnitReader::attach(FILE* file)
{
    if (file == m_file)
        return;
    m_file = file;
    m_pos = 0;
    m_end = 0;
    m_started = false;
}

void MP4Muxer::UnitReader::reset()
{
    m_file = nullptr;
    m_pos = 0;
    m_end = 0;
    m_started = false;
}

int MP4Muxer::nextVideoUnit(FILE* file, size_t capacity, const uint8_t*& unit)
{
    const char* method = "MP4Muxer::readVideoFrame";
    unit = nullptr;
    if (file == nullptr || capacity < 5)
        return kReadFailed;
    UnitReader& reader = m_reader;
    reader.attach(file);
    // start: where the unit begins (before the first unit: the bytes not yet passed over);
    // scan: the first place a boundary may begin. A started unit's own start code is no
    // boundary, and none can begin inside it.
    size_t start = reader.m_pos;
    size_t scan = reader.m_started ? start + 5 : start;
    size_t boundary = 0;
    bool found = false;
    for (;;) {
        // A boundary at b is 00 00 00 01 and a header byte: look for the 01 at b + 3, with the
        // header byte after it already read.
        const uint8_t* buffer = reader.m_buffer.get();
        size_t at = scan + 3;
        while (at + 1 < reader.m_end) {
            const void* one = std::memchr(buffer + at, 1, reader.m_end - 1 - at);
            if (one == nullptr)
                break;
            at = static_cast<size_t>(static_cast<const uint8_t*>(one) - buffer);
            if (isUnitBoundary(buffer + at - 3)) {
                if (at + 2 - start > capacity) {
                    xlog::loge("[%s]: access unit longer than %zu bytes.", method, capacity);
                    return kUnitTooLong;
                }
                if (reader.m_started) {
                    boundary = at - 3;
                    found = true;
                    break;
                }
                // Bytes before the first unit belong to no picture.
                start = at - 3;
                reader.m_started = true;
            }
            ++at;
        }
        if (found)
            break;
        // Whatever the unit holds beyond capacity stays in it, whether a boundary or the end
        // of the file comes next.
        if (reader.m_end - start > capacity) {
            xlog::loge("[%s]: access unit longer than %zu bytes.", method, capacity);
            return kUnitTooLong;
        }
        // A boundary may begin in the last four bytes, its rest still in the file.
        scan = std::max(scan, reader.m_end >= 4 ? reader.m_end - 4 : size_t{0});
        scan = std::max(scan, reader.m_started ? start + 5 : start);
        if (!reader.readMore(start, scan)) {
            if (std::ferror(file)) {
                xlog::loge("[%s]: read failed.", method);
                return kReadFailed;
            }
            // The end of the file ends the unit; a file without any unit is given whole.
            boundary = reader.m_end;
            reader.m_started = false;
            break;
        }
    }
    reader.m_pos = boundary;
    const uint8_t* bytes = reader.m_buffer ? reader.m_buffer.get() + start : nullptr;
    const size_t length = boundary - start;
    if (length >= 5 && isStartCode(bytes) && (bytes[4] & kNalTypeMask) == kNalSps) {
        const int fps = SpsParser::getFps(bytes + 4, nalLength(bytes + 4, length - 4));
        if (fps == SpsParser::kMalformed) {
            xlog::loge("[%s]: SPS cannot be decoded.", method);
            return kBadSps;
        }
        if (fps >= 1)
            m_spsFrameRate = fps;
    }
    unit = bytes;
    return static_cast<int>(length);
}

int MP4Muxer::readVideoFrame(FILE* file, uint8_t* unit, size_t capacity)
{
    if (unit == nullptr)
        return kReadFailed;
    const uint8_t* bytes = nullptr;
    const int length = nextVideoUnit(file, capacity, bytes);
    if (length > 0)
        std::memcpy(unit, bytes, static_cast<size_t>(length));
    return length;
}

} // namespace video
} // namespace kelo
