#include "media_join.h"

#include "av_util.h"
#include "silent_aac.h"

#include <reelmaker/reelmaker.h>

#include <journal/xlog.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace kelo {
namespace video {

namespace {

struct Track {
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    int frontIndex = -1;
    int rearIndex = -1;
    int outputIndex = -1;
    int64_t frontEnd = AV_NOPTS_VALUE; // output time base
    int64_t rearShift = 0;
    bool rearShiftKnown = false;
    // Audio gaps filled with silence (MP4 joins): where the next frame is due, and how far the
    // packets of the input being copied were moved to close a gap that whole frames cannot
    // fill exactly.
    bool fillsGaps = false;
    int64_t nextAudio = 0;
    int64_t gapShift = 0;
};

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

Track* trackFor(std::vector<Track>& tracks, int streamIndex, bool front)
{
    for (Track& track : tracks) {
        if ((front ? track.frontIndex : track.rearIndex) == streamIndex)
            return &track;
    }
    return nullptr;
}

// Where the rear's packets of a track begin: the end of the front's longest track, the same
// instant for every track, so that the rear's audio and video start together. A track that ends
// earlier in the front (AAC runs up to one frame past its video; a piece may have short audio
// or none) is left with a gap instead of pulling the rear's track ahead of the others.
int64_t rearStartOf(const Track& track, const std::vector<Track>& tracks,
                    const AVFormatContext* output)
{
    const AVRational timeBase = output->streams[track.outputIndex]->time_base;
    int64_t latest = 0;
    for (const Track& other : tracks) {
        if (other.frontEnd == AV_NOPTS_VALUE)
            continue;
        const AVRational otherBase = output->streams[other.outputIndex]->time_base;
        latest = std::max(latest, av_rescale_q_rnd(other.frontEnd, otherBase, timeBase,
                                                   AV_ROUND_UP));
    }
    return latest;
}

class Joiner {
public:
    Joiner(const char* method, const std::function<bool()>& stopRequested)
        : m_method(method), m_stopRequested(stopRequested)
    {
    }

    JoinOutcome run(const std::string& frontPath, const std::string& rearPath,
                    const std::string& outputPath, JoinKind kind)
    {
        InputFile front;
        InputFile rear;
        if (openInput(frontPath, front, m_method, m_outcome.errorCode) < 0 ||
            openInput(rearPath, rear, m_method, m_outcome.errorCode) < 0)
            return m_outcome;
        if (m_output.create(nullptr, outputPath) < 0 || m_output.get() == nullptr) {
            xlog::loge("[%s]: Could not create output context", m_method);
            return fail(kReelErrorOpen);
        }
        if (!makeTracks(front.get(), rear.get(), kind))
            return m_outcome;
        if (m_output.open(outputPath) < 0) {
            xlog::loge("[%s]: Could not open output file '%s'", m_method, outputPath.c_str());
            return fail(kReelErrorOpen);
        }
        m_outputOpened = true;
        m_outputPath = outputPath;
        if (m_output.writeHeader() < 0) {
            xlog::loge("[%s]: Error occurred when opening output file", m_method);
            return abandon(kReelErrorWrite);
        }
        if (!copyPackets(front.get(), true) || !copyPackets(rear.get(), false))
            return m_outcome;
        const int trailer = m_output.writeTrailer();
        xlog::logi("[%s]: av_write_trailer %d", m_method, trailer);
        if (trailer < 0 || m_output.close() < 0)
            return abandon(kReelErrorWrite);
        m_outcome.status = JoinOutcome::kDone;
        return m_outcome;
    }

private:
    JoinOutcome fail(int code)
    {
        m_outcome.status = JoinOutcome::kFailed;
        m_outcome.errorCode = code;
        return m_outcome;
    }

    // The output file is this join's own and unfinished: it is removed.
    JoinOutcome abandon(int code)
    {
        m_output.close();
        if (m_outputOpened)
            ::unlink(m_outputPath.c_str());
        if (code == 0) {
            m_outcome.status = JoinOutcome::kStopped;
            return m_outcome;
        }
        return fail(code);
    }

    bool makeTracks(const AVFormatContext* front, const AVFormatContext* rear, JoinKind kind)
    {
        for (AVMediaType type : typesOf(kind)) {
            Track track;
            track.type = type;
            track.frontIndex = firstStreamOf(front, type);
            track.rearIndex = firstStreamOf(rear, type);
            if (track.frontIndex < 0 && track.rearIndex < 0)
                continue;
            const AVStream* source = track.frontIndex >= 0 ? front->streams[track.frontIndex]
                                                           : rear->streams[track.rearIndex];
            AVStream* stream = addStreamLike(m_output.get(), source);
            if (stream == nullptr) {
                xlog::loge("[%s]: Failed %s allocating output stream", m_method,
                           av_get_media_type_string(type));
                fail(kReelErrorOpen);
                return false;
            }
            track.outputIndex = stream->index;
            track.fillsGaps = kind == JoinKind::VideoAndAudio && type == AVMEDIA_TYPE_AUDIO;
            m_tracks.push_back(track);
        }
        if (m_tracks.empty()) {
            xlog::loge("[%s]: no stream to join", m_method);
            fail(kReelErrorStreamInfo);
            return false;
        }
        return true;
    }

    bool copyPackets(AVFormatContext* input, bool front)
    {
        Packet packet = makePacket();
        if (!packet) {
            fail(kReelErrorWrite);
            return false;
        }
        for (Track& track : m_tracks)
            track.gapShift = 0;
        for (;;) {
            const int result = av_read_frame(input, packet.get());
            if (result == AVERROR_EOF)
                return true;
            if (result < 0) {
                xlog::loge("[%s]: Read packet fail: -%08X.", m_method, negatedError(result));
                abandon(kReelErrorStreamInfo);
                return false;
            }
            if (m_stopRequested && m_stopRequested()) {
                xlog::logi("[%s]: stopped.", m_method);
                abandon(0);
                return false;
            }
            Track* track = trackFor(m_tracks, packet->stream_index, front);
            if (track == nullptr) {
                if (front)
                    xlog::logi("[%s]: NULL Packet", m_method);
                av_packet_unref(packet.get());
                continue;
            }
            const AVRational inBase = input->streams[packet->stream_index]->time_base;
            const AVRational outBase = m_output.get()->streams[track->outputIndex]->time_base;
            av_packet_rescale_ts(packet.get(), inBase, outBase);
            if (!front)
                shiftRear(*track, *packet);
            if (track->fillsGaps && !fillAudioGap(*track, *packet)) {
                av_packet_unref(packet.get());
                abandon(kReelErrorWrite);
                return false;
            }
            if (front)
                noteFrontEnd(*track, *packet);
            packet->stream_index = track->outputIndex;
            if (!write(packet.get()))
                return false;
        }
    }

    bool write(AVPacket* packet)
    {
        packet->pos = -1;
        const int written = av_interleaved_write_frame(m_output.get(), packet);
        if (written < 0) {
            av_packet_unref(packet);
            xlog::loge("[%s]: Error muxing packet: -%08X.", m_method, negatedError(written));
            abandon(kReelErrorWrite);
            return false;
        }
        return true;
    }

    // One audio frame of the track in the output's time base (AAC: 1024 samples unless the
    // track says otherwise); 0 when unknown.
    int64_t audioFrameDuration(const Track& track) const
    {
        const AVStream* stream = m_output.get()->streams[track.outputIndex];
        const AVCodecParameters* par = stream->codecpar;
        int samples = par->frame_size;
        if (samples <= 0 && par->codec_id == AV_CODEC_ID_AAC)
            samples = kAacFrameSamples;
        if (samples <= 0 || par->sample_rate <= 0)
            return 0;
        return av_rescale_q(samples, AVRational{1, par->sample_rate}, stream->time_base);
    }

    // The silent frame, made on the first gap; false when the track's gaps cannot be filled.
    bool silenceReady(const Track& track, int64_t frame)
    {
        if (!m_silenceTried) {
            m_silenceTried = true;
            int samples = 0;
            const AVStream* stream = m_output.get()->streams[track.outputIndex];
            if (!makeSilentAacFrame(stream->codecpar, m_silence, samples) ||
                av_rescale_q(samples, AVRational{1, stream->codecpar->sample_rate},
                             stream->time_base) != frame)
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
    bool fillAudioGap(Track& track, AVPacket& packet)
    {
        if (packet.pts != AV_NOPTS_VALUE)
            packet.pts += track.gapShift;
        if (packet.dts != AV_NOPTS_VALUE)
            packet.dts += track.gapShift;
        const int64_t stamp = decodeStamp(packet);
        if (stamp == AV_NOPTS_VALUE)
            return true;
        const AVStream* stream = m_output.get()->streams[track.outputIndex];
        const int64_t frame = audioFrameDuration(track);
        const int64_t gap = stamp - track.nextAudio;
        const int64_t longest =
            av_rescale_q(kLongestFilledGapSeconds, AVRational{1, 1}, stream->time_base);
        if (frame > 0 && gap * 2 >= frame && gap <= longest && silenceReady(track, frame)) {
            const int64_t frames = (gap + frame / 2) / frame;
            xlog::logi("[%s]: %lld silent audio frames fill a gap of %lld ms", m_method,
                       static_cast<long long>(frames),
                       static_cast<long long>(
                           av_rescale_q(gap, stream->time_base, AVRational{1, 1000})));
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

    bool writeSilence(const Track& track, int64_t stamp, int64_t duration)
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
        silent->stream_index = track.outputIndex;
        silent->pos = -1;
        const int written = av_interleaved_write_frame(m_output.get(), silent.get());
        if (written < 0) {
            xlog::loge("[%s]: Error muxing a silent frame: -%08X.", m_method,
                       negatedError(written));
            return false;
        }
        return true;
    }

    static int64_t decodeStamp(const AVPacket& packet)
    {
        return packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
    }

    void noteFrontEnd(Track& track, const AVPacket& packet)
    {
        const int64_t stamp = decodeStamp(packet);
        if (stamp == AV_NOPTS_VALUE)
            return;
        const int64_t end = stamp + (packet.duration > 0 ? packet.duration : 1);
        if (track.frontEnd == AV_NOPTS_VALUE || end > track.frontEnd)
            track.frontEnd = end;
    }

    void shiftRear(Track& track, AVPacket& packet)
    {
        if (!track.rearShiftKnown) {
            const int64_t first = decodeStamp(packet);
            track.rearShift = rearStartOf(track, m_tracks, m_output.get()) -
                              (first == AV_NOPTS_VALUE ? 0 : first);
            track.rearShiftKnown = true;
        }
        if (packet.pts != AV_NOPTS_VALUE)
            packet.pts += track.rearShift;
        if (packet.dts != AV_NOPTS_VALUE)
            packet.dts += track.rearShift;
    }

    const char* m_method;
    const std::function<bool()>& m_stopRequested;
    OutputFile m_output;
    std::vector<Track> m_tracks;
    JoinOutcome m_outcome;
    bool m_outputOpened = false;
    std::string m_outputPath;
    bool m_silenceTried = false;
    std::vector<uint8_t> m_silence;
};

} // namespace

JoinOutcome joinMediaFiles(const std::string& front, const std::string& rear,
                           const std::string& output, JoinKind kind, const char* method,
                           const std::function<bool()>& stopRequested)
{
    Joiner joiner(method, stopRequested);
    return joiner.run(front, rear, output, kind);
}

bool mediaFileReadsBack(const std::string& path, JoinKind kind)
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
    while (packet && av_read_frame(input.get(), packet.get()) >= 0) {
        const bool found = packet->stream_index == index;
        av_packet_unref(packet.get());
        if (found)
            return true;
    }
    return false;
}

} // namespace video
} // namespace kelo
