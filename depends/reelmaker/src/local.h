// Local: the file operations of a recording folder.
//
// Paths are UTF-8 and go to the system unchanged. Every operation that creates, moves or
// removes a file tells whether it worked, so that the folder procedure can stop before it
// deletes anything the user still needs.
#pragma once

#include <cstdint>
#include <string>

namespace kelo {
namespace video {

class Local {
public:
    static constexpr int kHighestPiece = 99;

    // True when the file opens for reading.
    bool fileExists(const std::string& path) const;
    // Size in bytes; -1 when the file cannot be looked at.
    int64_t fileSize(const std::string& path) const;
    bool removeFile(const std::string& path) const;
    // Moves from to to, replacing to: a rename, or across file systems a copy beside the
    // destination that is renamed over it, after which from is removed.
    bool moveFile(const std::string& from, const std::string& to) const;
    // Copies from to to through a temporary name beside to, replacing to.
    bool copyFile(const std::string& from, const std::string& to) const;
    // Writes text to path through a temporary name beside it, flushed to the disk before the
    // rename, so that path holds either its old bytes or all of the new ones.
    bool writeTextFile(const std::string& path, const std::string& text) const;
    // The whole file (at most 4096 bytes); false when it cannot be read or is longer.
    bool readTextFile(const std::string& path, std::string& text) const;

    // The highest NN (01 to 99) for which folder + "双击转换录制文件_" + NN + ".kelodata"
    // exists; 0 and -1 when there is none.
    int findLastPiece(const std::string& folder, int& number) const;

    // Joins two ADTS AAC files into a third. A missing or empty side counts as absent and the
    // other side is copied to the new path; the inputs are never moved or changed. 0 joined
    // or copied; -1 on failure (both absent, or a failed join or copy) with the listener code
    // in errorCode (0 when both are absent).
    int combineAac(const std::string& front, const std::string& rear, const std::string& out,
                   int& errorCode) const;
};

// Names of the files of a recording folder.
namespace names {
std::string twoDigits(int number);
std::string h264Piece(const std::string& folder, int number);
std::string aacPiece(const std::string& folder, int number);
std::string mp4Piece(const std::string& folder, int number);
std::string videoLink(const std::string& folder, int number);
std::string audioLink(const std::string& folder, int number);
std::string cumulativeAudio(const std::string& folder);
std::string commitMarker(const std::string& folder);
// The name after the folder part of a path.
std::string fileName(const std::string& path);
} // namespace names

} // namespace video
} // namespace kelo
