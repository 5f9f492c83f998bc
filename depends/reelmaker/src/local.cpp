/*
 * Probes, moves, copies and removes the files of a recording folder, builds their names from a
 * folder and a number, and joins two audio files. Copies and text files are written under a
 * temporary name and renamed into place only after flush, sync and close have succeeded. The name
 * builders add no separator, so the folder they get must already end in a slash. Local keeps no
 * state between calls: results come back as return values and out-parameters.
 */
#include "local.h"

#include "media_join.h"
#include "private_file.h"

#include <reelmaker/reelmaker.h>

#include <journal/xlog.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kelo {
namespace video {

namespace {

// The names the recording manager gives the pieces under the Chinese user interface.
const char kH264Prefix[] = "双击转换录制文件_";
const char kAacPrefix[] = "会议音频_";
const char kMp4Prefix[] = "会议视频_";
const char kCumulativeAudio[] = "会议音频.aac";

// Writes a copy beside the destination first, so that a failed copy never harms it. The copy is
// the user's alone (0600), whatever the source's mode.
bool copyThroughTemporary(const std::string& from, const std::string& to)
{
    // The temporary lies in the destination's folder because rename works only within one file
    // system. Two writes to the same destination would share this name, so they must not overlap.
    const std::string temporary = to + ".kelopart";
    FILE* source = std::fopen(from.c_str(), "rb");
    if (source == nullptr)
        return false;
    FILE* target = openPrivateStream(temporary);
    if (target == nullptr) {
        std::fclose(source);
        return false;
    }
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    for (;;) {
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), source);
        if (got > 0 && std::fwrite(buffer.data(), 1, got, target) != got) {
            ok = false;
            break;
        }
        // A short count means either the end of the file or a read error, and ferror tells them
        // apart. A source of exactly 65536 bytes takes a second round, which reads 0 bytes and
        // ends the loop.
        if (got < buffer.size()) {
            ok = !std::ferror(source);
            break;
        }
    }
    std::fclose(source);
    // fflush must come first: fsync covers only what has left the stdio buffer. Without the sync,
    // a crash after the rename could leave the final name on incomplete data.
    if (std::fflush(target) != 0 || fsync(fileno(target)) != 0)
        ok = false;
    // The close can still report a write error, so its result counts before the rename.
    if (std::fclose(target) != 0)
        ok = false;
    if (!ok || std::rename(temporary.c_str(), to.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

namespace names {

std::string twoDigits(int number)
{
    // Keeps the last two decimal digits: 7 gives "07" and 123 gives "23". The number must not be
    // negative, since its remainders would then yield characters below '0'.
    const char digits[3] = {static_cast<char>('0' + number / 10 % 10),
                            static_cast<char>('0' + number % 10), '\0'};
    return digits;
}

std::string h264Piece(const std::string& folder, int number)
{
    return folder + kH264Prefix + twoDigits(number) + ".kelodata";
}

std::string aacPiece(const std::string& folder, int number)
{
    return folder + kAacPrefix + twoDigits(number) + ".aac";
}

std::string mp4Piece(const std::string& folder, int number)
{
    return folder + kMp4Prefix + twoDigits(number) + ".mp4";
}

std::string videoLink(const std::string& folder, int number)
{
    return folder + "temp" + twoDigits(number) + ".mp4";
}

std::string audioLink(const std::string& folder, int number)
{
    return folder + "tempaac" + twoDigits(number) + ".aac";
}

std::string cumulativeAudio(const std::string& folder) { return folder + kCumulativeAudio; }

std::string commitMarker(const std::string& folder) { return folder + kRecordCommitMarker; }

std::string fileName(const std::string& path)
{
    // A path that ends in a slash gives an empty name.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace names

bool Local::fileExists(const std::string& path) const
{
    // Opening the file tests read permission, which stat alone would not, and fstat then looks at
    // the very file that was opened.
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    // A directory opens for reading too, but holds no recording.
    struct stat info;
    const bool regular = ::fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
    std::fclose(file);
    return regular;
}

int64_t Local::fileSize(const std::string& path) const
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return -1;
    return static_cast<int64_t>(info.st_size);
}

// A file that is already gone counts as removed, so a repeated call succeeds.
bool Local::removeFile(const std::string& path) const
{
    // unlink, not remove: a directory that happens to carry one of our names is not ours.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool Local::moveFile(const std::string& from, const std::string& to) const
{
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return true;
    // Only EXDEV, a rename across file systems, is answered with a copy; any other error ends the
    // move with the source still in place.
    if (errno != EXDEV) {
        xlog::loge("[%s]: rename %s to %s failed: %s", "Local::moveFile", from.c_str(),
                   to.c_str(), std::strerror(errno));
        return false;
    }
    if (!copyThroughTemporary(from, to)) {
        xlog::loge("[%s]: copy %s to %s failed", "Local::moveFile", from.c_str(), to.c_str());
        return false;
    }
    // The source goes last, once the copy has its final name. If it cannot be removed, the result
    // is false although the destination already holds the new content.
    return removeFile(from);
}

bool Local::copyFile(const std::string& from, const std::string& to) const
{
    if (copyThroughTemporary(from, to))
        return true;
    xlog::loge("[%s]: copy %s to %s failed", "Local::copyFile", from.c_str(), to.c_str());
    return false;
}

bool Local::writeTextFile(const std::string& path, const std::string& text) const
{
    const std::string temporary = path + ".kelopart";
    FILE* file = openPrivateStream(temporary);
    if (file == nullptr)
        return false;
    // In the lines below, ok stands to the right of && so that each call runs even after an
    // earlier failure; skipping fclose would leak the stream.
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    ok = std::fflush(file) == 0 && ok;
    ok = fsync(fileno(file)) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

bool Local::readTextFile(const std::string& path, std::string& text) const
{
    text.clear();
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    // One byte more than the limit: a read that fills all 4097 bytes shows that the file is too
    // long, while 4096 still pass.
    char buffer[4097];
    const size_t got = std::fread(buffer, 1, sizeof buffer, file);
    const bool ok = !std::ferror(file) && got < sizeof buffer;
    std::fclose(file);
    if (ok)
        text.assign(buffer, got);
    return ok;
}

int Local::findLastPiece(const std::string& folder, int& number) const
{
    number = 0;
    // Counting down makes the first hit the highest number, and gaps below it do not matter: with
    // pieces 01, 02 and 05 present, number becomes 5.
    for (int candidate = kHighestPiece; candidate >= 1; --candidate) {
        if (fileExists(names::h264Piece(folder, candidate))) {
            number = candidate;
            return 0;
        }
    }
    return -1;
}

int Local::combineAac(const std::string& front, const std::string& rear, const std::string& out,
                      int& errorCode) const
{
    errorCode = 0;
    const bool frontThere = fileExists(front);
    const bool rearThere = fileExists(rear);
    if (!frontThere && !rearThere)
        return -1;
    // fileSize gives -1 when it fails, so the test for more than 0 treats an unreadable size like
    // an empty file.
    const bool frontData = frontThere && fileSize(front) > 0;
    const bool rearData = rearThere && fileSize(rear) > 0;
    // With a front of 0 bytes and a rear of 5000, the rear is copied to out and no join is run.
    if (!frontData || !rearData) {
        // An empty file counts as absent; of two empty files the front stands for both.
        const std::string& present =
            frontData ? front : (rearData ? rear : (frontThere ? front : rear));
        if (copyFile(present, out))
            return 0;
        errorCode = kReelErrorOpen;
        return -1;
    }
    xlog::logi("[%s]: Start combineAac, frontMp4FilePath=%s, rearMp4FilePath=%s, "
               "newMp4FilePath=%s",
               "Local::combineAac", front.c_str(), rear.c_str(), out.c_str());
    // No stop callback is passed, so the join cannot end as stopped; a failure brings the join's
    // own error code.
    const JoinOutcome outcome =
        joinMediaFiles(front, rear, out, JoinKind::AudioOnly, "Local::combineAac", nullptr);
    if (outcome.status != JoinOutcome::kDone) {
        errorCode = outcome.errorCode;
        return -1;
    }
    xlog::logi("[%s]: combineAac succeed !", "Local::combineAac");
    return 0;
}

} // namespace video
} // namespace kelo
