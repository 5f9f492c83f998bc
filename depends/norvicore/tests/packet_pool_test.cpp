#include <norvicore/packet_pool.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each test starts from a freshly made pool and must give back every packet it takes.
class PacketPool : public ::testing::Test {
protected:
    void SetUp() override
    {
        TaskMemPool::Release();
        pool = TaskMemPool::Instance();
    }
    void TearDown() override
    {
        for (TaskMemPool::TaskPacket* packet : held) {
            pool->freePacket(packet);
        }
        EXPECT_EQ(pool->packetsOut(), 0u);
        TaskMemPool::Release();
    }

    TaskMemPool::TaskPacket* take(size_t len, char fill = 'x')
    {
        const std::string bytes(len, fill);
        TaskMemPool::TaskPacket* packet = pool->newPacket(bytes.data(), len);
        held.push_back(packet);
        return packet;
    }

    TaskMemPool* pool = nullptr;
    std::vector<TaskMemPool::TaskPacket*> held;
};

} // namespace

TEST_F(PacketPool, MakesTheFixedBuffersAtCreation)
{
    EXPECT_EQ(pool->freeBuffers(256), 30u);
    EXPECT_EQ(pool->freeBuffers(512), 30u);
    EXPECT_EQ(pool->freeBuffers(1024), 300u);
    EXPECT_EQ(pool->freeBuffers(51200), 30u);
}

TEST_F(PacketPool, ServesEachLengthFromTheSmallestClassThatFits)
{
    const struct {
        size_t len;
        uint32_t sizeClass;
    } cases[] = {
        {0, 3},     {1, 3},     {256, 3},     {257, 2},     {512, 2},         {513, 1},
        {1023, 1},  {1024, 0},  {1200, 0},    {1344, 0},    {51200, 0},       {51201, 4},
        {60000, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.len);
        TaskMemPool::TaskPacket* packet = take(c.len, 'q');
        ASSERT_NE(packet, nullptr);
        EXPECT_EQ(packet->sizeClass, c.sizeClass);
        EXPECT_EQ(packet->len, c.len);
        EXPECT_EQ(std::string(packet->data, packet->len), std::string(c.len, 'q'));
    }
}

TEST_F(PacketPool, EmptyClassFallsThroughToTheNextLargerThenToTheHeap)
{
    for (int i = 0; i < 30; ++i) {
        take(100);
    }
    EXPECT_EQ(take(100)->sizeClass, 2u); // the 256-byte buffers are all out

    for (int i = 0; i < 29; ++i) {
        take(30000);
    }
    EXPECT_EQ(take(30000)->sizeClass, 0u); // the 30th big buffer
    TaskMemPool::TaskPacket* heap = take(30000);
    EXPECT_EQ(heap->sizeClass, TaskMemPool::kHeapClass);
    EXPECT_EQ(std::string(heap->data, heap->len), std::string(30000, 'x'));
}

TEST_F(PacketPool, ReturnedBufferIsQueuedLast)
{
    TaskMemPool::TaskPacket* first = pool->newPacket(std::string(200, '\xAB').data(), 200);
    char* const buffer = first->data;
    pool->freePacket(first);
    EXPECT_EQ(first->len, 0u);
    EXPECT_EQ(pool->freeBuffers(256), 30u);

    // First in, first out: the 29 buffers that waited longer go out before it comes back.
    for (int i = 0; i < 29; ++i) {
        EXPECT_NE(take(10)->data, buffer);
    }
    TaskMemPool::TaskPacket* again = take(10, 'z');
    ASSERT_EQ(again->data, buffer);
    EXPECT_EQ(again->len, 10u);
    EXPECT_EQ(std::string(again->data, again->len), std::string(10, 'z'));
}

TEST_F(PacketPool, HeapPacketIsFreedNotKept)
{
    TaskMemPool::TaskPacket* packet = pool->newPacket(std::string(60000, 'h').data(), 60000);
    ASSERT_EQ(packet->sizeClass, TaskMemPool::kHeapClass);
    EXPECT_EQ(pool->packetsOut(), 1u);
    pool->freePacket(packet);
    pool->freePacket(nullptr);
    EXPECT_EQ(pool->packetsOut(), 0u);
    EXPECT_EQ(pool->freeBuffers(51200), 30u);
}

TEST_F(PacketPool, ReleaseKeepsThePoolWhilePacketsAreOut)
{
    TaskMemPool::TaskPacket* packet = pool->newPacket("abc", 3);
    TaskMemPool::Release();
    ASSERT_EQ(TaskMemPool::Instance(), pool); // still the same pool, so the return below is safe
    pool->freePacket(packet);

    TaskMemPool::Release();
    EXPECT_EQ(TaskMemPool::m_pInstance.load(), nullptr);
    pool = TaskMemPool::Instance();
}

TEST_F(PacketPool, InstanceIsMadeOnceWhenThreadsAskAtOnce)
{
    TaskMemPool::Release();
    std::atomic<bool> go{false};
    std::vector<TaskMemPool*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            while (!go) {
                std::this_thread::yield();
            }
            seen[i] = TaskMemPool::Instance();
        });
    }
    go = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    pool = TaskMemPool::Instance();
    for (TaskMemPool* each : seen) {
        EXPECT_EQ(each, pool);
    }
}

// Threads take and give back packets of mixed sizes at once, each holding a few at a time and
// checking that no other thread wrote into a buffer it holds.
TEST_F(PacketPool, ManyThreadsTakeAndGiveBackAtOnce)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 4000;
    std::atomic<int> corrupted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t));
            const size_t lengths[] = {40, 200, 300, 700, 1023, 1200, 1344, 20000, 52000};
            std::vector<std::pair<TaskMemPool::TaskPacket*, char>> mine;
            for (int round = 0; round < kRounds; ++round) {
                const size_t len = lengths[random() % (sizeof lengths / sizeof lengths[0])];
                const char fill = static_cast<char>('A' + t);
                const std::string bytes(len, fill);
                mine.emplace_back(TaskMemPool::Instance()->newPacket(bytes.data(), len), fill);
                if (mine.size() > 6 || random() % 3 == 0) {
                    auto [packet, expected] = mine.front();
                    mine.erase(mine.begin());
                    const bool intact = std::all_of(packet->data, packet->data + packet->len,
                                                    [&](char c) { return c == expected; });
                    corrupted += intact ? 0 : 1;
                    TaskMemPool::Instance()->freePacket(packet);
                }
            }
            for (auto& [packet, expected] : mine) {
                TaskMemPool::Instance()->freePacket(packet);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(corrupted.load(), 0);
    EXPECT_EQ(pool->freeBuffers(256), 30u);
    EXPECT_EQ(pool->freeBuffers(512), 30u);
    EXPECT_EQ(pool->freeBuffers(1024), 300u);
    EXPECT_EQ(pool->freeBuffers(51200), 30u);
}

// Video datagrams (1024 to 1536 bytes) have buffers of their own: they neither take one of the
// thirty big buffers nor go to the heap.
TEST_F(PacketPool, VideoDatagramsTakeTheVideoBuffers)
{
    EXPECT_EQ(pool->freeBuffers(1536), 512u);
    for (size_t len : {1024u, 1200u, 1344u, 1536u}) {
        SCOPED_TRACE(len);
        TaskMemPool::TaskPacket* packet = take(len, 'v');
        EXPECT_EQ(packet->sizeClass, 0u);
        EXPECT_EQ(std::string(packet->data, packet->len), std::string(len, 'v'));
    }
    EXPECT_EQ(pool->freeBuffers(1536), 508u);
    EXPECT_EQ(pool->freeBuffers(51200), 30u);
    take(1537);
    EXPECT_EQ(pool->freeBuffers(51200), 29u);
}

// The transports' pattern: a socket thread takes every packet, a worker returns it. The worker's
// returns flow back to the taker, so steady traffic never reaches the heap, and every buffer is
// free again once both threads have ended.
TEST_F(PacketPool, PacketsTakenOnOneThreadAndFreedOnAnotherComeBack)
{
    constexpr int kPackets = 20000;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<TaskMemPool::TaskPacket*> queue;
    std::atomic<int> fromHeap{0};
    std::thread socket([&] {
        const std::string bytes(1300, 's');
        for (int i = 0; i < kPackets; ++i) {
            TaskMemPool::TaskPacket* packet = TaskMemPool::Instance()->newPacket(bytes.data(), bytes.size());
            fromHeap += packet->sizeClass == TaskMemPool::kHeapClass ? 1 : 0;
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return queue.size() < 64; });
            queue.push_back(packet);
            changed.notify_all();
        }
    });
    std::thread worker([&] {
        for (int i = 0; i < kPackets; ++i) {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return !queue.empty(); });
            TaskMemPool::TaskPacket* packet = queue.front();
            queue.pop_front();
            changed.notify_all();
            lock.unlock();
            TaskMemPool::Instance()->freePacket(packet);
        }
    });
    socket.join();
    worker.join();
    EXPECT_EQ(fromHeap.load(), 0);
    EXPECT_EQ(pool->packetsOut(), 0u);
    EXPECT_EQ(pool->freeBuffers(1536), 512u);
}

// A thread with a few packets in flight reuses its own returns, oldest first, and so cycles
// through few buffers (one batch from the shelf) that stay in the processor's cache, instead of
// pulling more from the shelf while its returns pile up.
TEST_F(PacketPool, AThreadWithFewPacketsInFlightCyclesThroughFewBuffers)
{
    constexpr size_t kWindow = 4;
    const std::string bytes(1300, 'c');
    std::deque<TaskMemPool::TaskPacket*> inFlight;
    std::set<const char*> buffers;
    std::vector<const char*> order;
    for (int i = 0; i < 2000; ++i) {
        TaskMemPool::TaskPacket* packet = pool->newPacket(bytes.data(), bytes.size());
        ASSERT_EQ(packet->sizeClass, 0u);
        buffers.insert(packet->data);
        order.push_back(packet->data);
        inFlight.push_back(packet);
        if (inFlight.size() > kWindow) {
            pool->freePacket(inFlight.front());
            inFlight.pop_front();
        }
    }
    for (TaskMemPool::TaskPacket* packet : inFlight) {
        pool->freePacket(packet);
    }
    EXPECT_LE(buffers.size(), 16u);
    // Still oldest first: once the cycle has settled, a buffer comes back only after every other
    // buffer of the cycle was handed out.
    const size_t cycle = buffers.size();
    for (size_t i = order.size() - 4 * cycle; i + cycle < order.size(); ++i) {
        EXPECT_EQ(order[i], order[i + cycle]) << i;
    }
}

// Whatever the window, a thread goes round the packets it holds and a few more, not round every
// buffer it took from the shelf at once: the rest wait outside the cycle. Still oldest first.
TEST_F(PacketPool, AThreadCyclesThroughItsWindowAndAFewMoreBuffers)
{
    const std::string bytes(1300, 'w');
    for (size_t window : {0u, 1u, 4u, 16u}) {
        SCOPED_TRACE(window);
        std::deque<TaskMemPool::TaskPacket*> inFlight;
        std::set<const char*> buffers;
        std::vector<const char*> order;
        for (int i = 0; i < 2000; ++i) {
            TaskMemPool::TaskPacket* packet = pool->newPacket(bytes.data(), bytes.size());
            buffers.insert(packet->data);
            order.push_back(packet->data);
            inFlight.push_back(packet);
            if (inFlight.size() > window) {
                pool->freePacket(inFlight.front());
                inFlight.pop_front();
            }
        }
        for (TaskMemPool::TaskPacket* packet : inFlight) {
            pool->freePacket(packet);
        }
        EXPECT_LE(buffers.size(), window + 8);
        const size_t cycle = buffers.size();
        for (size_t i = order.size() - 4 * cycle; i + cycle < order.size(); ++i) {
            ASSERT_EQ(order[i], order[i + cycle]) << i;
        }
        EXPECT_EQ(pool->freeBuffers(1536), 512u);
    }
}

// Small packets of a few threads at once each take a small buffer: the two small shelves are not
// all held by the first thread that used them.
TEST_F(PacketPool, AFewThreadsAtOnceEachGetASmallBuffer)
{
    constexpr int kThreads = 3;
    std::mutex mutex;
    std::condition_variable changed;
    int taken = 0;
    std::vector<uint32_t> classes(kThreads, 99);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            TaskMemPool::TaskPacket* packet = TaskMemPool::Instance()->newPacket("ping", 4);
            classes[t] = packet->sizeClass;
            std::unique_lock<std::mutex> lock(mutex);
            ++taken;
            changed.notify_all();
            // Each holds its packet (and the buffers its thread took) until all have taken one.
            changed.wait(lock, [&] { return taken == kThreads; });
            lock.unlock();
            TaskMemPool::Instance()->freePacket(packet);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(classes, std::vector<uint32_t>(kThreads, 3u));
    EXPECT_EQ(pool->freeBuffers(256), 30u);
}
