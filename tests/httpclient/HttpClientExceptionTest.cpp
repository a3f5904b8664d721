// A heap that cannot hold a device's answer: nothing may be thrown through libcurl, the request fails
// as an overflow and the client stays usable. Its own program, because it replaces operator new.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CDeviceSim.h"
#include "CHttpClient.h"
#include "CStringBuffer.h"
#include "CountingAllocator.h"
#include "HttpTestSupport.h"

using devicesim::CDeviceSim;
using devicesim::MakeAnswer;

TEST(HttpClientExceptions, AnswerTheHeapCannotHoldFailsTheRequestAndLeavesTheClientUsable) {
    CDeviceSim sim;
    // The big body sits behind a shared cycle, so the device's own copies of the answer stay small.
    devicesim::SimAnswer big = MakeAnswer(200, "text/plain", "");
    big.cycle = std::make_shared<const devicesim::SimBodyCycle>(std::vector<std::string>{std::string(256 * 1024, 'p')});
    sim.SetRoute("GET", "/axis-cgi/param.cgi", big);
    sim.SetRoute("GET", "/axis-cgi/imagesize.cgi", MakeAnswer(200, "text/plain", "image width = 640\n"));
    ASSERT_TRUE(sim.Start());
    CHttpClient client("127.0.0.1", "root", "pass", sim.Port());
    CapturedLog log;
    client.SetLogSink(log.Sink());

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        HttpClient::CStringBuffer sink(16);  // grows while the answer arrives
        HttpResult result;
        bool ok = true;
        {
            const nctest::FailingAllocations failing(64 * 1024);
            EXPECT_NO_THROW(ok = client.Request("/axis-cgi/param.cgi", &sink, &result, nullptr, 0));
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(result.code, static_cast<uint32_t>(CURLE_OUT_OF_MEMORY));
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(sink.m_text.empty()) << "no part of the answer is left to be read as the answer";
        EXPECT_EQ(client.OptionMask(), 0u);

        HttpClient::CStringBuffer next(64);
        HttpResult nextResult;
        EXPECT_TRUE(client.Request("/axis-cgi/imagesize.cgi", &next, &nextResult, nullptr, 0));
        EXPECT_EQ(nextResult.code, 0u);
        EXPECT_EQ(nextResult.status, 200);
        EXPECT_EQ(next.m_text, "image width = 640\n");
        EXPECT_EQ(client.OptionMask(), 0u);
    }
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    const std::string url = "http://127.0.0.1:" + std::to_string(sim.Port()) + "/axis-cgi/param.cgi";
    for (const auto& line : lines) EXPECT_EQ(line.text, "Http Client Buffer Overflow, URL: " + url);
}
