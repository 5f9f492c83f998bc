// The state the request engine keeps between requests: the round-trip-time windows and the
// registry of pending tasks.
#include <gtest/gtest.h>

#include "http_rtt.h"
#include "vmt_task_mgr.h"

namespace {

TEST(HttpRttHelper, SmoothsSamplesInIntegerSteps) {
    HttpRttHelper rtt;
    EXPECT_EQ(rtt.getRto(), 400);  // 4 x the starting srtt of 100
    rtt.addRtt(100);
    EXPECT_EQ(rtt.srtt(), 100);
    EXPECT_EQ(rtt.getRto(), 100);
    rtt.addRtt(200);
    EXPECT_EQ(rtt.srtt(), 112);
    EXPECT_EQ(rtt.rttvar(), 22);
    EXPECT_EQ(rtt.getRto(), 200);
    rtt.addRtt(100);
    EXPECT_EQ(rtt.srtt(), 111);  // (100 - 112) / 8 truncates toward zero
    EXPECT_EQ(rtt.maxRtt(), 200u);
    EXPECT_EQ(rtt.minRtt(), 100u);
}

TEST(HttpRttHelper, KeepsFiftyOneSamplesAndIgnoresNegativeDifferences) {
    HttpRttHelper rtt;
    for (int i = 0; i < 60; ++i) rtt.addRtt(50);
    EXPECT_EQ(rtt.sampleCount(), 51u);
    const int32_t rto = rtt.getRto();
    rtt.addRtt(0x80000000ULL);              // 2^31 ms
    rtt.addRtt(static_cast<uint64_t>(-5));  // a clock read backwards
    EXPECT_EQ(rtt.getRto(), rto);
    EXPECT_EQ(rtt.maxRtt(), 50u);
}

TEST(HttpRttMgr, KeepsTheAddressAndTheDomainApart) {
    HttpRttMgr rtt;
    rtt.addRtt(1000, true);
    EXPECT_EQ(rtt.getRto(true), 1000);
    EXPECT_EQ(rtt.getRto(false), 400);
}

TEST(VmtTaskMgr, BurstOfOnePathCountsOnceAndNeverBelowZero) {
    VmtTaskMgr registry;
    registry.addTask(1, VmtTaskMgr::kPostTaskName, "/mic/set");
    registry.addTask(2, VmtTaskMgr::kPostTaskName, "/mic/set");
    registry.addTask(3, VmtTaskMgr::kPostTaskName, "/mic/set");
    EXPECT_EQ(registry.getTaskCount(), 1);  // only the newest stays listed
    EXPECT_EQ(registry.getPathCount("/mic/set"), 1);

    // All three still run; the ones no longer listed are not subtracted again.
    registry.removeTask(1);
    registry.removeTask(2);
    EXPECT_EQ(registry.getPathCount("/mic/set"), 1);
    registry.removeTask(3);
    registry.removeTask(3);
    EXPECT_EQ(registry.getTaskCount(), 0);
    EXPECT_EQ(registry.getPathCount("/mic/set"), 0);

    // The path counts again from nothing.
    registry.addTask(4, VmtTaskMgr::kPostTaskName, "/mic/set");
    registry.addTask(5, VmtTaskMgr::kPostTaskName, "/mic/set");
    EXPECT_EQ(registry.getTaskCount(), 1);
}

TEST(VmtTaskMgr, DifferentPathsAndForeignTasksStayListed) {
    VmtTaskMgr registry;
    registry.addTask(1, VmtTaskMgr::kGetTaskName, "/77/users");
    registry.addTask(2, VmtTaskMgr::kGetTaskName, "/78/users");
    registry.addTask(3, "othertask", "/77/users");  // not managed: listed without a path
    registry.addTask(4, "othertask", "");
    EXPECT_EQ(registry.getTaskCount(), 4);
    EXPECT_EQ(registry.getPathCount("/77/users"), 1);
    registry.removeTask(3);
    EXPECT_EQ(registry.getPathCount("/77/users"), 1);
    EXPECT_EQ(registry.getTaskCount(), 3);
}

}  // namespace
