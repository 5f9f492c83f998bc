// Reelmaker: joins the pieces of a local recording into one MP4 file.
//
// The recording manager records a meeting into a folder as numbered piece pairs: raw H.264
// (Annex B) files "双击转换录制文件_NN.kelodata" and ADTS AAC files "会议音频_NN.aac", NN from 01
// to 99. convertToMp4(folder, target) turns every pair into an MP4 file, joins them in number
// order, appends the result to the target MP4 (created when missing), adds the audio to the
// folder's cumulative "会议音频.aac" and deletes the pieces once the target has been written and
// read back. The library has no thread: every operation runs on the caller's thread.
#pragma once

#include <string>

#if defined(__GNUC__)
#define REELMAKER_EXPORT __attribute__((visibility("default")))
#else
#define REELMAKER_EXPORT
#endif

namespace kelo {
namespace video {

// Names of a recording's pieces in its folder: prefix, NN (01 to 99), extension.
constexpr char kRecordVideoPiecePrefix[] = "双击转换录制文件_";
constexpr char kRecordVideoPieceExtension[] = ".kelodata";
constexpr char kRecordAudioPiecePrefix[] = "会议音频_";
// Left in a folder by a join that has replaced its target but not yet removed the pieces: the
// next join of the folder finishes that commit.
constexpr char kRecordCommitMarker[] = "kelo_temp_commit";

// Error codes given to IReelmakerListener::onError.
constexpr int kReelErrorOpen = 861;        // an input cannot be opened or an output cannot be made
constexpr int kReelErrorStreamInfo = 862;  // the streams of an input cannot be read
constexpr int kReelErrorMuxerStart = 863;  // the MP4 writer cannot start
constexpr int kReelErrorNotH264 = 864;     // the video input is not usable raw H.264
constexpr int kReelErrorWrite = 865;       // a header, packet or trailer cannot be written,
                                           // or a written file does not read back
constexpr int kReelErrorTarget = 866;      // the MP4 file to append to cannot be read in full:
                                           // it is left as it is, and so are the pieces

// Implemented by the caller; both callbacks run on the converting thread.
class REELMAKER_EXPORT IReelmakerListener {
public:
    virtual ~IReelmakerListener() = default;
    virtual void on_GetProgressBar(int percent) = 0;
    virtual void onError(int code) = 0;
};

class REELMAKER_EXPORT IReelmaker {
public:
    virtual ~IReelmaker() = default;

    // Joins the pieces of folderPath (a directory path ending with "/") into mp4FilePath.
    // 0 joined; -1 failed, no piece found, stopped, or another conversion running.
    virtual int convertToMp4(std::string folderPath, std::string mp4FilePath) = 0;
    // Converts one H.264 file and one AAC file into mp4FilePath; the inputs are kept.
    // 0 converted; 1 stopped; -1 failed or another conversion running.
    virtual int convertToMp4(std::string aacFilePath, std::string h264FilePath,
                             std::string mp4FilePath) = 0;
    // Keeps the listener (not owned); call once before any conversion. Always 0.
    virtual int init(IReelmakerListener* listener) = 0;
    // Asks a running conversion to end at its next check; returns at once.
    virtual void stopConvert() = 0;
    // Joins two MP4 files into a third. It obeys the stop request, so it completes only while
    // a conversion of this object runs. 0 or -1.
    virtual int combineMp4(std::string frontMp4FilePath, std::string rearMp4FilePath,
                           std::string newMp4FilePath) = 0;
    // No effect; always 0.
    virtual int reserved(std::string text, int value, std::string other) = 0;
};

class REELMAKER_EXPORT ReelmakerFactory {
public:
    static IReelmaker* CreateReelmakerInterface();
    // Deletes the object; a null pointer is ignored.
    static void ReleaseReelmakerInterface(IReelmaker* reelmaker);
};

} // namespace video
} // namespace kelo
