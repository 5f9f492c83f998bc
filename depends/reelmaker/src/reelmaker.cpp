#include "reelmaker_impl.h"

#include "media_join.h"

#include <journal/xlog.h>
#include <norvicore/number_text.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace kelo {
namespace video {

namespace {
const char kFolderMethod[] = "Reelmaker::convertToMp4";
} // namespace

IReelmaker* ReelmakerFactory::CreateReelmakerInterface() { return new Reelmaker(); }

void ReelmakerFactory::ReleaseReelmakerInterface(IReelmaker* reelmaker) { delete reelmaker; }

Reelmaker::Reelmaker() : m_muxer(std::make_unique<MP4Muxer>())
{
    xlog::logi("[%s]: created", "Reelmaker::Reelmaker");
}

Reelmaker::~Reelmaker() = default;

int Reelmaker::init(IReelmakerListener* listener)
{
    m_listener = listener;
    m_muxer->setListener(listener);
    xlog::logi("[%s]: init", "Reelmaker::init");
    return 0;
}

void Reelmaker::stopConvert()
{
    if (m_busy.load())
        m_stopRequested.store(true);
}

int Reelmaker::reserved(std::string, int, std::string) { return 0; }

bool Reelmaker::beginConversion()
{
    bool idle = false;
    if (!m_busy.compare_exchange_strong(idle, true))
        return false;
    m_stopRequested.store(false);
    return true;
}

void Reelmaker::endConversion() { m_busy.store(false); }

bool Reelmaker::stopRequested() const { return !m_busy.load() || m_stopRequested.load(); }

void Reelmaker::reportProgress(int percent) const
{
    if (m_listener != nullptr)
        m_listener->on_GetProgressBar(percent);
}

void Reelmaker::reportError(int code) const
{
    if (m_listener != nullptr)
        m_listener->onError(code);
}

int Reelmaker::convertToMp4(std::string folderPath, std::string mp4FilePath)
{
    if (!beginConversion()) {
        xlog::loge("[%s]: convertToMp4 already running", kFolderMethod);
        return -1;
    }
    m_progressSwitch = false;
    RunFiles run;
    run.folder = folderPath;
    run.target = mp4FilePath;
    run.joinedVideo = folderPath + "kelo_temp.mp4";
    run.joinedAudio = folderPath + "kelo_temp_01.aac";
    run.extendedAudio = folderPath + "kelo_temp_02.aac";
    run.extendedTarget = folderPath + "kelonum02.mp4";
    run.cumulativeAudio = names::cumulativeAudio(folderPath);
    run.commitMarker = names::commitMarker(folderPath);
    xlog::logi("[%s]: path=%s, mp4File=%s", kFolderMethod, folderPath.c_str(),
               mp4FilePath.c_str());
    if (m_local.findLastPiece(folderPath, run.pieces) != 0 &&
        !m_local.fileExists(run.commitMarker)) {
        xlog::loge("[%s]: h264 input file find fail", kFolderMethod);
        endConversion();
        return -1;
    }
    xlog::logi("[%s]: h264 input file find %d", kFolderMethod, run.pieces);
    int result;
    {
        std::lock_guard<std::mutex> lock(m_convertLock);
        result = joinFolder(run);
    }
    endConversion();
    return result;
}

// Every step is checked; the pieces are removed only once the target has been written and
// read back, and the cumulative audio is replaced only by a successor that reads back. A
// failure before the target is replaced leaves the pieces, the target and the cumulative audio
// as they were. From the moment the target is replaced until the pieces are gone, a commit
// marker in the folder says so: a failure in that stretch leaves it, and the next run finishes
// the commit instead of appending the pieces to the target a second time.
int Reelmaker::joinFolder(const RunFiles& run)
{
    if (m_local.fileExists(run.commitMarker)) {
        const ResumeResult resumed = resumeCommit(run);
        if (resumed == ResumeResult::Finished) {
            reportProgress(100);
            xlog::logi("[%s]: convertToMp4 succeed !", kFolderMethod);
            return 0;
        }
        if (resumed == ResumeResult::Failed)
            return -1;
    }
    if (run.pieces == 0) {
        xlog::loge("[%s]: h264 input file find fail", kFolderMethod);
        return -1;
    }
    removeIntermediates(run);
    std::string audioNext;
    std::string videoNext;
    const bool prepared = joinAudioPieces(run) && convertPieces(run) && !stopRequested() &&
                          prepareResults(run, audioNext, videoNext) &&
                          replaceTarget(run, audioNext, videoNext);
    if (!prepared) {
        // The pieces are all still there: what this run made from them can go.
        removeIntermediates(run);
        return -1;
    }
    if (!finishCommit(run, audioNext))
        return -1;
    reportProgress(100);
    xlog::logi("[%s]: convertToMp4 succeed !", kFolderMethod);
    return 0;
}

// A marker left by an earlier run: when the target is the one that run wrote (its size is the
// one the marker recorded: an extended target always outgrows the one it replaced), the run
// got as far as replacing it and only its last steps are done now. Otherwise the target was
// never replaced and the marker goes.
Reelmaker::ResumeResult Reelmaker::resumeCommit(const RunFiles& run)
{
    std::string marker;
    int64_t targetSize = -1;
    std::string audioName;
    if (m_local.readTextFile(run.commitMarker, marker)) {
        const size_t newline = marker.find('\n');
        const std::string size = marker.substr(0, newline);
        const std::optional<int64_t> recorded = numtext::toInt64(size);
        if (recorded && *recorded >= 0)
            targetSize = *recorded;
        if (newline != std::string::npos) {
            audioName = marker.substr(newline + 1);
            if (!audioName.empty() && audioName.back() == '\n')
                audioName.pop_back();
        }
    }
    const bool committed = targetSize >= 0 && m_local.fileExists(run.target) &&
                           m_local.fileSize(run.target) == targetSize;
    if (!committed) {
        xlog::logi("[%s]: stale commit marker removed", kFolderMethod);
        m_local.removeFile(run.commitMarker);
        return ResumeResult::NotCommitted;
    }
    // Only the run's own audio successors may be named: anything else is not ours to move.
    std::string audioNext;
    if (audioName == names::fileName(run.joinedAudio))
        audioNext = run.joinedAudio;
    else if (audioName == names::fileName(run.extendedAudio))
        audioNext = run.extendedAudio;
    xlog::logi("[%s]: finishing the run that replaced %s", kFolderMethod, run.target.c_str());
    return finishCommit(run, audioNext) ? ResumeResult::Finished : ResumeResult::Failed;
}

// Files made from the pieces by this run or by a failed earlier one; the pieces they come from
// are all still there.
void Reelmaker::removeIntermediates(const RunFiles& run) const
{
    for (const std::string* path :
         {&run.joinedVideo, &run.joinedAudio, &run.extendedAudio, &run.extendedTarget})
        m_local.removeFile(*path);
    for (int i = 1; i <= run.pieces; ++i) {
        m_local.removeFile(names::mp4Piece(run.folder, i));
        m_local.removeFile(names::videoLink(run.folder, i));
        m_local.removeFile(names::audioLink(run.folder, i));
    }
}

// The audio of this run, every AAC piece that holds data in number order, into joinedAudio.
// The pieces are copied or read, never moved: they stay until the very end.
bool Reelmaker::joinAudioPieces(const RunFiles& run)
{
    std::vector<std::string> files;
    for (int i = 1; i <= run.pieces; ++i) {
        const std::string piece = names::aacPiece(run.folder, i);
        if (m_local.fileExists(piece) && m_local.fileSize(piece) > 0)
            files.push_back(piece);
    }
    if (files.empty())
        return true;
    if (files.size() == 1) {
        if (m_local.copyFile(files[0], run.joinedAudio))
            return true;
        xlog::loge("[%s]: copy %s fail", kFolderMethod, files[0].c_str());
        reportError(kReelErrorOpen);
        return false;
    }
    std::string current = files[0];
    for (size_t k = 1; k < files.size(); ++k) {
        const std::string next = k + 1 == files.size()
                                     ? run.joinedAudio
                                     : names::audioLink(run.folder, static_cast<int>(k));
        int errorCode = 0;
        if (m_local.combineAac(current, files[k], next, errorCode) != 0) {
            xlog::loge("[%s]: combineAac fail path1=%s,path2=%s", kFolderMethod, current.c_str(),
                       files[k].c_str());
            reportError(errorCode != 0 ? errorCode : kReelErrorWrite);
            return false;
        }
        if (k > 1)
            m_local.removeFile(current);
        current = next;
    }
    return true;
}

// The pieces in number order, in one pass, into joinedVideo: each piece's units go straight into
// it, its streams continuing where the pieces before it ended; gaps in the numbering are passed
// over. A single piece reports byte progress; several report 5, then (50 / N) x i after each
// number i, then for the middle numbers k + 2 (k = 1 .. N-3) (50 / (N-2)) x k + 50 once the
// file is complete.
bool Reelmaker::convertPieces(const RunFiles& run)
{
    if (run.pieces == 1) {
        m_progressSwitch = true;
        const int result = convert(names::aacPiece(run.folder, 1),
                                   names::h264Piece(run.folder, 1), run.joinedVideo,
                                   PieceMode::FolderPiece);
        m_progressSwitch = false;
        if (result == 0)
            return true;
        xlog::loge("[%s]: convert fail,remove1 mp4", kFolderMethod);
        return false;
    }
    reportProgress(5);
    // The output's tracks are fixed by its first piece: when that one has no audio, a later
    // piece's audio stream stands for the track its audio will fill.
    AudioSource laterAudio;
    const bool withLaterAudio = findLaterAudio(run, laterAudio);
    JoinedOutput output("Reelmaker::convert");
    m_muxer->joinInto(&output, withLaterAudio ? &laterAudio.track : nullptr);
    bool ok = true;
    for (int i = 1; ok && i <= run.pieces; ++i) {
        const std::string h264 = names::h264Piece(run.folder, i);
        const std::string aac = names::aacPiece(run.folder, i);
        if (convert(aac, h264, run.joinedVideo, PieceMode::FolderPiece) != 0) {
            xlog::loge("[%s]: convert fail h264=%s,aac=%s", kFolderMethod, h264.c_str(),
                       aac.c_str());
            ok = false;
            break;
        }
        reportProgress(50 / run.pieces * i);
    }
    m_muxer->joinInto(nullptr, nullptr);
    if (ok && !output.isOpen()) {
        xlog::loge("[%s]: no piece was converted", kFolderMethod);
        reportError(kReelErrorNotH264);
        ok = false;
    }
    if (ok && !output.finish()) {
        xlog::loge("[%s]: %s could not be finished.", kFolderMethod, run.joinedVideo.c_str());
        reportError(output.errorCode());
        ok = false;
    }
    if (!ok)
        return false; // the output goes with its owner
    for (int i = 3; i <= run.pieces - 1; ++i)
        reportProgress(50 / (run.pieces - 2) * (i - 2) + 50);
    return true;
}

// The audio stream of the first piece with audio, when the first piece of the folder has none.
bool Reelmaker::findLaterAudio(const RunFiles& run, AudioSource& source) const
{
    bool first = true;
    for (int i = 1; i <= run.pieces; ++i) {
        if (!m_local.fileExists(names::h264Piece(run.folder, i)))
            continue;
        const std::string aac = names::aacPiece(run.folder, i);
        const bool withAudio = m_local.fileExists(aac) && m_local.fileSize(aac) > 0;
        if (first && withAudio)
            return false;
        first = false;
        if (!withAudio)
            continue;
        AVFormatContext* context = nullptr;
        if (avformat_open_input(&context, aac.c_str(), nullptr, nullptr) < 0)
            continue;
        InputFile input(context);
        if (avformat_find_stream_info(context, nullptr) < 0)
            continue;
        const int index = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (index < 0 || std::strcmp(context->iformat->name, "aac") != 0)
            continue;
        const AVStream* stream = context->streams[index];
        source.codec.reset(avcodec_parameters_alloc());
        if (!source.codec || avcodec_parameters_copy(source.codec.get(), stream->codecpar) < 0)
            return false;
        source.track.codec = source.codec.get();
        source.track.timeBase = stream->codecpar->sample_rate > 0
                                    ? AVRational{1, stream->codecpar->sample_rate}
                                    : stream->time_base;
        source.track.adts = true;
        return true;
    }
    return false;
}

// Writes the successors of the cumulative audio and of the target and reads both back; nothing
// is replaced yet.
bool Reelmaker::prepareResults(const RunFiles& run, std::string& audioNext,
                               std::string& videoNext)
{
    audioNext.clear();
    if (m_local.fileExists(run.joinedAudio)) {
        audioNext = run.joinedAudio;
        if (m_local.fileExists(run.cumulativeAudio) && m_local.fileSize(run.cumulativeAudio) > 0) {
            int errorCode = 0;
            if (m_local.combineAac(run.cumulativeAudio, run.joinedAudio, run.extendedAudio,
                                   errorCode) != 0) {
                xlog::loge("[%s]: combineAac fail path1=%s,path2=%s", kFolderMethod,
                           run.cumulativeAudio.c_str(), run.joinedAudio.c_str());
                reportError(errorCode != 0 ? errorCode : kReelErrorWrite);
                return false;
            }
            audioNext = run.extendedAudio;
        }
        if (!mediaFileReadsBack(audioNext, JoinKind::AudioOnly)) {
            xlog::loge("[%s]: %s does not read back", kFolderMethod, audioNext.c_str());
            reportError(kReelErrorWrite);
            return false;
        }
    }

    videoNext = run.joinedVideo;
    // The extended target replaces the user's recording: it must give back every packet the
    // join wrote into it.
    int64_t packets = -1;
    if (m_local.fileExists(run.target)) {
        if (joinMp4(run.target, run.joinedVideo, run.extendedTarget, &packets) != 0) {
            xlog::loge("[%s]: combineMp4 fail path1=%s,path2=%s", kFolderMethod,
                       run.target.c_str(), run.joinedVideo.c_str());
            return false;
        }
        videoNext = run.extendedTarget;
    }
    if (!mediaFileReadsBack(videoNext, JoinKind::VideoAndAudio, packets)) {
        // Written without an error but not given back whole: the target's own streams could
        // not be carried over.
        xlog::loge("[%s]: %s does not read back", kFolderMethod, videoNext.c_str());
        reportError(packets >= 0 ? kReelErrorTarget : kReelErrorWrite);
        return false;
    }
    return true;
}

// Replaces the target by its successor, the commit marker written first. On failure the target
// is as it was and the marker is gone.
bool Reelmaker::replaceTarget(const RunFiles& run, const std::string& audioNext,
                              const std::string& videoNext)
{
    const int64_t size = m_local.fileSize(videoNext);
    const std::string marker = std::to_string(size) + "\n" +
                               (audioNext.empty() ? "" : names::fileName(audioNext)) + "\n";
    if (size < 0 || !m_local.writeTextFile(run.commitMarker, marker)) {
        xlog::loge("[%s]: cannot write %s", kFolderMethod, run.commitMarker.c_str());
        m_local.removeFile(run.commitMarker);
        reportError(kReelErrorOpen);
        return false;
    }
    if (!m_local.moveFile(videoNext, run.target)) {
        xlog::loge("[%s]: cannot write %s", kFolderMethod, run.target.c_str());
        m_local.removeFile(run.commitMarker);
        reportError(kReelErrorOpen);
        return false;
    }
    return true;
}

// The steps after the target holds this run: the cumulative audio, then the pieces and what
// was made from them, then the marker. A failure keeps the marker and the audio successor, so
// that the next run can finish.
bool Reelmaker::finishCommit(const RunFiles& run, const std::string& audioNext)
{
    if (!audioNext.empty() && m_local.fileExists(audioNext)) {
        if (!m_local.moveFile(audioNext, run.cumulativeAudio)) {
            xlog::loge("[%s]: cannot write %s", kFolderMethod, run.cumulativeAudio.c_str());
            reportError(kReelErrorOpen);
            return false;
        }
    }
    removePieces(run);
    removeIntermediates(run);
    if (!m_local.removeFile(run.commitMarker)) {
        xlog::loge("[%s]: cannot remove %s", kFolderMethod, run.commitMarker.c_str());
        reportError(kReelErrorOpen);
        return false;
    }
    return true;
}

void Reelmaker::removePieces(const RunFiles& run) const
{
    const char* method = "Reelmaker::remove1";
    for (int i = 1; i <= run.pieces; ++i) {
        const std::string h264 = names::h264Piece(run.folder, i);
        if (!m_local.fileExists(h264))
            continue;
        xlog::logi("[%s]: video input file.%s", method, h264.c_str());
    }
    for (int i = 1; i <= run.pieces; ++i) {
        for (const std::string& path :
             {names::h264Piece(run.folder, i), names::mp4Piece(run.folder, i),
              names::aacPiece(run.folder, i)}) {
            if (!m_local.removeFile(path))
                xlog::logw("[%s]: cannot remove %s", method, path.c_str());
        }
    }
}

int Reelmaker::convertToMp4(std::string aacFilePath, std::string h264FilePath,
                            std::string mp4FilePath)
{
    const char* method = "Reelmaker::convertToMp4";
    if (!beginConversion()) {
        xlog::loge("[%s]: convertToMp4 already running", method);
        return -1;
    }
    int result;
    {
        std::lock_guard<std::mutex> lock(m_convertLock);
        xlog::logi("[%s]: Start convertToMp4, aacFilePath=%s, h264FilePath=%s, mp4FilePath=%s",
                   method, aacFilePath.c_str(), h264FilePath.c_str(), mp4FilePath.c_str());
        result = convert(aacFilePath, h264FilePath, mp4FilePath, PieceMode::SingleEntry);
    }
    if (result == 0) {
        reportProgress(100);
        xlog::logi("[%s]: convertToMp4 succeed !", method);
    }
    endConversion();
    return result;
}

int Reelmaker::combineMp4(std::string frontMp4FilePath, std::string rearMp4FilePath,
                          std::string newMp4FilePath)
{
    const bool hasFront = m_local.fileExists(frontMp4FilePath);
    const bool hasRear = m_local.fileExists(rearMp4FilePath);
    if (!hasFront && !hasRear)
        return 0;
    if (!hasFront || !hasRear) {
        const std::string& present = hasFront ? frontMp4FilePath : rearMp4FilePath;
        if (m_local.moveFile(present, newMp4FilePath))
            return 0;
        reportError(kReelErrorOpen);
        return -1;
    }
    return joinMp4(frontMp4FilePath, rearMp4FilePath, newMp4FilePath);
}

int Reelmaker::joinMp4(const std::string& front, const std::string& rear,
                       const std::string& output, int64_t* packets)
{
    const char* method = "Reelmaker::combineMp4";
    xlog::logi("[%s]: Start combineMp4, frontMp4FilePath=%s, rearMp4FilePath=%s, "
               "newMp4FilePath=%s",
               method, front.c_str(), rear.c_str(), output.c_str());
    const JoinOutcome outcome = joinMediaFiles(front, rear, output, JoinKind::VideoAndAudio,
                                               method, [this] { return stopRequested(); });
    if (outcome.status == JoinOutcome::kFailed)
        reportError(outcome.errorCode);
    if (outcome.status != JoinOutcome::kDone)
        return -1;
    if (packets != nullptr)
        *packets = outcome.packets;
    xlog::logi("[%s]: combineMp4 succeed !", method);
    return 0;
}

} // namespace video
} // namespace kelo
