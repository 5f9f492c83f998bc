// The engine's three paths at once: a receive thread adds packets of several members, the
// playout thread ticks, and a control thread adds, removes, resets and queries. Run under a
// sanitizer build to see races; here every path must keep working and nothing may crash.
#include <tonebuffer/tonebuffer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kelo {
namespace video {
namespace {

TEST(TonebufferConcurrency, ReceivePlayoutAndControlPathsTogether) {
    ITonebuffer* tb = TonebufferFactory::CreateTonebufferInterface(900);
    tb->init(nullptr, UserKey(1, 1, 2));
    const std::vector<UserKey> members = {UserKey(11, 1, 2), UserKey(12, 1, 2), UserKey(13, 1, 2)};
    for (const UserKey& key : members) {
        tb->addUser(key);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> ticks{0};

    std::thread receive([&] {
        const uint8_t garbage[4] = {0xff, 0xfe, 0x01, 0x02};
        for (uint32_t seq = 1; seq <= 3000; ++seq) {
            for (const UserKey& key : members) {
                tb->addPacket(seq * 20, key, seq, garbage, sizeof(garbage), 0, seq % 7 == 0);
            }
        }
        stop = true;
    });
    std::thread playout([&] {
        uint8_t out[kTonebufferFrameBytes];
        int len = 0;
        uint64_t now = 0;
        // On a loaded machine the receive thread may finish before this one is scheduled:
        // every path runs a minimum number of rounds whatever the others do.
        while (!stop || ticks < 200) {
            now += 20;
            tb->getFrame(now, out, &len);
            ++ticks;
        }
    });
    std::thread control([&] {
        int round = 0;
        while (!stop || round < 200) {
            const UserKey& key = members[round % members.size()];
            tb->removeUser(key);
            tb->addUser(key);
            tb->setRtt(round % 700);
            tb->isTalking(key);
            tb->getStatInfo();
            if (++round % 50 == 0) {
                tb->reset();
            }
        }
    });
    receive.join();
    playout.join();
    control.join();
    EXPECT_GT(ticks.load(), 0);
    TonebufferFactory::ReleaseTonebufferInterface(900);
}

} // namespace
} // namespace video
} // namespace kelo
