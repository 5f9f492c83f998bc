// Hand-overs through queues ThreadSanitizer cannot see.
//
// Work handed to another thread through Qt's own queues (a runnable started on a QThreadPool, a
// queued QMetaObject::invokeMethod or connection) is ordered by a QMutex inside libQt5Core. Qt as
// the system ships it is not built with the sanitizer, so that lock is invisible to it, and a
// functor made on the posting thread and run or freed on the receiving one looks like a race
// although both sides are our own code. The posting side calls handOver(tag) just before it
// posts, and the receiving side calls takeOver(tag) first thing; both name the same address, one
// the receiving side knows without reading what was handed over (a functor's own captures are
// part of the hand-over: reading one to name the tag is already the race). handOver() and
// takeOver() without a tag use one address for the whole process. Only hand-overs that really
// pass through such a queue use these: anything else is ordered by locks the sanitizer sees.
// Outside a ThreadSanitizer build all are empty.
#pragma once

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace norvicore {

// Everything this thread did so far happens before a later takeOver(tag) on any thread.
inline void handOver(const void* tag) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(tag));
#else
    (void)tag;
#endif
}

// This thread continues after every handOver(tag) made so far.
inline void takeOver(const void* tag) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(tag));
#else
    (void)tag;
#endif
}

// The process-wide tag of handOver() and takeOver().
inline const char kHandOverTag = 0;

inline void handOver() { handOver(&kHandOverTag); }
inline void takeOver() { takeOver(&kHandOverTag); }

// A queued call's copies of its arguments: Qt makes them on the emitting thread just before it
// posts the call, and the receiving thread reads them when the call is delivered. A copy made
// by a copy function of ours calls handOverQueuedCopy() once made; the receiving side calls
// takeOverQueuedCall() before each event it delivers. Their own tag, apart from the one above.
inline const char kQueuedCallTag = 0;

inline void handOverQueuedCopy() { handOver(&kQueuedCallTag); }
inline void takeOverQueuedCall() { takeOver(&kQueuedCallTag); }

} // namespace norvicore
