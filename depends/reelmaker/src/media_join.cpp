#include "media_join.h"

#include "av_util.h"
#include "silent_aac.h"

#include <reelmaker/reelmaker.h>

#include <journal/xlog.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kelo {
namespace video {

namespace {

// Silence is put only into gaps of at least half a frame, and into none longer than a day: a
// longer one comes from a damaged file, not from a recording.
constexpr int64_t kLongestFilledGapSeconds = 24 * 3600;
constexpr int kAacFrameSamples = 1024;

int firstStreamOf(const AVFormatContext* input, AVMediaType type)
{
    for (unsigned int i = 0; i < input->nb_streams; ++i) {
        if (input->streams[i]->codecpar->codec_type == type)
            return static_cast<int>(i);
    }
    return -1;
}

int openInput(const std::string& path, InputFile& input, const char* method, int& errorCode)
{
    AVFormatContext* context = nullptr;
    int result = avformat_open_input(&context, path.c_str(), nullptr, nullptr);
    if (result < 0) {
        xlog::loge("[%s]: Could not open input file: -%08X.", method, negatedError(result));
        errorCode = kReelErrorOpen;
        return result;
    }
    input.reset(context);
    result = avformat_find_stream_info(context, nullptr);
    if (result < 0) {
        xlog::loge("[%s]: Failed to retrieve input stream information -%08X.", method,
                   negatedError(result));
        errorCode = kReelErrorStreamInfo;
        return result;
    }
    return 0;
}

std::vector<AVMediaType> typesOf(JoinKind kind)
{
    if (kind == JoinKind::AudioOnly)
        return {AVMEDIA_TYPE_AUDIO};
    return {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO};
}

// The sampling frequency index of an ADTS header; -1 for a rate it cannot name.
int adtsRateIndex(int sampleRate)
{
    static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                 22050, 16000, 12000, 11025, 8000,  7350};
    for (int i = 0; i < static_cast<int>(sizeof kRates / sizeof kRates[0]); ++i) {
        if (kRates[i] == sampleRate)
            return i;
    }
    return -1;
}

// Puts a seven-byte ADTS header (AAC-LC, no CRC) before a raw frame; false when the track's
// rate or channels cannot be said in one.
bool addAdtsHeader(const AVCodecParameters* par, std::vector<uint8_t>& frame)
{
    const int rateIndex = adtsRateIndex(par->sample_rate);
    const int channels = par->ch_layout.nb_channels;
    const size_t length = frame.size() + 7;
    if (rateIndex < 0 || channels < 1 || channels > 7 || length >= (1u << 13))
        return false;
    const uint8_t profile = 1; // AAC-LC: object type 2, less one
    const uint8_t header[7] = {
        0xFF,
        0xF1, // MPEG-4, layer 0, no CRC
        static_cast<uint8_t>((profile << 6) | (rateIndex << 2) | (channels >> 2)),
        static_cast<uint8_t>(((channels & 3) << 6) | (length >> 11)),
        static_cast<uint8_t>((length >> 3) & 0xFF),
        static_cast<uint8_t>(((length & 7) << 5) | 0x1F), // buffer fullness 0x7FF: variable
        0xFC,                                              // one raw data block
    };
    frame.insert(frame.begin(), header, header + 7);
    return true;
}

int64_t decodeStamp(const AVPacket& packet)
{
    return packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
}

// The bytes of media data an MP4 file holds: the contents of its top-level "mdat" boxes, as far
// as the file reaches. The walk stops at a box header that cannot be right (shorter than itself);
// -1 when the file cannot be read.
int64_t mp4MediaDataBytes(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return -1;
    struct stat info;
    if (::fstat(fileno(file), &info) != 0) {
        std::fclose(file);
        return -1;
    }
    const int64_t fileSize = static_cast<int64_t>(info.st_size);
    int64_t media = 0;
    int64_t at = 0;
    uint8_t header[16];
    while (at + 8 <= fileSize && ::fseeko(file, static_cast<off_t>(at), SEEK_SET) == 0 &&
           std::fread(header, 1, 8, file) == 8) {
        uint64_t size = (uint64_t(header[0]) << 24) | (uint64_t(header[1]) << 16) |
                        (uint64_t(header[2]) << 8) | uint64_t(header[3]);
        int64_t headerSize = 8;
        if (size == 1) {
            if (std::fread(header + 8, 1, 8, file) != 8)
                break;
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = (size << 8) | header[i];
            headerSize = 16;
        } else if (size == 0) {
            size = static_cast<uint64_t>(fileSize - at); // up to the end of the file
        }
        if (size < static_cast<uint64_t>(headerSize))
            break;
        const int64_t end = size > static_cast<uint64_t>(fileSize - at) ? fileSize
                                                                         : at + static_cast<int64_t>(size);
        if (std::memcmp(header + 4, "mdat", 4) == 0)
            media += std::max<int64_t>(0, end - at - headerSize);
        at = end;
    }
    std::fclose(file);
    return media;
}

// A stream whose parameters a writer can take: a picture size, or a sample rate and channels.
bool describesItsStream(const AVCodecParameters* par)
{
    if (par->codec_type == AVMEDIA_TYPE_VIDEO)
        return par->width > 0 && par->height > 0;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO)
        return par->sample_rate > 0 && par->ch_layout.nb_channels > 0;
    return true;
}

bool isMp4Family(const AVFormatContext* input)
{
    return std::strstr(input->iformat->name, "mp4") != nullptr ||
           std::strstr(input->iformat->name, "mov") != nullptr;
}

} // namespace

JoinedOutput::JoinedOutput(const char* method) : m_method(method) {}

JoinedOutput::~JoinedOutput()
{
    if (m_created && !m_finished)
        abandon();
}

bool JoinedOutput::fail(int code)
{
    m_errorCode = code;
    return false;
}

bool JoinedOutput::open(const std::string& path, const char* format,
                        const std::vector<TrackSource>& tracks, bool fillAudioGaps)
{
    if (m_output.create(format, path) < 0 || m_output.get() == nullptr) {
        xlog::loge("[%s]: Could not create output context", m_method);
        return fail(kReelErrorOpen);
    }
    for (const TrackSource& source : tracks) {
        AVStream* stream = avformat_new_stream(m_output.get(), nullptr);
        if (stream == nullptr || avcodec_parameters_copy(stream->codecpar, source.codec) < 0) {
            xlog::loge("[%s]: Failed %s allocating output stream", m_method,
                       av_get_media_type_string(source.codec->codec_type));
            return fail(kReelErrorOpen);
        }
        stream->codecpar->codec_tag = 0;
        stream->time_base = source.timeBase;
        Track track;
        track.type = source.codec->codec_type;
        track.adts = source.adts;
        track.fillsGaps = fillAudioGaps && track.type == AVMEDIA_TYPE_AUDIO;
        m_tracks.push_back(track);
    }
    if (m_tracks.empty()) {
        xlog::loge("[%s]: no stream to join", m_method);
        return fail(kReelErrorStreamInfo);
    }
    if (m_output.open(path) < 0) {
        xlog::loge("[%s]: Could not open output file '%s'", m_method, path.c_str());
        return fail(kReelErrorOpen);
    }
    m_created = true;
    m_path = path;
    if (m_output.writeHeader() < 0) {
        xlog::loge("[%s]: Error occurred when opening output file", m_method);
        abandon();
        return fail(kReelErrorWrite);
    }
    m_headerWritten = true;
    return true;
}

int JoinedOutput::trackOf(AVMediaType type) const
{
    for (size_t i = 0; i < m_tracks.size(); ++i) {
        if (m_tracks[i].type == type)
            return static_cast<int>(i);
    }
    return -1;
}

AVRational JoinedOutput::timeBaseOf(const Track& track) const
{
    return m_output.get()->streams[&track - m_tracks.data()]->time_base;
}

// Where the next input's packets begin: the end of the longest track so far, the same instant
// for every track, so that the input's audio and video start together. A track that ends
// earlier (AAC runs up to one frame past its video; a piece may have short audio or none) is
// left with a gap instead of pulling the next input's track ahead of the others.
void JoinedOutput::beginInput()
{
    ++m_inputs;
    for (Track& track : m_tracks) {
        track.shiftKnown = false;
        track.shift = 0;
        track.lead = 0;
        track.gapShift = 0;
        const AVRational timeBase = timeBaseOf(track);
        int64_t latest = 0;
        for (const Track& other : m_tracks) {
            if (other.end == AV_NOPTS_VALUE)
                continue;
            latest = std::max(latest, av_rescale_q_rnd(other.end, timeBaseOf(other), timeBase,
                                                       AV_ROUND_UP));
        }
        track.inputStart = latest;
    }
}

void JoinedOutput::setTrackLead(int index, int64_t leadUs)
{
    if (index < 0 || index >= trackCount())
        return;
    Track& track = m_tracks[static_cast<size_t>(index)];
    track.lead = av_rescale_q(leadUs, AVRational{1, 1000000}, timeBaseOf(track));
}

bool JoinedOutput::write(int index, AVPacket* packet, AVRational timeBase)
{
    Track& track = m_tracks[static_cast<size_t>(index)];
    av_packet_rescale_ts(packet, timeBase, timeBaseOf(track));
    if (!track.shiftKnown) {
        // The first input keeps its stamps; a later one starts where the output so far ends.
        const int64_t first = decodeStamp(*packet);
        track.shift = m_inputs > 1 ? track.inputStart - (first == AV_NOPTS_VALUE ? 0 : first) : 0;
        track.shift += track.lead;
        track.shiftKnown = true;
    }
    if (track.shift != 0) {
        if (packet->pts != AV_NOPTS_VALUE)
            packet->pts += track.shift;
        if (packet->dts != AV_NOPTS_VALUE)
            packet->dts += track.shift;
    }
    if (track.fillsGaps && !fillAudioGap(track, *packet)) {
        av_packet_unref(packet);
        return fail(kReelErrorWrite);
    }
    noteEnd(track, *packet);
    packet->stream_index = index;
    packet->pos = -1;
    const int written = av_interleaved_write_frame(m_output.get(), packet);
    if (written < 0) {
        av_packet_unref(packet);
        xlog::loge("[%s]: Error muxing packet: -%08X.", m_method, negatedError(written));
        return fail(kReelErrorWrite);
    }
    ++m_packets;
    return true;
}

bool JoinedOutput::finish()
{
    const int trailer = m_output.writeTrailer();
    xlog::logi("[%s]: av_write_trailer %d", m_method, trailer);
    if (trailer < 0 || m_output.close() < 0)
        return fail(kReelErrorWrite);
    m_finished = true;
    return true;
}

void JoinedOutput::abandon()
{
    m_output.close();
    if (m_created && !m_finished)
        ::unlink(m_path.c_str());
    m_finished = true;
    m_headerWritten = false;
}

// One audio frame of the track in the output's time base (AAC: 1024 samples unless the track
// says otherwise); 0 when unknown.
int64_t JoinedOutput::audioFrameDuration(const Track& track) const
{
    const AVCodecParameters* par = m_output.get()->streams[&track - m_tracks.data()]->codecpar;
    int samples = par->frame_size;
    if (samples <= 0 && par->codec_id == AV_CODEC_ID_AAC)
        samples = kAacFrameSamples;
    if (samples <= 0 || par->sample_rate <= 0)
        return 0;
    return av_rescale_q(samples, AVRational{1, par->sample_rate}, timeBaseOf(track));
}

// The silent frame, made on the first gap; false when the track's gaps cannot be filled.
bool JoinedOutput::silenceReady(const Track& track, int64_t frame)
{
    if (!m_silenceTried) {
        m_silenceTried = true;
        int samples = 0;
        const AVStream* stream = m_output.get()->streams[&track - m_tracks.data()];
        if (!makeSilentAacFrame(stream->codecpar, m_silence, samples) ||
            av_rescale_q(samples, AVRational{1, stream->codecpar->sample_rate},
                         stream->time_base) != frame ||
            (track.adts && !addAdtsHeader(stream->codecpar, m_silence)))
            m_silence.clear();
    }
    return !m_silence.empty();
}

// An audio packet due later than the end of the frame before (a piece with short audio or
// none, or a track that begins late): the gap is filled with silent frames, and this packet
// and the rest of its input are moved by at most half a frame so that the silence fits
// exactly. Every decoder then plays the audio at its time, whether it honours the
// timestamps or plays the frames one after the other. False when a silent frame cannot be
// written.
bool JoinedOutput::fillAudioGap(Track& track, AVPacket& packet)
{
    if (packet.pts != AV_NOPTS_VALUE)
        packet.pts += track.gapShift;
    if (packet.dts != AV_NOPTS_VALUE)
        packet.dts += track.gapShift;
    const int64_t stamp = decodeStamp(packet);
    if (stamp == AV_NOPTS_VALUE)
        return true;
    const AVRational timeBase = timeBaseOf(track);
    const int64_t frame = audioFrameDuration(track);
    const int64_t gap = stamp - track.nextAudio;
    const int64_t longest = av_rescale_q(kLongestFilledGapSeconds, AVRational{1, 1}, timeBase);
    if (frame > 0 && gap * 2 >= frame && gap <= longest && silenceReady(track, frame)) {
        const int64_t frames = (gap + frame / 2) / frame;
        xlog::logi("[%s]: %lld silent audio frames fill a gap of %lld ms", m_method,
                   static_cast<long long>(frames),
                   static_cast<long long>(av_rescale_q(gap, timeBase, AVRational{1, 1000})));
        for (int64_t i = 0; i < frames; ++i) {
            if (!writeSilence(track, track.nextAudio + i * frame, frame))
                return false;
        }
        const int64_t shift = track.nextAudio + frames * frame - stamp;
        track.gapShift += shift;
        if (packet.pts != AV_NOPTS_VALUE)
            packet.pts += shift;
        if (packet.dts != AV_NOPTS_VALUE)
            packet.dts += shift;
    }
    // The next frame is due one frame on, whatever duration the input gave this one: the
    // last frame before a gap may come stretched over it.
    const int64_t duration = frame > 0 ? frame : packet.duration;
    track.nextAudio = decodeStamp(packet) + std::max<int64_t>(duration, 0);
    if (frame > 0)
        packet.duration = frame;
    return true;
}

bool JoinedOutput::writeSilence(const Track& track, int64_t stamp, int64_t duration)
{
    Packet silent = makePacket();
    if (!silent || av_new_packet(silent.get(), static_cast<int>(m_silence.size())) < 0) {
        xlog::loge("[%s]: no memory for a silent frame", m_method);
        return false;
    }
    std::copy(m_silence.begin(), m_silence.end(), silent->data);
    silent->pts = stamp;
    silent->dts = stamp;
    silent->duration = duration;
    silent->flags |= AV_PKT_FLAG_KEY;
    silent->stream_index = static_cast<int>(&track - m_tracks.data());
    silent->pos = -1;
    const int written = av_interleaved_write_frame(m_output.get(), silent.get());
    if (written < 0) {
        xlog::loge("[%s]: Error muxing a silent frame: -%08X.", m_method, negatedError(written));
        return false;
    }
    ++m_packets;
    return true;
}

void JoinedOutput::noteEnd(Track& track, const AVPacket& packet)
{
    const int64_t stamp = decodeStamp(packet);
    if (stamp == AV_NOPTS_VALUE)
        return;
    const int64_t end = stamp + (packet.duration > 0 ? packet.duration : 1);
    if (track.end == AV_NOPTS_VALUE || end > track.end)
        track.end = end;
}

namespace {

// The pair join: the front's packets, then the rear's, through one JoinedOutput.
class Joiner {
public:
    Joiner(const char* method, const std::function<bool()>& stopRequested)
        : m_method(method), m_stopRequested(stopRequested), m_output(method)
    {
    }

    JoinOutcome run(const std::string& frontPath, const std::string& rearPath,
                    const std::string& outputPath, JoinKind kind)
    {
        InputFile front;
        InputFile rear;
        // The front of an MP4 join is the recording the output will replace: a failure to read
        // it is its own, so that the user can be told which file stands in the way.
        m_frontCode = kind == JoinKind::VideoAndAudio ? kReelErrorTarget : 0;
        if (openInput(frontPath, front, m_method, m_outcome.errorCode) < 0)
            return m_frontCode != 0 ? fail(m_frontCode) : m_outcome;
        if (openInput(rearPath, rear, m_method, m_outcome.errorCode) < 0)
            return m_outcome;
        std::vector<JoinedOutput::TrackSource> sources;
        for (AVMediaType type : typesOf(kind)) {
            const int frontIndex = firstStreamOf(front.get(), type);
            const int rearIndex = firstStreamOf(rear.get(), type);
            if (frontIndex < 0 && rearIndex < 0)
                continue;
            if (frontIndex >= 0 && m_frontCode != 0 &&
                !describesItsStream(front->streams[frontIndex]->codecpar)) {
                xlog::loge("[%s]: %s describes its %s stream without its size or rate.", m_method,
                           frontPath.c_str(), av_get_media_type_string(type));
                return fail(m_frontCode);
            }
            const AVStream* source = frontIndex >= 0 ? front->streams[frontIndex]
                                                     : rear->streams[rearIndex];
            m_frontIndex.push_back(frontIndex);
            m_rearIndex.push_back(rearIndex);
            sources.push_back({source->codecpar, source->time_base, false});
        }
        if (!m_output.open(outputPath, nullptr, sources, kind == JoinKind::VideoAndAudio))
            return fail(m_output.errorCode());
        m_output.beginInput();
        if (!copyPackets(front.get(), m_frontIndex, true))
            return m_outcome;
        // An MP4 front whose sample tables were cut or damaged still opens, with fewer streams or
        // samples than its media data holds: joined as it reads, it would lose the recording it
        // holds. Every byte of its media data must have been copied, or it is left as it is.
        if (kind == JoinKind::VideoAndAudio && isMp4Family(front.get())) {
            const int64_t media = mp4MediaDataBytes(frontPath);
            if (media < 0 || m_frontBytes < media) {
                xlog::loge("[%s]: %s holds %lld bytes of media data, %lld of them readable: not "
                           "joined.",
                           m_method, frontPath.c_str(), static_cast<long long>(media),
                           static_cast<long long>(m_frontBytes));
                m_output.abandon();
                return fail(kReelErrorTarget);
            }
        }
        m_output.beginInput();
        if (!copyPackets(rear.get(), m_rearIndex, false))
            return m_outcome;
        if (!m_output.finish()) {
            m_output.abandon();
            return fail(m_output.errorCode());
        }
        m_outcome.status = JoinOutcome::kDone;
        m_outcome.packets = m_output.packetsWritten();
        return m_outcome;
    }

private:
    JoinOutcome fail(int code)
    {
        m_outcome.status = JoinOutcome::kFailed;
        m_outcome.errorCode = code;
        return m_outcome;
    }

    // The unfinished output is removed; code 0: stopped.
    bool abandon(int code)
    {
        m_output.abandon();
        if (code == 0)
            m_outcome.status = JoinOutcome::kStopped;
        else
            fail(code);
        return false;
    }

    bool copyPackets(AVFormatContext* input, const std::vector<int>& indexes, bool front)
    {
        Packet packet = makePacket();
        if (!packet) {
            fail(kReelErrorWrite);
            return false;
        }
        for (;;) {
            const int result = av_read_frame(input, packet.get());
            if (result == AVERROR_EOF)
                return true;
            if (result < 0) {
                xlog::loge("[%s]: Read packet fail: -%08X.", m_method, negatedError(result));
                return abandon(front && m_frontCode != 0 ? m_frontCode : kReelErrorStreamInfo);
            }
            if (m_stopRequested && m_stopRequested()) {
                xlog::logi("[%s]: stopped.", m_method);
                return abandon(0);
            }
            const auto found = std::find(indexes.begin(), indexes.end(), packet->stream_index);
            if (found == indexes.end()) {
                if (front)
                    xlog::logi("[%s]: NULL Packet", m_method);
                av_packet_unref(packet.get());
                continue;
            }
            const AVRational inBase = input->streams[packet->stream_index]->time_base;
            const int size = packet->size;
            if (!m_output.write(static_cast<int>(found - indexes.begin()), packet.get(), inBase))
                return abandon(m_output.errorCode());
            if (front)
                m_frontBytes += size;
        }
    }

    const char* m_method;
    const std::function<bool()>& m_stopRequested;
    JoinedOutput m_output;
    std::vector<int> m_frontIndex; // per output track: the input stream, -1 for none
    std::vector<int> m_rearIndex;
    int64_t m_frontBytes = 0; // the bytes of the front's packets written
    int m_frontCode = 0;      // the code of a front that cannot be read; 0: as any input
    JoinOutcome m_outcome;
};

} // namespace

JoinOutcome joinMediaFiles(const std::string& front, const std::string& rear,
                           const std::string& output, JoinKind kind, const char* method,
                           const std::function<bool()>& stopRequested)
{
    Joiner joiner(method, stopRequested);
    return joiner.run(front, rear, output, kind);
}

bool mediaFileReadsBack(const std::string& path, JoinKind kind, int64_t packets)
{
    InputFile input;
    int errorCode = 0;
    if (openInput(path, input, "mediaFileReadsBack", errorCode) < 0)
        return false;
    const AVMediaType required =
        kind == JoinKind::AudioOnly ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO;
    const int index = firstStreamOf(input.get(), required);
    if (index < 0)
        return false;
    // A file cut short may still open: its stream must hold at least one packet.
    Packet packet = makePacket();
    bool found = false;
    int64_t read = 0;
    while (packet && av_read_frame(input.get(), packet.get()) >= 0) {
        found = found || packet->stream_index == index;
        ++read;
        av_packet_unref(packet.get());
        if (found && packets < 0)
            return true;
    }
    if (found && read < packets)
        xlog::loge("[%s]: %s gives %lld packets of %lld written.", "mediaFileReadsBack", path.c_str(),
                   static_cast<long long>(read), static_cast<long long>(packets));
    return found && read >= packets;
}

} // namespace video
} // namespace kelo
