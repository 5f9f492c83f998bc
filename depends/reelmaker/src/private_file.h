// Files that hold a recording are the user's alone: created 0600, never through a symbolic link.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace kelo {
namespace video {

// Opens path for writing, emptied: a new file is created 0600; an existing regular file of an
// earlier run is emptied and made 0600. An existing file that has another name too (a hard link,
// as a backup made with cp -al leaves) is neither emptied nor narrowed: its name at path is
// removed and a new file made there, so the other name keeps its bytes and mode. A symbolic link,
// a FIFO, a device or a directory at path is refused. The descriptor, or -1 with errno set.
inline int openPrivateFile(const std::string& path)
{
    // O_NONBLOCK: a FIFO at path without a reader fails at once instead of blocking the open.
    // Emptied only once it is seen to be a regular file of this one name.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0)
        return -1;
    struct stat info;
    int error = 0;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink > 1) {
        ::close(fd);
        if (::unlink(path.c_str()) != 0)
            return -1;
        fd = ::open(path.c_str(), flags | O_EXCL, 0600);
        if (fd < 0)
            return -1;
    }
    if (::fstat(fd, &info) != 0)
        error = errno;
    else if (!S_ISREG(info.st_mode))
        error = EINVAL;
    else if (info.st_nlink > 1)
        error = EMLINK;
    else if ((info.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)
        error = errno;
    else if (::ftruncate(fd, 0) != 0)
        error = errno;
    else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        error = errno;
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// openPrivateFile as a stdio stream ("wb"); null with errno set.
inline FILE* openPrivateStream(const std::string& path)
{
    const int fd = openPrivateFile(path);
    if (fd < 0)
        return nullptr;
    FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

} // namespace video
} // namespace kelo
