// The streaming client driven step by step against the simulated device.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <memory>
#include <string>
#include <thread>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "CDeviceSim.h"
#include "CFloodPeer.h"
#include "CHttpMultiClient.h"
#include "CStringBuffer.h"
#include "HttpTestSupport.h"
#include "TVectorProvider.h"

using devicesim::CDeviceSim;
using devicesim::CStreamFeed;
using devicesim::CUploadSink;
using devicesim::SimAnswer;
using devicesim::SimOptions;

namespace {


const char kUser[] = "root";
const char kPassword[] = "pass";
const char kMotionPath[] = "/axis-cgi/motion/motiondata.cgi";
const char kBoundary[] = "--myboundary\r\nContent-Type: text/plain\r\nContent-Length: 30\r\n\r\n";

size_t Collect(char* data, size_t size, size_t count, void* userData) {
    static_cast<std::string*>(userData)->append(data, size * count);
    return size * count;
}

// Polls until the predicate holds or ten seconds passed; answers the predicate. A step may return
// early, so the wait is counted in time, not in steps.
template <typename Pred>
bool PollUntil(CHttpMultiClient& client, Pred pred, int timeoutMs = 50) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred() && std::chrono::steady_clock::now() < end) client.Poll(timeoutMs);
    return pred();
}

// Polls until a step reports the transfer ended, for at most ten seconds.
bool PollUntilEnded(CHttpMultiClient& client, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end)
        if (!client.Poll(timeoutMs)) return true;
    return false;
}

class HttpMultiClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        SimOptions options;
        options.user = kUser;
        options.password = kPassword;
        options.auth = devicesim::AuthMode::Digest;
        m_sim = std::make_unique<CDeviceSim>(options);
        m_feed = std::make_shared<CStreamFeed>();
        SimAnswer stream;
        stream.headers = {{"Content-Type", "multipart/x-mixed-replace;boundary=myboundary"}};
        stream.stream = m_feed;
        m_sim->SetRoute("GET", kMotionPath, stream);
        m_upload = std::make_shared<CUploadSink>();
        SimAnswer talk;
        talk.upload = m_upload;
        m_sim->SetRoute("POST", CHttpMultiClient::kAudioTransmitPath, talk);
        ASSERT_TRUE(m_sim->Start());
    }
    std::unique_ptr<CHttpMultiClient> NewClient() {
        return std::make_unique<CHttpMultiClient>("127.0.0.1", kUser, kPassword, m_sim->Port());
    }

    std::unique_ptr<CDeviceSim> m_sim;
    std::shared_ptr<CStreamFeed> m_feed;
    std::shared_ptr<CUploadSink> m_upload;
};

}  // namespace

TEST_F(HttpMultiClientTest, NeverEndingGetDeliversPartsAsTheyComeAndEndsWhenTheDeviceCloses) {
    auto client = NewClient();
    std::string received;
    client->StartGet(kMotionPath, &Collect, &received);
    ASSERT_TRUE(PollUntil(*client, [&] { return m_feed->Readers() == 1; }));
    // No data under way: a zero-timeout step still runs libcurl and reports the transfer alive.
    EXPECT_TRUE(client->Poll(0));
    long status = 0;
    ASSERT_EQ(curl_easy_getinfo(client->GetEasyHandle(), CURLINFO_RESPONSE_CODE, &status), CURLE_OK);
    EXPECT_EQ(status, 200);

    const std::string part1 = std::string(kBoundary) + "level=12;threshold=50;area=1;\r\n";
    const std::string part2 = std::string(kBoundary) + "level=40;threshold=50;area=2;\r\n";
    m_feed->Push(part1);
    ASSERT_TRUE(PollUntil(*client, [&] { return received.size() >= part1.size(); }));
    EXPECT_EQ(received, part1);
    m_feed->Push(part2);
    ASSERT_TRUE(PollUntil(*client, [&] { return received.size() >= part1.size() + part2.size(); }));
    EXPECT_EQ(received, part1 + part2);

    m_feed->Close();
    const bool ended = PollUntilEnded(*client, 20);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(client->Poll(0));  // stays ended until Stop
    const auto log = m_sim->Requests();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().Header("Authorization").rfind("Digest ", 0), 0u);
    EXPECT_FALSE(log.back().HasHeader("Content-Length"));
}

TEST_F(HttpMultiClientTest, StoppedClientAnswersTrueAndIgnoresTheDevice) {
    auto client = NewClient();
    std::string received;
    client->StartGet(kMotionPath, &Collect, &received);
    ASSERT_TRUE(PollUntil(*client, [&] { return m_feed->Readers() == 1; }));
    client->Stop();
    EXPECT_EQ(client->OptionMask(), 0u);
    m_feed->Push("data that nobody reads");
    m_feed->Close();
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(client->Poll(10));
    EXPECT_TRUE(received.empty());
}

TEST_F(HttpMultiClientTest, ConnectionIsFixedByTheConstructor) {
    auto client = NewClient();
    EXPECT_FALSE(client->SetConnection("10.1.1.1", "x", "y", 99, true));
    EXPECT_EQ(client->BuildUrl("/a"), "http://127.0.0.1:" + std::to_string(m_sim->Port()) + "/a");
}

TEST_F(HttpMultiClientTest, TalkUploadPausesWhenDrainedAndResumesWithNewAudio) {
    auto provider = boost::make_shared<HttpClient::TVectorProvider<char>>();
    provider->m_headers = curl_slist_append(provider->m_headers, "Content-Type: audio/basic");
    auto sink = boost::make_shared<HttpClient::CStringBuffer>(256);
    auto client = NewClient();
    client->StartAudioTransmit(provider, sink);
    EXPECT_EQ(provider.use_count(), 2);
    EXPECT_EQ(sink.use_count(), 2);

    // Authenticate, send the headers, then sit paused on the empty provider.
    ASSERT_TRUE(PollUntil(*client, [&] {
        auto log = m_sim->Requests();
        return !log.empty() && log.back().status == 0 && log.back().HasHeader("Authorization");
    }));
    const auto request = m_sim->Requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.Header("Content-Length"), "999988999");
    EXPECT_EQ(request.Header("Content-Type"), "audio/basic");

    std::string sent;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string audio(1000 + round * 700, static_cast<char>(0x7f - round));
        provider->m_data.insert(provider->m_data.end(), audio.begin(), audio.end());
        sent += audio;
        ASSERT_EQ(curl_easy_pause(client->GetEasyHandle(), CURLPAUSE_CONT), CURLE_OK);
        ASSERT_TRUE(PollUntil(*client, [&] { return m_upload->Size() >= sent.size(); }, 10));
        EXPECT_TRUE(provider->m_data.empty());
        EXPECT_TRUE(client->Poll(0));  // paused again, still running
    }
    EXPECT_EQ(m_upload->Bytes(), sent);

    // Ending in mid-upload releases both objects and leaves nothing for the sanitizers.
    client.reset();
    EXPECT_EQ(provider.use_count(), 1);
    EXPECT_EQ(sink.use_count(), 1);
}

namespace {

// A body without an announced size: libcurl then sends it chunked.
class UnsizedProvider : public HttpClient::IDataProvider {
public:
    curl_slist* GetHeaders() override { return nullptr; }
    curl_read_callback GetReadFunction() override { return &Read; }
    uint32_t GetSize() override { return 0; }
    void Reset() override {}
    static size_t Read(char* destination, size_t size, size_t count, void* provider) {
        auto* self = static_cast<UnsizedProvider*>(static_cast<HttpClient::IDataProvider*>(provider));
        if (self->m_done || size * count < 5) return 0;
        self->m_done = true;
        std::memcpy(destination, "hello", 5);
        return 5;
    }
    bool m_done = false;
};

}  // namespace

TEST_F(HttpMultiClientTest, ProviderWithoutSizeAnnouncesNoLength) {
    auto provider = boost::make_shared<UnsizedProvider>();
    auto sink = boost::make_shared<HttpClient::CStringBuffer>(64);
    auto client = NewClient();
    client->StartAudioTransmit(provider, sink);
    const bool ended = PollUntilEnded(*client, 10);
    EXPECT_TRUE(ended);
    ASSERT_FALSE(m_sim->Requests().empty());
    const auto request = m_sim->Requests().back();
    EXPECT_FALSE(request.HasHeader("Content-Length"));
    EXPECT_EQ(request.Header("Transfer-Encoding"), "chunked");
    EXPECT_EQ(m_upload->Bytes(), "hello");
    long status = 0;
    (void)curl_easy_getinfo(client->GetEasyHandle(), CURLINFO_RESPONSE_CODE, &status);
    EXPECT_EQ(status, 200);
}

TEST_F(HttpMultiClientTest, DestroyedInMidStreamWithDataInFlight) {
    for (int i = 0; i < 3; ++i) {
        auto client = NewClient();
        std::string received;
        client->StartGet(kMotionPath, &Collect, &received);
        ASSERT_TRUE(PollUntil(*client, [&] { return m_feed->Readers() == i + 1; }));
        m_feed->Push(std::string(64 * 1024, 'm'));
        client->Poll(5);
        client.reset();  // removes the easy handle before either handle is cleaned up
    }
}

TEST_F(HttpMultiClientTest, DeviceThatIsGoneEndsTheTransfer) {
    const uint16_t port = m_sim->Port();
    m_sim->Stop();
    CHttpMultiClient client("127.0.0.1", kUser, kPassword, port);
    std::string received;
    client.StartGet(kMotionPath, &Collect, &received);
    const bool ended = PollUntilEnded(client, 20);
    EXPECT_TRUE(ended);
}

namespace {

// Counts what arrives, taking a little time over each piece as a real consumer does, so the device
// stays ahead and the socket never runs dry. Gives up on its own after a few seconds, so a step that
// never returns fails the test instead of hanging it.
struct EndlessCounter {
    std::chrono::steady_clock::time_point giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    uint64_t bytes = 0;
    static size_t Write(char*, size_t size, size_t count, void* userData) {
        auto* self = static_cast<EndlessCounter*>(userData);
        if (std::chrono::steady_clock::now() > self->giveUp) return 0;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        self->bytes += size * count;
        return size * count;
    }
};

}  // namespace

// A device that sends without pause: each step still returns within its budget, and the transfer goes on.
TEST_F(HttpMultiClientTest, StepReturnsInTimeWhileTheDeviceSendsWithoutPause) {
    devicesim::CFloodPeer peer(uint64_t{64} << 30);  // more than any test reads
    ASSERT_NE(peer.Port(), 0);
    CHttpMultiClient client("127.0.0.1", kUser, kPassword, peer.Port());
    EndlessCounter counter;
    client.StartGet("/axis-cgi/endless.cgi", &EndlessCounter::Write, &counter);
    ASSERT_TRUE(PollUntil(client, [&] { return counter.bytes > 0; }, 10));
    const uint64_t before = counter.bytes;
    for (int step = 0; step < 10; ++step) {
        SCOPED_TRACE(step);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(client.Poll(0));
        // A step that read on while data kept coming would take far longer.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the owner's own work between steps
    }
    EXPECT_GT(counter.bytes, before) << "the steps work off what arrived";
}

namespace {

// A provider whose header list cannot be produced: the start is left by an exception.
class ThrowingProvider : public HttpClient::IDataProvider {
public:
    curl_slist* GetHeaders() override { throw std::bad_alloc(); }
    curl_read_callback GetReadFunction() override { return &UnsizedProvider::Read; }
    uint32_t GetSize() override { return 10; }
    void Reset() override {}
};

}  // namespace

TEST_F(HttpMultiClientTest, StartLeftByAnExceptionLeavesNothingSet) {
    auto provider = boost::make_shared<ThrowingProvider>();
    auto sink = boost::make_shared<HttpClient::CStringBuffer>(64);
    auto client = NewClient();
    EXPECT_THROW(client->StartAudioTransmit(provider, sink), std::bad_alloc);
    EXPECT_EQ(client->OptionMask(), 0u);
    EXPECT_EQ(provider.use_count(), 1) << "the failed start keeps no body";
    EXPECT_EQ(sink.use_count(), 1);
    EXPECT_FALSE(client->Poll(0)) << "no transfer runs";
}
