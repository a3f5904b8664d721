// Cut and Resume: another thread ends the synchronous request in flight and refuses later ones on the
// same client until it is re-armed, whatever the device does meanwhile.
#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "CCharBuffer.h"
#include "CDeviceSim.h"
#include "CHttpClient.h"
#include "CStringBuffer.h"
#include "HttpTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const char kPath[] = "/axis-cgi/param.cgi";
// libcurl looks at the cut at least once a second; the rest is margin for a loaded machine.
constexpr auto kCutBound = 2500ms;

// A body that comes one byte a second and never ends while the feeder runs.
class Trickle {
public:
    Trickle() : m_feed(std::make_shared<devicesim::CStreamFeed>()), m_thread([this] { Run(); }) {}
    ~Trickle() {
        m_stop = true;
        m_thread.join();
        m_feed->Close();
    }
    devicesim::SimAnswer Answer() const {
        devicesim::SimAnswer answer = devicesim::MakeAnswer(200, "text/plain", "");
        answer.stream = m_feed;
        return answer;
    }

private:
    void Run() {
        while (!m_stop) {
            m_feed->Push("x");
            for (int i = 0; i < 100 && !m_stop; ++i) std::this_thread::sleep_for(10ms);
        }
    }
    std::shared_ptr<devicesim::CStreamFeed> m_feed;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(HttpClientCut, ACutEndsTheRequestInFlightWithinASecond) {
    struct Case {
        const char* name;
        bool trickle;  // else the device reads the request and says nothing
    };
    const Case cases[] = {{"a device that says nothing", false}, {"a device that trickles", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Trickle trickle;
        devicesim::CDeviceSim sim;
        devicesim::SimAnswer stall;
        stall.stall = true;
        sim.SetRoute("GET", kPath, c.trickle ? trickle.Answer() : stall);
        ASSERT_TRUE(sim.Start());
        CHttpClient client("127.0.0.1", "root", "pass", sim.Port());
        HttpClient::CStringBuffer sink(100);
        HttpResult result;
        std::future<bool> request =
            std::async(std::launch::async, [&] { return client.Request(kPath, &sink, &result, nullptr, 0); });
        ASSERT_TRUE(sim.WaitForRequests(1, 5s));
        std::this_thread::sleep_for(1300ms);  // well into the transfer

        const Clock::time_point start = Clock::now();
        client.Cut();
        ASSERT_EQ(request.wait_for(kCutBound), std::future_status::ready) << "the request waited for its limit";
        const Clock::duration took = Clock::now() - start;
        EXPECT_LT(took, kCutBound);
        std::cout << "[ figure ] cut against " << c.name << ": " << std::chrono::duration<double>(took).count()
                  << " s\n";
        EXPECT_FALSE(request.get());
        EXPECT_EQ(result.code, static_cast<uint32_t>(CURLE_ABORTED_BY_CALLBACK));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(client.OptionMask(), 0u);
        EXPECT_TRUE(client.IsCut());
    }
}

TEST(HttpClientCut, ACutClientRefusesEveryLaterRequestUntilResumed) {
    devicesim::CDeviceSim sim;
    sim.SetRoute("", kPath, devicesim::MakeAnswer(200, "text/plain", "root.Brand.Brand=AXIS\r\n"));
    ASSERT_TRUE(sim.Start());
    CHttpClient client("127.0.0.1", "root", "pass", sim.Port());
    CHttpClient other("127.0.0.1", "root", "pass", sim.Port());
    HttpClient::CStringBuffer sink(100);
    ASSERT_TRUE(client.Get(kPath, &sink, nullptr));  // an earlier answer in the sink

    client.Cut();
    const Clock::time_point start = Clock::now();
    HttpResult result;
    EXPECT_FALSE(client.Request(kPath, &sink, &result, "body", 0));
    EXPECT_EQ(result.code, static_cast<uint32_t>(CURLE_ABORTED_BY_CALLBACK));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(sink.m_text, "") << "nothing of the earlier answer is left to read";
    int32_t status = -1;
    EXPECT_FALSE(client.Get(kPath, nullptr, &status));
    EXPECT_EQ(status, 0);
    char buffer[64];
    uint32_t length = sizeof buffer;
    EXPECT_FALSE(client.GetIntoBuffer(kPath, buffer, &length, &status));
    EXPECT_EQ(length, 0u);
    EXPECT_LT(Clock::now() - start, 500ms) << "refused at once";
    EXPECT_EQ(sim.RequestCount(), 1u) << "a refused request reached the device";
    // Refused before libcurl is asked: not even a connection is opened.
    CHttpClient fresh("127.0.0.1", "root", "pass", sim.Port());
    fresh.Cut();
    const uint64_t connections = sim.Connections();
    EXPECT_FALSE(fresh.Get(kPath, nullptr, nullptr));
    EXPECT_EQ(sim.Connections(), connections);
    EXPECT_EQ(client.OptionMask(), 0u);
    // The cut is the client's own.
    EXPECT_TRUE(other.Get(kPath, nullptr, &status));
    EXPECT_EQ(status, 200);

    client.Resume();
    EXPECT_FALSE(client.IsCut());
    EXPECT_TRUE(client.Get(kPath, &sink, &status));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(sink.m_text, "root.Brand.Brand=AXIS\r\n");
    EXPECT_EQ(sim.RequestCount(), 3u);
}

}  // namespace
