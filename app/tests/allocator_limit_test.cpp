// The allocator's limit for large blocks set by every Kelo process with widgets: a large block
// freed does not move the limit, so the next large block is again mapped on its own and goes
// back to the system when it is freed (glibc would otherwise keep it in its heaps from then on).
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "shell/widgets/app_setup.h"

#include "allocator_test_support.h"

namespace allocator_limit_test {

#if defined(__GLIBC__)
// Bytes of blocks mapped on their own and in use now.
size_t mappedBytes() {
    return ::mallinfo2().hblkhd;
}

// The heaps (arenas) the allocator keeps now, as malloc_info lists them.
int heapCount() {
    char* text = nullptr;
    size_t length = 0;
    FILE* out = ::open_memstream(&text, &length);
    if (out == nullptr) {
        return -1;
    }
    ::malloc_info(0, out);
    std::fclose(out);
    const std::string info(text, length);
    std::free(text);
    int heaps = 0;
    for (size_t at = info.find("<heap nr="); at != std::string::npos; at = info.find("<heap nr=", at + 1)) {
        ++heaps;
    }
    return heaps;
}
#endif

} // namespace allocator_limit_test

class AllocatorLimitTest : public QObject {
    Q_OBJECT
private slots:
    void largeBlocksStayMappedAfterALargerOneWasFreed_data() {
        QTest::addColumn<size_t>("freedFirst");
        QTest::addColumn<size_t>("nextBlock");
        // A tile store's buffer, then a camera picture; a picture, then a smaller picture; the
        // limit itself after a large block.
        QTest::newRow("13 MB then 2.7 MB") << size_t(13280425) << size_t(2764800);
        QTest::newRow("2.7 MB then 1.4 MB") << size_t(2764800) << size_t(1382400);
        QTest::newRow("4 MB then the limit") << size_t(4 << 20) << size_t(kelo::kLargeBlockBytes);
    }
    void largeBlocksStayMappedAfterALargerOneWasFreed() {
#if !defined(__GLIBC__) || defined(KELO_ALLOCATOR_REPLACED)
        QSKIP("the C library's own allocator is not in use here");
#else
        using allocator_limit_test::mappedBytes;
        QFETCH(size_t, freedFirst);
        QFETCH(size_t, nextBlock);
        kelo::returnLargeBlocks();
        void* first = std::malloc(freedFirst);
        QVERIFY(first != nullptr);
        std::memset(first, 1, freedFirst);
        std::free(first);
        const size_t before = mappedBytes();
        void* next = std::malloc(nextBlock);
        QVERIFY(next != nullptr);
        std::memset(next, 2, nextBlock);
        const size_t with = mappedBytes();
        std::free(next);
        const size_t after = mappedBytes();
        // Mapped while in use, and gone from the process once freed.
        QVERIFY2(with >= before + nextBlock,
                 qPrintable(QStringLiteral("%1 bytes mapped with the block, %2 before").arg(with).arg(before)));
        QCOMPARE(after, before);
#endif
    }

    // Many threads allocating at once share the few heaps set at start-up instead of making one
    // each (left to itself, glibc made 28 to 32 heaps for these 32 threads).
    void threadsShareTheHeapsSet() {
#if !defined(__GLIBC__) || defined(KELO_ALLOCATOR_REPLACED)
        QSKIP("the C library's own allocator is not in use here");
#else
        kelo::returnLargeBlocks();
        constexpr int kThreads = 32;
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&go] {
                while (!go.load()) {
                    std::this_thread::yield();
                }
                // Blocks above the per-thread caches' sizes, so every one meets a heap's lock.
                std::vector<void*> held;
                for (int k = 0; k < 20000; ++k) {
                    held.push_back(std::malloc(2000 + (k % 50) * 16));
                    if (held.size() > 100) {
                        for (void* block : held) std::free(block);
                        held.clear();
                    }
                }
                for (void* block : held) std::free(block);
            });
        }
        go = true;
        for (std::thread& t : threads) {
            t.join();
        }
        const int heaps = allocator_limit_test::heapCount();
        QVERIFY2(heaps >= 1 && heaps <= kelo::kHeapArenas, qPrintable(QStringLiteral("%1 heaps").arg(heaps)));
#endif
    }
};

QTEST_APPLESS_MAIN(AllocatorLimitTest)
#include "allocator_limit_test.moc"
