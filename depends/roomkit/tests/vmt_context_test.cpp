/*
 * Checks which base address VmtContext gives for requests as the meeting's server comes and goes,
 * and that its ping tick starts at one.
 */
#include "vmt_context.h"

#include <gtest/gtest.h>

namespace {

TEST(VmtContext, RequestsGoToTheMeetingsServerWhileOneIsKnown) {
    VmtContext context("ulist.example:8081", "http");
    EXPECT_EQ(context.snapshot().userListBaseUrl, "http://ulist.example:8081/api/v1/vmt");
    EXPECT_EQ(context.currentBase(), "");  // before init every try fails at the HTTP client

    context.setBaseUrl("http://vmt.example/api/v1/vmt");
    EXPECT_EQ(context.currentBase(), "http://vmt.example/api/v1/vmt");
    context.setServerAddress("10.0.0.5:9001");
    EXPECT_EQ(context.currentBase(), "http://10.0.0.5:9001/api/v1/vmt");
    // An empty address must bring back the base URL set earlier, so setServerAddress may not
    // overwrite that one.
    context.setServerAddress("");
    EXPECT_EQ(context.currentBase(), "http://vmt.example/api/v1/vmt");
}

TEST(VmtContext, PingTickCountsUpFromOne) {
    VmtContext context("ulist.example");
    EXPECT_EQ(context.raisePingTick(), 1);
    EXPECT_EQ(context.raisePingTick(), 2);
    EXPECT_EQ(context.snapshot().pingTick, 2);
}

}  // namespace
