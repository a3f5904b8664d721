// The fixed 20-second limit of every synchronous request, against a device that accepts and never answers.
#include <chrono>

#include <gtest/gtest.h>

#include "CDeviceSim.h"
#include "CHttpClient.h"
#include "HttpTestSupport.h"

namespace {
}  // namespace

TEST(HttpClientTimeLimit, StalledDeviceEndsTheRequestAfterTwentySeconds) {
    devicesim::CDeviceSim sim;
    devicesim::SimAnswer stall;
    stall.stall = true;
    sim.SetRoute("GET", "/axis-cgi/param.cgi", stall);
    ASSERT_TRUE(sim.Start());
    CHttpClient client("127.0.0.1", "root", "pass", sim.Port());

    const auto start = std::chrono::steady_clock::now();
    HttpResult result;
    EXPECT_FALSE(client.Request("/axis-cgi/param.cgi", nullptr, &result, nullptr, 0));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(result.code, static_cast<uint32_t>(CURLE_OPERATION_TIMEDOUT));
    EXPECT_EQ(result.status, 0);
    EXPECT_GE(seconds, 19.9);
    EXPECT_LT(seconds, 23.0);
    EXPECT_EQ(client.OptionMask(), 0u);
    ASSERT_TRUE(sim.WaitForRequests(1, std::chrono::milliseconds(100)));
    EXPECT_EQ(sim.Requests()[0].status, 0);  // never answered
}
