// The fake audio proxy as kelo-cloud's audio relay: it sends on with several threads, yet every
// member gets the datagrams in the order they came; a packet that members ask for again is asked
// of its sender once, and the copy sent again goes to the members that asked for it alone.
#include "support/fake_audio_proxy.h"

#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace tonelink {
namespace fake_proxy_relay_test {

using namespace protocol::audio;
using test::FakeAudioProxy;

constexpr uint64_t kSid = 77;

// A member's socket, speaking to the proxy and reading what comes back.
class Member {
public:
    Member(FakeAudioProxy& proxy, uint64_t uid) : m_proxy(proxy), m_uid(uid) {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        // Room for a whole burst, where the system allows it.
        const int bytes = 4 << 20;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
        sockaddr_in self = FakeAudioProxy::loopback(0);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&self), sizeof(self));
    }
    ~Member() { ::close(m_fd); }
    Member(const Member&) = delete;
    Member& operator=(const Member&) = delete;

    uint64_t uid() const { return m_uid; }

    void sendDatagram(const std::string& datagram) {
        const sockaddr_in to = FakeAudioProxy::loopback(m_proxy.port());
        ::sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    }
    // A keep-alive, which makes the proxy know this member; its answer is read and dropped.
    bool join() {
        PAPPublishReq req;
        req.sid = kSid;
        req.uid = m_uid;
        sendDatagram(packDatagram(PAPPublishReq::uri, req, 1));
        std::string answer;
        return receive(answer) && peekPapHeader(answer.data(), answer.size()).uri == kUriPublishRes;
    }
    void sendAudio(uint32_t seq, bool resend = false) {
        PAPAudioStream audio;
        audio.sid = kSid;
        audio.uid = m_uid;
        audio.seq = seq;
        audio.flags = resend ? kAudioResendFlag : 0;
        const std::string payload = "frame " + std::to_string(seq);
        audio.payload = payload.data();
        audio.payloadLen = static_cast<uint32_t>(payload.size());
        sendDatagram(packDatagram(PAPAudioStream::uri, audio, 1));
    }
    void askFor(uint64_t sender, const std::vector<uint32_t>& seqs) {
        PAPResendReq req;
        req.sid = kSid;
        req.from = sender;
        req.to = m_uid;
        req.seqs = seqs;
        sendDatagram(packDatagram(PAPResendReq::uri, req, 1));
    }

    // The next datagram, within the time given; false when none came.
    bool receive(std::string& datagram, int waitMs = 10000) {
        pollfd pfd{m_fd, POLLIN, 0};
        if (::poll(&pfd, 1, waitMs) <= 0)
            return false;
        char buffer[2048];
        const ssize_t n = ::recv(m_fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return false;
        datagram.assign(buffer, static_cast<std::size_t>(n));
        return true;
    }
    // The next audio packet's number and whether it is a copy sent again; false when the next
    // datagram is none or no audio.
    bool receiveAudio(uint32_t& seq, bool& resend, int waitMs = 10000) {
        std::string datagram;
        if (!receive(datagram, waitMs) || peekPapHeader(datagram.data(), datagram.size()).uri != kUriAudioStream)
            return false;
        const auto audio = parseDatagram<PAPAudioStream>(datagram.data(), datagram.size());
        seq = audio.seq;
        resend = audio.isResend();
        return true;
    }
    bool receiveResendRequest(PAPResendReq& req, int waitMs = 10000) {
        std::string datagram;
        if (!receive(datagram, waitMs) || peekPapHeader(datagram.data(), datagram.size()).uri != kUriResendReq)
            return false;
        req = parseDatagram<PAPResendReq>(datagram.data(), datagram.size());
        return true;
    }

private:
    FakeAudioProxy& m_proxy;
    const uint64_t m_uid;
    int m_fd = -1;
};

TEST(FakeAudioProxyRelay, EveryMemberGetsEveryPacketOnceAndInTheOrderSent) {
    FakeAudioProxy proxy;
    // More members than fan-out threads, so that each thread serves several.
    constexpr int kMembers = 3 * FakeAudioProxy::kFanOutThreads + 1;
    std::vector<std::unique_ptr<Member>> members;
    for (int i = 0; i < kMembers; ++i) {
        members.emplace_back(new Member(proxy, 1000 + static_cast<uint64_t>(i)));
        ASSERT_TRUE(members.back()->join()) << i;
    }
    // Two senders at once, bursts of 100 each, each burst read by everyone before the next.
    Member& first = *members[0];
    Member& second = *members[1];
    constexpr uint32_t kBursts = 5;
    constexpr uint32_t kBurst = 100;
    std::map<uint64_t, std::map<uint64_t, uint32_t>> last;  // receiver -> sender -> last number
    for (uint32_t burst = 0; burst < kBursts; ++burst) {
        for (uint32_t i = 1; i <= kBurst; ++i) {
            first.sendAudio(burst * kBurst + i);
            second.sendAudio(burst * kBurst + i);
        }
        for (auto& member : members) {
            const int expected = member.get() == &first || member.get() == &second ? int(kBurst) : int(2 * kBurst);
            for (int got = 0; got < expected; ++got) {
                std::string datagram;
                ASSERT_TRUE(member->receive(datagram)) << "member " << member->uid() << " got " << got << " of burst "
                                                       << burst;
                const auto audio = parseDatagram<PAPAudioStream>(datagram.data(), datagram.size());
                ASSERT_NE(audio.uid, member->uid());
                uint32_t& seq = last[member->uid()][audio.uid];
                ASSERT_EQ(audio.seq, seq + 1) << "member " << member->uid() << " from " << audio.uid;
                seq = audio.seq;
            }
        }
    }
    for (auto& member : members) {
        std::string extra;
        EXPECT_FALSE(member->receive(extra, 50)) << "member " << member->uid() << " got more";
    }
    // The fan-out threads count what they sent once a batch is out: wait for the last count.
    const uint64_t sent = 2u * kBursts * kBurst * (kMembers - 1) + kMembers;  // and the answers to joins
    EXPECT_TRUE(kelo::test::waitUntil([&] { return proxy.figures().datagramsOut == sent; }, std::chrono::seconds(10)))
        << proxy.figures().datagramsOut;
    const FakeAudioProxy::Figures figures = proxy.figures();
    EXPECT_EQ(figures.packetsIn, 2u * kBursts * kBurst);
    EXPECT_EQ(figures.gapsBefore + figures.queueDrops + figures.lost, 0u);
}

TEST(FakeAudioProxyRelay, APacketAskedForByManyIsAskedOfItsSenderOnceAndSentAgainToThemAlone) {
    FakeAudioProxy proxy;
    Member sender(proxy, 1);
    Member asker(proxy, 2);
    Member otherAsker(proxy, 3);
    Member bystander(proxy, 4);
    for (Member* m : {&sender, &asker, &otherAsker, &bystander})
        ASSERT_TRUE(m->join());

    // Each round loses one packet on its way in, and two members ask for it at once. A round
    // whose two requests lay far apart (a loaded machine stopped this thread between them) may
    // ask the sender twice, as a member asking again later would: it is played again.
    uint32_t seq = 0;
    bool asksTogether = false;
    for (int round = 0; round < 5 && !asksTogether; ++round) {
        const uint32_t lost = seq + 2;
        proxy.dropAudio(sender.uid(), lost);
        for (uint32_t s = seq + 1; s <= seq + 3; ++s)
            sender.sendAudio(s);
        for (Member* m : {&asker, &otherAsker, &bystander}) {
            for (uint32_t s : {seq + 1, seq + 3}) {
                uint32_t got = 0;
                bool resend = true;
                ASSERT_TRUE(m->receiveAudio(got, resend));
                EXPECT_EQ(got, s);
                EXPECT_FALSE(resend);
            }
        }
        const uint32_t passedOnBefore = proxy.resendRequestsPassedOn(sender.uid());
        const uint32_t askedBefore = proxy.resendRequests(otherAsker.uid());
        const auto start = std::chrono::steady_clock::now();
        asker.askFor(sender.uid(), {lost});
        otherAsker.askFor(sender.uid(), {lost});
        asksTogether = std::chrono::steady_clock::now() - start < std::chrono::milliseconds(10);
        PAPResendReq req;
        ASSERT_TRUE(sender.receiveResendRequest(req));
        EXPECT_EQ(req.from, sender.uid());
        EXPECT_EQ(req.seqs, std::vector<uint32_t>{lost});
        // Both requests read by the proxy: the second was not passed on.
        ASSERT_TRUE(kelo::test::waitUntil([&] { return proxy.resendRequests(otherAsker.uid()) == askedBefore + 1; },
                                          std::chrono::seconds(10)));
        if (asksTogether) {
            EXPECT_EQ(proxy.resendRequestsPassedOn(sender.uid()), passedOnBefore + 1);
            EXPECT_FALSE(sender.receiveResendRequest(req, 50));
        } else {
            sender.receiveResendRequest(req, 50);
        }

        // The answer reaches both that asked, and the bystander only the next packet.
        sender.sendAudio(lost, true);
        sender.sendAudio(seq + 4);
        for (Member* m : {&asker, &otherAsker}) {
            uint32_t got = 0;
            bool resend = false;
            ASSERT_TRUE(m->receiveAudio(got, resend));
            EXPECT_EQ(got, lost);
            EXPECT_TRUE(resend);
            ASSERT_TRUE(m->receiveAudio(got, resend));
            EXPECT_EQ(got, seq + 4);
        }
        uint32_t got = 0;
        bool resend = true;
        ASSERT_TRUE(bystander.receiveAudio(got, resend));
        EXPECT_EQ(got, seq + 4);
        EXPECT_FALSE(resend);
        seq += 4;
    }
    EXPECT_TRUE(asksTogether) << "no round asked together";
    // Whom to send an answer is known only until it comes.
    EXPECT_EQ(proxy.askedNumbers(), 0u);
    // Each round lost one packet at each asker, and each asked once.
    EXPECT_GE(proxy.figures().lost, 2u);
}

} // namespace fake_proxy_relay_test
} // namespace tonelink
