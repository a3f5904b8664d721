// Talk audio through the exported interface: the plug-in loaded with dlopen streams the host's bytes as
// the body of one POST to the simulated device, which records them as they arrive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AxisDriverFixture.h"
#include "CTestCertificates.h"
#include "CUploadSink.h"
#include "TestModelFixture.h"

namespace {

using namespace std::chrono_literals;

// The route the simulated device answers on is also the target that TalkRequests filters by, so
// one constant keeps the two in step.
constexpr const char* kTransmitPath = "/axis-cgi/audio/transmit.cgi";
// Answers are compared as the plain numbers that the exported functions return, not through the
// driver's own result names.
constexpr int32_t kSuccessful = 0;
constexpr int32_t kNotImplemented = 2;
constexpr int32_t kNotAvailable = 21;

// Bytes with every value, NULs included, different for each call so that reordering shows.
std::string Audio(size_t size, unsigned seed) {
    // The seed sets the first byte: seeds 1, 2 and 3 begin with 101, 202 and 47.
    std::string bytes(size, '\0');
    // Without i / 251 the pattern would repeat every 256 bytes, and a block displaced by that much
    // would go unnoticed. The term adds 1 or 2 at that distance: with seed 1, byte 0 is 101 and
    // byte 256 is 102.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 37 + seed * 101 + i / 251) & 0xFF);
    return bytes;
}

// Tests push audio in through Api() and look at the far end through sim_ and the sink. A call's
// return and the arrival of its bytes are separate events, so a test waits on the sink or on the
// request list before it compares anything.
class Talk : public axistest::AxisDriver {
protected:
    // A device that accepts the upload and records its body.
    std::shared_ptr<devicesim::CUploadSink> TalkingDevice(devicesim::AuthMode auth = devicesim::AuthMode::None) {
        // The device has to be started first, since the route is set on sim_.
        StartDevice(auth);
        // One sink gathers the bodies of successive uploads end to end. A test with several
        // uploads compares from an offset, or looks at each request's own body.
        auto sink = std::make_shared<devicesim::CUploadSink>();
        devicesim::SimAnswer answer;
        answer.upload = sink;
        sim_->SetRoute("POST", kTransmitPath, answer);
        return sink;
    }

    int32_t TurnOn(NCDeviceHandle device, uint32_t* format = nullptr) {
        // Turning on gets a four-word format record to fill. Tests that do not look at the format
        // get this throwaway one, so that a null record does not become part of what they check.
        uint32_t scratch[4] = {};
        return Api().TalkTurnOnOff(0, 1, format ? format : scratch, device);
    }
    int32_t TurnOff(NCDeviceHandle device) { return Api().TalkTurnOnOff(0, 0, nullptr, device); }
    // An empty string is a valid call: it adds no audio but still drives an upload that is under
    // way, which the Digest and HTTPS tests rely on.
    int32_t Send(NCDeviceHandle device, const std::string& bytes) {
        return Api().SendTalk(0, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                              device);
    }

    // Copies out the requests for the talk path, in the order the device lists them. Requests for
    // other targets are left out, so a test that wants to prove there were none has to look at
    // sim_->Requests() itself.
    std::vector<devicesim::SimRequest> TalkRequests() const {
        std::vector<devicesim::SimRequest> out;
        for (const devicesim::SimRequest& r : sim_->Requests()) {
            if (r.target == kTransmitPath) out.push_back(r);
        }
        return out;
    }

    // True once the n-th upload request (from 1) is over on the device's side.
    bool WaitUploadEnded(size_t n, std::chrono::milliseconds timeout) const {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            // The list is fetched anew on each round, because an upload is listed while it still
            // runs and its complete flag turns true later. The size check guards the index: n = 1
            // needs one entry and reads requests[0]. n must be at least 1, as n - 1 would wrap at
            // 0.
            const std::vector<devicesim::SimRequest> requests = TalkRequests();
            if (requests.size() >= n && requests[n - 1].complete) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Returns as soon as there are n or more requests, so it proves a lower bound. A test that
    // needs an exact count checks the size as well.
    bool WaitTalkRequests(size_t n, std::chrono::milliseconds timeout) const {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            if (TalkRequests().size() >= n) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

TEST_F(Talk, TurnOnReportsTheFormatAndStartsThePost) {
    TalkingDevice();
    NCDeviceHandle device = Create(axistest::kCamera);
    // The record is filled with 7 beforehand so that a word left unwritten shows. In a zeroed
    // array the expected 0 in the last place would pass by itself.
    uint32_t format[4] = {7, 7, 7, 7};
    EXPECT_EQ(TurnOn(device, format), kSuccessful);
    EXPECT_THAT(format, ::testing::ElementsAre(16u, 8000u, 1u, 0u));

    // No audio has been sent at this point: turning on alone must bring the POST to the device.
    ASSERT_TRUE(WaitTalkRequests(1, 3s));
    const devicesim::SimRequest request = TalkRequests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.Header("Content-Type"), "audio/basic");
    EXPECT_EQ(request.Header("Expect"), "100-Continue");
    // The length is announced before any audio exists, which is why no chunked encoding is needed.
    // It is the same number at which TalkQueueTest expects a new upload to begin.
    EXPECT_EQ(request.Header("Content-Length"), "999988999");
    EXPECT_FALSE(request.HasHeader("Transfer-Encoding"));
    // Gives the index of a header, ignoring case, or headers.size() when it is missing. A missing
    // Expect would therefore satisfy the comparison below, but the check of its value above has
    // already reported that.
    const auto position = [&](const char* name) {
        return std::find_if(request.headers.begin(), request.headers.end(),
                            [&](const std::pair<std::string, std::string>& h) {
                                return strcasecmp(h.first.c_str(), name) == 0;
                            }) -
               request.headers.begin();
    };
    EXPECT_LT(position("Content-Type"), position("Expect")) << "the header lines keep their order";
    EXPECT_EQ(sim_->Requests().size(), 1u) << "talk sends nothing but the upload";
}

TEST_F(Talk, EveryAxisModelTalks) {
    auto sink = TalkingDevice();
    // Relies on the model numbers from kCamera to kSpeaker being consecutive.
    for (int model = axistest::kCamera; model <= axistest::kSpeaker; ++model) {
        SCOPED_TRACE(axistest::ModelName(model));
        NCDeviceHandle device = Create(model);
        const std::string bytes = Audio(1000, static_cast<unsigned>(model));
        // The sink still holds the earlier models' audio: the third model's 1000 bytes start at
        // offset 2000.
        const size_t before = sink->Size();
        EXPECT_EQ(TurnOn(device), kSuccessful);
        EXPECT_EQ(Send(device, bytes), kSuccessful);
        ASSERT_TRUE(sink->WaitForSize(before + bytes.size(), 3s));
        EXPECT_EQ(sink->Bytes().substr(before), bytes);
        EXPECT_EQ(TurnOff(device), kSuccessful);
    }
    // One upload for each of the six models: turning on and the call after it share a single POST.
    EXPECT_EQ(TalkRequests().size(), 6u);
}

TEST_F(Talk, BytesArriveUnchangedAndInOrderAcrossManyCalls) {
    auto sink = TalkingDevice();
    NCDeviceHandle device = Create(axistest::kCamera);
    ASSERT_EQ(TurnOn(device), kSuccessful);
    std::string expected;
    // The sizes mix an empty call, single bytes and blocks above 64 KiB. Together they make 251198
    // bytes, below the 524288 of backlog at which queued audio gets dropped, so even a slow reader
    // must receive every byte.
    const size_t sizes[] = {1, 320, 8000, 7, 4096, 65536, 160, 33000, 2, 8000, 0, 999, 131072, 5};
    unsigned seed = 0;
    for (size_t size : sizes) {
        const std::string bytes = Audio(size, ++seed);
        expected += bytes;
        ASSERT_EQ(Send(device, bytes), kSuccessful) << "call " << seed;
    }
    ASSERT_TRUE(sink->WaitForSize(expected.size(), 5s)) << sink->Size() << " of " << expected.size();
    EXPECT_EQ(sink->Bytes(), expected);
    EXPECT_EQ(TalkRequests().size(), 1u) << "one upload carries every call";
}

TEST_F(Talk, AReadingDeviceTakesACallWithinAboutOneStep) {
    auto sink = TalkingDevice();
    NCDeviceHandle device = Create(axistest::kCamera);
    ASSERT_EQ(TurnOn(device), kSuccessful);
    ASSERT_EQ(Send(device, Audio(10, 0)), kSuccessful);  // the device's 100 Continue is behind us
    ASSERT_TRUE(sink->WaitForSize(10, 3s));
    const std::string bytes = Audio(8000, 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Send(device, bytes), kSuccessful);
    // About one step; five passes without progress would take at least 500 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 480ms);
    EXPECT_TRUE(sink->WaitForSize(8010, 5s));
}

TEST_F(Talk, OffEndsTheUploadAndOnStartsAFreshOne) {
    auto sink = TalkingDevice();
    NCDeviceHandle device = Create(axistest::kCamera);
    ASSERT_EQ(TurnOn(device), kSuccessful);
    const std::string first = Audio(3000, 1);
    ASSERT_EQ(Send(device, first), kSuccessful);
    // Stopping discards what is still queued, so the whole first block has to arrive before the
    // upload is turned off.
    ASSERT_TRUE(sink->WaitForSize(first.size(), 3s));

    EXPECT_EQ(TurnOff(device), kSuccessful);
    EXPECT_TRUE(WaitUploadEnded(1, 3s)) << "off closes the upload";
    EXPECT_EQ(TurnOff(device), kSuccessful) << "off without an upload changes nothing";

    ASSERT_EQ(TurnOn(device), kSuccessful);
    const std::string second = Audio(2000, 2);
    ASSERT_EQ(Send(device, second), kSuccessful);
    ASSERT_TRUE(sink->WaitForSize(first.size() + second.size(), 3s));
    EXPECT_EQ(sink->Bytes(), first + second);
    const std::vector<devicesim::SimRequest> requests = TalkRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, first);
    EXPECT_EQ(requests[1].body, second);
}

TEST_F(Talk, OffWithoutAnUploadSendsNothing) {
    StartDevice();
    NCDeviceHandle device = Create(axistest::kCamera);
    EXPECT_EQ(TurnOff(device), kSuccessful);
    // The absence of a request cannot be waited for, so a stray one gets a short time to show up.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(sim_->Requests().empty());
}

TEST_F(Talk, SendTalkAloneStartsTheUpload) {
    auto sink = TalkingDevice();
    NCDeviceHandle device = Create(axistest::kSpeaker);
    const std::string bytes = Audio(500, 3);
    EXPECT_EQ(Send(device, bytes), kSuccessful);
    ASSERT_TRUE(sink->WaitForSize(bytes.size(), 3s));
    EXPECT_EQ(sink->Bytes(), bytes);
}

TEST_F(Talk, DisconnectWithoutStreamsEndsTheUpload) {
    auto sink = TalkingDevice();
    NCDeviceHandle device = Create(axistest::kCamera);
    ASSERT_EQ(TurnOn(device), kSuccessful);
    ASSERT_EQ(Send(device, Audio(100, 1)), kSuccessful);
    ASSERT_TRUE(sink->WaitForSize(100, 3s));
    // No stream was ever opened on this device, yet the disconnect must still end the talk upload.
    // The handle stays usable afterwards.
    EXPECT_EQ(Api().Disconnect(device, 0), kSuccessful);
    EXPECT_TRUE(WaitUploadEnded(1, 3s));
    // The next call starts over.
    EXPECT_EQ(Send(device, Audio(100, 2)), kSuccessful);
    EXPECT_TRUE(WaitTalkRequests(2, 3s));
}

TEST_F(Talk, DisconnectOnAnotherThreadWhileTalking) {
    auto sink = TalkingDevice();
    NCDeviceHandle device = Create(axistest::kCamera);
    ASSERT_EQ(TurnOn(device), kSuccessful);
    std::atomic<bool> done{false};
    // Written by the talker thread alone and read after join, so it needs no lock.
    std::vector<int32_t> answers;
    std::thread talker([&] {
        unsigned seed = 0;
        while (!done) answers.push_back(Send(device, Audio(4000, ++seed)));
    });
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(60ms);
        EXPECT_EQ(Api().Disconnect(device, 0), kSuccessful);
    }
    done = true;
    talker.join();
    // A call that meets a disconnect may answer 21 instead of 0. Any other code is a failure.
    for (int32_t answer : answers) EXPECT_THAT(answer, ::testing::AnyOf(kSuccessful, kNotAvailable));
    // The bound is loose because the number of uploads depends on how the calls fall between the
    // five disconnects.
    EXPECT_GE(TalkRequests().size(), 2u) << "each stop was followed by a fresh upload";
}

TEST_F(Talk, QuitWhileTalkingEndsTheUpload) {
    auto sink = TalkingDevice();
    NCDeviceHandle device = Create(axistest::kDome);
    ASSERT_EQ(TurnOn(device), kSuccessful);
    ASSERT_EQ(Send(device, Audio(20000, 1)), kSuccessful);
    ASSERT_TRUE(sink->WaitForSize(20000, 3s));
    Quit(device);
    EXPECT_TRUE(WaitUploadEnded(1, 3s));
}

TEST_F(Talk, DigestDeviceGetsTheBodyAfterItsChallenge) {
    auto sink = TalkingDevice(devicesim::AuthMode::Digest);
    NCDeviceHandle device = Create(axistest::kCamera);
    ASSERT_EQ(TurnOn(device), kSuccessful);
    const std::string bytes = Audio(5000, 4);
    int32_t answer = kNotAvailable;
    // The challenge costs the first connection; the answer may come within the first calls, which drive
    // the upload (a loaded machine may need more of them).
    const auto until = std::chrono::steady_clock::now() + 10s;
    // The audio is queued once, and the calls that follow carry no bytes. Sending it again would
    // leave 10000 bytes in the sink instead of 5000. The loop ends at the first byte to arrive,
    // and the wait below covers the rest.
    answer = Send(device, bytes);
    while (sink->Size() == 0 && std::chrono::steady_clock::now() < until) answer = Send(device, std::string());
    EXPECT_EQ(answer, kSuccessful);
    ASSERT_TRUE(sink->WaitForSize(bytes.size(), 3s));
    // Equality also shows that the challenged first request used up none of the audio.
    EXPECT_EQ(sink->Bytes(), bytes);
}

// A refused or missing upload ends the transfer: the call answers 21 and the next call starts over.
TEST_F(Talk, RefusedUploadAnswersNotAvailableAndTheNextCallStartsOver) {
    struct Case {
        const char* name;
        devicesim::AuthMode auth;
        const char* password;
        bool route;
    };
    const Case cases[] = {
        {"401 wrong password, Basic", devicesim::AuthMode::Basic, "wrong", true},
        {"401 wrong password, Digest", devicesim::AuthMode::Digest, "wrong", true},
        {"404 no audio CGI", devicesim::AuthMode::None, kPassword, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartDevice(c.auth);
        if (c.route) {
            devicesim::SimAnswer answer;
            // The test keeps no hold on this sink, as it judges these cases by the answers and the
            // request count.
            answer.upload = std::make_shared<devicesim::CUploadSink>();
            sim_->SetRoute("POST", kTransmitPath, answer);
        }
        NCDeviceHandle device = Create(axistest::kCamera, kUser, c.password);
        EXPECT_EQ(TurnOn(device), kSuccessful) << "on answers 0 whatever the start brought";
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Send(device, Audio(1000, 1)), kNotAvailable);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
        // Compared with a count taken just before, not with a fixed number, since authentication
        // may take more than one request per upload.
        const size_t before = TalkRequests().size();
        EXPECT_EQ(Send(device, Audio(1000, 2)), kNotAvailable);
        EXPECT_GT(TalkRequests().size(), before) << "a fresh upload after the dropped one";
        Quit(device);
        sim_->Stop();
        // Each case needs a device with its own settings, so the old one is removed before the
        // next StartDevice.
        sim_.reset();
    }
}

TEST_F(Talk, UnreachableDeviceAnswersNotAvailable) {
    NCDeviceHandle device = Create(axistest::kCamera);  // nothing listens on its port
    EXPECT_EQ(TurnOn(device), kSuccessful);
    const auto start = std::chrono::steady_clock::now();
    int32_t answer = kSuccessful;
    // The failed connection may surface in a later call than the first, so up to three are made.
    // The loop stops at the first answer other than 0, which is the one checked.
    for (int i = 0; i < 3 && answer == kSuccessful; ++i) answer = Send(device, Audio(800, 1));
    EXPECT_EQ(answer, kNotAvailable);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(Talk, DeviceThatGoesAwayAnswersNotAvailable) {
    auto sink = TalkingDevice();
    NCDeviceHandle device = Create(axistest::kCamera);
    ASSERT_EQ(TurnOn(device), kSuccessful);
    ASSERT_EQ(Send(device, Audio(100, 1)), kSuccessful);
    ASSERT_TRUE(sink->WaitForSize(100, 3s));
    sim_->Stop();
    int32_t answer = kSuccessful;
    const auto start = std::chrono::steady_clock::now();
    // The lost connection need not show in the first call after the stop, so up to ten are allowed
    // before the test gives up.
    for (int i = 0; i < 10 && answer == kSuccessful; ++i) answer = Send(device, Audio(8000, 2));
    EXPECT_EQ(answer, kNotAvailable);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// Over HTTPS the upload verifies the device against the configured certificate file like every request.
TEST_F(Talk, HttpsUploadIsVerifiedAgainstTheCertificateFile) {
    devicesim::CTestCertificates certificates(::testing::TempDir());
    ASSERT_TRUE(certificates.Make()) << certificates.Folder();
    struct Case {
        const char* name;
        devicesim::CertificatePair pair;
        bool delivered;
    };
    const Case cases[] = {
        {"device signed by the CA", certificates.Device(), true},
        {"other CA", certificates.OtherCa(), false},
        {"wrong name", certificates.WrongName(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartDevice(devicesim::AuthMode::Digest, c.pair.cert, c.pair.key);
        ASSERT_TRUE(sim_->IsHttps());
        auto sink = std::make_shared<devicesim::CUploadSink>();
        devicesim::SimAnswer answer;
        answer.upload = sink;
        sim_->SetRoute("POST", kTransmitPath, answer);
        NCDeviceHandle device = Create(axistest::kCamera);
        // Has to come before TurnOn, which already starts the POST and with it the TLS handshake.
        Api().SetSecureConn(device, 1, certificates.CaFile().c_str());
        ASSERT_EQ(TurnOn(device), kSuccessful);
        const std::string bytes = Audio(3000, 5);
        int32_t result = kSuccessful;
        if (c.delivered) {
            const auto until = std::chrono::steady_clock::now() + 10s;
            result = Send(device, bytes);
            while (sink->Size() == 0 && std::chrono::steady_clock::now() < until) result = Send(device, std::string());
            EXPECT_EQ(result, kSuccessful);
            ASSERT_TRUE(sink->WaitForSize(bytes.size(), 3s));
            EXPECT_EQ(sink->Bytes(), bytes);
        } else {
            EXPECT_EQ(Send(device, bytes), kNotAvailable);
            // Verification fails during the handshake, before any HTTP is sent, so the device has
            // no request to list, not even one without a body.
            EXPECT_TRUE(TalkRequests().empty()) << "nothing reaches an unverified device";
            EXPECT_EQ(sink->Size(), 0u);
        }
        Quit(device);
        sim_->Stop();
        sim_.reset();
    }
}

// Models that do not talk keep the device base class's answer.
class TalkTestModel : public TestModelDevice {};

TEST_F(TalkTestModel, BaseAnswersNotImplemented) {
    uint32_t format[4] = {7, 7, 7, 7};
    // Real bytes with a matching length, so the refusal cannot be put down to an empty call.
    const uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(api().TalkTurnOnOff(0, 1, format, device_), kNotImplemented);
    EXPECT_EQ(api().TalkTurnOnOff(0, 0, format, device_), kNotImplemented);
    EXPECT_EQ(api().SendTalk(0, bytes, 4, device_), kNotImplemented);
    EXPECT_THAT(format, ::testing::ElementsAre(7u, 7u, 7u, 7u)) << "the format record is left alone";
}

}  // namespace
