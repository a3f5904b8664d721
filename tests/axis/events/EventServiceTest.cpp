// The event-service query against the simulated device: through the plug-in loaded with dlopen (the
// probing Connect of an event-mode camera queries, the monitor thread's housekeeping queries again),
// and on a camera linked directly where a step has no export (the certificate-file answer, the user
// name suffix, two queries at once). The simulator's log shows each POST as the device saw it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "AxisDriverFixture.h"
#include "AxisEventTestSupport.h"
#include "AxisPersonas.h"
#include "CTestCertificates.h"
#include "EventServiceTrickle.h"
#include "FullListener.h"
#include "NCCallbackRecorder.h"
#include "ScriptedDevice.h"

namespace axistest {
namespace {

using devicesim::AuthMode;
using devicesim::SimRequest;
using nchost::CallKind;
using nchost::RecordedCall;
using Clock = std::chrono::steady_clock;
namespace persona = devicesim::persona;

const char kServices[] = "/vapix/services";

class EventService : public AxisDriver {
protected:
    // A camera of the persona with one H.264 stream entry; probes on its first Connect.
    NCDeviceHandle Camera(const char* personaName, AuthMode auth = AuthMode::None, const char* user = kUser,
                          const char* password = kPassword) {
        if (!sim_) StartDevice(auth);
        sim_->LoadPersona(*devicesim::FindPersona(personaName));
        NCDeviceHandle device = Create(kCamera, user, password);
        recorder_.Register(Api(), device);
        Api().SetVideoChannel(0, 0, device);
        SetStream(device, 0, NC_CODEC_H264, "RTSP");
        EXPECT_EQ(Api().UpdateData(device), 0);
        return device;
    }

    // The whole request log, for failure messages: method, target, status, Digest nonce and count.
    std::string Log() const {
        std::string text;
        const std::vector<SimRequest> requests = sim_->Requests();
        for (const SimRequest& r : requests) {
            const std::string auth = r.Header("Authorization");
            auto field = [&](const char* name) {
                const size_t at = auth.find(name);
                if (at == std::string::npos) return std::string("-");
                const size_t start = at + std::strlen(name);
                const bool quoted = start < auth.size() && auth[start] == '"';
                const size_t from = quoted ? start + 1 : start;
                return auth.substr(from, auth.find_first_of(quoted ? "\"" : ", ", from) - from);
            };
            text += "\n  " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                r.arrived - requests.front().arrived).count()) +
                    " ms " + r.method + " " + r.target + " -> " + std::to_string(r.status) + " nonce " +
                    field(" nonce=") + " nc " + field("nc=");
        }
        return text;
    }

    std::vector<SimRequest> Posts() const {
        std::vector<SimRequest> out;
        for (const SimRequest& r : sim_->Requests())
            if (r.target == kServices) out.push_back(r);
        return out;
    }

    // Announced alarms by key: (type, text) of the latest presence call.
    std::map<uint32_t, std::pair<uint32_t, std::string>> Announced() const {
        std::map<uint32_t, std::pair<uint32_t, std::string>> out;
        for (const RecordedCall& c : recorder_.Calls(CallKind::Alarm))
            if (c.present) out[c.key] = {c.type, c.text};
        return out;
    }

    nchost::CallbackRecorder recorder_;
};

// Polls until done answers true or the wait is over.
template <typename Done>
bool WaitFor(Done done, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    const Clock::time_point end = Clock::now() + wait;
    while (!done()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string UserOf(const SimRequest& r) {
    const std::string authorization = r.Header("Authorization");
    const size_t at = authorization.find("username=\"");
    if (at == std::string::npos) return std::string();
    const size_t start = at + 10;
    return authorization.substr(start, authorization.find('"', start) - start);
}

TEST_F(EventService, FirstQueryAnswersTheChallengeOnItsConnectionAndTheNextUsesTheSavedDigest) {
    NCDeviceHandle device = Camera(persona::kCamera980, AuthMode::Digest);
    ASSERT_EQ(Api().Connect(device, 0), 0);
    std::vector<SimRequest> posts = Posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_FALSE(posts[0].HasHeader("Authorization"));
    EXPECT_EQ(posts[0].status, 401);
    EXPECT_EQ(posts[1].Header("Authorization").rfind("Digest ", 0), 0u);
    EXPECT_EQ(UserOf(posts[1]), kUser);
    EXPECT_EQ(posts[1].status, 200);
    for (const SimRequest& p : posts) {
        EXPECT_EQ(p.method, "POST");
        EXPECT_THAT(p.Header("Content-Type"), ::testing::HasSubstr("application/soap+xml"));
        EXPECT_THAT(p.Header("Content-Type"),
                    ::testing::HasSubstr(std::string("action=\"") + devicesim::kGetEventInstancesAction + "\""));
    }

    // Disconnect without a query in flight keeps the credentials: the next probe's query needs one POST.
    ASSERT_EQ(Api().Disconnect(device, 0), 0);
    sim_->ClearLog();
    ASSERT_EQ(Api().Connect(device, 0), 0);
    posts = Posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(UserOf(posts[0]), kUser);
    EXPECT_EQ(posts[0].status, 200);
}

TEST_F(EventService, RefusedCredentialsCostTwoPostsEveryQueryAndAreNotKept) {
    NCDeviceHandle device = Camera(persona::kEventService401);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        sim_->ClearLog();
        ASSERT_EQ(Api().Connect(device, 0), 0) << "the query's failure is not the Connect's";
        const std::vector<SimRequest> posts = Posts();
        ASSERT_EQ(posts.size(), 2u);
        EXPECT_FALSE(posts[0].HasHeader("Authorization")) << "nothing was saved from the round before";
        EXPECT_EQ(UserOf(posts[1]), kUser);
        ASSERT_EQ(Api().Disconnect(device, 0), 0);
    }
    EXPECT_TRUE(Announced().empty());
}

TEST_F(EventService, AnAnswerWithoutTopicSetKeepsSavedCredentialsUnlessItAnsweredAChallenge) {
    // Answered in the first request with saved credentials: they stay.
    NCDeviceHandle device = Camera(persona::kCamera980, AuthMode::Digest);
    ASSERT_EQ(Api().Connect(device, 0), 0);
    ASSERT_EQ(Api().Disconnect(device, 0), 0);
    sim_->LoadPersona(*devicesim::FindPersona(persona::kEventServiceNoTopics));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        sim_->ClearLog();
        ASSERT_EQ(Api().Connect(device, 0), 0);
        ASSERT_EQ(Posts().size(), 1u) << Log();
        EXPECT_TRUE(Posts()[0].HasHeader("Authorization"));
        EXPECT_EQ(Posts()[0].status, 200);
        ASSERT_EQ(Api().Disconnect(device, 0), 0);
    }
    // Answered only after a challenge: nothing is kept, the next query starts without credentials.
    NCDeviceHandle fresh = Camera(persona::kEventServiceNoTopics);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        sim_->ClearLog();
        ASSERT_EQ(Api().Connect(fresh, 0), 0);
        ASSERT_EQ(Posts().size(), 2u);
        EXPECT_FALSE(Posts()[0].HasHeader("Authorization"));
        ASSERT_EQ(Api().Disconnect(fresh, 0), 0);
    }
}

TEST_F(EventService, SavedCredentialsMetByAChallengeThatIsNotDigestAreGivenUpUnanswered) {
    NCDeviceHandle device = Camera(persona::kCamera980, AuthMode::Digest);
    ASSERT_EQ(Api().Connect(device, 0), 0);
    ASSERT_EQ(Api().Disconnect(device, 0), 0);
    // The device now challenges the event service with Basic only: the saved Digest texts must not be
    // read after the challenge replaced them (AddressSanitizer sees it if they are), and the password
    // never goes in clear text.
    devicesim::SimAnswer basic = devicesim::EventServiceAnswer(devicesim::EventServiceBody(persona::kCamera980));
    basic.auth = AuthMode::Basic;
    sim_->SetRoute("POST", kServices, basic);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        sim_->ClearLog();
        ASSERT_EQ(Api().Connect(device, 0), 0);
        const std::vector<SimRequest> posts = Posts();
        ASSERT_EQ(posts.size(), 1u) << Log();
        EXPECT_EQ(posts[0].HasHeader("Authorization"), round == 0) << "the saved ones are given up";
        if (round == 0) {
            EXPECT_EQ(posts[0].Header("Authorization").rfind("Digest ", 0), 0u);
        }
        EXPECT_EQ(posts[0].status, 401);
        ASSERT_EQ(Api().Disconnect(device, 0), 0);
    }
}

TEST_F(EventService, ProbingConnectAnnouncesTheRecordedTopicSetAndStreamEventsSwitchIt) {
    // What the registration makes of the persona's answer (the recorded topic set and the camera's I/O
    // connectors: input 0 "Door", relay output 1), cut into texts by the tests' own scanner.
    const std::string answer = devicesim::EventServiceBody(persona::kCamera980);
    ASSERT_FALSE(answer.empty());
    TestCamera reference;
    nchost::CallbackRecorder referenceRecorder;
    reference.Record(referenceRecorder);
    // The probe's motion-level start, which the persona accepts, comes before the query.
    reference.SetVmd4LevelAvailable(true);
    reference.ParseEventInstances(TopicTexts(answer));
    std::map<uint32_t, std::pair<uint32_t, std::string>> expected;
    for (const RecordedCall& c : referenceRecorder.Calls(CallKind::Alarm))
        if (c.present) expected[c.key] = {c.type, c.text};
    ASSERT_GT(expected.size(), 10u);

    NCDeviceHandle device = Camera(persona::kCamera980, AuthMode::Digest);
    ASSERT_EQ(Api().Connect(device, 0), 0);
    EXPECT_EQ(Announced(), expected) << "the texts the proxy hands over read as the device's own";
    // Input 0, the virtual input, tampering; relay output 1 as auxiliary event 2.
    const auto announced = Announced();
    for (uint32_t key : {9u, 209u, 88u}) EXPECT_EQ(announced.count(key), 1u) << key;
    EXPECT_EQ(announced.at(9).second, "Physical connector 0");
    std::set<uint32_t> outputs;
    for (const RecordedCall& c : recorder_.Calls(CallKind::AuxEvent))
        if (c.present) outputs.insert(c.key);
    EXPECT_EQ(outputs, std::set<uint32_t>{2u});

    // Input 0 (key 9) switched by the stream's event messages, once metadata is asked for.
    RegisterMetadata(device);
    recorder_.Register(Api(), device);
    const uintptr_t handle = module_->LiveHandle(0);
    ASSERT_NE(handle, 0u);
    auto deliver = [&](const std::string& text) {
        return module_->DeliverMetadata(handle, reinterpret_cast<const uint8_t*>(text.data()),
                                        static_cast<uint32_t>(text.size()), 7, 0, 3);
    };
    // The recording reports port 1; this camera's input is port 0.
    auto message = [](const char* state) {
        std::string text = ReadFixture("metadata-stream/port-0-init.xml");
        for (const auto& edit : {std::make_pair(std::string("Name=\"port\" Value=\"1\""),
                                                std::string("Name=\"port\" Value=\"0\"")),
                                 std::make_pair(std::string("Name=\"state\" Value=\"0\""),
                                                std::string("Name=\"state\" Value=\"") + state + "\"")}) {
            const size_t at = text.find(edit.first);
            EXPECT_NE(at, std::string::npos) << edit.first;
            if (at != std::string::npos) text.replace(at, edit.first.size(), edit.second);
        }
        return text;
    };
    ASSERT_TRUE(deliver(message("1")).has_value());
    ASSERT_TRUE(deliver(message("0")).has_value());
    std::vector<uint32_t> states;
    for (const RecordedCall& c : recorder_.Calls(CallKind::AlarmState))
        if (c.key == 9) states.push_back(c.state);
    EXPECT_THAT(states, ::testing::ElementsAre(1u, 0u));
}

TEST_F(EventService, DisconnectEndsAStalledQueryOfTheMonitorThreadAtOnce) {
    NCDeviceHandle device = Camera(persona::kCamera980);
    ASSERT_EQ(Api().Connect(device, 0), 0);
    // The next query, the monitor thread's first housekeeping one, meets a device that never answers.
    devicesim::SimAnswer stall;
    stall.stall = true;
    sim_->SetRoute("POST", kServices, stall);
    sim_->ClearLog();
    Api().SetMotionEnabled(1, device);
    ASSERT_TRUE(sim_->WaitForRequests(1, std::chrono::seconds(5)));
    ASSERT_TRUE(recorder_.WaitUntil([&](const std::vector<RecordedCall>&) { return !Posts().empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the query waits for its answer now
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(Api().Disconnect(device, 0), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << "the read limit is 5 s; the cut must not wait for it";
    // The device stays usable: the next Connect probes and queries again.
    sim_->LoadPersona(*devicesim::FindPersona(persona::kCamera980));
    sim_->ClearLog();
    Api().SetMotionEnabled(0, device);
    ASSERT_EQ(Api().Connect(device, 0), 0);
    EXPECT_EQ(Posts().size(), 1u);
}

// A Disconnect from another host thread while a probing Connect queries: the unlocked half cuts the
// query, so the Disconnect waits only for the rest of the probe instead of a trickled exchange.
TEST_F(EventService, DisconnectDuringAProbingConnectCutsItsQuery) {
    struct Case {
        const char* name;
        std::chrono::milliseconds challengeFor;
    };
    const Case cases[] = {
        {"a trickling answer", std::chrono::milliseconds(0)},
        {"a trickled challenge, then a trickling answer", std::chrono::milliseconds(15000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NCDeviceHandle device = Camera(persona::kCamera980);
        TrickledEventService trickle(c.challengeFor);
        sim_->SetRoute("POST", kServices, trickle.Route());
        sim_->ClearLog();
        std::future<int32_t> connect = std::async(std::launch::async, [&] { return Api().Connect(device, 0); });
        ASSERT_TRUE(WaitFor([&] { return !Posts().empty(); })) << Log();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the query reads the trickle now
        const Clock::time_point start = Clock::now();
        ASSERT_EQ(Api().Disconnect(device, 0), 0);
        const auto took = Clock::now() - start;
        EXPECT_LT(took, std::chrono::seconds(3)) << "a trickled exchange may last 20 s";
        EXPECT_EQ(connect.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the Disconnect waited for it";
        std::cout << "[ figure ] Disconnect during the probe's query (" << c.name << "): "
                  << std::chrono::duration_cast<std::chrono::microseconds>(took).count() << " us\n";
        EXPECT_EQ(connect.get(), 0) << "the probe goes on without topics";
        EXPECT_EQ(Posts().size(), 1u) << "a cut query asks no more" << Log();
        // The cut holds until the next Connect, which queries again.
        ASSERT_EQ(Api().Disconnect(device, 0), 0);
        sim_->LoadPersona(*devicesim::FindPersona(persona::kCamera980));
        sim_->ClearLog();
        ASSERT_EQ(Api().Connect(device, 0), 0);
        EXPECT_EQ(Posts().size(), 1u) << Log();
        ASSERT_EQ(Api().Disconnect(device, 0), 0);
        Quit(device);
    }
}

// A Disconnect of a channel that is neither connected nor being connected does not cut the probe of
// another: its query still registers the topics.
TEST_F(EventService, DisconnectOfAnotherChannelLeavesTheProbesQuery) {
    NCDeviceHandle device = Camera(persona::kCamera980, AuthMode::Digest);
    // The responder's answer is the one sent: the delay goes on it.
    devicesim::SimAnswer slow = devicesim::EventServiceAnswer(devicesim::EventServiceBody(persona::kCamera980));
    slow.respond = [inner = slow.respond](const SimRequest& request) {
        devicesim::SimAnswer answer = inner(request);
        answer.delayMs = 500;
        return answer;
    };
    sim_->SetRoute("POST", kServices, slow);
    std::future<int32_t> connect = std::async(std::launch::async, [&] { return Api().Connect(device, 0); });
    ASSERT_TRUE(WaitFor([&] { return Posts().size() >= 2; })) << Log();  // the answer to the challenge waits
    Api().SetToDisconnect(device, 1);
    EXPECT_EQ(connect.get(), 0);
    // A query that went through saved its credentials: the next probe's query needs one POST.
    ASSERT_EQ(Api().Disconnect(device, 0), 0);
    sim_->ClearLog();
    ASSERT_EQ(Api().Connect(device, 0), 0);
    ASSERT_EQ(Posts().size(), 1u) << "the probe's query was cut" << Log();
    EXPECT_TRUE(Posts()[0].HasHeader("Authorization"));
}

// ---- The camera linked directly ----

// The going of one stream while another stays (streaming, or being connected by a probe) cuts no query:
// a cut would hold until the next Connect, and the monitor thread's later queries would ask nothing.
TEST_F(EventService, AStreamGoingWhileAnotherStaysCutsNoQuery) {
    struct Case {
        const char* name;
        bool probeOfTheOther;  // the other stream is being connected by a probe while the first goes
    };
    const Case cases[] = {{"another stream streams on", false}, {"another stream's probe queries", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NCDeviceHandle device = Camera(persona::kCamera980);
        Api().SetVideoChannel(0, 1, device);
        SetStream(device, 1, NC_CODEC_H264, "RTSP");
        ASSERT_EQ(Api().UpdateData(device), 0);
        devicesim::SimAnswer slow = devicesim::EventServiceAnswer(devicesim::EventServiceBody(persona::kCamera980));
        slow.respond = [inner = slow.respond](const SimRequest& request) {
            devicesim::SimAnswer answer = inner(request);
            answer.delayMs = 500;  // the responder's answer is the one sent: the delay goes on it
            return answer;
        };
        uint32_t going = 0;
        if (c.probeOfTheOther) {
            // The old CGI set without a firmware version: the first Connect streams in polling mode and
            // the device is probed again at the next one, which finds an event-mode camera.
            sim_->SetRoute("GET", kApiPath, devicesim::MakeAnswer(404, "text/plain", ""));
            sim_->SetRoute("GET", kInfoPath, devicesim::MakeAnswer(404, "text/plain", ""));
            ASSERT_EQ(Api().Connect(device, 0), 0);
            ASSERT_EQ(Api().IsConnected(device, 0), 1);
            sim_->LoadPersona(*devicesim::FindPersona(persona::kCamera980));
            sim_->SetRoute("POST", kServices, slow);
            sim_->ClearLog();
            std::future<int32_t> connect = std::async(std::launch::async, [&] { return Api().Connect(device, 1); });
            ASSERT_TRUE(WaitFor([&] { return !Posts().empty(); })) << Log();
            Api().SetToDisconnect(device, 0);
            ASSERT_EQ(connect.get(), 0);
            going = 0;
        } else {
            ASSERT_EQ(Api().Connect(device, 0), 0);
            ASSERT_EQ(Api().Connect(device, 1), 0);
            sim_->SetRoute("POST", kServices, slow);
            sim_->ClearLog();
            Api().SetMotionEnabled(1, device);  // the monitor thread's housekeeping queries now
            ASSERT_TRUE(WaitFor([&] { return !Posts().empty(); })) << Log();
            Api().SetToDisconnect(device, 1);
            going = 1;
        }
        // The housekeeping queries go on (every 5 s at the latest) and get their answers.
        Api().SetMotionEnabled(1, device);
        const size_t before = Posts().size();
        EXPECT_TRUE(WaitFor([&] {
            const std::vector<SimRequest> posts = Posts();
            for (size_t i = before; i < posts.size(); ++i)
                if (posts[i].status == 200) return true;
            return false;
        }, std::chrono::seconds(8))) << "a cut held on" << Log();
        ASSERT_EQ(Api().Disconnect(device, going), 0);
        ASSERT_EQ(Api().Disconnect(device, 1 - going), 0);
        Quit(device);
    }
}

class EventServiceClass : public ::testing::Test {
protected:
    // The device's account root:pass behind Digest; HTTPS with served when it is given.
    static devicesim::SimOptions DigestOptions(const devicesim::CertificatePair* served = nullptr) {
        devicesim::SimOptions options;
        options.user = "root";
        options.password = "pass";
        options.auth = AuthMode::Digest;
        if (served != nullptr) {
            options.certFile = served->cert;
            options.keyFile = served->key;
        }
        return options;
    }

    // The query's answer comes from the returned feed, as slowly as the test pushes it.
    std::shared_ptr<devicesim::CStreamFeed> TrickledQueryAnswer() {
        auto feed = std::make_shared<devicesim::CStreamFeed>();
        devicesim::SimAnswer trickle = devicesim::MakeAnswer(200, "application/soap+xml; charset=utf-8", "");
        trickle.stream = feed;
        trickle.auth = AuthMode::None;
        sim_->SetRoute("POST", kServices, trickle);
        return feed;
    }

    void SetUp() override {
        sim_ = std::make_unique<devicesim::CDeviceSim>(DigestOptions());
        ASSERT_TRUE(sim_->Start());
        sim_->LoadPersona(*devicesim::FindPersona(persona::kCamera980));
    }

    std::unique_ptr<CAxisGenericCamera> Camera(const char* user = "root") {
        return std::make_unique<CAxisGenericCamera>(1, user, "pass", sim_->Port(), "127.0.0.1");
    }

    size_t PostCount() const {
        size_t n = 0;
        for (const SimRequest& r : sim_->Requests()) n += r.target == kServices ? 1 : 0;
        return n;
    }

    std::unique_ptr<devicesim::CDeviceSim> sim_;
};

const ::testing::Environment* const kCurl = ::testing::AddGlobalTestEnvironment(new CurlOnce);

TEST_F(EventServiceClass, TheChallengeIsAnsweredWithTheNameWithoutItsSuffix) {
    auto camera = Camera("root:oldAPI");
    EXPECT_TRUE(camera->QueryEventInstances());
    const std::vector<SimRequest> log = sim_->Requests();
    ASSERT_EQ(PostCount(), 2u);
    EXPECT_EQ(UserOf(log.back()), "root");
    EXPECT_EQ(log.back().status, 200);
    EXPECT_TRUE(camera->EventService().DigestSaved());
    EXPECT_GT(camera->TopicCount(), 0u);
}

TEST_F(EventServiceClass, CertificateFileIsLoadedBeforeAnyRequestAlsoOnPlainHttp) {
    devicesim::CTestCertificates certificates(std::string(NC_BINARY_DIR) + "/event-service-certs");
    ASSERT_TRUE(certificates.Make());
    const std::string notPem = certificates.Folder() + "/not-a-certificate.pem";
    std::ofstream(notPem) << "no certificate here\n";
    struct Case {
        const char* name;
        std::string file;
        bool loaded;
    };
    const Case cases[] = {
        {"a CA file", certificates.CaFile(), true},
        {"a file that does not exist", certificates.Folder() + "/missing.pem", false},
        {"a file without a certificate", notPem, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto camera = Camera();
        camera->SetSecureConnection(0, c.file.c_str());
        sim_->ClearLog();
        EXPECT_EQ(camera->QueryEventInstances(), c.loaded);
        EXPECT_EQ(PostCount(), c.loaded ? 2u : 0u);
    }
}

TEST_F(EventServiceClass, ARefusedConnectionEndsTheQueryAndReleasesTheSavedDigest) {
    auto camera = Camera();
    ASSERT_TRUE(camera->QueryEventInstances());
    ASSERT_TRUE(camera->EventService().DigestSaved());
    sim_->Stop();
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(camera->QueryEventInstances());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(6));
    EXPECT_FALSE(camera->EventService().DigestSaved());
}

// A listener whose accept queue is full drops further connection attempts, as an unreachable device
// does: the query gives up after its connect limit.
TEST_F(EventServiceClass, AnUnreachableDeviceEndsTheQueryAfterTheConnectLimit) {
    const FullListener full(4);
    ASSERT_GE(full.Fd(), 0);

    CAxisGenericCamera camera(1, "root", "pass", full.Port(), "127.0.0.1");
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(camera.QueryEventInstances());
    const auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(4500));
    EXPECT_LT(took, std::chrono::seconds(7));
    EXPECT_EQ(camera.TopicCount(), 0u);
}

// Answers a device must not be able to use against the plug-in, each followed (where the answer ends)
// by a valid topic that only an accepted answer would register. Queried on a monitor-sized stack.
TEST_F(EventServiceClass, HostileAnswersEndTheQueryWithinItsBounds) {
    const std::string pir =
        "<tns1:Device aev:NiceName=\"Device\"><PIR wstop:topic=\"true\" aev:NiceName=\"PIR\"><aev:MessageInstance "
        "aev:isProperty=\"true\"><aev:SourceInstance><aev:SimpleItemInstance Name=\"sensor\"><aev:Value>0</aev:Value>"
        "</aev:SimpleItemInstance></aev:SourceInstance><aev:DataInstance><aev:SimpleItemInstance Name=\"state\" "
        "Type=\"xsd:boolean\" isPropertyState=\"true\"/></aev:DataInstance></aev:MessageInstance></PIR></tns1:Device>";
    // An answer with something before the response in its body.
    auto body = [](const std::string& before, const std::string& topicSet) {
        return "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" "
               "xmlns:aev=\"http://www.axis.com/vapix/ws/event1\" xmlns:wstop=\"http://docs.oasis-open.org/wsn/t-1\">"
               "<e:Body>" + before + "<aev:GetEventInstancesResponse><wstop:TopicSet>" +
               topicSet + "</wstop:TopicSet></aev:GetEventInstancesResponse></e:Body></e:Envelope>";
    };
    auto answer = [&](const std::string& topicSet) { return body("", topicSet); };
    auto fault = [](int subcodes) {
        std::string code;
        for (int i = 0; i < subcodes; ++i) code += "<e:Subcode><e:Value>e:Deep</e:Value>";
        for (int i = 0; i < subcodes; ++i) code += "</e:Subcode>";
        return "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body>"
               "<e:Fault><e:Code><e:Value>e:Receiver</e:Value>" + code + "</e:Code><e:Reason><e:Text "
               "xml:lang=\"en\">deep</e:Text></e:Reason></e:Fault></e:Body></e:Envelope>";
    };
    // An unknown element inside the response, which the reader skips, before the topic set.
    auto skipped = [](const std::string& element, const std::string& topicSet) {
        return "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" "
               "xmlns:aev=\"http://www.axis.com/vapix/ws/event1\" xmlns:wstop=\"http://docs.oasis-open.org/wsn/t-1\">"
               "<e:Body><aev:GetEventInstancesResponse><x:Deep xmlns:x=\"urn:x\">" + element + "</x:Deep><wstop:TopicSet>" +
               topicSet + "</wstop:TopicSet></aev:GetEventInstancesResponse></e:Body></e:Envelope>";
    };
    auto nested = [](int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i) text += "<n>";
        for (int i = 0; i < levels; ++i) text += "</n>";
        return text;
    };
    const std::string deep = nested(100000);
    struct Case {
        const char* name;
        std::string body;
        bool registered;
    };
    const Case cases[] = {
        {"a plain answer", answer(pir), true},
        // The registration refuses the deep text alone; the next text is read.
        {"100000 nested elements in a topic text", answer("<tns1:G>" + deep + "</tns1:G>" + pir), true},
        // Skipped elements are passed over without descent, however deep.
        {"5000 nested elements skipped", skipped(nested(5000), pir), true},
        // A fault's subcodes are read by descent, one level each: past the reader's own bound (128),
        // and far past it but within gSOAP's default (10000), deep enough to exhaust the stack.
        {"129 nested fault subcodes", fault(129), false},
        {"5000 nested fault subcodes", fault(5000), false},
        {"100000 nested elements in the body", body("<x:Deep xmlns:x=\"urn:x\">" + deep + "</x:Deep>", pir), false},
        {"an answer of 8 MiB", answer("<tns1:G>" + std::string(8u << 20, 'x') + "</tns1:G>" + pir), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim_->SetRoute("POST", kServices, devicesim::EventServiceAnswer(c.body));
        auto camera = Camera();
        const Clock::time_point start = Clock::now();
        OnMonitorSizedStack([&] { EXPECT_TRUE(camera->QueryEventInstances()); });
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(7));
        EXPECT_EQ(camera->TopicCount() > 0, c.registered);
    }
}

// A device that trickles its answer, a byte at a time well inside the read limit, is given up after
// the whole-answer limit (20 s) instead of holding the querying thread without end.
TEST_F(EventServiceClass, ATricklingAnswerEndsAfterTheTransferLimit) {
    auto feed = TrickledQueryAnswer();
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        while (!done) {
            feed->Push(" ");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        feed->Close();
    });
    auto camera = Camera();
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(camera->QueryEventInstances());
    const auto took = Clock::now() - start;
    done = true;
    feeder.join();
    EXPECT_GE(took, std::chrono::seconds(19));
    EXPECT_LT(took, std::chrono::seconds(25));
}

// One limit for the whole query also when the device stalls just before it: a read that starts 19 s in
// may wait only for what is left of the 20 s, not for the full read limit of 5 s.
TEST_F(EventServiceClass, AStallJustBeforeTheTransferLimitEndsTheQueryAtTheLimit) {
    auto feed = TrickledQueryAnswer();
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        while (!done && feed->Readers() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const Clock::time_point stallFrom = Clock::now() + std::chrono::milliseconds(19000);
        while (!done) {
            if (Clock::now() < stallFrom) feed->Push(" ");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        feed->Close();
    });
    auto camera = Camera();
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(camera->QueryEventInstances());
    const auto took = Clock::now() - start;
    done = true;
    feeder.join();
    const double seconds = std::chrono::duration<double>(took).count();
    EXPECT_GE(seconds, 19.0);
    EXPECT_LT(seconds, 21.0) << "the last read waited for its own limit";
}

// One limit for the whole query: a challenge that trickles for 14 s leaves the answer only 6 s.
TEST_F(EventServiceClass, ChallengeAndAnswerTogetherStayWithinTheTransferLimit) {
    TrickledEventService trickle(std::chrono::milliseconds(14000));
    sim_->SetRoute("POST", kServices, trickle.Route());
    auto camera = Camera();
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(camera->QueryEventInstances());
    const auto took = Clock::now() - start;
    EXPECT_EQ(PostCount(), 2u) << "the trickled challenge was answered";
    EXPECT_GE(took, std::chrono::seconds(19));
    EXPECT_LT(took, std::chrono::seconds(24)) << "each exchange had its own 20 s";
    EXPECT_FALSE(camera->EventService().DigestSaved());
}

// Credentials leave the plug-in only as a Digest answer: a challenge that is not a Digest challenge
// read whole is not answered, and saved credentials that meet one are given up.
TEST_F(EventServiceClass, CredentialsGoOnlyAsDigest) {
    const std::string topics = devicesim::EventServiceBody(persona::kCamera980);
    auto challenge = [](const std::vector<std::string>& offers) {
        devicesim::SimAnswer answer = devicesim::MakeAnswer(401, "text/html", "<HTML>401</HTML>");
        answer.auth = AuthMode::None;
        for (const std::string& offer : offers) answer.headers.emplace_back("WWW-Authenticate", offer);
        return answer;
    };
    const std::string digest = "Digest realm=\"AXIS_ACCC8E000000\", nonce=\"00112233\", qop=\"auth\"";
    // Challenged with both offers, answered only with Digest (the route checks nothing else).
    auto both = [&](const std::vector<std::string>& offers) {
        devicesim::SimAnswer route;
        route.auth = AuthMode::None;
        route.respond = [offers, topics, challenge](const SimRequest& request) {
            if (request.Header("Authorization").rfind("Digest ", 0) == 0)
                return devicesim::EventServiceAnswer(topics).respond(request);
            return challenge(offers);
        };
        return route;
    };
    devicesim::SimAnswer basic = devicesim::EventServiceAnswer(topics);
    basic.auth = AuthMode::Basic;
    struct Case {
        const char* name;
        bool saved;  // a Digest query saved credentials first
        devicesim::SimAnswer route;
        size_t posts;
        bool answered;  // the challenge was answered and topics registered
    };
    const Case cases[] = {
        {"a Basic challenge", false, basic, 1, false},
        {"a Basic challenge to saved credentials", true, basic, 1, false},
        {"a Digest nonce longer than a header line", false,
         challenge({"Digest realm=\"AXIS_ACCC8E000000\", nonce=\"" + std::string(9000, 'a') + "\", qop=\"auth\""}), 1,
         false},
        {"a Digest realm longer than gSOAP keeps", false,
         challenge({"Digest realm=\"" + std::string(3000, 'r') + "\", nonce=\"00112233\", qop=\"auth\""}), 1, false},
        {"a Digest challenge without a nonce", false, challenge({"Digest realm=\"AXIS_ACCC8E000000\", qop=\"auth\""}),
         1, false},
        {"a Basic offer before a Digest one", false, both({"Basic realm=\"AXIS_BASIC\"", digest}), 2, true},
        {"a Digest offer before a Basic one", false, both({digest, "Basic realm=\"AXIS_BASIC\""}), 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim_->LoadPersona(*devicesim::FindPersona(persona::kCamera980));
        auto camera = Camera();
        if (c.saved) {
            ASSERT_TRUE(camera->QueryEventInstances());
            ASSERT_TRUE(camera->EventService().DigestSaved());
        }
        sim_->SetRoute("POST", kServices, c.route);
        sim_->ClearLog();
        EXPECT_TRUE(camera->QueryEventInstances());
        // The next query shows what was kept: without credentials it starts bare.
        sim_->SetRoute("POST", kServices, challenge({"Basic realm=\"AXIS_ACCC8E000000\""}));
        EXPECT_TRUE(camera->QueryEventInstances());
        const std::vector<SimRequest> log = sim_->Requests();
        std::string trace;
        for (const SimRequest& r : log) trace += "\n  " + std::to_string(r.status) + " " + r.Header("Authorization");
        SCOPED_TRACE(trace);
        ASSERT_EQ(log.size(), c.posts + 1);
        for (size_t i = 0; i < log.size(); ++i) {
            SCOPED_TRACE(i);
            const std::string authorization = log[i].Header("Authorization");
            EXPECT_TRUE(authorization.empty() || authorization.rfind("Digest ", 0) == 0) << authorization;
        }
        EXPECT_EQ(log[0].HasHeader("Authorization"), c.saved) << "the first request answers no challenge";
        EXPECT_EQ(log[c.posts - 1].Header("Authorization").rfind("Digest ", 0) == 0, c.saved || c.answered);
        if (c.answered) {
            EXPECT_THAT(log[c.posts - 1].Header("Authorization"), ::testing::HasSubstr("realm=\"AXIS_ACCC8E000000\""))
                << "the Digest challenge's realm, not the Basic one's";
        }
        EXPECT_EQ(log.back().HasHeader("Authorization"), c.answered) << "credentials kept only after an answer";
        EXPECT_EQ(camera->TopicCount() > 0, c.answered || c.saved);
        EXPECT_FALSE(camera->EventService().DigestSaved()) << "the last query met a Basic challenge";
    }
}

// The nonce count goes on across queries with the saved nonce (a device that checks for replays
// refuses a count it has seen); a failed query starts the next one bare.
TEST_F(EventServiceClass, SavedCredentialsCountOnAcrossQueriesAndACutQueryGivesThemUp) {
    auto field = [](const SimRequest& r, const std::string& name) {
        const std::string authorization = r.Header("Authorization");
        const size_t at = authorization.find(" " + name + "=");
        if (at == std::string::npos) return std::string();
        size_t from = at + name.size() + 2;
        if (from < authorization.size() && authorization[from] == '"') ++from;
        return authorization.substr(from, authorization.find_first_of("\", ", from) - from);
    };
    auto camera = Camera();
    for (int round = 0; round < 3; ++round) ASSERT_TRUE(camera->QueryEventInstances());
    std::vector<SimRequest> log = sim_->Requests();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_FALSE(log[0].HasHeader("Authorization"));
    const std::string nonce = field(log[1], "nonce");
    EXPECT_FALSE(nonce.empty());
    for (size_t i = 1; i < log.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(field(log[i], "nonce"), nonce);
        char count[17];
        std::snprintf(count, sizeof count, "%08zx", i);
        EXPECT_EQ(field(log[i], "nc"), count);
        EXPECT_EQ(log[i].status, 200);
    }

    // A cut with no query in flight holds: the next query sends nothing and keeps the credentials.
    camera->EventService().Cut();
    sim_->ClearLog();
    EXPECT_TRUE(camera->QueryEventInstances());
    EXPECT_EQ(PostCount(), 0u);
    EXPECT_TRUE(camera->EventService().DigestSaved());
    camera->EventService().Resume();

    // A query cut while it waits for its answer gives them up: the next one starts without.
    devicesim::SimAnswer stall;
    stall.stall = true;
    sim_->SetRoute("POST", kServices, stall);
    sim_->ClearLog();
    std::future<bool> cut = std::async(std::launch::async, [&] { return camera->QueryEventInstances(); });
    ASSERT_TRUE(sim_->WaitForRequests(1, std::chrono::seconds(5)));
    EXPECT_EQ(field(sim_->Requests()[0], "nc"), "00000004");
    camera->EventService().Cut();
    EXPECT_TRUE(cut.get());
    EXPECT_FALSE(camera->EventService().DigestSaved());
    camera->EventService().Resume();
    sim_->LoadPersona(*devicesim::FindPersona(persona::kCamera980));
    sim_->ClearLog();
    EXPECT_TRUE(camera->QueryEventInstances());
    log = sim_->Requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_FALSE(log[0].HasHeader("Authorization"));
    EXPECT_EQ(field(log[1], "nc"), "00000001");
}

// Two devices answering their challenges at once (the digest plug-in's client nonce is made from
// one process-wide counter): ThreadSanitizer watches this one.
TEST_F(EventServiceClass, TwoDevicesQueryingAtOnce) {
    devicesim::CDeviceSim other(DigestOptions());
    ASSERT_TRUE(other.Start());
    other.LoadPersona(*devicesim::FindPersona(persona::kCamera980));
    auto first = Camera();
    CAxisGenericCamera second(1, "root", "pass", other.Port(), "127.0.0.1");
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        std::future<bool> a = std::async(std::launch::async, [&] { return first->QueryEventInstances(); });
        std::future<bool> b = std::async(std::launch::async, [&] { return second.QueryEventInstances(); });
        EXPECT_TRUE(a.get());
        EXPECT_TRUE(b.get());
    }
    EXPECT_GT(first->TopicCount(), 0u);
    EXPECT_GT(second.TopicCount(), 0u);
    EXPECT_EQ(PostCount(), 6u) << "one challenge, then one request per query";
}

// Without a certificate file the device's certificate must chain to the TLS library's default store
// and name the address; SSL_CERT_FILE stands in for the system's store.
TEST_F(EventServiceClass, HttpsWithoutACertificateFileVerifiesAgainstTheDefaultStore) {
    devicesim::CTestCertificates certificates(std::string(NC_BINARY_DIR) + "/event-service-default-store");
    ASSERT_TRUE(certificates.Make());
    const char* const previous = std::getenv("SSL_CERT_FILE");
    const std::string saved = previous != nullptr ? previous : "";
    struct Case {
        const char* name;
        bool storeHasTheCa;
        devicesim::CertificatePair served;
        bool registered;
    };
    const Case cases[] = {
        {"signed by a CA of the store", true, certificates.Device(), true},
        {"another host's name", true, certificates.WrongName(), false},
        {"signed by a CA the store lacks", false, certificates.Device(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("SSL_CERT_FILE", c.storeHasTheCa ? certificates.CaFile().c_str() : certificates.OtherCaFile().c_str(), 1);
        devicesim::CDeviceSim tls(DigestOptions(&c.served));
        ASSERT_TRUE(tls.Start());
        tls.LoadPersona(*devicesim::FindPersona(persona::kCamera980));
        CAxisGenericCamera camera(1, "root", "pass", tls.Port(), "127.0.0.1");
        camera.SetSecureConnection(1, "");
        camera.ApplyHttpSettings();
        EXPECT_TRUE(camera.QueryEventInstances());
        EXPECT_EQ(camera.TopicCount() > 0, c.registered);
        EXPECT_EQ(tls.Requests().size(), c.registered ? 2u : 0u);
    }
    if (previous != nullptr) {
        setenv("SSL_CERT_FILE", saved.c_str(), 1);
    } else {
        unsetenv("SSL_CERT_FILE");
    }
}

TEST_F(EventServiceClass, AQueryThatStartsWhileOneIsInFlightIsSkipped) {
    // The responder's answer is the one sent: the delay goes on it (the challenge before it comes at once).
    devicesim::SimAnswer slow = devicesim::EventServiceAnswer(ReadFixture("event-instances/event-instances.xml"));
    slow.respond = [inner = slow.respond](const SimRequest& request) {
        devicesim::SimAnswer answer = inner(request);
        answer.delayMs = 1000;
        return answer;
    };
    sim_->SetRoute("POST", kServices, slow);
    auto camera = Camera();
    std::future<bool> first = std::async(std::launch::async, [&] { return camera->QueryEventInstances(); });
    ASSERT_TRUE(sim_->WaitForRequests(1, std::chrono::seconds(5)));
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(camera->QueryEventInstances());
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(600)) << "skipped, not waited for";
    EXPECT_TRUE(first.get());
    EXPECT_EQ(PostCount(), 2u) << "the challenge and its answer of the first query only";
}

TEST_F(EventServiceClass, HttpsVerifiesTheDeviceAgainstTheFileAndNeverRetriesWithoutIt) {
    devicesim::CTestCertificates certificates(std::string(NC_BINARY_DIR) + "/event-service-tls");
    ASSERT_TRUE(certificates.Make());
    struct Case {
        const char* name;
        devicesim::CertificatePair served;
        bool registered;
    };
    const Case cases[] = {
        {"signed by the file's CA", certificates.Device(), true},
        {"another host's name", certificates.WrongName(), false},
        {"signed by another CA", certificates.OtherCa(), false},
        {"expired", certificates.Expired(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        devicesim::CDeviceSim tls(DigestOptions(&c.served));
        ASSERT_TRUE(tls.Start());
        tls.LoadPersona(*devicesim::FindPersona(persona::kCamera980));
        CAxisGenericCamera camera(1, "root", "pass", tls.Port(), "127.0.0.1");
        camera.SetSecureConnection(1, certificates.CaFile().c_str());
        camera.ApplyHttpSettings();
        EXPECT_TRUE(camera.QueryEventInstances());
        EXPECT_EQ(camera.TopicCount() > 0, c.registered);
        size_t answered = 0;
        for (const SimRequest& r : tls.Requests()) answered += r.target == kServices ? 1 : 0;
        EXPECT_EQ(answered, c.registered ? 2u : 0u) << "a refused certificate gets no request through";
    }
}

}  // namespace
}  // namespace axistest
