// The talk queue that the host cannot see: bytes queued per upload, the backlog kept for a device that
// stops reading, and the per-upload size limit, on a device object linked directly.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CAxisModels.h"
#include "CDeviceSim.h"
#include "CFloodPeer.h"
#include "CUploadSink.h"
#include "ResidentMemory.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kTransmitPath = "/axis-cgi/audio/transmit.cgi";
constexpr uint32_t kUploadLimit = 999988999;
constexpr size_t kBacklogLimit = 524288;

// A peer that completes the TCP handshake and then never reads nor answers: the connection's small
// receive buffer fills and libcurl stops taking bytes.
class SilentPeer {
public:
    SilentPeer() {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        (void)::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(m_socket, 4) == 0) {
            socklen_t length = sizeof address;
            if (::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
                m_port = ntohs(address.sin_port);
            }
        }
    }
    ~SilentPeer() {
        if (m_socket >= 0) ::close(m_socket);
    }
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;
    uint16_t Port() const { return m_port; }

private:
    int m_socket = -1;
    uint16_t m_port = 0;
};

// Reaches the queue counter, so the upload limit can be met without a gigabyte of audio.
class TalkCamera : public CAxisGenericCamera {
public:
    explicit TalkCamera(uint16_t port) : CAxisGenericCamera(1, "root", "pass", port, "127.0.0.1") {}
    void SetBytesSent(uint32_t value) {
        boost::mutex::scoped_lock lock(m_talkMutex);
        m_talkBytesSent = value;
    }
    // True while a call holds the queue.
    bool QueueHeld() {
        boost::unique_lock<boost::mutex> lock(m_talkMutex, boost::try_to_lock);
        return !lock.owns_lock();
    }
};

// Counts the drain passes by the unread bytes it sees at each; its passes wait only briefly. During a
// pass the test's device may take bytes off the queue, as libcurl does when it hands them to a device
// that reads: the drain loop sees progress exactly where the test puts it.
class CountingTalkCamera : public CAxisGenericCamera {
public:
    explicit CountingTalkCamera(uint16_t port) : CAxisGenericCamera(1, "root", "pass", port, "127.0.0.1") {}
    // Called at every pass with the pass number (from 1); answers how many bytes the device takes.
    std::function<size_t(size_t)> deviceReads;
    std::vector<size_t> unreadAtPass;

    // Passes of the call just made that saw no progress since the one before, the last check
    // (which saw finalUnread) included.
    size_t Stalls(size_t finalUnread) const {
        size_t stalls = 0;
        for (size_t i = 0; i < unreadAtPass.size(); ++i) {
            const size_t next = i + 1 < unreadAtPass.size() ? unreadAtPass[i + 1] : finalUnread;
            stalls += next == unreadAtPass[i] ? 1 : 0;
        }
        return stalls;
    }

protected:
    void TalkStep() override {
        // Inside SendTalk, which holds the queue; libcurl reads it only in the Poll after this step.
        HttpClient::TVectorProvider<char>& queue = *m_talkProvider;
        unreadAtPass.push_back(queue.m_data.size() - queue.m_readPosition);
        if (deviceReads) {
            const size_t taken = std::min(deviceReads(unreadAtPass.size()), queue.m_data.size() - queue.m_readPosition);
            queue.m_readPosition += taken;
        }
        std::this_thread::sleep_for(2ms);
    }
};

std::string Audio(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + seed * 71) & 0xFF);
    return bytes;
}

NCResult Send(CAxisCamera& camera, const std::string& bytes) {
    return camera.SendTalk(0, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
}

// A device that accepts the upload and records its body, and a camera whose upload to it carries
// first bytes already.
struct TalkingDevice {
    devicesim::CDeviceSim sim;
    std::shared_ptr<devicesim::CUploadSink> sink = std::make_shared<devicesim::CUploadSink>();
    std::unique_ptr<TalkCamera> camera;

    // False when the device did not start or the first bytes did not arrive.
    bool Start(const std::string& first) {
        if (!sim.Start()) return false;
        devicesim::SimAnswer answer;
        answer.upload = sink;
        sim.SetRoute("POST", kTransmitPath, answer);
        camera = std::make_unique<TalkCamera>(sim.Port());
        return Send(*camera, first) == ENC_SUCCESSFUL && sink->WaitForSize(first.size(), 3s);
    }
};

class TalkQueue : public ::testing::Test {
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
    static void TearDownTestSuite() { curl_global_cleanup(); }
};

TEST_F(TalkQueue, SilentDeviceCostsFivePassesAndTheOldBacklogIsDropped) {
    SilentPeer peer;
    ASSERT_NE(peer.Port(), 0);
    TalkCamera camera(peer.Port());

    const std::string big = Audio(600000, 1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Send(camera, big), ENC_SUCCESSFUL) << "a device that stops reading is no failure";
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 450ms) << "five passes of 100 ms";
    EXPECT_LT(elapsed, 1500ms);
    EXPECT_TRUE(camera.TalkActive());
    EXPECT_EQ(camera.TalkBytesSent(), 600000u);
    const uint32_t backlog = camera.TalkBacklog();
    ASSERT_GT(backlog, kBacklogLimit) << "the silent peer took more than expected";

    // The next call drops what is unread before queuing its own bytes.
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(Send(camera, Audio(8000, 2)), ENC_SUCCESSFUL);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_EQ(camera.TalkBytesSent(), 600000u - backlog + 8000u);
    EXPECT_LE(camera.TalkBacklog(), 8000u);

    // Below the limit nothing is dropped: the backlog only grows.
    const uint32_t before = camera.TalkBacklog();
    EXPECT_EQ(Send(camera, Audio(1000, 3)), ENC_SUCCESSFUL);
    EXPECT_LE(camera.TalkBacklog(), before + 1000u);
    EXPECT_EQ(camera.TalkBytesSent(), 600000u - backlog + 9000u);

    camera.StopTalk();
    EXPECT_FALSE(camera.TalkActive());
    EXPECT_EQ(camera.TalkBytesSent(), 0u);
    EXPECT_EQ(camera.TalkBacklog(), 0u);
}

// The drain loop's bound, counted in passes rather than timed: it waits as long as the device takes
// bytes, and gives up at the fifth pass without progress, counted over the whole call (progress does not
// reset the count), so a device that reads only now and then cannot hold the host's thread until it has
// read everything. The peer itself never reads, and the request's Expect keeps libcurl from sending any
// body for a second, far longer than these short passes: only the test's device takes bytes.
TEST_F(TalkQueue, DrainPassesEndAtTheFifthWithoutProgress) {
    struct Row {
        const char* name;
        size_t every, bytes;  // the device takes bytes at every every-th pass (0: never)
        size_t passes, stalls, left;
    };
    const size_t total = 600000;
    const Row rows[] = {
        {"a silent device costs five passes", 0, 0, 5, 5, total},
        {"a device that reads on every pass is waited for until the queue is empty", 1, 100000, 6, 0, 0},
        {"reading at every second pass", 2, 1000, 9, 5, total - 4 * 1000},
        {"reading at every third pass", 3, 1000, 7, 5, total - 2 * 1000},
        {"reading at every fourth pass", 4, 1000, 6, 5, total - 1000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SilentPeer peer;
        ASSERT_NE(peer.Port(), 0);
        CountingTalkCamera camera(peer.Port());
        camera.deviceReads = [&row](size_t pass) { return row.every != 0 && pass % row.every == 0 ? row.bytes : 0; };
        EXPECT_EQ(Send(camera, Audio(total, 1)), ENC_SUCCESSFUL);
        const size_t left = camera.TalkBacklog();
        EXPECT_EQ(camera.unreadAtPass.size(), row.passes) << "passes";
        EXPECT_EQ(camera.Stalls(left), row.stalls) << "passes without progress";
        EXPECT_EQ(left, row.left) << "bytes left queued";
        camera.StopTalk();
    }
}

// The call is measured from its own start, and the stop comes as soon as it holds the queue: a drain
// loop that missed the stop would hold on for its five passes, 500 ms at least, so the bound is 480 ms.
TEST_F(TalkQueue, StopFromAnotherThreadEndsAStalledSendPromptly) {
    SilentPeer peer;
    TalkCamera camera(peer.Port());
    ASSERT_EQ(camera.TalkTurnOnOff(0, 1, nullptr), ENC_SUCCESSFUL) << "a missing format record is tolerated";
    const std::string bytes = Audio(200000, 1);
    std::atomic<int64_t> tookMs{-1};
    std::thread talker([&] {
        const auto start = std::chrono::steady_clock::now();
        (void)Send(camera, bytes);
        const auto took = std::chrono::steady_clock::now() - start;
        tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    });
    // A stop before the call took the queue would find nothing to end.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!camera.QueueHeld() && tookMs.load() < 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
    }
    const auto start = std::chrono::steady_clock::now();
    camera.StopTalk();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 480ms) << "the drain loop lets go within a step";
    talker.join();
    EXPECT_LT(tookMs.load(), 480) << "the call ends at the stop";
    EXPECT_FALSE(camera.TalkActive());
}

TEST_F(TalkQueue, UploadLimitStartsANewUploadThatCarriesTheCall) {
    TalkingDevice device;
    ASSERT_TRUE(device.Start(Audio(100, 1)));
    TalkCamera& camera = *device.camera;
    devicesim::CDeviceSim& sim = device.sim;
    const std::shared_ptr<devicesim::CUploadSink>& sink = device.sink;
    camera.SetBytesSent(kUploadLimit - 100);
    EXPECT_EQ(Send(camera, Audio(100, 2)), ENC_SUCCESSFUL) << "exactly at the limit still fits";
    EXPECT_EQ(camera.TalkBytesSent(), kUploadLimit);
    ASSERT_TRUE(sink->WaitForSize(200, 3s));
    EXPECT_TRUE(sim.WaitForRequests(1, 5s));
    EXPECT_EQ(sim.Requests().size(), 1u);

    const std::string third = Audio(1, 3);
    EXPECT_EQ(Send(camera, third), ENC_SUCCESSFUL);
    EXPECT_EQ(camera.TalkBytesSent(), 1u) << "the new upload counts from its first byte";
    ASSERT_TRUE(sink->WaitForSize(201, 3s));
    const std::vector<devicesim::SimRequest> requests = sim.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].body, third);
    EXPECT_EQ(requests[0].body, Audio(100, 1) + Audio(100, 2));
    camera.StopTalk();
}

TEST_F(TalkQueue, ACallLargerThanAnUploadIsRefusedUnread) {
    devicesim::CDeviceSim sim;
    ASSERT_TRUE(sim.Start());
    TalkCamera camera(sim.Port());
    const uint8_t bytes[16] = {};
    // The length is a lie: nothing may be read behind the 16 bytes (ASan watches).
    EXPECT_EQ(camera.SendTalk(0, bytes, kUploadLimit + 1), ENC_INVALID_DATA);
    EXPECT_EQ(camera.TalkBytesSent(), 0u);
    EXPECT_EQ(camera.SendTalk(0, nullptr, 5000), ENC_SUCCESSFUL) << "no data is no bytes";
    EXPECT_EQ(camera.TalkBytesSent(), 0u);
    camera.StopTalk();
}

TEST_F(TalkQueue, AnOversizedCallLeavesTheRunningUploadAlone) {
    TalkingDevice device;
    ASSERT_TRUE(device.Start(Audio(100, 1)));
    TalkCamera& camera = *device.camera;
    devicesim::CDeviceSim& sim = device.sim;
    const std::shared_ptr<devicesim::CUploadSink>& sink = device.sink;
    const uint8_t bytes[16] = {};
    // Refused unread, also when the counter stands near the limit, where a fitting call would start over.
    for (uint32_t sent : {100u, kUploadLimit - 10}) {
        SCOPED_TRACE(sent);
        camera.SetBytesSent(sent);
        EXPECT_EQ(camera.SendTalk(0, bytes, kUploadLimit + 1), ENC_INVALID_DATA);
        EXPECT_TRUE(camera.TalkActive()) << "the refusal must not end the upload";
        EXPECT_EQ(camera.TalkBytesSent(), sent);
    }
    camera.SetBytesSent(100);
    ASSERT_EQ(Send(camera, Audio(50, 2)), ENC_SUCCESSFUL);
    ASSERT_TRUE(sink->WaitForSize(150, 3s));
    const std::vector<devicesim::SimRequest> requests = sim.Requests();
    ASSERT_EQ(requests.size(), 1u) << "the same upload carries on";
    EXPECT_EQ(sink->Bytes(), Audio(100, 1) + Audio(50, 2));
    camera.StopTalk();
}

// A device that answers the upload without end: the answer is counted and dropped, and each call
// still returns within its steps.
TEST_F(TalkQueue, ADeviceThatTalksBackWithoutEndCostsNeitherMemoryNorTime) {
    constexpr uint64_t kAnswerBytes = uint64_t{64} << 20;  // 16 times the limit of a text sink
    devicesim::CFloodPeer peer(kAnswerBytes);
    ASSERT_NE(peer.Port(), 0);
    TalkCamera camera(peer.Port());
    const uint64_t residentBefore = nctest::ResidentBytes();
    const auto until = std::chrono::steady_clock::now() + 10s;
    int calls = 0;
    while ((peer.Sent() < kAnswerBytes || calls < 5) && std::chrono::steady_clock::now() < until) {
        SCOPED_TRACE(calls);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(Send(camera, Audio(8000, static_cast<unsigned>(calls))), ENC_SUCCESSFUL);
        // At most five passes of 100 ms, with room for a loaded machine; reading the answer to its
        // end would take far longer.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        ++calls;
    }
    EXPECT_EQ(peer.Sent(), kAnswerBytes) << "the device got its whole answer out";
    EXPECT_TRUE(camera.TalkActive());
    EXPECT_LT(nctest::ResidentGrowthSince(residentBefore), uint64_t{32} << 20);
    camera.StopTalk();
}

}  // namespace
