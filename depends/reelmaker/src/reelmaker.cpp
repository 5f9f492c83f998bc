#include "reelmaker_impl.h"

#include "media_join.h"

#include <journal/xlog.h>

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
    xlog::logi("[%s]: path=%s, mp4File=%s", kFolderMethod, folderPath.c_str(),
               mp4FilePath.c_str());
    if (m_local.findLastPiece(folderPath, run.pieces) != 0) {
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
// failure leaves the pieces, the target and the cumulative audio as they were.
int Reelmaker::joinFolder(const RunFiles& run)
{
    removeIntermediates(run);
    const bool joined = joinAudioPieces(run) && convertPieces(run) &&
                        (run.pieces == 1 || joinVideoPieces(run)) && !stopRequested() &&
                        commitResults(run);
    if (!joined) {
        // The pieces are all still there: what this run made from them can go.
        removeIntermediates(run);
        return -1;
    }
    removePieces(run);
    reportProgress(100);
    xlog::logi("[%s]: convertToMp4 succeed !", kFolderMethod);
    return 0;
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

// One MP4 per piece pair; a single piece goes straight into joinedVideo with byte progress.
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
    for (int i = 1; i <= run.pieces; ++i) {
        const std::string h264 = names::h264Piece(run.folder, i);
        const std::string aac = names::aacPiece(run.folder, i);
        if (convert(aac, h264, names::mp4Piece(run.folder, i), PieceMode::FolderPiece) != 0) {
            xlog::loge("[%s]: convert fail h264=%s,aac=%s", kFolderMethod, h264.c_str(),
                       aac.c_str());
            return false;
        }
        reportProgress(50 / run.pieces * i);
    }
    return true;
}

// Joins the per-piece MP4 files in number order into joinedVideo; gaps in the numbering made
// no file and are passed over.
bool Reelmaker::joinVideoPieces(const RunFiles& run)
{
    std::vector<std::string> files;
    for (int i = 1; i <= run.pieces; ++i) {
        const std::string piece = names::mp4Piece(run.folder, i);
        if (m_local.fileExists(piece))
            files.push_back(piece);
    }
    if (files.empty()) {
        xlog::loge("[%s]: no piece was converted", kFolderMethod);
        reportError(kReelErrorNotH264);
        return false;
    }
    if (files.size() == 1) {
        if (m_local.moveFile(files[0], run.joinedVideo))
            return true;
        reportError(kReelErrorOpen);
        return false;
    }
    const size_t joins = files.size() - 1;
    std::string current = files[0];
    for (size_t k = 1; k <= joins; ++k) {
        const bool last = k == joins;
        const std::string next =
            last ? run.joinedVideo : names::videoLink(run.folder, static_cast<int>(k));
        if (joinMp4(current, files[k], next) != 0) {
            xlog::loge("[%s]: combineMp4 fail path1=%s,path2=%s", kFolderMethod,
                       current.c_str(), files[k].c_str());
            return false;
        }
        if (k > 1)
            m_local.removeFile(current);
        current = next;
        if (!last && k >= 2)
            reportProgress(50 / static_cast<int>(joins - 1) * static_cast<int>(k - 1) + 50);
    }
    for (const std::string& file : files)
        m_local.removeFile(file);
    return true;
}

// Extends the target and the cumulative audio. Both successors are written and read back
// before either replaces anything; the target is replaced first, by a rename.
bool Reelmaker::commitResults(const RunFiles& run)
{
    std::string audioNext;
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

    std::string videoNext = run.joinedVideo;
    if (m_local.fileExists(run.target)) {
        if (joinMp4(run.target, run.joinedVideo, run.extendedTarget) != 0) {
            xlog::loge("[%s]: combineMp4 fail path1=%s,path2=%s", kFolderMethod,
                       run.target.c_str(), run.joinedVideo.c_str());
            return false;
        }
        videoNext = run.extendedTarget;
    }
    if (!mediaFileReadsBack(videoNext, JoinKind::VideoAndAudio)) {
        xlog::loge("[%s]: %s does not read back", kFolderMethod, videoNext.c_str());
        reportError(kReelErrorWrite);
        return false;
    }
    if (!m_local.moveFile(videoNext, run.target)) {
        xlog::loge("[%s]: cannot write %s", kFolderMethod, run.target.c_str());
        reportError(kReelErrorOpen);
        return false;
    }
    if (!mediaFileReadsBack(run.target, JoinKind::VideoAndAudio)) {
        xlog::loge("[%s]: %s does not read back", kFolderMethod, run.target.c_str());
        reportError(kReelErrorWrite);
        return false;
    }
    m_local.removeFile(run.joinedVideo);

    if (!audioNext.empty()) {
        if (!m_local.moveFile(audioNext, run.cumulativeAudio)) {
            xlog::loge("[%s]: cannot write %s", kFolderMethod, run.cumulativeAudio.c_str());
            reportError(kReelErrorOpen);
            return false;
        }
        m_local.removeFile(run.joinedAudio);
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
                       const std::string& output)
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
    xlog::logi("[%s]: combineMp4 succeed !", method);
    return 0;
}

} // namespace video
} // namespace kelo
