// The event-service query cut at its worst moments, and devices that reset the connection: gSOAP's
// writes (plain sockets and OpenSSL's) must never raise SIGPIPE, whose default action ends the host.
// Each case runs in a child process (a death-test child, re-run from the start of the test) whose
// SIGPIPE is at its default action, on a camera linked directly: the cut is what the unlocked half of
// a Disconnect does.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AxisEventTestSupport.h"
#include "CAxisEventService.h"
#include "CAxisModels.h"
#include "CRawPeer.h"
#include "CTestCertificates.h"
#include "FullListener.h"

namespace axistest {
namespace {

using Clock = std::chrono::steady_clock;

const ::testing::Environment* const kCurl = ::testing::AddGlobalTestEnvironment(new CurlOnce);

// Runs scenario in a child whose SIGPIPE is at its default action; the child's own test failures
// make it exit 1, a SIGPIPE kills it.
void ExpectChildSurvives(const std::function<void()>& scenario) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::signal(SIGPIPE, SIG_DFL);
            scenario();
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The local addresses of the connection attempts to the loopback port that wait for the answer to
// their SYN (state 02 of the kernel's table): a full accept queue drops the SYN, and the attempt is
// retried a second later.
std::set<std::string> SynSentTo(uint16_t port) {
    std::set<std::string> waiting;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const size_t colon = remote.find(':');
        if (state == "02" && colon != std::string::npos &&
            std::strtoul(remote.c_str() + colon + 1, nullptr, 16) == port)
            waiting.insert(local);
    }
    return waiting;
}

// Queries on a thread of its own, cuts once cutWhen has answered true and a little more, and waits
// for the query's end; answers the time from cutWhen's true to that end (the query's set-up before it
// reaches the device is no part of the cut, and a loaded machine stretches it by seconds).
Clock::duration QueryAndCut(CAxisGenericCamera& camera, const std::function<bool()>& cutWhen,
                            std::chrono::milliseconds after) {
    std::future<bool> query = std::async(std::launch::async, [&] { return camera.QueryEventInstances(); });
    EXPECT_TRUE(cutWhen());
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(after);  // the query is inside the step to be cut now
    camera.EventService().Cut();
    EXPECT_TRUE(query.get());
    return Clock::now() - start;
}

TEST(EventServiceCut, DuringASlowTlsHandshakeTheProcessSurvives) {
    ExpectChildSurvives([] {
        devicesim::CTestCertificates certificates(std::string(NC_BINARY_DIR) + "/event-cut-handshake");
        ASSERT_TRUE(certificates.Make());
        devicesim::RawPeerOptions options;
        options.certFile = certificates.Device().cert;
        options.keyFile = certificates.Device().key;
        options.delay = std::chrono::milliseconds(1000);
        devicesim::CRawPeer peer(options);
        ASSERT_NE(peer.Port(), 0);
        CAxisGenericCamera camera(1, "root", "pass", peer.Port(), "127.0.0.1");
        camera.SetSecureConnection(1, certificates.CaFile().c_str());
        camera.ApplyHttpSettings();
        // The cut lands while the handshake waits for the peer; the handshake then completes. Where
        // the write meets the cut varies from run to run, so the query is cut several times.
        for (int round = 1; round <= 3; ++round) {
            SCOPED_TRACE(round);
            camera.EventService().Resume();
            const auto took = QueryAndCut(
                camera, [&] { return peer.WaitForAccepted(round, std::chrono::seconds(10)); },
                std::chrono::milliseconds(300));
            EXPECT_LT(took, std::chrono::seconds(4));
        }
        EXPECT_EQ(peer.RequestsRead(), 0);
        EXPECT_EQ(camera.TopicCount(), 0u);
    });
}

// A listener whose accept queue is full drops the query's connection attempt; the cut lands while the
// query waits for its retry (a second later, once the queue is drained), so the connection is made
// after the cut and shut down before anything is sent.
TEST(EventServiceCut, BetweenConnectAndSendTheProcessSurvives) {
    ExpectChildSurvives([] {
        const FullListener full(2);
        ASSERT_GE(full.Fd(), 0);
        const int listener = full.Fd();

        CAxisGenericCamera camera(1, "root", "pass", full.Port(), "127.0.0.1");
        std::atomic<bool> drain{false};
        std::atomic<bool> stop{false};
        std::atomic<int> accepted{0};
        std::atomic<bool> requestSeen{false};
        std::thread acceptor([&] {
            std::vector<int> connections;
            while (!stop) {
                pollfd p{listener, POLLIN, 0};
                if (!drain) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                } else if (::poll(&p, 1, 10) > 0) {
                    const int connection = ::accept(listener, nullptr, nullptr);
                    if (connection >= 0) {
                        ++accepted;
                        connections.push_back(connection);
                    }
                }
                for (int connection : connections) {
                    char byte;
                    if (::recv(connection, &byte, 1, MSG_DONTWAIT) > 0) requestSeen = true;
                }
            }
            for (int connection : connections) ::close(connection);
        });
        // The second filler's SYN was dropped already; the cut waits for the query's, however long a
        // loaded machine takes to send it.
        const std::set<std::string> fillers = SynSentTo(full.Port());
        const auto querySynSent = [&] {
            for (const std::string& local : SynSentTo(full.Port()))
                if (fillers.count(local) == 0) return true;
            return false;
        };
        std::future<bool> query = std::async(std::launch::async, [&] { return camera.QueryEventInstances(); });
        const Clock::time_point until = Clock::now() + std::chrono::seconds(10);
        while (!querySynSent() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(querySynSent()) << "the query's SYN";
        const Clock::time_point start = Clock::now();
        camera.EventService().Cut();
        drain = true;  // the retried SYN, about a second after the first, gets through
        EXPECT_TRUE(query.get());
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
        // The second filler gets through at its own next retry, which a late drain may put after the
        // query's.
        const Clock::time_point settled = Clock::now() + std::chrono::seconds(10);
        while (accepted.load() < 3 && Clock::now() < settled) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the acceptor reads what came
        stop = true;
        acceptor.join();
        EXPECT_EQ(accepted.load(), 3) << "two fillers and the query's connection, made after the cut";
        EXPECT_FALSE(requestSeen) << "the cut query sent its request";
    });
}

TEST(EventServiceCut, ADeviceThatResetsAfterReadingTheRequestLeavesTheProcessAlive) {
    ExpectChildSurvives([] {
        devicesim::CTestCertificates certificates(std::string(NC_BINARY_DIR) + "/event-cut-reset");
        ASSERT_TRUE(certificates.Make());
        for (const bool tls : {false, true}) {
            SCOPED_TRACE(tls ? "HTTPS" : "HTTP");
            devicesim::RawPeerOptions options;
            if (tls) {
                options.certFile = certificates.Device().cert;
                options.keyFile = certificates.Device().key;
            }
            devicesim::CRawPeer peer(options);
            ASSERT_NE(peer.Port(), 0);
            CAxisGenericCamera camera(1, "root", "pass", peer.Port(), "127.0.0.1");
            if (tls) camera.SetSecureConnection(1, certificates.CaFile().c_str());
            camera.ApplyHttpSettings();
            for (int round = 0; round < 3; ++round) {
                // Timed from the connection on: a reset missed would wait out the 5-second read limit,
                // while the query's set-up before it may take seconds on a loaded machine.
                std::future<bool> query = std::async(std::launch::async, [&] { return camera.QueryEventInstances(); });
                EXPECT_TRUE(peer.WaitForAccepted(round + 1, std::chrono::seconds(10)));
                const Clock::time_point start = Clock::now();
                EXPECT_TRUE(query.get());
                EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
            }
            EXPECT_EQ(peer.RequestsRead(), 3);
            EXPECT_EQ(camera.TopicCount(), 0u);
        }
    });
}

}  // namespace
}  // namespace axistest
