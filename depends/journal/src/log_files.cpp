/*
 * Builds log file names, recognizes them again in a folder listing, and deletes old files that
 * nobody holds open. The name layout is the shared contract: what baseName and fileName produce
 * must stay parseable by parseOwnName, or old files drop out of listOwnFiles. Matching is by
 * pattern alone, so files of other processes and computers in the same folder are listed too. A
 * caller prunes by walking the sorted list from the front and passing paths to removeUnlessOpen,
 * which relies on file locks rather than on the names.
 */
#include "log_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string_view>
#include <tuple>

#include <norvicore/number_text.h>

namespace xlog {
namespace files {
namespace {

constexpr std::size_t kMaxComputerName = 15;

bool allDigits(const std::string& text, std::size_t from, std::size_t count)
{
    // A count of zero is refused, so an empty pid or an empty number after the dash does not pass
    // as digits.
    if (count == 0 || from + count > text.size()) {
        return false;
    }
    return std::all_of(text.begin() + from, text.begin() + from + count,
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// "YYYYMMDD-HHMMSS" at the start of text.
bool isStamp(const std::string& text)
{
    // The length test comes first, as it keeps text[8] in range. Only the shape is checked: month
    // 99 would pass.
    return text.size() >= 15 && allDigits(text, 0, 8) && text[8] == '-' && allDigits(text, 9, 6);
}

std::int64_t creationNs(const std::string& path, bool& regular)
{
    struct statx status {};
    // A symbolic link is examined itself, not its target, so it comes out as not regular and
    // listOwnFiles leaves it out.
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BTIME | STATX_MTIME,
              &status) != 0) {
        regular = false;
        return 0;
    }
    regular = S_ISREG(status.stx_mode);
    const struct statx_timestamp& at = (status.stx_mask & STATX_BTIME) ? status.stx_btime : status.stx_mtime;
    return static_cast<std::int64_t>(at.tv_sec) * 1000000000 + at.tv_nsec;
}

} // namespace

const std::string& computerName()
{
    static const std::string name = [] {
        // Zero-filled and read one byte short, so a name that is cut off still ends in a null.
        char buffer[256] = {};
        if (gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') {
            return std::string("unknown");
        }
        std::string host(buffer);
        return host.substr(0, kMaxComputerName);
    }();
    return name;
}

long processId()
{
    static const long pid = static_cast<long>(getpid());
    return pid;
}

std::string baseName(const std::string& folder, std::time_t openedAt)
{
    std::tm local {};
    localtime_r(&openedAt, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, ".%ld.%04d%02d%02d-%02d%02d%02d", processId(), local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::string prefix = folder.empty() ? std::string() : folder + "/";
    return prefix + computerName() + stamp;
}

std::string fileName(const std::string& base, int sequence)
{
    return sequence == 0 ? base + ".log" : base + "-" + std::to_string(sequence) + ".log";
}

// Example: "my.host.412.20240102-030405-2.log" splits at its last dot before the extension into
// the tail "20240102-030405-2", and at the dot before that into pid "412"; the sequence is 2.
bool parseOwnName(const std::string& name, OwnLogFile& file)
{
    static const std::string kExtension = ".log";
    if (name.size() <= kExtension.size() || name.compare(name.size() - kExtension.size(), kExtension.size(), kExtension) != 0) {
        return false;
    }
    const std::string stem = name.substr(0, name.size() - kExtension.size());
    // computer . pid . stamp [-N]; the computer name may itself hold dots, so split from the end.
    const std::size_t stampDot = stem.rfind('.');
    if (stampDot == std::string::npos || stampDot == 0) {
        return false;
    }
    const std::string tail = stem.substr(stampDot + 1);
    if (!isStamp(tail)) {
        return false;
    }
    long sequence = 0;
    if (tail.size() > 15) {
        // At most nine digits, so the largest number, 999999999, still fits an int32_t.
        if (tail[15] != '-' || !allDigits(tail, 16, tail.size() - 16) || tail.size() - 16 > 9) {
            return false;
        }
        const std::optional<int32_t> number = numtext::toInt32(std::string_view(tail).substr(16));
        if (!number) {
            return false;
        }
        sequence = *number;
    }
    // stampDot is at least 1 here, so the subtraction cannot wrap around.
    const std::size_t pidDot = stem.rfind('.', stampDot - 1);
    if (pidDot == std::string::npos || pidDot == 0 || !allDigits(stem, pidDot + 1, stampDot - pidDot - 1)) {
        return false;
    }
    // Written only after every check has passed; a rejected name leaves file untouched.
    file.stamp = tail.substr(0, 15);
    file.sequence = sequence;
    return true;
}

std::vector<OwnLogFile> listOwnFiles(const std::string& folder)
{
    std::vector<OwnLogFile> found;
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) {
        return found;
    }
    while (const dirent* entry = readdir(dir)) {
        OwnLogFile file;
        if (!parseOwnName(entry->d_name, file)) {
            continue;
        }
        file.path = folder.empty() ? std::string(entry->d_name) : folder + "/" + entry->d_name;
        bool regular = false;
        file.createdNs = creationNs(file.path, regular);
        if (regular) {
            found.push_back(std::move(file));
        }
    }
    closedir(dir);
    // File times are as coarse as the kernel's clock tick, so files of one tick are ordered by the
    // time and sequence in their names.
    std::sort(found.begin(), found.end(), [](const OwnLogFile& a, const OwnLogFile& b) {
        // Sequence compares as a number, so -10 sorts after -2; the path settles remaining ties.
        return std::tie(a.createdNs, a.stamp, a.sequence, a.path) < std::tie(b.createdNs, b.stamp, b.sequence, b.path);
    });
    return found;
}

bool removeUnlessOpen(const std::string& path)
{
    // O_NONBLOCK keeps a FIFO with a matching name from blocking the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    // A running logger holds a shared lock on its file for as long as it writes it.
    bool removed = false;
    // flock locks belong to the open file, not the process, so this also fails against a logger in
    // the same process.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        removed = ::unlink(path.c_str()) == 0;
    }
    ::close(fd);
    return removed;
}

} // namespace files
} // namespace xlog
