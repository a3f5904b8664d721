// libcurl's own writes: every request sets CURLOPT_NOSIGNAL (libcurl then leaves the process's signal
// dispositions alone), and its TLS writes must not raise SIGPIPE either. Against a device that resets
// the connection after reading each request, in a child process whose SIGPIPE is at its default
// action, as in a host that never touches it.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "CHttpClient.h"
#include "CRawPeer.h"
#include "CTestCertificates.h"

namespace {

TEST(HttpClientSigpipe, ADeviceThatResetsAfterEachRequestLeavesTheProcessAlive) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::signal(SIGPIPE, SIG_DFL);
            curl_global_init(CURL_GLOBAL_ALL);
            devicesim::CTestCertificates certificates(std::string(NC_BINARY_DIR) + "/httpclient-sigpipe");
            EXPECT_TRUE(certificates.Make());
            for (const bool verified : {false, true}) {
                devicesim::RawPeerOptions options;
                options.certFile = certificates.Device().cert;
                options.keyFile = certificates.Device().key;
                devicesim::CRawPeer peer(options);
                CHttpClient client("127.0.0.1", "root", "pass", peer.Port());
                client.SetTls(true, verified ? certificates.CaFile() : std::string());
                for (int round = 0; round < 3; ++round) {
                    int32_t status = -1;
                    EXPECT_FALSE(client.Get("/axis-cgi/param.cgi?action=list", nullptr, &status));
                    EXPECT_EQ(status, 0);
                }
                EXPECT_GE(peer.RequestsRead(), 3);
            }
            curl_global_cleanup();
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
