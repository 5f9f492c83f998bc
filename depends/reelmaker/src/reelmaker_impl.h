// Reelmaker: the recording joiner behind IReelmaker.
#pragma once

#include "local.h"
#include "mp4_muxer.h"

#include <reelmaker/reelmaker.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelo {
namespace video {

class Reelmaker : public IReelmaker {
public:
    Reelmaker();
    ~Reelmaker() override;

    int convertToMp4(std::string folderPath, std::string mp4FilePath) override;
    int convertToMp4(std::string aacFilePath, std::string h264FilePath,
                     std::string mp4FilePath) override;
    int init(IReelmakerListener* listener) override;
    void stopConvert() override;
    int combineMp4(std::string frontMp4FilePath, std::string rearMp4FilePath,
                   std::string newMp4FilePath) override;
    int reserved(std::string text, int value, std::string other) override;

private:
    enum class PieceMode {
        FolderPiece, // a piece of the folder procedure: a missing H.264 file converts to nothing
        SingleEntry, // the user's own pair: always byte progress
    };

    // The files of one folder procedure.
    struct RunFiles {
        std::string folder;
        std::string target;
        std::string joinedVideo;      // kelo_temp.mp4
        std::string joinedAudio;      // kelo_temp_01.aac
        std::string extendedAudio;    // kelo_temp_02.aac
        std::string extendedTarget;   // kelonum02.mp4
        std::string cumulativeAudio;  // 会议音频.aac
        std::string commitMarker;     // kelo_temp_commit
        int pieces = 0;
    };

    bool beginConversion();
    void endConversion();
    bool stopRequested() const;
    void reportProgress(int percent) const;
    void reportError(int code) const;

    int joinFolder(const RunFiles& run);
    bool joinAudioPieces(const RunFiles& run);
    bool convertPieces(const RunFiles& run);
    struct AudioSource {
        struct Free {
            void operator()(AVCodecParameters* codec) const { avcodec_parameters_free(&codec); }
        };
        std::unique_ptr<AVCodecParameters, Free> codec;
        JoinedOutput::TrackSource track;
    };
    bool findLaterAudio(const RunFiles& run, AudioSource& source) const;
    enum class ResumeResult { NotCommitted, Finished, Failed };
    ResumeResult resumeCommit(const RunFiles& run);
    bool prepareResults(const RunFiles& run, std::string& audioNext, std::string& videoNext);
    bool replaceTarget(const RunFiles& run, const std::string& audioNext,
                       const std::string& videoNext);
    bool finishCommit(const RunFiles& run, const std::string& audioNext);
    void removePieces(const RunFiles& run) const;
    void removeIntermediates(const RunFiles& run) const;

    int convert(const std::string& aacPath, const std::string& h264Path,
                const std::string& mp4Path, PieceMode mode);
    // audioStream: the stream of audio to take, -1 for none.
    int convertOpened(AVFormatContext* audio, int audioStream, const std::string& aacPath,
                      FILE* h264File,
                      int64_t h264Size,
                      const std::string& mp4Path, PieceMode mode, const char* method);
    // unit is set to the bytes in the reader's buffer, valid until the next read.
    int readKeptUnit(FILE* file, const uint8_t*& unit);
    // packets, when given, receives the number of packets written to output.
    int joinMp4(const std::string& front, const std::string& rear, const std::string& output,
                int64_t* packets = nullptr);

    std::unique_ptr<MP4Muxer> m_muxer;
    IReelmakerListener* m_listener = nullptr;
    std::mutex m_convertLock;
    // A conversion runs while m_busy is set; m_stopRequested asks it to end. Outside a
    // conversion the stop test answers yes, so an MP4 join completes only inside one.
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_stopRequested{false};
    bool m_progressSwitch = false;
    Local m_local;
    bool m_waitingForSps = true;
};

} // namespace video
} // namespace kelo
