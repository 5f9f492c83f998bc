// The conversion of one piece pair: the H.264 file is read access unit by access unit and the
// AAC file frame by frame, alternating, into the MP4 writer.
#include "reelmaker_impl.h"

#include "adts_reader.h"
#include "av_util.h"
#include "start_stamps.h"

#include <journal/xlog.h>

#include <algorithm>
#include <cstring>

namespace kelo {
namespace video {

namespace {

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using CFile = std::unique_ptr<FILE, FileCloser>;

constexpr uint8_t kSpsNalType = 7;

bool startsWithStartCode(const uint8_t* unit, int length)
{
    return length >= 5 && unit[0] == 0 && unit[1] == 0 && unit[2] == 0 && unit[3] == 1;
}

int openMediaFile(const std::string& path, InputFile& input)
{
    AVFormatContext* context = nullptr;
    const int result = avformat_open_input(&context, path.c_str(), nullptr, nullptr);
    if (result >= 0)
        input.reset(context);
    return result;
}

void logInput(const char* method, const char* what, const AVFormatContext* input)
{
    if (input->duration == AV_NOPTS_VALUE) {
        xlog::logi("[%s]: %s input: format %s, %u stream(s)", method, what, input->iformat->name,
                   input->nb_streams);
        return;
    }
    xlog::logi("[%s]: %s input: format %s, %u stream(s), duration %lld us", method, what,
               input->iformat->name, input->nb_streams,
               static_cast<long long>(input->duration));
}

// The ADTS demuxer makes its one audio stream when it opens; its parameters are read from the
// frames, by the MP4 writer's input, which takes the same bytes.
bool isRawAdts(const AVFormatContext* input)
{
    return std::strcmp(input->iformat->name, "aac") == 0 && input->nb_streams == 1 &&
           input->streams[0]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
}

} // namespace

int Reelmaker::convert(const std::string& aacPath, const std::string& h264Path,
                       const std::string& mp4Path, PieceMode mode)
{
    const char* method =
        mode == PieceMode::FolderPiece ? "Reelmaker::convert" : "Reelmaker::convertToMp4";
    if (mode == PieceMode::FolderPiece) {
        if (!m_local.fileExists(h264Path))
            return 0; // a gap in the numbering
        if (m_local.fileSize(h264Path) == 0) {
            // The recording ended (the program killed) before its first picture: the piece has
            // no pictures to join, its sound goes into the folder's joined sound alone.
            xlog::logw("[%s]: %s holds no picture, passed over", method, h264Path.c_str());
            return 0;
        }
        xlog::logi("[%s]: Start convert, aacFilePath=%s, h264FilePath=%s, mp4FilePath=%s",
                   method, aacPath.c_str(), h264Path.c_str(), mp4Path.c_str());
        xlog::logi("[%s]: h264FilePath=%s,FILE YES", method, h264Path.c_str());
    }

    // FFmpeg looks at both inputs first: the H.264 piece must probe as raw H.264; the bytes
    // themselves are read by the conversion. The stream information of either is read once, by
    // the MP4 writer's input, which reports a failure with the same code; only audio in another
    // format is read here as well, to find its stream.
    InputFile video;
    int result = openMediaFile(h264Path, video);
    if (result < 0) {
        xlog::loge("[%s]: Could not open video input file: -%08X.", method, negatedError(result));
        reportError(kReelErrorOpen);
        return -1;
    }
    if (std::strcmp(video->iformat->name, "h264") != 0) {
        xlog::loge("[%s]: %s is not raw H.264 but %s.", method, h264Path.c_str(),
                   video->iformat->name);
        reportError(kReelErrorNotH264);
        return -1;
    }
    InputFile audio;
    int audioStream = -1;
    result = openMediaFile(aacPath, audio);
    if (result < 0) {
        xlog::loge("[%s]: Could not open audio input file: -%08X.", method, negatedError(result));
    } else if (isRawAdts(audio.get())) {
        audioStream = 0;
        logInput(method, "audio", audio.get());
    } else {
        result = avformat_find_stream_info(audio.get(), nullptr);
        if (result < 0) {
            xlog::loge("[%s]: Failed to retrieve input stream information -%08X.", method,
                       negatedError(result));
            reportError(kReelErrorStreamInfo);
            return -1;
        }
        audioStream = av_find_best_stream(audio.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        logInput(method, "audio", audio.get());
    }
    logInput(method, "video", video.get());
    video.reset();

    const int64_t h264Size = m_local.fileSize(h264Path);
    CFile file(std::fopen(h264Path.c_str(), "rb"));
    if (!file) {
        xlog::loge("[%s]: Open %s failed.", method, h264Path.c_str());
        reportError(kReelErrorOpen);
        return -1;
    }
    return convertOpened(audio.get(), audioStream, aacPath, file.get(), h264Size, mp4Path, mode,
                         method);
}

int Reelmaker::convertOpened(AVFormatContext* audio, int audioStream, const std::string& aacPath,
                             FILE* h264File,
                             int64_t h264Size,
                             const std::string& mp4Path, PieceMode mode, const char* method)
{
    if (!m_muxer->start(mp4Path, audio != nullptr)) {
        xlog::loge("[%s]: Muxer start fail.", method);
        reportError(kReelErrorMuxerStart);
        m_muxer->stop(false);
        return -1;
    }
    // The probes of convert stand for the writer's: its inputs carry the same bytes.
    m_muxer->knownFormats(true, audio != nullptr && std::strcmp(audio->iformat->name, "aac") == 0);
    const bool byteProgress = mode == PieceMode::SingleEntry || m_progressSwitch;
    Packet packet = makePacket();
    bool videoDone = false;
    bool audioDone = audioStream < 0 || !packet;
    // ADTS frames are read from the file as they are, one block at a time: parsing them into
    // packets here as well as in the writer's input would do the same work twice.
    AdtsReader adts;
    const bool rawAdts =
        !audioDone && std::strcmp(audio->iformat->name, "aac") == 0 && adts.open(aacPath);
    if (audioDone)
        m_muxer->audioEnded();
    if (rawAdts && adts.startStamp())
        m_muxer->setAudioStart(*adts.startStamp());
    if (rawAdts && adts.stopStamp())
        m_muxer->setRecordingStop(*adts.stopStamp());
    int64_t bytes = 0;
    int lastProgress = 0;
    m_waitingForSps = true;

    while (!videoDone || !audioDone) {
        if (!videoDone) {
            const uint8_t* unit = nullptr;
            const int length = readKeptUnit(h264File, unit);
            if (length < 0) {
                xlog::loge("[%s]: Read video frame fail: %d", method, length);
                reportError(kReelErrorNotH264);
                m_muxer->stop(false);
                return -1;
            }
            if (length == 0) {
                xlog::logi("[%s]: Read video frame fail or over", method);
                videoDone = true;
            } else {
                bytes += length;
                if (!m_muxer->appendVideo(unit, static_cast<size_t>(length))) {
                    xlog::loge("[%s]: appendVideo video frame fail.", method);
                    m_muxer->stop(false);
                    return -1;
                }
            }
        }
        if (byteProgress && h264Size > 0 && bytes > 0) {
            const int percent = static_cast<int>(bytes * 100 / h264Size);
            if (percent % 5 == 0 && percent != lastProgress) {
                lastProgress = percent;
                reportProgress(std::min(percent, 99));
            }
        }
        if (stopRequested()) {
            xlog::logi("[%s]: stopped.", method);
            m_muxer->stop(true);
            return 1;
        }
        if (!audioDone && rawAdts) {
            const uint8_t* frame = nullptr;
            size_t size = 0;
            if (!adts.next(frame, size)) {
                xlog::logi("[%s]: Read audio frame fail or over", method);
                audioDone = true;
                m_muxer->audioEnded();
            } else if (!m_muxer->appendAudio(frame, size)) {
                xlog::loge("[%s]: appendAudio audio frame fail.", method);
                m_muxer->stop(false);
                return -1;
            }
        } else if (!audioDone) {
            if (av_read_frame(audio, packet.get()) < 0) {
                xlog::logi("[%s]: Read audio frame fail or over", method);
                audioDone = true;
                m_muxer->audioEnded();
            } else {
                const bool ours = packet->stream_index == audioStream;
                const bool appended =
                    !ours || m_muxer->appendAudio(packet->data, static_cast<size_t>(packet->size));
                av_packet_unref(packet.get());
                if (!appended) {
                    xlog::loge("[%s]: appendAudio audio frame fail.", method);
                    m_muxer->stop(false);
                    return -1;
                }
            }
        }
    }
    if (!m_muxer->stop(true)) {
        xlog::loge("[%s]: %s could not be finished.", method, mp4Path.c_str());
        return -1;
    }
    if (m_muxer->videoFrameCount() == 0) {
        xlog::loge("[%s]: no picture found in the H.264 input.", method);
        reportError(kReelErrorNotH264);
        return -1;
    }
    xlog::logi("[%s]: convert succeed !", method);
    return 0;
}

// The next access unit to append, read in place: while no SPS has been seen, units that begin
// with a start code and are not an SPS are dropped, since nothing before an SPS can be decoded.
// The start stamp of the piece's pictures is taken to the muxer and left out of the MP4.
int Reelmaker::readKeptUnit(FILE* file, const uint8_t*& unit)
{
    for (;;) {
        int length = m_muxer->nextVideoUnit(file, MP4Muxer::kUnitBufferSize, unit);
        size_t stampLength = 0;
        if (length > 0) {
            if (const std::optional<int64_t> stamp = videoStartStamp(unit, static_cast<size_t>(length), stampLength)) {
                m_muxer->setVideoStart(*stamp);
                unit += stampLength;
                length -= static_cast<int>(stampLength);
                if (length == 0)
                    continue;
            }
        }
        if (length <= 0 || !m_waitingForSps || !startsWithStartCode(unit, length))
            return length;
        if ((unit[4] & 0x1f) == kSpsNalType) {
            m_waitingForSps = false;
            return length;
        }
    }
}

} // namespace video
} // namespace kelo
