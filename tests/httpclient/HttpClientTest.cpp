// The synchronous client against the simulated device on 127.0.0.1.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CCharBuffer.h"
#include "CDeviceSim.h"
#include "CHttpClient.h"
#include "CStringBuffer.h"
#include "HttpTestSupport.h"
#include "TSimpleDataProvider.h"

using devicesim::AuthMode;
using devicesim::CDeviceSim;
using devicesim::MakeAnswer;
using devicesim::SimAnswer;
using devicesim::SimOptions;
using devicesim::SimRequest;

namespace {


const char kUser[] = "root";
const char kPassword[] = "s3cret-pass";
// Compared byte for byte with what the sinks collect, CRLF line ends included.
const char kParamBody[] = "root.Brand.Brand=AXIS\r\nroot.Brand.ProdNbr=M3045-V\r\n";

// Pairs one simulated device with one client that logs into m_log. There is no SetUp: m_sim and
// m_client are null until the test calls StartDevice with the authentication it wants. Members are
// destroyed in reverse order, so the client goes first, then the device, and last the log whose
// sink the client was given.
class HttpClientTest : public ::testing::Test {
protected:
    // May be called again within a test. Device and client are then replaced, so recorded requests
    // and the connection count start afresh, while m_log keeps its earlier lines.
    void StartDevice(AuthMode auth) {
        SimOptions options;
        options.user = kUser;
        options.password = kPassword;
        options.auth = auth;
        m_sim = std::make_unique<CDeviceSim>(options);
        m_sim->SetRoute("", "/axis-cgi/param.cgi", MakeAnswer(200, "text/plain", kParamBody));
        ASSERT_TRUE(m_sim->Start());
        m_client = std::make_unique<CHttpClient>("127.0.0.1", kUser, kPassword, m_sim->Port());
        m_client->SetLogSink(m_log.Sink());
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_sim->Port()) + path;
    }
    // The password may appear nowhere. The user name is looked for only before a colon or an at
    // sign, as in a credentials pair or a URL, because the bare word would also match parameter
    // names such as root.Brand.
    void ExpectNoCredentialsLogged() {
        for (const auto& line : m_log.Lines()) {
            EXPECT_EQ(line.text.find(kPassword), std::string::npos) << line.text;
            EXPECT_EQ(line.text.find(std::string(kUser) + ":"), std::string::npos) << line.text;
            EXPECT_EQ(line.text.find(std::string(kUser) + "@"), std::string::npos) << line.text;
        }
    }

    CapturedLog m_log;
    std::unique_ptr<CDeviceSim> m_sim;
    std::unique_ptr<CHttpClient> m_client;
};

}  // namespace

TEST(HttpClientUrl, BuildUrlFromHostPortAndScheme) {
    struct Case {
        // Port 0 leaves the port out of the URL for either scheme. Any other port is written, even
        // the scheme's default: 80 with http still gives ":80".
        uint32_t port;
        bool https;
        const char* url;
    };
    const Case cases[] = {
        {0, false, "http://192.168.0.90/axis-cgi/param.cgi"},
        {8443, true, "https://192.168.0.90:8443/axis-cgi/param.cgi"},
        {80, false, "http://192.168.0.90:80/axis-cgi/param.cgi"},
        {0, true, "https://192.168.0.90/axis-cgi/param.cgi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        CHttpClient client("192.168.0.90", "user", "pass", 0);
        ASSERT_TRUE(client.SetConnection("192.168.0.90", "user", "pass", c.port, c.https));
        EXPECT_EQ(client.BuildUrl("/axis-cgi/param.cgi"), c.url);
    }
}

// The two settings differ in host, port and scheme, so a URL mixed from both, such as the short
// host with port 8443, equals neither a nor b and is reported. The long host name also makes the
// text change its length with every switch.
TEST(HttpClientUrl, BuildUrlWhileTheConnectionChangesSeesOneWholeSetting) {
    // Starts out at setting a, since a URL built before the writer's first change is checked as
    // well.
    CHttpClient client("192.168.0.90", "user", "pass", 0);
    const std::string a = "http://192.168.0.90/axis-cgi/param.cgi";
    const std::string b = "https://camera-with-a-long-host-name.example:8443/axis-cgi/param.cgi";
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            if (i % 2)
                client.SetConnection("192.168.0.90", "user", "pass", 0, false);
            else
                client.SetConnection("camera-with-a-long-host-name.example", "user", "pass", 8443, true);
        }
        // Set after the last change and read by the loop below, so URLs are built for as long as
        // the writer runs. How many are checked depends on the scheduler.
        done = true;
    });
    while (!done) {
        const std::string url = client.BuildUrl("/axis-cgi/param.cgi");
        // Reports without leaving the test. A return from here would destroy a thread that is not
        // yet joined, which ends the program.
        if (url != a && url != b) ADD_FAILURE() << url;
    }
    writer.join();
}

TEST_F(HttpClientTest, GetAndPostWithBasicAndDigest) {
    struct Case {
        const char* name;
        AuthMode auth;
        const char* body;
        const char* scheme;
    };
    const Case cases[] = {
        {"basic get", AuthMode::Basic, nullptr, "Basic "},
        {"basic post", AuthMode::Basic, "action=update&root.Image.I0.Text.String=Gate", "Basic "},
        {"digest get", AuthMode::Digest, nullptr, "Digest "},
        {"digest post", AuthMode::Digest, "action=update&root.Image.I0.Text.String=Gate", "Digest "},
        {"no auth get", AuthMode::None, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new device for each case, so the request list below holds this case only.
        StartDevice(c.auth);
        HttpClient::CStringBuffer sink(256);
        HttpResult result;
        ASSERT_TRUE(m_client->Request("/axis-cgi/param.cgi?action=list&group=Brand", &sink, &result, c.body, 0));
        EXPECT_EQ(result.code, 0u);
        EXPECT_EQ(result.status, 200);
        EXPECT_EQ(result.verify, 0);
        EXPECT_EQ(sink.m_text, kParamBody);
        const std::vector<SimRequest> log = m_sim->Requests();
        ASSERT_FALSE(log.empty());
        const SimRequest& last = log.back();
        EXPECT_EQ(last.status, 200);
        // The body pointer alone chooses the method: null sends a GET, a text sends a POST.
        EXPECT_EQ(last.method, c.body ? "POST" : "GET");
        EXPECT_EQ(last.target, "/axis-cgi/param.cgi?action=list&group=Brand");
        EXPECT_EQ(last.body, c.body ? c.body : "");
        // A search from the end that starts at position 0 can match only at the start, so this
        // tests the prefix: a digest case needs a header that opens with "Digest ".
        EXPECT_EQ(last.Header("Authorization").rfind(c.scheme, 0), 0u) << last.Header("Authorization");
        EXPECT_FALSE(last.HasHeader("User-Agent"));
        // The challenge decides: the first attempt goes out without credentials.
        if (c.auth != AuthMode::None) {
            // One call, two entries: the attempt that was challenged and its repeat with
            // credentials.
            ASSERT_EQ(log.size(), 2u);
            EXPECT_EQ(log[0].status, 401);
            EXPECT_FALSE(log[0].HasHeader("Authorization"));
        }
        // The mask reads 0 after each request, whatever its body or authentication.
        // TextPostLeavesNothingBehindForTheNextGet checks the same rule by what the next request
        // sends.
        EXPECT_EQ(m_client->OptionMask(), 0u);
    }
}

// With HRF_DIGEST_ONLY a Basic challenge ends the exchange: the call still succeeds, since an
// answer arrived, but the status stays 401 and no request carried credentials. The second half
// shows that the same flag does log in where the device asks for Digest.
TEST_F(HttpClientTest, DigestOnlyNeverAnswersABasicChallenge) {
    StartDevice(AuthMode::Basic);
    HttpResult result;
    EXPECT_TRUE(m_client->Request("/axis-cgi/param.cgi", nullptr, &result, nullptr, HRF_DIGEST_ONLY));
    EXPECT_EQ(result.status, 401);
    for (const SimRequest& r : m_sim->Requests()) EXPECT_FALSE(r.HasHeader("Authorization"));

    StartDevice(AuthMode::Digest);
    result = HttpResult();
    EXPECT_TRUE(m_client->Request("/axis-cgi/param.cgi", nullptr, &result, nullptr, HRF_DIGEST_ONLY));
    EXPECT_EQ(result.status, 200);
}

// The return value tells whether an answer arrived; the device's verdict is in the status alone.
// The first two cases use the right password, so they get past the digest challenge and report the
// route's own status. The third stays at 401 because its password is wrong.
TEST_F(HttpClientTest, HttpErrorStatusesAreNoFailure) {
    StartDevice(AuthMode::Digest);
    m_sim->SetRoute("", "/axis-cgi/busy.cgi", MakeAnswer(503, "text/plain", "Service Unavailable"));
    struct Case {
        const char* path;
        const char* password;
        int status;
    };
    const Case cases[] = {
        {"/axis-cgi/missing.cgi", kPassword, 404},
        {"/axis-cgi/busy.cgi", kPassword, 503},
        {"/axis-cgi/param.cgi", "wrong", 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CHttpClient client("127.0.0.1", kUser, c.password, m_sim->Port());
        // No case expects -1, so a status that was never written fails the comparison.
        int32_t status = -1;
        EXPECT_TRUE(client.Get(c.path, nullptr, &status));
        EXPECT_EQ(status, c.status);
    }
}

TEST_F(HttpClientTest, FailedTransferGivesCodeAndStatusZero) {
    StartDevice(AuthMode::None);
    // Taken while the device still runs, so that the client below aims at a port whose listener
    // has just gone and the connection itself fails.
    const uint16_t port = m_sim->Port();
    m_sim->Stop();  // nothing listens there any more
    CHttpClient client("127.0.0.1", kUser, kPassword, port);
    HttpResult result;
    // This 77 and the 5 further down are leftovers that the failed request must overwrite with 0,
    // so a caller never takes an old status for the new one.
    result.status = 77;
    EXPECT_FALSE(client.Request("/axis-cgi/param.cgi", nullptr, &result, nullptr, 0));
    EXPECT_EQ(result.code, static_cast<uint32_t>(CURLE_COULDNT_CONNECT));
    EXPECT_EQ(result.status, 0);
    int32_t status = 5;
    EXPECT_FALSE(client.Get("/axis-cgi/param.cgi", nullptr, &status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(client.OptionMask(), 0u);
}

// The length word goes in as the capacity and comes out as the number of bytes received. The
// answer must be shorter than the capacity: 50 bytes with capacity 50 fail and leave length and
// status at 0, while the same 50 bytes with capacity 51 pass and give length 50.
TEST_F(HttpClientTest, AnswerOfExactlyTheCapacityOverflows) {
    StartDevice(AuthMode::Digest);
    const std::string fifty(50, 'a');
    m_sim->SetRoute("GET", "/axis-cgi/fifty.cgi", MakeAnswer(200, "text/plain", fifty));

    // Larger than both lengths used with it, so the refusal comes from the length word and not
    // from the size of the array.
    char buffer[64];
    uint32_t length = 50;
    int32_t status = -1;
    EXPECT_FALSE(m_client->GetIntoBuffer("/axis-cgi/fifty.cgi", buffer, &length, &status));
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(status, 0);
    const auto lines = m_log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Http Client Buffer Overflow, URL: " + Url("/axis-cgi/fifty.cgi"));
    EXPECT_EQ(lines[0].level, 100);

    // Must be set again before the next call, because the failed one left 0 in it.
    length = 51;
    EXPECT_TRUE(m_client->GetIntoBuffer("/axis-cgi/fifty.cgi", buffer, &length, &status));
    EXPECT_EQ(length, 50u);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(std::string(buffer, length), fifty);

    // The same limit through Request with a sink of the test's own; here the array really ends at
    // 50 bytes.
    char small[50];
    uint32_t smallLength = sizeof small;
    HttpClient::CCharBuffer sink(small, &smallLength);
    HttpResult result;
    EXPECT_FALSE(m_client->Request("/axis-cgi/fifty.cgi", &sink, &result, nullptr, 0));
    // 27 is libcurl's CURLE_OUT_OF_MEMORY, the code an overflowing text sink gives too.
    EXPECT_EQ(result.code, 27u);
    EXPECT_EQ(result.status, 0);

    // A buffer without its length word has no capacity: refused before anything is sent.
    const size_t before = m_sim->Requests().size();
    EXPECT_FALSE(m_client->GetIntoBuffer("/axis-cgi/fifty.cgi", buffer, nullptr, &status));
    EXPECT_EQ(m_sim->Requests().size(), before);
    // Without a buffer the body is discarded.
    EXPECT_TRUE(m_client->GetIntoBuffer("/axis-cgi/fifty.cgi", nullptr, nullptr, &status));
    EXPECT_EQ(status, 200);
    ExpectNoCredentialsLogged();
}

TEST_F(HttpClientTest, OverflowIsLoggedOnlyWhileTheSinkIsSet) {
    StartDevice(AuthMode::None);
    // An empty sink takes the place of the one StartDevice installed. The four-byte capacity still
    // makes the request overflow, so the failure itself does not depend on logging.
    m_client->SetLogSink(NCErrorLogSink());
    char buffer[4];
    uint32_t length = sizeof buffer;
    EXPECT_FALSE(m_client->GetIntoBuffer("/axis-cgi/param.cgi", buffer, &length, nullptr));
    EXPECT_TRUE(m_log.Lines().empty());
}

// Sends a POST, a plain GET, a GET with flags and another plain GET through one client. Each plain
// GET follows a request that could leave something behind: the POST its body, length and content
// type, the flagged one its cookie handling.
TEST_F(HttpClientTest, TextPostLeavesNothingBehindForTheNextGet) {
    StartDevice(AuthMode::Digest);
    HttpResult result;
    ASSERT_TRUE(m_client->Request("/axis-cgi/param.cgi", nullptr, &result, "action=update&root.A=1", 0));
    EXPECT_EQ(m_client->OptionMask(), 0u);
    ASSERT_TRUE(m_client->Request("/axis-cgi/param.cgi?action=list", nullptr, &result, nullptr, 0));
    EXPECT_EQ(m_client->OptionMask(), 0u);
    ASSERT_TRUE(m_client->Request("/axis-cgi/param.cgi", nullptr, &result, nullptr, HRF_WITH_HEADERS | HRF_COOKIE_SESSION));
    ASSERT_TRUE(m_client->Request("/axis-cgi/param.cgi?action=list", nullptr, &result, nullptr, 0));
    EXPECT_EQ(m_client->OptionMask(), 0u);

    // Challenges are filtered out, however many there were, so the four calls stand at indexes 0
    // to 3 in the order they were made.
    std::vector<SimRequest> answered;
    for (const SimRequest& r : m_sim->Requests())
        if (r.status == 200) answered.push_back(r);
    ASSERT_EQ(answered.size(), 4u);
    EXPECT_EQ(answered[0].method, "POST");
    EXPECT_EQ(answered[0].body, "action=update&root.A=1");
    // The two plain GETs; index 2 is the one with flags.
    for (size_t i : {size_t{1}, size_t{3}}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(answered[i].method, "GET");
        EXPECT_TRUE(answered[i].body.empty());
        EXPECT_FALSE(answered[i].HasHeader("Content-Length"));
        EXPECT_FALSE(answered[i].HasHeader("Content-Type"));
        EXPECT_FALSE(answered[i].HasHeader("Cookie"));
    }
}

TEST_F(HttpClientTest, CookiesOfACookieSessionDoNotOutliveItsRequest) {
    StartDevice(AuthMode::Digest);
    SimAnswer withCookie = MakeAnswer(200, "application/json", "{}");
    // The path "/" covers the route itself, so a client that had kept the cookie would send it
    // with the second request below.
    withCookie.headers.emplace_back("Set-Cookie", "session=4711; Path=/");
    m_sim->SetRoute("", "/axis-cgi/firmwaremanagement.cgi", withCookie);
    HttpResult result;
    ASSERT_TRUE(m_client->Request("/axis-cgi/firmwaremanagement.cgi", nullptr, &result, "{}",
                                  HRF_COOKIE_SESSION | HRF_DIGEST_ONLY));
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(m_client->OptionMask(), 0u);
    // Same client and same path but no flags: the request that would show a cookie left over from
    // the session.
    ASSERT_TRUE(m_client->Request("/axis-cgi/firmwaremanagement.cgi", nullptr, &result, nullptr, 0));
    EXPECT_EQ(result.status, 200);
    ASSERT_FALSE(m_sim->Requests().empty());
    const SimRequest last = m_sim->Requests().back();
    EXPECT_EQ(last.method, "GET");
    EXPECT_FALSE(last.HasHeader("Cookie")) << last.Header("Cookie");
}

TEST_F(HttpClientTest, RequestsShareOneConnectionUnlessCookieSession) {
    StartDevice(AuthMode::Digest);
    for (int i = 0; i < 4; ++i) {
        int32_t status = 0;
        ASSERT_TRUE(m_client->Get("/axis-cgi/param.cgi", nullptr, &status));
        ASSERT_EQ(status, 200);
    }
    // The 401 exchange runs over this connection too, so 1 covers the challenge as well as the
    // four answered calls.
    EXPECT_EQ(m_sim->Connections(), 1u);

    // The new device counts connections from the start again, and without authentication each call
    // is a single exchange.
    StartDevice(AuthMode::None);
    for (int i = 0; i < 3; ++i) {
        HttpResult result;
        ASSERT_TRUE(m_client->Request("/axis-cgi/param.cgi", nullptr, &result, nullptr, HRF_COOKIE_SESSION));
    }
    // One connection for each cookie-session request; none is taken over from the request before.
    EXPECT_EQ(m_sim->Connections(), 3u);
    // Reuse comes back with the next ordinary request.
    int32_t status = 0;
    ASSERT_TRUE(m_client->Get("/axis-cgi/param.cgi", nullptr, &status));
    ASSERT_TRUE(m_client->Get("/axis-cgi/param.cgi", nullptr, &status));
    // Three from the cookie sessions plus one: the first ordinary request opens the fourth
    // connection and the second uses it again. A count of 5 would mean that reuse had stayed off.
    EXPECT_EQ(m_sim->Connections(), 4u);
}

TEST_F(HttpClientTest, TwoThreadsOnOneClientTakeTurns) {
    StartDevice(AuthMode::None);
    SimAnswer slow = MakeAnswer(200, "text/plain", "ok");
    // Holds each answer back long enough for the other thread to be ready with its next request.
    // Without turns, that request would reach the device before this answer had left.
    slow.delayMs = 60;
    m_sim->SetRoute("GET", "/axis-cgi/slow.cgi", slow);
    auto worker = [this] {
        for (int i = 0; i < 3; ++i) {
            HttpClient::CStringBuffer sink(16);
            int32_t status = 0;
            EXPECT_TRUE(m_client->Get("/axis-cgi/slow.cgi", &sink, &status));
            EXPECT_EQ(status, 200);
            EXPECT_EQ(sink.m_text, "ok");
        }
    };
    std::thread a(worker);
    std::thread b(worker);
    a.join();
    b.join();
    std::vector<SimRequest> log = m_sim->Requests();
    // Two threads with three calls each; without authentication there are no extra challenge
    // entries.
    ASSERT_EQ(log.size(), 6u);
    // The check below compares neighbours, so the list must be in order of arrival.
    std::sort(log.begin(), log.end(), [](const SimRequest& x, const SimRequest& y) { return x.arrived < y.arrived; });
    // Turns are proved by the times: each request reached the device no earlier than the answer to
    // the one before it was done.
    for (size_t i = 1; i < log.size(); ++i) EXPECT_GE(log[i].arrived, log[i - 1].answered) << "request " << i;
}

// Digest makes two responses pass through the client, the 401 and the 200, and with headers on
// both would be text for the sink. Only the second may remain, with its header block.
TEST_F(HttpClientTest, WithHeadersKeepsOnlyTheResponseAfterTheChallenge) {
    StartDevice(AuthMode::Digest);
    HttpClient::CStringBuffer sink(1024);
    HttpResult result;
    ASSERT_TRUE(m_client->Request("/axis-cgi/param.cgi", &sink, &result, nullptr, HRF_WITH_HEADERS));
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(sink.m_text.rfind("HTTP/1.1 200", 0), 0u) << sink.m_text;
    EXPECT_EQ(sink.m_text.find("401"), std::string::npos) << sink.m_text;
    EXPECT_EQ(sink.m_text.find("WWW-Authenticate"), std::string::npos);
    // An empty line ends the header block and the body follows at once, so the collected text must
    // end in exactly this.
    const std::string tail = std::string("\r\n\r\n") + kParamBody;
    // Guards the subtraction below, which would wrap around to a huge position if the text were
    // shorter than the tail.
    ASSERT_GE(sink.m_text.size(), tail.size());
    EXPECT_EQ(sink.m_text.substr(sink.m_text.size() - tail.size()), tail);
    // Header mode does not outlive the request.
    ASSERT_TRUE(m_client->Request("/axis-cgi/param.cgi", &sink, &result, nullptr, 0));
    // The sink still held the first answer with its headers. An exact match shows that the new
    // request emptied it before collecting.
    EXPECT_EQ(sink.m_text, kParamBody);
}

TEST(HttpClientHeaderRemoval, NewResponseAfterHeaderBlockReplacesWhatWasCollected) {
    CHttpClientBase::CMultipleHeaderRemoval remover;
    HttpClient::CStringBuffer inner(256);
    remover.Wrap(&inner);
    // Calls the write function the way libcurl does: data, item size 1, item count and the user
    // pointer, which here is the remover and not the inner sink. The copy provides writable
    // characters.
    auto feed = [&](const std::string& chunk) {
        std::string copy = chunk;
        return remover.GetWriteFunction()(copy.data(), 1, copy.size(), static_cast<void*>(&remover));
    };
    // The empty line ends the 401's header block, and its HTML body is collected after it. The
    // next status line therefore starts a new response and replaces everything so far; the second
    // empty line and "ok" are then appended as usual.
    for (const char* line : {"HTTP/1.1 401 Unauthorized\r\n", "WWW-Authenticate: Digest realm=\"x\"\r\n", "\r\n",
                             "<HTML>401</HTML>", "HTTP/1.1 200 OK\r\n", "Content-Length: 2\r\n", "\r\n", "ok"})
        feed(line);
    EXPECT_EQ(inner.m_text, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    // A body that merely starts like a status line before any header block ended stays.
    remover.Reset();
    feed("HTTP/1.0 200 OK\r\n");
    feed("HTTP/1.1 is in the body");
    // No empty line has come since Reset, so the second chunk counts as more of the same response.
    // The 200 answer of the first part is gone as well, so Reset also emptied the inner sink.
    EXPECT_EQ(inner.m_text, "HTTP/1.0 200 OK\r\nHTTP/1.1 is in the body");
}

TEST_F(HttpClientTest, FirmwareUploadPostsTheWholeImageWithDigestOnly) {
    StartDevice(AuthMode::Digest);
    // Shared with the route's answer, so the test can still read what the device received after
    // the request is over.
    auto upload = std::make_shared<devicesim::CUploadSink>();
    SimAnswer answer = MakeAnswer(200, "text/plain", "OK");
    answer.upload = upload;
    m_sim->SetRoute("POST", "/axis-cgi/firmwareupgrade.cgi", answer);

    UploadRecord record;
    // A repeating alphabet, where byte 27 is 'B' again (27 % 26 = 1). A lost or doubled block
    // changes the length, and swapped pieces generally change the letters.
    for (int i = 0; i < 300000; ++i) record.image.push_back(static_cast<char>('A' + i % 26));
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
    // The provider is told the full size beforehand; the test expects it back as the
    // Content-Length header.
    HttpClient::TSimpleDataProvider<UploadRecord> provider(headers, &ReadUploadRecord, &record,
                                                         static_cast<uint32_t>(record.image.size()));
    HttpClient::CStringBuffer sink(256);
    HttpResult result;
    ASSERT_TRUE(m_client->UploadFirmware(&provider, &sink, &result));
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(sink.m_text, "OK");
    // One whole image and nothing more: the challenged first pass must not have added bytes to it.
    EXPECT_EQ(upload->Bytes(), record.image);
    EXPECT_EQ(m_client->OptionMask(), 0u);

    ASSERT_FALSE(m_sim->Requests().empty());
    const SimRequest last = m_sim->Requests().back();
    EXPECT_EQ(last.target, "/axis-cgi/firmwareupgrade.cgi");
    EXPECT_EQ(last.Header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(last.Header("Content-Length"), std::to_string(record.image.size()));
    EXPECT_EQ(last.Header("Authorization").rfind("Digest ", 0), 0u);

    // Digest only: a device that asks for Basic never gets the credentials.
    StartDevice(AuthMode::Basic);
    // StartDevice made a new device, which does not know the upload route yet.
    m_sim->SetRoute("POST", "/axis-cgi/firmwareupgrade.cgi", answer);
    // The first upload used the record up; a new one starts with its progress at 0.
    record.sent = 0;
    HttpClient::TSimpleDataProvider<UploadRecord> again(nullptr, &ReadUploadRecord, &record,
                                                      static_cast<uint32_t>(record.image.size()));
    result = HttpResult();
    // Succeeds with 401, as in DigestOnlyNeverAnswersABasicChallenge: the transfer was completed,
    // only the login was not.
    EXPECT_TRUE(m_client->UploadFirmware(&again, nullptr, &result));
    EXPECT_EQ(result.status, 401);
    for (const SimRequest& r : m_sim->Requests()) EXPECT_FALSE(r.HasHeader("Authorization"));
}

// A device that answers without end: the text sink stops at its limit and the request fails as an
// overflow at once, instead of growing until the 20-second limit (or the heap) ends it.
TEST_F(HttpClientTest, EndlessAnswerFailsAsAnOverflowAtTheSinksLimit) {
    StartDevice(AuthMode::Digest);
    SimAnswer endless = MakeAnswer(200, "text/plain", "root.Brand.Brand=AXIS\r\n");
    endless.endless = true;
    m_sim->SetRoute("GET", "/axis-cgi/param.cgi", endless);
    const std::string url = Url("/axis-cgi/param.cgi");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The size given here is not the bound: the sink may grow beyond it, up to kDefaultLimit.
        HttpClient::CStringBuffer sink(150000);
        HttpResult result;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(m_client->Request("/axis-cgi/param.cgi", &sink, &result, nullptr, 0));
        // Far below the 20-second limit, so passing means that the overflow ended the request and
        // not the timeout.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(result.code, static_cast<uint32_t>(CURLE_OUT_OF_MEMORY));
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(sink.m_text.empty());
        // Checks the memory the sink still holds after being emptied, which shows that it never
        // grew past its limit on the way.
        EXPECT_LE(sink.m_text.capacity(), HttpClient::CStringBuffer::kDefaultLimit);
        EXPECT_EQ(m_client->OptionMask(), 0u);
        // Without a result record the request fails the same way.
        EXPECT_FALSE(m_client->Get("/axis-cgi/param.cgi", &sink, nullptr));
    }
    const auto lines = m_log.Lines();
    // Two rounds with two failed requests each, and one line per failure.
    ASSERT_EQ(lines.size(), 4u);
    for (const auto& line : lines) EXPECT_EQ(line.text, "Http Client Buffer Overflow, URL: " + url);
    // The client goes on serving the device.
    m_sim->SetRoute("GET", "/axis-cgi/param.cgi", MakeAnswer(200, "text/plain", kParamBody));
    HttpClient::CStringBuffer sink(256);
    int32_t status = 0;
    ASSERT_TRUE(m_client->Get("/axis-cgi/param.cgi", &sink, &status));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(sink.m_text, kParamBody);
    ExpectNoCredentialsLogged();
}

// The firmware upload has no total limit: an endless answer is cut at its bound, also the one to the
// bodiless first pass of Digest-only authentication that libcurl reads past without a sink seeing it.
TEST_F(HttpClientTest, FirmwareUploadAnswerIsBoundedWhereNoSinkSeesIt) {
    // No challenge stops the exchange, so the endless answer can come as early as the bodiless
    // first pass.
    StartDevice(AuthMode::None);
    SimAnswer endless = MakeAnswer(200, "text/plain", "Error: busy. ");
    endless.endless = true;
    m_sim->SetRoute("POST", "/axis-cgi/firmwareupgrade.cgi", endless);
    UploadRecord record{std::string(1000, 'i'), 0};
    // With no sink there is nothing on the caller's side that could count the answer, so the bound
    // must hold in both cases.
    for (const bool withSink : {true, false}) {
        SCOPED_TRACE(withSink);
        // Emptied for each round, so that the single line expected below is this round's own.
        m_log.lines.clear();
        // Both rounds send the same record, so its progress must go back to the start.
        record.sent = 0;
        HttpClient::TSimpleDataProvider<UploadRecord> provider(nullptr, &ReadUploadRecord, &record,
                                                              static_cast<uint32_t>(record.image.size()));
        HttpClient::CStringBuffer sink(256);
        HttpResult result;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(m_client->UploadFirmware(&provider, withSink ? &sink : nullptr, &result));
        // The upload has no time limit of its own to end it, so this shows that the bound on the
        // answer did.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(result.code, static_cast<uint32_t>(CURLE_OUT_OF_MEMORY));
        EXPECT_TRUE(sink.m_text.empty());
        EXPECT_EQ(m_client->OptionMask(), 0u);
        const auto lines = m_log.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, "Http Client Buffer Overflow, URL: " + Url("/axis-cgi/firmwareupgrade.cgi"));
    }
    // An ordinary request on the same client is not bounded by it.
    int32_t status = 0;
    HttpClient::CStringBuffer sink(256);
    ASSERT_TRUE(m_client->Get("/axis-cgi/param.cgi", &sink, &status));
    EXPECT_EQ(status, 200);
}
