// Clocks of the whole system.
//
// Every library reads time through these functions, never through the platform directly, so that
// a test can replace them with a manual clock (tests/support/manual_clock.h) and run rules of
// seconds or minutes in microseconds.
#pragma once

#include <cstdint>

// Milliseconds since the Unix epoch (UTC), wall clock: time stamps that travel or are shown.
uint64_t protoSystemTime64();

// Calendar seconds, broken down as UTC and converted back as if local, cut to 32 bits. Differs from
// Unix time by the local zone offset; callers use it for differences and per-minute buckets.
uint32_t protoSystemTimeInSecond();

// Milliseconds of a monotonic clock with an arbitrary origin: intervals, time-outs and liveness,
// so that a step of the wall clock never stalls or fires them.
uint64_t protoMonotonicTime64();

// The same clocks as of the kernel's latest tick: up to a tick (a few ms) behind, at a fraction of
// the cost of a reading. For stamps taken at packet or count rates that are used at millisecond
// or second grain; an installed source answers them as it answers the readings above.
uint64_t protoSystemTime64Coarse();
uint64_t protoMonotonicTime64Coarse();
// Whole seconds since the Unix epoch of the same coarse wall clock (protoSystemTime64Coarse / 1000),
// read without the sub-second part: the cheapest reading, for code that looks at the second only.
uint64_t protoSystemSecondsCoarse();

namespace norvicore {

// A replaceable source of time. The default reads the platform clocks.
class ClockSource {
public:
    virtual ~ClockSource() = default;
    virtual uint64_t wallMs() = 0;        // ms since the Unix epoch
    virtual uint64_t monotonicMs() = 0;   // ms since an arbitrary origin
    virtual int64_t localOffsetSeconds(); // local zone offset east of UTC at the current time
};

// Installs a clock source for the whole process; nullptr restores the platform clocks.
// The caller keeps ownership and must restore the default before the source is destroyed.
void setClockSource(ClockSource* source);
// Whether a source is installed: the readings are not the platform's (and move only when the
// source says so).
bool clockSourceInstalled();

} // namespace norvicore
