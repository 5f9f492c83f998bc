#include <norvicore/clock.h>

#include <atomic>
#include <ctime>
#include <thread>

namespace {

uint64_t platformMs(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1'000'000u;
}

// The installed source, and how many readers are inside it right now: setClockSource waits for
// them, so that a test may destroy its source as soon as it has restored the default.
std::atomic<norvicore::ClockSource*> g_source{nullptr};
std::atomic<int> g_readers{0};

template <typename Read, typename Platform>
auto readClock(Read read, Platform platform) {
    if (g_source.load() == nullptr) {
        return platform();
    }
    g_readers.fetch_add(1);
    norvicore::ClockSource* source = g_source.load();
    auto value = source != nullptr ? read(*source) : platform();
    g_readers.fetch_sub(1);
    return value;
}

int64_t localOffsetAt(int64_t unixSeconds) {
    // Broken down as UTC and converted back as if local: the difference is the zone offset.
    const time_t seconds = static_cast<time_t>(unixSeconds);
    tm broken{};
    ::gmtime_r(&seconds, &broken);
    const time_t asLocal = ::mktime(&broken);
    return static_cast<int64_t>(seconds) - static_cast<int64_t>(asLocal);
}

} // namespace

namespace norvicore {

int64_t ClockSource::localOffsetSeconds() {
    return localOffsetAt(static_cast<int64_t>(wallMs() / 1000u));
}

void setClockSource(ClockSource* source) {
    g_source.store(source);
    while (g_readers.load() != 0) {
        std::this_thread::yield();
    }
}

bool clockSourceInstalled() {
    return g_source.load() != nullptr;
}

} // namespace norvicore

uint64_t protoSystemTime64() {
    return readClock([](norvicore::ClockSource& source) { return source.wallMs(); },
                     [] { return platformMs(CLOCK_REALTIME); });
}

uint64_t protoMonotonicTime64() {
    return readClock([](norvicore::ClockSource& source) { return source.monotonicMs(); },
                     [] { return platformMs(CLOCK_MONOTONIC); });
}

uint64_t protoSystemTime64Coarse() {
    return readClock([](norvicore::ClockSource& source) { return source.wallMs(); },
                     [] { return platformMs(CLOCK_REALTIME_COARSE); });
}

uint64_t protoSystemSecondsCoarse() {
    // time() reads the second the coarse clocks read, kept by the kernel beside them.
    return readClock([](norvicore::ClockSource& source) { return source.wallMs() / 1000u; },
                     [] { return static_cast<uint64_t>(::time(nullptr)); });
}

uint64_t protoMonotonicTime64Coarse() {
    return readClock([](norvicore::ClockSource& source) { return source.monotonicMs(); },
                     [] { return platformMs(CLOCK_MONOTONIC_COARSE); });
}

uint32_t protoSystemTimeInSecond() {
    const auto reading = readClock(
        [](norvicore::ClockSource& source) {
            const int64_t seconds = static_cast<int64_t>(source.wallMs() / 1000u);
            return seconds - source.localOffsetSeconds();
        },
        [] {
            const int64_t seconds = static_cast<int64_t>(platformMs(CLOCK_REALTIME) / 1000u);
            return seconds - localOffsetAt(seconds);
        });
    return static_cast<uint32_t>(reading);
}
