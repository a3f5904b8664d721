// HTTPS against the simulated device with certificates made for this test process.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "CDeviceSim.h"
#include "CHttpClient.h"
#include "CHttpMultiClient.h"
#include "CStringBuffer.h"
#include "CTestCertificates.h"
#include "HttpTestSupport.h"

using devicesim::CDeviceSim;
using devicesim::CertificatePair;
using devicesim::CStreamFeed;
using devicesim::CTestCertificates;
using devicesim::MakeAnswer;
using devicesim::SimOptions;

namespace {


const char kUser[] = "operator";
const char kPassword[] = "tls-pass-7";
const char kPath[] = "/axis-cgi/imagesize.cgi";
const char kAnswer[] = "image width = 1920\r\n";

class HttpsClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_certs = new CTestCertificates(std::string(NC_BINARY_DIR) + "/test-certs");
        s_made = s_certs->Make();
    }
    static void TearDownTestSuite() {
        delete s_certs;
        s_certs = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_made) << "openssl failed, see " << s_certs->Folder() << "/openssl.log"; }

    void StartDevice(const CertificatePair& pair) {
        SimOptions options;
        options.user = kUser;
        options.password = kPassword;
        options.auth = devicesim::AuthMode::Digest;
        options.certFile = pair.cert;
        options.keyFile = pair.key;
        m_sim = std::make_unique<CDeviceSim>(options);
        m_sim->SetRoute("GET", kPath, MakeAnswer(200, "text/plain", kAnswer));
        ASSERT_TRUE(m_sim->Start());
        m_client = std::make_unique<CHttpClient>("127.0.0.1", kUser, kPassword, m_sim->Port());
        m_client->SetLogSink(m_log.Sink());
    }
    std::string Url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(m_sim->Port()) + path;
    }
    // A request that reaches the device and gets its answer: nothing logged, no failure recorded.
    void ExpectAnswered() {
        HttpClient::CStringBuffer sink(64);
        HttpResult result;
        ASSERT_TRUE(m_client->Request(kPath, &sink, &result, nullptr, 0));
        EXPECT_EQ(result.code, 0u);
        EXPECT_EQ(result.status, 200);
        EXPECT_EQ(result.verify, 0);
        EXPECT_EQ(sink.m_text, kAnswer);
        EXPECT_FALSE(m_client->VerificationFailed());
        EXPECT_TRUE(m_log.Lines().empty());
        EXPECT_EQ(m_client->OptionMask(), 0u);
    }

    static CTestCertificates* s_certs;
    static bool s_made;
    CapturedLog m_log;
    std::unique_ptr<CDeviceSim> m_sim;
    std::unique_ptr<CHttpClient> m_client;
};

CTestCertificates* HttpsClientTest::s_certs = nullptr;
bool HttpsClientTest::s_made = false;

}  // namespace

TEST_F(HttpsClientTest, VerifiedAgainstTheCertificateFile) {
    StartDevice(s_certs->Device());
    m_client->SetTls(true, s_certs->CaFile());
    ExpectAnswered();
}

TEST_F(HttpsClientTest, EachRejectedCertificateGivesCode60ItsVerifyCodeAndText) {
    struct Case {
        const char* name;
        CertificatePair pair;
        int verify;
        const char* reason;
    };
    const Case cases[] = {
        {"wrong name", s_certs->WrongName(), 1, " Wrong CN"},
        {"expired", s_certs->Expired(), 10, " Expired"},
        {"not yet valid", s_certs->NotYetValid(), 9, " Cert not yet valid"},
        {"self-signed", s_certs->SelfSigned(), 18, " Self Signed  not found"},
        {"unknown CA", s_certs->OtherCa(), 20, " CA cert not found"},
        // Any code without a reason of its own: the number follows the URL directly.
        {"self-signed CA in the served chain", s_certs->OtherCaChain(), 19, "Error :19"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_log.lines.clear();
        StartDevice(c.pair);
        m_client->SetTls(true, s_certs->CaFile());
        HttpResult result;
        EXPECT_FALSE(m_client->Request(kPath, nullptr, &result, nullptr, 0));
        EXPECT_EQ(result.code, 60u);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.verify, c.verify);
        EXPECT_TRUE(m_client->VerificationFailed());
        const auto lines = m_log.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, "HTTPS Client Peer verification failed, URL: " + Url(kPath) + c.reason);
        EXPECT_EQ(lines[0].level, 100);
        EXPECT_EQ(lines[0].text.find(kPassword), std::string::npos);
        EXPECT_EQ(lines[0].text.find(kUser), std::string::npos);
        // The credentials never reached the unverified peer.
        for (const auto& r : m_sim->Requests()) EXPECT_FALSE(r.HasHeader("Authorization"));
        EXPECT_EQ(m_client->OptionMask(), 0u);
    }
}

TEST_F(HttpsClientTest, WithoutACertificateFileTheDeviceIsNotVerified) {
    struct Case {
        const char* name;
        CertificatePair pair;
    };
    const Case cases[] = {
        {"signed by the CA", s_certs->Device()},   {"wrong name", s_certs->WrongName()},
        {"expired", s_certs->Expired()},           {"self-signed", s_certs->SelfSigned()},
        {"unknown CA", s_certs->OtherCa()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_log.lines.clear();
        StartDevice(c.pair);
        m_client->SetTls(true, "");
        ExpectAnswered();
    }
}

TEST_F(HttpsClientTest, VerificationFailedFlagIsSetAndClearedOnlyAsDocumented) {
    StartDevice(s_certs->SelfSigned());
    m_client->SetTls(true, s_certs->CaFile());

    // Without a result record: neither logged nor recorded.
    EXPECT_FALSE(m_client->Request(kPath, nullptr, nullptr, nullptr, 0));
    EXPECT_FALSE(m_client->VerificationFailed());
    EXPECT_TRUE(m_log.Lines().empty());

    HttpResult result;
    EXPECT_FALSE(m_client->Request(kPath, nullptr, &result, nullptr, 0));
    EXPECT_TRUE(m_client->VerificationFailed());

    // Later requests verify as before; other failures and settings without a path leave the record.
    EXPECT_FALSE(m_client->Request(kPath, nullptr, &result, nullptr, 0));
    EXPECT_EQ(result.code, 60u);
    m_client->SetTls(true, "");
    EXPECT_TRUE(m_client->VerificationFailed());
    // Neither does an unverified request that succeeds.
    EXPECT_TRUE(m_client->Request(kPath, nullptr, &result, nullptr, 0));
    EXPECT_EQ(result.status, 200);
    EXPECT_TRUE(m_client->VerificationFailed());
    m_client->SetTls(false, "");
    EXPECT_FALSE(m_client->Request(kPath, nullptr, &result, nullptr, 0));  // plain HTTP to a TLS port
    EXPECT_NE(result.code, 60u);
    EXPECT_TRUE(m_client->VerificationFailed());
    // Only a certificate path clears it.
    m_client->SetTls(true, s_certs->CaFile());
    EXPECT_FALSE(m_client->VerificationFailed());

    StartDevice(s_certs->Device());
    m_client->SetTls(true, s_certs->CaFile());
    EXPECT_TRUE(m_client->Request(kPath, nullptr, &result, nullptr, 0));
    EXPECT_FALSE(m_client->VerificationFailed());
}

TEST_F(HttpsClientTest, TlsSettingsOfOneRequestDoNotLeakIntoTheNext) {
    // An unverified request turns peer and host-name checks off; the next request with a certificate
    // file must have both back on (and must not ride on the unverified connection).
    struct Case {
        const char* name;
        CertificatePair pair;
        int verify;
    };
    const Case cases[] = {
        {"host-name check restored", s_certs->WrongName(), 1},
        {"peer check restored", s_certs->OtherCa(), 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartDevice(c.pair);
        HttpResult result;
        m_client->SetTls(true, "");
        ASSERT_TRUE(m_client->Request(kPath, nullptr, &result, nullptr, 0));
        EXPECT_EQ(result.status, 200);
        EXPECT_EQ(m_client->OptionMask(), 0u);
        m_client->SetTls(true, s_certs->CaFile());
        result = HttpResult();
        EXPECT_FALSE(m_client->Request(kPath, nullptr, &result, nullptr, 0));
        EXPECT_EQ(result.code, 60u);
        EXPECT_EQ(result.verify, c.verify);
        EXPECT_EQ(m_client->OptionMask(), 0u);
    }

    StartDevice(s_certs->Device());
    HttpResult result;
    m_client->SetTls(true, s_certs->CaFile());
    ASSERT_TRUE(m_client->Request(kPath, nullptr, &result, nullptr, 0));
    EXPECT_EQ(result.status, 200);
    // Back to plain HTTP on the same handle: the TLS device does not speak it.
    m_client->SetTls(false, "");
    EXPECT_FALSE(m_client->Request(kPath, nullptr, &result, nullptr, 0));
    EXPECT_NE(result.code, 60u);
    EXPECT_EQ(m_client->OptionMask(), 0u);
}

TEST_F(HttpsClientTest, UnreadableCertificateFileIsAFailureWithoutText) {
    StartDevice(s_certs->Device());
    m_client->SetTls(true, s_certs->Folder() + "/no-such-file.pem");
    HttpResult result;
    EXPECT_FALSE(m_client->Request(kPath, nullptr, &result, nullptr, 0));
    EXPECT_EQ(result.code, 77u);
    EXPECT_FALSE(m_client->VerificationFailed());
    EXPECT_TRUE(m_log.Lines().empty());
}

// libcurl keeps its own CA directory (this build: /etc/ssl/certs, the system's trusted CAs) beside a
// CA file unless the request clears it, and would then accept any device those CAs signed. A rehashed
// directory that holds only the other CA stands in for it here, set on the client's handle as libcurl's
// built-in default is.
TEST_F(HttpsClientTest, TheCertificateFileIsTheOnlyTrustAnchor) {
    const std::string directory = s_certs->Folder() + "/cadir";
    ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
    {
        std::ifstream in(s_certs->OtherCaFile(), std::ios::binary);
        std::ofstream out(directory + "/otherca.pem", std::ios::binary);
        ASSERT_TRUE(in && out);
        out << in.rdbuf();
    }
    ASSERT_EQ(std::system(("openssl rehash " + directory + " >/dev/null 2>&1").c_str()), 0);
    StartDevice(s_certs->OtherCa());

    // The directory does vouch for the device: a bare handle given the file and the directory accepts it.
    CURL* bare = curl_easy_init();
    ASSERT_NE(bare, nullptr);
    const std::string url = Url(kPath);
    (void)curl_easy_setopt(bare, CURLOPT_URL, url.c_str());
    (void)curl_easy_setopt(bare, CURLOPT_CAINFO, s_certs->CaFile().c_str());
    (void)curl_easy_setopt(bare, CURLOPT_CAPATH, directory.c_str());
    (void)curl_easy_setopt(bare, CURLOPT_WRITEFUNCTION, &CHttpClientBase::DiscardWrite);
    EXPECT_EQ(curl_easy_perform(bare), CURLE_OK);
    curl_easy_cleanup(bare);

    ASSERT_EQ(curl_easy_setopt(m_client->GetEasyHandle(), CURLOPT_CAPATH, directory.c_str()), CURLE_OK);
    m_client->SetTls(true, s_certs->CaFile());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        HttpClient::CStringBuffer sink(64);
        HttpResult result;
        EXPECT_FALSE(m_client->Request(kPath, &sink, &result, nullptr, 0));
        EXPECT_EQ(result.code, 60u);
        EXPECT_EQ(result.verify, 20);
        EXPECT_TRUE(sink.m_text.empty());
        EXPECT_EQ(m_client->OptionMask(), 0u);
    }
    for (const auto& r : m_sim->Requests()) EXPECT_FALSE(r.HasHeader("Authorization"));
}

namespace {

size_t Collect(char* data, size_t size, size_t count, void* userData) {
    static_cast<std::string*>(userData)->append(data, size * count);
    return size * count;
}

// Steps the transfer until the predicate holds or ten seconds passed (a step may return early, so the
// wait counts time, not steps); false when the predicate still fails or a step found the transfer ended.
template <typename Pred>
bool StepUntil(CHttpMultiClient& client, Pred pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred() && std::chrono::steady_clock::now() < end)
        if (!client.Poll(10)) return false;
    return pred();
}

// Steps the transfer until a step reports it ended, for at most ten seconds.
bool StepUntilEnded(CHttpMultiClient& client) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end)
        if (!client.Poll(10)) return true;
    return false;
}

}  // namespace

// The streaming client verifies the device like the synchronous one: the never-ending GET over HTTPS.
TEST_F(HttpsClientTest, StreamingGetIsVerifiedAgainstTheCertificateFile) {
    const char kStreamPath[] = "/axis-cgi/motion/motiondata.cgi";
    struct Case {
        const char* name;
        CertificatePair pair;
        bool withFile;
        bool delivered;
    };
    const Case cases[] = {
        {"signed by the CA", s_certs->Device(), true, true},
        {"other CA", s_certs->OtherCa(), true, false},
        {"wrong name", s_certs->WrongName(), true, false},
        {"no file: not verified", s_certs->SelfSigned(), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartDevice(c.pair);
        auto feed = std::make_shared<CStreamFeed>();
        devicesim::SimAnswer stream;
        stream.headers = {{"Content-Type", "multipart/x-mixed-replace;boundary=myboundary"}};
        stream.stream = feed;
        m_sim->SetRoute("GET", kStreamPath, stream);
        CHttpMultiClient client("127.0.0.1", kUser, kPassword, m_sim->Port());
        client.SetTls(true, c.withFile ? s_certs->CaFile() : std::string());
        std::string received;
        client.StartGet(kStreamPath, &Collect, &received);
        const std::string part = "--myboundary\r\nContent-Type: text/plain\r\n\r\nlevel=12;\r\n";
        if (c.delivered) {
            ASSERT_TRUE(StepUntil(client, [&] { return feed->Readers() != 0; }));
            ASSERT_EQ(feed->Readers(), 1);
            feed->Push(part);
            ASSERT_TRUE(StepUntil(client, [&] { return received.size() >= part.size(); }));
            EXPECT_EQ(received, part);
            feed->Close();
        }
        EXPECT_TRUE(StepUntilEnded(client));
        if (!c.delivered) {
            EXPECT_TRUE(received.empty());
            EXPECT_EQ(feed->Readers(), 0);
            EXPECT_TRUE(m_sim->Requests().empty()) << "nothing reaches an unverified device";
        }
        client.Stop();
        EXPECT_EQ(client.OptionMask(), 0u);
    }
}
