// For the tests that read the C library's allocator: KELO_ALLOCATOR_REPLACED is defined where a
// sanitizer's allocator stands in for it, so its heaps and trimming cannot be observed.
#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KELO_ALLOCATOR_REPLACED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KELO_ALLOCATOR_REPLACED 1
#endif
#endif
