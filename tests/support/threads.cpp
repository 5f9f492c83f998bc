#include "support/threads.h"

#include "support/manual_clock.h"

#include <dirent.h>

namespace kelo {
namespace test {

std::size_t threadCount() {
    std::size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(dir)) {
            count += entry->d_name[0] != '.';
        }
        ::closedir(dir);
    }
    return count;
}

bool threadCountSettlesAt(std::size_t expected, std::chrono::milliseconds timeout) {
    return waitUntil([expected] { return threadCount() == expected; }, timeout);
}

} // namespace test
} // namespace kelo
