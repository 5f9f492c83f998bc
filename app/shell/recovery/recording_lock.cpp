#include "shell/recovery/recording_lock.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <journal/xlog.h>

namespace {

// The folder itself, never a link in its place.
int openFolder(const QString& folder) {
    return ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A join's look holds the lock for the time of two system calls: far below this.
constexpr auto kHoldPatience = std::chrono::milliseconds(500);

} // namespace

RecordingLock::~RecordingLock() { release(); }

bool RecordingLock::hold(const QString& folder) {
    release();
    const int fd = openFolder(folder);
    if (fd < 0) {
        xlog::logw("[%s]: %s cannot be opened (errno %d)", "RecordingLock::hold", folder.toUtf8().constData(), errno);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kHoldPatience;
    for (;;) {
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0)
            break;
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
            xlog::logw("[%s]: %s cannot be marked as recorded into (errno %d)", "RecordingLock::hold",
                       folder.toUtf8().constData(), errno);
            ::close(fd);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_fd = fd;
    m_folder = folder;
    return true;
}

void RecordingLock::release() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_folder.clear();
}

bool RecordingLock::isRecordedInto(const QString& folder) {
    const int fd = openFolder(folder);
    if (fd < 0)
        return false;
    // Had at once when no recorder holds the folder; given back at once.
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    const bool held = result != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}
