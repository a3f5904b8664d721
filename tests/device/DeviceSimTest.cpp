// The simulated device itself, driven by plain libcurl: routes, the request log, scripted behaviours.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "CDeviceSim.h"
#include "CTestCertificates.h"
#include "CurlEnvironment.h"

using namespace devicesim;

namespace {

// Sends real HTTP and HTTPS requests to a CDeviceSim in the same process and compares what the
// client received with what the simulator logged. A test starts the simulator through the fixture,
// sets routes, describes a request in a Fetch and hands it to Perform(), which blocks until the
// transfer ends. Where something has to happen during a transfer, such as feeding a stream or
// stopping the server, a second thread is used and joined before the test's locals go away. The
// endless answer has its own write callback, since there the client must break off.
struct BodySink {
    std::string body;
    std::atomic<size_t>* received = nullptr;  // the body's size so far, for another thread to watch
};

// Follows libcurl's contract for write callbacks: data has no terminator, and returning anything
// but the full byte count would abort the transfer.
size_t Append(char* data, size_t size, size_t count, void* sink) {
    auto* s = static_cast<BodySink*>(sink);
    s->body.append(data, size * count);
    // Published after the append, so a watcher that reads 10 knows ten bytes have arrived. The
    // other thread may read this counter but not the body, which is still growing.
    if (s->received != nullptr) *s->received = s->body.size();
    return size * count;
}

struct Reply {
    CURLcode code = CURLE_OK;
    // Remains 0 when the transfer ended before any HTTP response, as with a failed handshake.
    long status = 0;
    std::string body;
};

// Holds plain pointers and owns none of what they point to. Text, header list and counter have to
// stay alive until Perform() returns.
struct Fetch {
    std::string url;
    std::string caFile;  // HTTPS: verify against this file
    // Null makes the request a GET, anything else a POST. No size is passed on, so libcurl
    // measures the text up to its first zero byte.
    const char* post = nullptr;
    const char* userpwd = nullptr;
    // Has an effect only together with userpwd.
    unsigned long auth = CURLAUTH_ANY;
    long timeoutMs = 5000;
    curl_slist* headers = nullptr;
    std::atomic<size_t>* received = nullptr;
};

// Uses a new handle per call, so no connection is reused from one call to the next. Requests that
// share a connection in the log therefore belong to the same call.
Reply Perform(const Fetch& f) {
    Reply r;
    BodySink sink;
    sink.received = f.received;
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, f.url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, f.timeoutMs);
    // Keeps libcurl from using signals for its timeouts, which matters because one test calls this
    // from a second thread.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Setting this also turns the request into a POST. libcurl does not copy the text, it reads it
    // during the transfer.
    if (f.post) curl_easy_setopt(h, CURLOPT_POSTFIELDS, f.post);
    if (f.userpwd) {
        curl_easy_setopt(h, CURLOPT_USERPWD, f.userpwd);
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, f.auth);
    }
    if (f.headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, f.headers);
    // Replaces the default CA list. Peer and host name checks stay on, as is libcurl's default.
    if (!f.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, f.caFile.c_str());
    // An HTTP error such as 404 or 503 still gives CURLE_OK here. The code is about the transfer,
    // and the HTTP outcome is in status.
    r.code = curl_easy_perform(h);
    // Has to be read before the cleanup, which destroys the handle.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_cleanup(h);
    r.body = std::move(sink.body);
    return r;
}

class DeviceSimTest : public ::testing::Test {
protected:
    // May be called repeatedly within a test. Each call replaces the simulator, so routes, log and
    // port start afresh. With default options no login is asked for.
    void Start(SimOptions options = SimOptions()) {
        m_sim = std::make_unique<CDeviceSim>(options);
        ASSERT_TRUE(m_sim->Start());
        ASSERT_NE(m_sim->Port(), 0);
    }
    std::string Url(const std::string& target) const {
        return "http://127.0.0.1:" + std::to_string(m_sim->Port()) + target;
    }
    std::unique_ptr<CDeviceSim> m_sim;
};

}  // namespace

TEST_F(DeviceSimTest, RoutesMatchExactTargetBeforePathAndMethodBeforeAny) {
    Start();
    // The empty method stands for any method, and a target without a query matches whatever query
    // is sent.
    m_sim->SetRoute("", "/axis-cgi/param.cgi", MakeAnswer(200, "text/plain", "any method, any query"));
    m_sim->SetRoute("GET", "/axis-cgi/param.cgi?action=list&group=Brand", MakeAnswer(200, "text/plain", "brand"));
    m_sim->SetRoute("POST", "/axis-cgi/param.cgi", MakeAnswer(200, "text/plain", "post"));
    m_sim->SetRoute("GET", "/axis-cgi/busy.cgi", MakeAnswer(503, "text/plain", "busy"));
    struct Case {
        const char* target;
        const char* post;
        long status;
        const char* body;
    };
    // The first row fits both the exact GET route and the general one, and the exact one wins.
    // With group=Image just the path still fits, so the general route answers. The POST row fits
    // two path routes, and the one naming its method wins. A path without a route gets 404 with
    // the simulator's own body.
    const Case cases[] = {
        {"/axis-cgi/param.cgi?action=list&group=Brand", nullptr, 200, "brand"},
        {"/axis-cgi/param.cgi?action=list&group=Image", nullptr, 200, "any method, any query"},
        {"/axis-cgi/param.cgi?action=update", "x=1", 200, "post"},
        {"/axis-cgi/busy.cgi", nullptr, 503, "busy"},
        {"/axis-cgi/unknown.cgi", nullptr, 404, "404 Not Found\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        Fetch f;
        f.url = Url(c.target);
        // Null in the table leaves the request a GET.
        f.post = c.post;
        const Reply r = Perform(f);
        ASSERT_EQ(r.code, CURLE_OK);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
    }
}

TEST_F(DeviceSimTest, LogRecordsMethodTargetHeadersBodyAndConnection) {
    Start();
    m_sim->LoadPersona(*FindPersona("minimal"));
    curl_slist* headers = curl_slist_append(nullptr, "X-Probe: one");
    Fetch f;
    f.url = Url("/axis-cgi/unavailable.cgi?a=1&b=%20x");
    f.post = "body=bytes";
    f.headers = headers;
    const Reply r = Perform(f);
    // Freed after the transfer, because libcurl uses the caller's list and does not copy it.
    curl_slist_free_all(headers);
    EXPECT_EQ(r.status, 503);
    // Having the reply does not mean the server's thread has finished its log entry, so the test
    // waits for it before reading.
    ASSERT_TRUE(m_sim->WaitForRequests(1, std::chrono::seconds(10), true));
    const SimRequest req = m_sim->Requests().at(0);
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/axis-cgi/unavailable.cgi?a=1&b=%20x");  // as sent, not decoded
    // Sent as "X-Probe" and found in lower case: names are looked up without regard to case.
    EXPECT_EQ(req.Header("x-probe"), "one");
    EXPECT_EQ(req.body, "body=bytes");
    EXPECT_EQ(req.status, 503);
    // Connections are numbered from 1.
    EXPECT_EQ(req.connection, 1u);
    EXPECT_TRUE(req.complete);
    EXPECT_EQ(m_sim->Connections(), 1u);
    m_sim->ClearLog();
    EXPECT_TRUE(m_sim->Requests().empty());
}

TEST_F(DeviceSimTest, BasicAndDigestAreCheckedByTheServerLibrary) {
    struct Case {
        const char* name;
        AuthMode mode;
        const char* userpwd;
        unsigned long clientAuth;
        long status;
    };
    // The fifth row has the right password and still gets 401, because a Digest device does not
    // accept Basic. The last row sends no credentials at all.
    const Case cases[] = {
        {"basic right", AuthMode::Basic, "root:pass", CURLAUTH_BASIC, 200},
        {"basic wrong", AuthMode::Basic, "root:nope", CURLAUTH_BASIC, 401},
        {"digest right", AuthMode::Digest, "root:pass", CURLAUTH_DIGEST, 200},
        {"digest wrong", AuthMode::Digest, "root:nope", CURLAUTH_DIGEST, 401},
        {"digest device, basic client", AuthMode::Digest, "root:pass", CURLAUTH_BASIC, 401},
        {"no credentials", AuthMode::Digest, nullptr, CURLAUTH_ANY, 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimOptions options;
        options.user = "root";
        options.password = "pass";
        options.auth = c.mode;
        // Gives each row a new simulator with its own login settings, which is why the route is
        // set again right after.
        Start(options);
        m_sim->SetRoute("GET", "/x", MakeAnswer(200, "", "ok"));
        Fetch f;
        f.url = Url("/x");
        f.userpwd = c.userpwd;
        f.auth = c.clientAuth;
        const Reply r = Perform(f);
        ASSERT_EQ(r.code, CURLE_OK);
        EXPECT_EQ(r.status, c.status);
    }
    // A route can ask for other authentication than the device's default.
    SimOptions options;
    options.user = "root";
    options.password = "pass";
    options.auth = AuthMode::Basic;
    Start(options);
    SimAnswer open = MakeAnswer(200, "", "open");
    // The request below carries no credentials, so a 200 can only come from this override of the
    // device's Basic login.
    open.auth = AuthMode::None;
    m_sim->SetRoute("GET", "/open", open);
    Fetch f;
    f.url = Url("/open");
    EXPECT_EQ(Perform(f).status, 200);
}

TEST_F(DeviceSimTest, DigestIsAnsweredWithQopAuthOnTheSameConnection) {
    SimOptions options;
    options.user = "root";
    options.password = "pass";
    options.auth = AuthMode::Digest;
    Start(options);
    m_sim->SetRoute("GET", "/x", MakeAnswer(200, "", "ok"));
    Fetch f;
    // The route is "/x" without a query, but the Digest answer has to cover the full target,
    // "?a=1" included, as checked below.
    f.url = Url("/x?a=1");
    f.userpwd = "root:pass";
    f.auth = CURLAUTH_DIGEST;
    const Reply r = Perform(f);
    EXPECT_EQ(r.status, 200);
    // One call to Perform() makes two requests: the first without credentials, which is
    // challenged, and then the one with the answer.
    ASSERT_TRUE(m_sim->WaitForRequests(2, std::chrono::seconds(10), true));
    const auto log = m_sim->Requests();
    // Guards the indexes below and also fails if a further round trip was needed.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].status, 401);
    EXPECT_FALSE(log[0].HasHeader("Authorization"));
    const std::string answer = log[1].Header("Authorization");
    EXPECT_EQ(answer.rfind("Digest ", 0), 0u) << answer;
    EXPECT_NE(answer.find("qop=auth"), std::string::npos) << answer;
    EXPECT_NE(answer.find("uri=\"/x?a=1\""), std::string::npos) << answer;
    EXPECT_EQ(log[1].status, 200);
    EXPECT_EQ(log[0].connection, log[1].connection);  // the challenge keeps the connection
}

TEST_F(DeviceSimTest, ServesTlsWithTheGivenCertificate) {
    // A subfolder of its own, apart from the build folder that the demo's HTTPS test writes its
    // certificates to.
    CTestCertificates certs(std::string(NC_BINARY_DIR) + "/test-certs");
    ASSERT_TRUE(certs.Make()) << certs.Folder() << "/openssl.log";
    SimOptions options;
    options.certFile = certs.Device().cert;
    options.keyFile = certs.Device().key;
    Start(options);
    EXPECT_TRUE(m_sim->IsHttps());
    m_sim->SetRoute("GET", "/axis-cgi/imagesize.cgi", MakeAnswer(200, "text/plain", "image width = 640\r\n"));
    const std::string target = "/axis-cgi/imagesize.cgi?camera=1";
    Fetch f;
    // Host checking is on, so the device certificate also has to be valid for this address.
    f.url = "https://127.0.0.1:" + std::to_string(m_sim->Port()) + target;
    f.caFile = certs.CaFile();
    const Reply r = Perform(f);
    ASSERT_EQ(r.code, CURLE_OK);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "image width = 640\r\n");
    EXPECT_EQ(m_sim->Requests().at(0).target, target);
    // Plain HTTP to the TLS port gets no answer.
    f.url = Url(target);
    f.caFile.clear();
    EXPECT_NE(Perform(f).code, CURLE_OK);
    // A key that does not go with the certificate, or a missing file, does not start.
    options.keyFile = certs.WrongName().key;
    // These simulators are locals and leave the running one in m_sim alone.
    CDeviceSim mismatched(options);
    EXPECT_FALSE(mismatched.Start());
    // The certificate is still the good one, so the missing key file is the one thing wrong.
    options.keyFile = certs.Folder() + "/missing.key";
    CDeviceSim missing(options);
    EXPECT_FALSE(missing.Start());
}

TEST_F(DeviceSimTest, DelayStallAndStopWakeEverything) {
    Start();
    SimAnswer delayed = MakeAnswer(200, "", "late");
    delayed.delayMs = 150;
    m_sim->SetRoute("GET", "/delayed", delayed);
    SimAnswer stall;
    stall.stall = true;
    m_sim->SetRoute("GET", "/stall", stall);

    // Taken before the request is sent, so the measured time includes the whole delay. The steady
    // clock is not moved by changes to the system time.
    const auto t0 = std::chrono::steady_clock::now();
    Fetch f;
    f.url = Url("/delayed");
    EXPECT_EQ(Perform(f).body, "late");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));

    f.url = Url("/stall");
    // The stalled route never answers, so the client's own limit has to end the transfer.
    f.timeoutMs = 300;
    EXPECT_EQ(Perform(f).code, CURLE_OPERATION_TIMEDOUT);

    // A stalled request under way must not hold up the stop.
    std::thread client([&] {
        // A separate Fetch, so that the thread does not share f with the test.
        Fetch g;
        g.url = Url("/stall");
        // Well above the two seconds allowed for Stop(), so a quick stop cannot be owed to the
        // client giving up.
        g.timeoutMs = 10000;
        (void)Perform(g);
    });
    // The third request is the thread's, after /delayed and the first /stall. It waits for arrival
    // only, since a stalled request does not complete.
    ASSERT_TRUE(m_sim->WaitForRequests(3, std::chrono::seconds(10)));
    const auto t1 = std::chrono::steady_clock::now();
    m_sim->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(2));
    // The stop has ended the stalled transfer, so this returns soon. The thread uses the fixture
    // and must be finished before the test returns.
    client.join();
}

TEST_F(DeviceSimTest, StreamFeedsAChunkedAnswerUntilClosed) {
    Start();
    auto feed = std::make_shared<CStreamFeed>();
    SimAnswer stream;
    stream.stream = feed;
    stream.headers = {{"Content-Type", "multipart/x-mixed-replace;boundary=myboundary"}};
    m_sim->SetRoute("GET", "/axis-cgi/mjpg/video.cgi", stream);
    std::thread pusher([&] {
        // Waits for the client to be connected to the feed before pushing, but for ten seconds at
        // most, so a client that never comes cannot hang the thread.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (feed->Readers() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        feed->Push("--myboundary\r\n");
        // Sets the two pushes apart in time, so the answer is still open when the second one is
        // made.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        feed->Push("part\r\n");
        // Ends the chunked body properly, which is why the client reports CURLE_OK. Without it the
        // transfer would run into its timeout.
        feed->Close();
    });
    Fetch f;
    f.url = Url("/axis-cgi/mjpg/video.cgi");
    const Reply r = Perform(f);
    pusher.join();
    EXPECT_EQ(r.code, CURLE_OK);
    EXPECT_EQ(r.body, "--myboundary\r\npart\r\n");
}

TEST_F(DeviceSimTest, AbortedStreamDropsTheConnection) {
    Start();
    auto feed = std::make_shared<CStreamFeed>();
    SimAnswer stream;
    stream.stream = feed;
    m_sim->SetRoute("GET", "/axis-cgi/motion/motiondata.cgi", stream);
    // Ten bytes, the count the pusher waits for before it drops the connection.
    const std::string part = "level=3;\r\n";
    std::atomic<size_t> received{0};
    std::thread pusher([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (feed->Readers() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        feed->Push(part);
        // The part reaches the client before the drop, however long a loaded machine takes.
        while (received.load() < part.size() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Unlike Close(), this breaks the answer off without the final chunk. The client keeps the
        // ten bytes it has but reports an error.
        feed->Abort();
    });
    Fetch f;
    f.url = Url("/axis-cgi/motion/motiondata.cgi");
    // Lets the pusher see how much has arrived while Perform() is still blocking this thread.
    f.received = &received;
    const Reply r = Perform(f);
    pusher.join();
    EXPECT_NE(r.code, CURLE_OK);  // not a clean end of the chunked body
    EXPECT_EQ(r.body, part);
}

TEST_F(DeviceSimTest, UploadSinkSeesTheBodyAsItArrives) {
    Start();
    auto upload = std::make_shared<CUploadSink>();
    SimAnswer answer = MakeAnswer(200, "", "");
    answer.upload = upload;
    m_sim->SetRoute("POST", "/axis-cgi/audio/transmit.cgi", answer);
    // Large enough not to pass for a single small write, and free of zero bytes, at which libcurl
    // would stop measuring it.
    const std::string body(200000, 'u');
    Fetch f;
    f.url = Url("/axis-cgi/audio/transmit.cgi");
    f.post = body.c_str();
    EXPECT_EQ(Perform(f).status, 200);
    EXPECT_TRUE(upload->WaitForSize(body.size(), std::chrono::seconds(10)));
    EXPECT_EQ(upload->Bytes(), body);
    // How the body is split depends on the transport, so no exact number can be expected.
    EXPECT_GE(upload->Chunks(), 1u);
}

TEST(DeviceSimPersona, UnknownPersonaIsNull) {
    EXPECT_EQ(FindPersona("no-such-persona"), nullptr);
    // Stops here on null, because the next line dereferences the result.
    ASSERT_NE(FindPersona("minimal"), nullptr);
    EXPECT_FALSE(FindPersona("minimal")->routes.empty());
}

namespace {

// Takes the first limit bytes of an answer, then ends the transfer.
struct FirstBytes {
    size_t limit;
    std::string text;
    // Static because libcurl takes a plain function pointer. The object comes back through the
    // last argument.
    static size_t Write(char* data, size_t size, size_t count, void* self) {
        auto* s = static_cast<FirstBytes*>(self);
        s->text.append(data, size * count);
        // Returning 0 for received data makes libcurl abort. The chunk has been stored by then, so
        // text may end up somewhat longer than limit.
        return s->text.size() >= s->limit ? 0 : size * count;
    }
};

}  // namespace

TEST_F(DeviceSimTest, EndlessAnswerRepeatsItsBodyWithoutEnd) {
    Start();
    SimAnswer endless = MakeAnswer(200, "text/plain", "0123456789");
    endless.endless = true;
    m_sim->SetRoute("GET", "/axis-cgi/endless.cgi", endless);
    // 3 << 20 is 3,145,728 bytes, so the ten-byte body has to be repeated more than 314,000 times.
    FirstBytes first{3 << 20, {}};
    CURL* h = curl_easy_init();
    const std::string url = Url("/axis-cgi/endless.cgi");
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &FirstBytes::Write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &first);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 5000L);
    // The write error is the one our callback causes. A server that ended the body early would
    // give another code, and so would the timeout.
    EXPECT_EQ(curl_easy_perform(h), CURLE_WRITE_ERROR) << "only the client ends it";
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(h);
    EXPECT_EQ(status, 200);
    ASSERT_GE(first.text.size(), first.limit);
    // Samples about 768 places instead of comparing three million. 4099 leaves 9 when divided by
    // 10, so the expected digit changes with each step: '0' at 0, '9' at 4099, '8' at 8198. A lost
    // or doubled byte shifts everything after it and is noticed.
    for (size_t i = 0; i < first.text.size(); i += 4099) {
        ASSERT_EQ(first.text[i], static_cast<char>('0' + i % 10)) << i;
    }
}
