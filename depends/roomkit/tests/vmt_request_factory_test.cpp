/*
 * Compares the JSON bodies that the factory builds with expected text in a fixture file, character
 * for character. The test class fills a context with identity, meeting and device state, and the
 * factory draws on that same context at each call. One table test covers a named case per body.
 * Two smaller tests look at the number width of the device type and at what reaches the log.
 */
#include "vmt_request_factory.h"

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "vmt_context.h"

namespace vmt_request_factory_test {

const char* const kCookie = "c00kie-Zq9xW";
const uint64_t kUid = 9007199254740993ull;  // 2^53 + 1: a double would send ...992
const uint64_t kMid = 1234567890123456789ull;

// Fixture lines: "<case> <body>"; blank lines and lines starting with '#' are skipped.
std::map<std::string, std::string> loadBodies() {
    // A file that cannot be opened makes the first getline fail, so the map comes back empty and
    // the size check in the table test stops it.
    std::ifstream in(std::string(ROOMKIT_FIXTURE_DIR) + "/request_bodies.txt");
    std::map<std::string, std::string> bodies;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // The first blank ends the name, so a body may hold blanks of its own. A name that occurs
        // twice keeps its last body and makes the map smaller, which the size check then reports.
        const size_t blank = line.find(' ');
        bodies[line.substr(0, blank)] = line.substr(blank + 1);
    }
    return bodies;
}

class VmtRequestFactoryTest : public ::testing::Test {
protected:
    // GoogleTest builds a new object of this class for each test, so state changed in one test
    // does not reach the next.
    VmtRequestFactoryTest() : context("ulist.example:8080"), factory(context) {
        context.setIdentity(kUid, 3, kCookie, 2, "dev-1", 7, 0);
        context.setMid(kMid);
        context.setCamera(1);
        context.setMic(0);
        context.setShareId(55);
    }

    // Members are constructed in declaration order, so the context has to stay above the factory
    // that is built from it.
    VmtContext context;
    VmtRequestFactory factory;
};

TEST_F(VmtRequestFactoryTest, EveryBodyMatchesItsFixture) {
    // Each field gets a different number, so two fields swapped in the body cannot cancel out.
    VmtNetInfo net;
    net.version = "1.4.2";
    net.net_type = 1;
    net.dl_netstatus = 2;
    net.dl_bitrate = 5000000000ull;  // above 32 bits
    net.dl_max_bitrate = 6000000;
    net.dl_netscore = 80;
    net.up_netstatus = 3;
    net.up_bitrate = 900000;
    net.up_max_bitrate = 1200000;
    net.up_netscore = 64;  // differs from up_netstatus: both go out unchanged
    net.hd_width = 1280;
    net.hd_height = 720;
    net.hd_fps = 30;
    net.hd_bitrate = 1500000;
    net.ld_width = 320;
    net.ld_height = 180;
    net.ld_fps = 15;
    net.ld_bitrate = 200000;
    const std::vector<VideoSelectItem> selects = {{kUid, 3, 1280, 720, 30, 1500000},
                                                  {42, 1, 320, 180, 15, 200000}};

    using Build = std::function<std::string()>;
    // The lambdas capture by reference and run later, in table order, on one factory and one
    // context. Whatever a call changes there is seen by the calls below it, so keep ping_1 ahead
    // of ping_2.
    const std::vector<std::pair<std::string, Build>> cases = {
        {"create", [&] { return factory.createMeeting(); }},
        // The mid of the argument, not the context's; the servers argument is never sent.
        {"join",
         [&] { return factory.joinMeeting(77, "pa55-word", 32, "10.0.0.5:9001", 1, 1, "Ada"); }},
        {"leave", [&] { return factory.leaveMeeting(2); }},
        {"call", [&] { return factory.call(42, 5, "Weekly", "{\"a\":1}"); }},
        {"call_empty_data", [&] { return factory.call(42, 5, "", ""); }},
        {"start_sharing", [&] { return factory.startSharing(9, "share://x"); }},
        {"stop_sharing", [&] { return factory.stopSharing(); }},
        {"report_ip", [&] { return factory.reportIPInfo("192.168.1.20", 5004, "office"); }},
        {"query_ip", [&] { return factory.queryIPInfo(); }},
        {"ping_1", [&] { return factory.ping(); }},
        {"ping_2", [&] { return factory.ping(); }},
        {"notify_net", [&] { return factory.notifyNet(net); }},
        {"video_select", [&] { return factory.videoSelect(selects); }},
        {"video_select_empty", [&] { return factory.videoSelect({}); }},
        {"set_mic", [&] { return factory.setMic(1); }},
        {"set_camera", [&] { return factory.setCamera(0, 9, "cam://x"); }},
        {"users_by_uids",
         [&] {
             // The second uid is 2^64 - 1, the largest 64-bit value; going through a signed type
             // would turn it into -1.
             return factory.queryUsersByUids({kUid, 18446744073709551615ull});
         }},
        {"users_by_uids_empty", [&] { return factory.queryUsersByUids({}); }},
        {"stat", [&] { return factory.sendStatInfo("{\"fps\":30}"); }},
        {"lock", [&] { return factory.setLock(); }},
        {"rule", [&] { return factory.setRule(2, "on"); }},
        {"role", [&] { return factory.setRole(42, 1, "dev-42", 4); }},
        {"kick", [&] { return factory.kick(42, 1, "dev-42"); }},
        {"im_send", [&] { return factory.sendImMsg("aGk=", 42); }},
        {"im_broadcast", [&] { return factory.broadcastImMsg("aGk="); }},
        {"speaker_on", [&] { return factory.setSpeaker(42, 1, true); }},
        {"speaker_off", [&] { return factory.setSpeaker(42, 1, false); }},
        {"record_start", [&] { return factory.startCloudRecord(); }},
        {"record_stop", [&] { return factory.stopCloudRecord(); }},
        {"booking_add",
         [&] {
             // Both times, and the second uid, need more than 32 bits.
             return factory.addBooking(11, 12, "Weekly", {42, kUid}, 1700000000000ull,
                                       1700003600000ull);
         }},
        {"booking_add_no_uids", [&] { return factory.addBooking(11, 12, "Weekly", {}, 1, 2); }},
        {"booking_remove", [&] { return factory.removeBooking(18446744073709551615ull); }},
        {"booking_query", [&] { return factory.queryBooking(1700000000000ull, 1700003600000ull); }},
        {"booking_by_aid", [&] { return factory.queryBookingByAid(11, 1, 2); }},
        {"acl_request", [&] { return factory.recordAclRequest(); }},
        {"acl_approve", [&] { return factory.recordAclApprove(42, 1); }},
        {"acl_query", [&] { return factory.recordAclQuery(); }},
        {"hand_request", [&] { return factory.handRequest(1); }},
        {"hand_approve", [&] { return factory.handApprove(42, 0); }},
        {"user_name", [&] { return factory.setUserName("Ada Lovelace"); }},
    };

    const std::map<std::string, std::string> expected = loadBodies();
    // Equal sizes, together with the lookup of each case name below, also prove that no fixture
    // line is left without a case.
    ASSERT_EQ(expected.size(), cases.size()) << "fixture and cases differ";
    for (const auto& [name, build] : cases) {
        SCOPED_TRACE(name);
        const auto found = expected.find(name);
        // ASSERT, because found is dereferenced next. It ends the whole test, while a body that
        // merely differs lets the remaining cases run.
        ASSERT_NE(found, expected.end());
        EXPECT_EQ(build(), found->second);
    }
}

TEST_F(VmtRequestFactoryTest, NegativeDeviceTypeKeepsTheWidthOfEachBody) {
    // The factory already exists here, so the test passes only if it reads the identity at call
    // time and not at construction.
    context.setIdentity(kUid, -1, kCookie, 2, "dev-1", 7, 0);
    // Most calls send a signed 32-bit number; chat, recording, booking and speaker calls an
    // unsigned 64-bit one.
    EXPECT_NE(factory.setMic(1).find("\"dt\":-1,"), std::string::npos);
    // -1 converted to unsigned 64 bits is 2^64 - 1. The comma in the pattern makes sure the number
    // ends there.
    EXPECT_NE(factory.broadcastImMsg("x").find("\"dt\":18446744073709551615,"), std::string::npos);
    EXPECT_NE(factory.queryBooking(1, 2).find("\"dt\":18446744073709551615,"), std::string::npos);
}

TEST_F(VmtRequestFactoryTest, LoggedBodiesLeaveOutCookieAndPassword) {
    // Set up before the calls so that their log lines fall within the capture.
    kelo::test::LogCapture log;
    factory.joinMeeting(77, "pa55-word", 1, "10.0.0.5:9001", 1, 1, "Ada");
    factory.createMeeting();
    factory.ping();
    factory.startSharing(9, "share://x");
    factory.setCamera(0, 9, "cam://x");
    factory.addBooking(11, 12, "Weekly", {42}, 1, 2);
    EXPECT_TRUE(log.contains("join meeting, body="));
    EXPECT_TRUE(log.contains("servers=10.0.0.5:9001"));
    EXPECT_TRUE(log.contains("\"password\":\"***\""));
    // One masked cookie for each of the six calls above.
    EXPECT_EQ(log.count("\"cookie\":\"***\""), 6u);
    // Searches for the raw values themselves, so they would be found under any key or in any
    // message.
    EXPECT_FALSE(log.contains(kCookie));
    EXPECT_FALSE(log.contains("pa55-word"));
}

}  // namespace vmt_request_factory_test
