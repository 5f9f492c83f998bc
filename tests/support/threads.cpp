/*
 * Counts this process's threads from the kernel's task folder and polls that count until it
 * settles.
 */
#include "support/threads.h"

#include "support/manual_clock.h"

#include <dirent.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace kelo {
namespace test {

std::size_t threadCount() {
    std::size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(dir)) {
            // The sum skips the "." and ".." entries; a folder that can't be opened gives 0.
            count += entry->d_name[0] != '.';
        }
        ::closedir(dir);
    }
    return count;
}

std::size_t baselineThreadCount() {
    pid_t first = 0;
    // The kernel's id is taken because it names the thread's entry in the task folder.
    std::thread([&first] { first = static_cast<pid_t>(::syscall(SYS_gettid)); }).join();
    const std::string entry = "/proc/self/task/" + std::to_string(first);
    waitUntil([&entry] { return ::access(entry.c_str(), F_OK) != 0; });
    return threadCount();
}

bool threadCountSettlesAt(std::size_t expected, std::chrono::milliseconds timeout) {
    return waitUntil([expected] { return threadCount() == expected; }, timeout);
}

} // namespace test
} // namespace kelo
