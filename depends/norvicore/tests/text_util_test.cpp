/*
 * Checks the text helpers against fixed expectations: Base64 both ways, numbers to text and back,
 * dotted IPv4 text to a network-order value and back, and the binding of a UDP socket to a port of
 * its own. The conversion tests are mostly tables run through a loop, so a new case is a new row.
 * The last test uses real loopback sockets: it binds many at once, compares their ports, then
 * sends each port a datagram holding the socket's index and expects to read it from that socket.
 */
#include <norvicore/text_util.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

TEST(Base64Test, MatchesTheRfc4648Vectors)
{
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(Base64Helper::encode(plain), encoded);
        // Malformed text also decodes to an empty string, so decoding "" could not tell success
        // from refusal.
        if (!plain.empty()) {
            EXPECT_EQ(Base64Helper::decode(encoded), plain);
        }
    }
    // The bits 11111011 11111111 10111111 split into the six-bit groups 62, 63, 62, 63, which
    // brings out the two characters of the alphabet that are neither letters nor digits.
    EXPECT_EQ(Base64Helper::encode("\xfb\xff\xbf"), "+/+/");
}

TEST(Base64Test, AnyBytesSurviveARoundTrip)
{
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all.push_back(static_cast<char>(i));
    }
    // The lengths are 1, 38, 75 and so on up to 223; a step of 37 moves the remainder by three on
    // each time, so results with two, one and no padding characters all occur.
    for (std::size_t length = 1; length <= all.size(); length += 37) {
        const std::string bytes = all.substr(256 - length);
        EXPECT_EQ(Base64Helper::decode(Base64Helper::encode(bytes)), bytes) << length;
    }
    // The longest tail above starts at byte 33, so zero bytes get a check of their own.
    const std::string zeros(5, '\0');
    EXPECT_EQ(Base64Helper::decode(Base64Helper::encode(zeros)), zeros);
}

TEST(Base64Test, MalformedTextDecodesToNothing)
{
    // Covers lengths that are no multiple of four, blanks and line breaks, the URL alphabet's '-'
    // and '_', a zero byte and a byte beyond ASCII. The explicit length 4 keeps the zero byte
    // inside the string.
    const std::vector<std::string> texts = {
        "Zm9", "Zm9vYmE", "Zm9vY", "Zm9v Zg==", "Zm9v\nZg==", "Zm9-", "Zm9_", std::string("Zm\0v", 4), "Zm9\xc3",
    };
    for (const std::string& text : texts) {
        EXPECT_EQ(Base64Helper::decode(text), "") << text;
    }
}

TEST(FormatTest, NumbersAsText)
{
    EXPECT_EQ(format::int2string(0), "0");
    // The smallest value has no positive counterpart in its type, so code that negates before
    // printing would fail here.
    EXPECT_EQ(format::int2string(std::numeric_limits<int32_t>::min()), "-2147483648");
    EXPECT_EQ(format::int2string64(std::numeric_limits<uint64_t>::max()), "18446744073709551615");

    struct Case {
        std::string text;
        uint16_t u16;
        uint32_t u32;
        uint64_t u64;
    };
    // One text is read at three widths: leading white space is skipped, reading ends at the first
    // character that is no digit, and no digits give 0. Where the number exceeds a width, the row
    // expects that width's largest value.
    const std::vector<Case> cases = {
        {"", 0, 0, 0},
        {"   ", 0, 0, 0},
        {"abc", 0, 0, 0},
        {"  42", 42, 42, 42},
        {"\t7\n", 7, 7, 7},
        {"12ab", 12, 12, 12},
        {"65535", 65535, 65535, 65535},
        {"4294967295", 65535, 4294967295u, 4294967295u},
        {"18446744073709551615", 65535, 4294967295u, 18446744073709551615ull},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format::str2uint16(c.text), c.u16) << '"' << c.text << '"';
        EXPECT_EQ(format::str2uint32(c.text), c.u32) << '"' << c.text << '"';
        EXPECT_EQ(format::str2uint64(c.text), c.u64) << '"' << c.text << '"';
    }
}

TEST(NetHelperTest, DottedTextAndNetworkOrderConvertBothWays)
{
    const uint32_t address = nethelper::addr_aton("192.168.1.20");
    // The bytes are compared as they lie in memory, so the check means the same on hosts of either
    // byte order.
    unsigned char bytes[4];
    std::memcpy(bytes, &address, 4);
    EXPECT_EQ(bytes[0], 192);
    EXPECT_EQ(bytes[1], 168);
    EXPECT_EQ(bytes[2], 1);
    EXPECT_EQ(bytes[3], 20);

    for (const char* text : {"127.0.0.1", "0.0.0.0", "10.0.0.255", "255.255.255.255", "1.2.3.4"}) {
        EXPECT_EQ(nethelper::addr_ntoa(nethelper::addr_aton(text)), text);
    }
}

TEST(NetHelperTest, TextThatIsNoAddressIsRejected)
{
    // The last text has a zero byte after a valid address. A parser that stops at the first zero
    // would accept it, so the whole length has to be looked at.
    const std::vector<std::string> texts = {
        "", "a.b.c.d", "1.2.3.256", "1.2.3.4.5", "1..2.3", "localhost", "-1.2.3.4", std::string("1.2.3.4\0", 8),
    };
    for (const std::string& text : texts) {
        EXPECT_EQ(nethelper::addr_aton(text), nethelper::kInvalidAddress) << text;
    }
}

// Many datagram sockets alive at once, as in a suite of tests or a meeting with many links: each
// gets a port no other holds, so the datagram sent to its port reaches it and no other.
TEST(NetHelperTest, EverySocketGetsAPortOfItsOwn)
{
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    // Room for 1000 sockets and 100 other files is asked for where the hard limit allows it. The
    // limit is read again afterwards, so the count rests on what is really in force.
    if (files.rlim_cur < 1100 && files.rlim_max >= 1100) {
        files.rlim_cur = 1100;
        ::setrlimit(RLIMIT_NOFILE, &files);
        ::getrlimit(RLIMIT_NOFILE, &files);
    }
    // Enough sockets that ports shared among sockets allowing reuse would show many times over.
    const int count = static_cast<int>(std::min<rlim_t>(1000, files.rlim_cur > 100 ? files.rlim_cur - 100 : 0));
    // With a limit of 1024 that cannot be raised 924 sockets are opened; a limit below 600 leaves
    // fewer than 500 and skips the test.
    if (count < 500) {
        GTEST_SKIP() << "the process may open only " << files.rlim_cur << " files";
    }
    std::vector<int> fds;
    std::vector<uint16_t> ports;
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
        ports.push_back(nethelper::bindOwnUdpPort(fd));
        ASSERT_NE(ports.back(), 0);
        // Starts at 0, so the 1 expected below has to come from the socket itself.
        int reuse = 0;
        socklen_t length = sizeof reuse;
        ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, &length), 0);
        EXPECT_EQ(reuse, 1);
    }
    // A sorted copy puts equal ports side by side for adjacent_find, while ports[i] still belongs
    // to fds[i] for the sending below.
    std::vector<uint16_t> sorted = ports;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) << "a port is held twice";

    const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sender, 0);
    // Bound, so a datagram's source says whether it came from here: the sockets' ports are
    // ephemeral ones, where another process on the machine may send a datagram of its own.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(sender, reinterpret_cast<const sockaddr*>(&from), sizeof from), 0);
    socklen_t fromLength = sizeof from;
    // The bind asked for port 0, so the port the kernel chose has to be read back before sources
    // can be compared with it.
    ASSERT_EQ(::getsockname(sender, reinterpret_cast<sockaddr*>(&from), &fromLength), 0);
    for (int i = 0; i < count; ++i) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(ports[static_cast<size_t>(i)]);
        ASSERT_EQ(::sendto(sender, &i, sizeof i, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(sizeof i));
    }
    int heard = 0;
    for (int i = 0; i < count; ++i) {
        const int fd = fds[static_cast<size_t>(i)];
        pollfd wait{fd, POLLIN, 0};
        while (::poll(&wait, 1, 2000) == 1) {
            int value = -1;
            // If the read fails although poll reported data, the source stays zero and does not
            // match, so the loop polls again.
            sockaddr_in source{};
            socklen_t sourceLength = sizeof source;
            const ssize_t got = ::recvfrom(fd, &value, sizeof value, 0, reinterpret_cast<sockaddr*>(&source),
                                           &sourceLength);
            if (source.sin_port != from.sin_port || source.sin_addr.s_addr != from.sin_addr.s_addr) {
                continue; // not ours
            }
            EXPECT_EQ(got, static_cast<ssize_t>(sizeof value));
            EXPECT_EQ(value, i);
            heard += got == static_cast<ssize_t>(sizeof value) && value == i ? 1 : 0;
            break;
        }
    }
    EXPECT_EQ(heard, count);
    ::close(sender);
    for (int fd : fds) {
        ::close(fd);
    }
}

} // namespace
