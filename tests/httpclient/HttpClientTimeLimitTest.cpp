// The fixed 20-second limit of every synchronous request, against a device that accepts and never answers.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "CDeviceSim.h"
#include "CHttpClient.h"
#include "HttpTestSupport.h"
#include "TSimpleDataProvider.h"

namespace {

// The low-speed periods shortened, so the cut can be watched without waiting a minute: 60 s becomes
// 1 s and 20 s becomes 30 s, so a request that took the wrong period shows.
class ShortLowSpeedClient : public CHttpClient {
public:
    ShortLowSpeedClient(const std::string& host, uint32_t port) : CHttpClient(host, "root", "pass", port) {
        m_lowSpeedTime60s = 1;
        m_lowSpeedTime20s = 30;
    }
};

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

// The firmware upload has no total limit; a device that takes the image and then says nothing is cut
// by the low-speed rule (below 1 byte per second for the 60-second period) with libcurl's code 28.
TEST(HttpClientTimeLimit, FirmwareUploadToASilentDeviceIsCutAfterTheLowSpeedPeriod) {
    devicesim::SimOptions options;
    options.user = "root";
    options.password = "pass";
    options.auth = devicesim::AuthMode::Digest;  // the body follows the challenge, as on a real device
    devicesim::CDeviceSim sim(options);
    devicesim::SimAnswer stall;
    stall.stall = true;
    sim.SetRoute("POST", "/axis-cgi/firmwareupgrade.cgi", stall);
    ASSERT_TRUE(sim.Start());
    ShortLowSpeedClient client("127.0.0.1", sim.Port());

    UploadRecord record{std::string(1, 'f'), 0};
    HttpClient::TSimpleDataProvider<UploadRecord> provider(nullptr, &ReadUploadRecord, &record,
                                                          static_cast<uint32_t>(record.image.size()));
    const auto start = std::chrono::steady_clock::now();
    HttpResult result;
    EXPECT_FALSE(client.UploadFirmware(&provider, nullptr, &result));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(result.code, static_cast<uint32_t>(CURLE_OPERATION_TIMEDOUT));
    EXPECT_GE(seconds, 0.9);
    EXPECT_LT(seconds, 10.0);
    EXPECT_EQ(record.sent, record.image.size()) << "the image itself went through";
    EXPECT_EQ(client.OptionMask(), 0u);
}
