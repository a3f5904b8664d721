// The connect probe through the exported interface against a simulated device whose answers each test
// scripts: what Connect answers, what the device was asked, what GetDeviceInformation reports, and
// whether the next Connect probes again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AxisDriverFixture.h"
#include "CTestCertificates.h"
#include "NCCallbackRecorder.h"

namespace axistest {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The tests share one order of work: start the simulated device, install its answers, create the
// NC device, clear the request log, then Connect and check. Clearing after creation keeps requests
// from the set-up out of the expected lists. InEventMode and ProbesAgain are not passive checks:
// the first asks for a key frame and the second connects channel 1, so ProbesAgain comes after the
// checks on the request list.
class Probe : public AxisDriver {
protected:
    // The probe's own requests are GETs; the POSTs of an event-mode motion set-up (motion-level start,
    // event-service query) are tested with the motion set-up and the event service.
    std::vector<std::string> Targets() const {
        // The targets keep their query strings and the order of the log, so a test can compare the
        // whole conversation with an expected list.
        std::vector<std::string> out;
        for (const devicesim::SimRequest& r : sim_->Requests())
            if (r.method == "GET") out.push_back(r.target);
        return out;
    }

    // A camera with an H.264 stream on entries 0 and 1, video channel 0, ready to connect.
    NCDeviceHandle Camera(int model = kCamera, const char* user = kUser, const char* password = kPassword) {
        // The function returns a handle, so a failed UpdateData can only be reported with EXPECT;
        // the ASSERT macros need a function that returns void. Settings a test makes on the
        // returned handle come after this UpdateData, which matters for the error log: it is
        // handed over by the next UpdateData.
        NCDeviceHandle device = Create(model, user, password);
        Api().SetVideoChannel(0, 0, device);
        SetStream(device, 0, NC_CODEC_H264, "RTSP");
        SetStream(device, 1, NC_CODEC_H264, "RTSP");
        EXPECT_EQ(Api().UpdateData(device), 0);
        return device;
    }

    // In event mode the key-frame request goes to the stream's module as a message.
    bool InEventMode(NCDeviceHandle device) {
        // The module's counter runs on through the test, so the difference before and after the
        // call tells whether this call sent a message. The export's own answer is checked along
        // the way: 0 if a message went out, 3 if none did. The callers connect channel 0 first.
        const size_t before = module_->Count(nchost::kEntrySendMsg);
        const int32_t answer = Api().ForceKeyFrame(device, 0);
        const bool sent = module_->Count(nchost::kEntrySendMsg) > before;
        EXPECT_EQ(answer, sent ? 0 : 3);
        return sent;
    }

    // Connects channel 1 as well and tells whether that probed the device again.
    bool ProbesAgain(NCDeviceHandle device) {
        // Requests of every method count here, not just the GETs of Targets, so a Connect that
        // merely starts the second stream must leave the log untouched. The answer of Connect is
        // ignored because this also runs after failed probes, for example the 401 case. Comparing
        // counts instead of clearing leaves the earlier log in place.
        const size_t before = sim_->Requests().size();
        Api().Connect(device, 1);
        return sim_->Requests().size() > before;
    }

    // An entry without a module instance gives an empty info, which counts as not started, so this
    // can also be asked after a Connect that failed.
    bool Started(uint32_t streamIndex) {
        const uintptr_t handle = module_->LiveHandle(streamIndex);
        const auto info = module_->Instance(handle);
        return info && info->running;
    }
};

// The serial is reported as the device sent it, while the JSON text splits it into pairs with
// colons: 00408C1A2B3C becomes 00:40:8C:1A:2B:3C. The host name in the JSON is the script's
// default.
TEST_F(Probe, CurrentCameraIsAskedInOrderAndReportsItsIdentity) {
    StartDevice();
    ScriptedDevice script;
    script.serial = "00408C1A2B3C";
    script.Install(*sim_);
    NCDeviceHandle device = Camera();
    sim_->ClearLog();

    EXPECT_EQ(Api().Connect(device, 0), 0);
    // ElementsAre also fails on an extra or repeated request. The image-size CGI counts cameras
    // from 1 and the parameter groups count from 0, so video channel 0 shows up as camera=1 and as
    // I0.
    EXPECT_THAT(Targets(), ElementsAre(std::string(kImageSizePath) + "?camera=1", kApiPath, kInfoPath,
                                       RotationPath("0"), kImageGroupPath));
    EXPECT_TRUE(Started(0));

    const DeviceInfo info = Info(device);
    EXPECT_EQ(info.vendor, "Axis");
    EXPECT_EQ(info.model, "AXIS P1375");
    EXPECT_EQ(info.firmware, "9.80.3");
    EXPECT_EQ(info.serial, "00408C1A2B3C");
    EXPECT_EQ(info.description,
              "{\n\"MAC\":\"00:40:8C:1A:2B:3C\",\n\"HostName\":\"axis-accc8e123456\",\n"
              "\"MotionBoxesSupported\":\"true\"\n}");
    EXPECT_TRUE(InEventMode(device));
    EXPECT_FALSE(ProbesAgain(device));
}

// Three results hang on the firmware text and change at different versions, so each row carries
// its own expectation for each of them.
TEST_F(Probe, FirmwareVersionDecidesEventModeMotionBoxesAndWhetherTheProbeEnds) {
    struct Case {
        const char* firmware;
        bool eventMode;
        bool probeEnds;
        const char* motionBoxes;
    };
    // Major and minor are compared as two numbers, not as a decimal: 5.5 has minor 5 and stays in
    // polling mode, while 5.50.1 has minor 50 and gets event mode, and 6.10 gets it through its
    // major number alone. Motion boxes come later, with 9.50 but not with 9.40. A minor that is no
    // number does not hurt 10.beta, but 5.x1 and 5.50beta stay in polling mode. The text 5,
    // without a dot, is the one row that leaves the probe pending.
    const Case cases[] = {
        {"9.80.3", true, true, "true"},    {"9.50", true, true, "true"},     {"9.40", true, true, "false"},
        {"10.beta", true, true, "true"},   {"5.50.1", true, true, "false"},  {"6.10", true, true, "false"},
        {"5.40", false, true, "false"},    {"5.5", false, true, "false"},    {"5.x1", false, true, "false"},
        {"5", false, false, "false"},      {"x.60", false, true, "false"},   {"5.50beta", false, true, "false"},
        {"-6.10", false, true, "false"},   {".", false, true, "false"},
    };
    StartDevice();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firmware);
        ScriptedDevice script;
        script.firmware = c.firmware;
        script.Install(*sim_);
        // Each firmware needs a new device: once a probe has ended, a later Connect asks nothing,
        // so a reused device would keep the result of the first row.
        NCDeviceHandle device = Camera();
        sim_->ClearLog();

        EXPECT_EQ(Api().Connect(device, 0), 0);
        EXPECT_EQ(InEventMode(device), c.eventMode);
        EXPECT_THAT(Info(device).description, HasSubstr(std::string("\"MotionBoxesSupported\":\"") + c.motionBoxes));
        // The rotation is read only where motion boxes are reported.
        const std::vector<std::string> targets = Targets();
        // The expected text is a char pointer, so it is turned into a std::string to compare the
        // characters and not the addresses.
        EXPECT_EQ(std::count(targets.begin(), targets.end(), RotationPath("0")),
                  std::string(c.motionBoxes) == "true" ? 1 : 0);
        EXPECT_EQ(ProbesAgain(device), !c.probeEnds);
        Quit(device);
    }
}

// The firmware is the default 9.80.3, which gives event mode and ends the probe for the ordinary
// user. The user name alone changes both here, yet the device information is still read and
// reported.
TEST_F(Probe, OldApiUserStaysInPollingModeAndIsProbedAtEveryConnect) {
    StartDevice();
    ScriptedDevice().Install(*sim_);
    NCDeviceHandle device = Camera(kCamera, "root:oldAPI");
    EXPECT_EQ(Api().Connect(device, 0), 0);
    EXPECT_FALSE(InEventMode(device));
    EXPECT_TRUE(ProbesAgain(device));
    EXPECT_EQ(Info(device).firmware, "9.80.3");
}

// The table covers the two points where the probe can stop early: the status of the
// device-information request, and a trigger-data list whose main switch is off. The answer of
// Connect and the state of the stream are checked apart, because they can differ: the 404 row with
// the current API answers 0 without starting a stream.
TEST_F(Probe, ConnectAnswersByTheDeviceInformationRequestAndTheTriggerData) {
    struct Case {
        const char* name;
        int infoStatus;
        int apiStatus;
        const char* imageGroup;  // null: trigger data on
        int answer;
        bool started;
        bool probesAgain;
        std::vector<std::string> after;  // requests after the device-information request
    };
    // The arguments after the channel are the main switch, I/O, motion and tampering. Here the
    // main switch is off, which costs an update and a restart; in the next three lists it is on
    // with one part off, which costs an update and lets the stream start.
    const std::string onRestart = ImageGroup("0", "no", "yes", "yes", "yes");
    const std::string tamperingOff = ImageGroup("0", "yes", "yes", "yes", "no");
    const std::string ioOff = ImageGroup("0", "yes", "no", "yes", "yes");
    const std::string motionOff = ImageGroup("0", "yes", "yes", "no", "yes");
    // These lists are written by hand because ImageGroup puts out the main switch and all four
    // parts each time. This one has the main switch and the motion level alone, so it shows that a
    // part absent from the list is not taken as switched off.
    const std::string levelOnly = "root.Image.TriggerDataEnabled=yes\nroot.Image.I0.TriggerData.MotionLevelEnabled=no\n";
    // The device is connected on video channel 0, so parts switched off under I1 must not cause an
    // update.
    const std::string otherChannelOff = ImageGroup("1", "yes", "no", "no", "no");
    const std::string partsOffOnly = "root.Image.I0.TriggerData.IOEnabled=no\n"
                                     "root.Image.I0.TriggerData.MotionDetectionEnabled=no\n"
                                     "root.Image.I0.TriggerData.TamperingEnabled=no\n";
    const Case cases[] = {
        {"401", 401, 200, nullptr, 11, false, true, {}},
        {"500", 500, 200, nullptr, 7, false, true, {}},
        {"403", 403, 200, nullptr, 7, false, true, {}},
        {"404 with the current API", 404, 200, nullptr, 0, false, true, {}},
        // The old CGI set without a firmware version: polling mode, probed again next time.
        {"404 with the old CGI set", 404, 404, nullptr, 0, true, true, {kImageGroupPath}},
        // The probe itself is over: the device restarts, and the next Connect streams.
        {"trigger data off", 200, 200, onRestart.c_str(), 5, false, false,
         {RotationPath("0"), kImageGroupPath, UpdatePath("0"), kRestartPath}},
        {"tampering trigger data off", 200, 200, tamperingOff.c_str(), 0, true, false,
         {RotationPath("0"), kImageGroupPath, UpdatePath("0")}},
        {"I/O trigger data off", 200, 200, ioOff.c_str(), 0, true, false,
         {RotationPath("0"), kImageGroupPath, UpdatePath("0")}},
        {"motion trigger data off", 200, 200, motionOff.c_str(), 0, true, false,
         {RotationPath("0"), kImageGroupPath, UpdatePath("0")}},
        {"motion level off only", 200, 200, levelOnly.c_str(), 0, true, false, {RotationPath("0"), kImageGroupPath}},
        {"another channel off", 200, 200, otherChannelOff.c_str(), 0, true, false,
         {RotationPath("0"), kImageGroupPath}},
        // Only a device whose trigger data is on gets its parts switched on.
        {"parts off without the main switch", 200, 200, partsOffOnly.c_str(), 0, true, false,
         {RotationPath("0"), kImageGroupPath}},
    };
    StartDevice();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice script;
        script.infoStatus = c.infoStatus;
        script.apiStatus = c.apiStatus;
        // A null entry leaves the script's imageGroup empty, and Install then writes a list with
        // the main switch and all parts on.
        if (c.imageGroup) script.imageGroup = c.imageGroup;
        script.Install(*sim_);
        NCDeviceHandle device = Camera();
        sim_->ClearLog();

        EXPECT_EQ(Api().Connect(device, 0), c.answer);
        // These three requests go out in every row, since the outcome is decided by the third at
        // the earliest. A 404 on the API request does not stop the probe by itself: the
        // device-information request still follows it.
        std::vector<std::string> expected = {std::string(kImageSizePath) + "?camera=1", kApiPath, kInfoPath};
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_THAT(Targets(), ElementsAreArray(expected));
        EXPECT_EQ(Started(0), c.started);
        if (c.infoStatus != 200) {
            EXPECT_EQ(Info(device).vendor, "") << "the vendor comes with a read answer only";
            EXPECT_EQ(Info(device).firmware, "");
            EXPECT_EQ(Info(device).description, "") << "the device information stays unread";
        }
        // This is the last check of a row because it connects channel 1 and can add requests to
        // the log that was compared above.
        EXPECT_EQ(ProbesAgain(device), c.probesAgain);
        Quit(device);
    }
}

// The trigger-data list breaks off after part of an answer that asks for a restart: a list that did not
// come through in full is not read, and the probe goes on to stream without touching the device.
TEST_F(Probe, TriggerDataListThatBreaksOffIsNotReadAndTheConnectGoesOn) {
    StartDevice();
    ScriptedDevice().Install(*sim_);
    // The feed is shared between the route and this test, so the answer stays open until the test
    // breaks it off.
    auto feed = std::make_shared<devicesim::CStreamFeed>();
    devicesim::SimAnswer broken;
    broken.stream = feed;
    sim_->SetRoute("GET", kImageGroupPath, broken);
    NCDeviceHandle device = Camera();
    sim_->ClearLog();

    // Connect blocks on the unfinished answer, so a second thread has to feed and break it. The
    // feed is captured by reference, which holds because the thread is joined before the feed
    // leaves scope.
    std::thread breaker([&feed] {
        // The deadline keeps the join from waiting forever if Connect never asks for the list; the
        // thread then goes on after 10 seconds and the checks below report the failure.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (feed->Readers() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // If this text were read, it would lead to an update, a restart and answer 5, as with the
        // switched-off list in the table above. The answer 0 and the absent update and restart
        // therefore show that it was thrown away. The short pause gives the text time to go out
        // before the abort.
        feed->Push(ImageGroup("0", "no", "no", "no", "no"));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        feed->Abort();
    });
    EXPECT_EQ(Api().Connect(device, 0), 0);
    breaker.join();
    EXPECT_EQ(feed->Readers(), 1) << "asked once, not retried";
    const std::vector<std::string> targets = Targets();
    EXPECT_THAT(targets, Contains(kImageGroupPath));
    EXPECT_THAT(targets, Not(Contains(kRestartPath)));
    EXPECT_THAT(targets, Not(Contains(UpdatePath("0"))));
    EXPECT_TRUE(Started(0));
    EXPECT_TRUE(InEventMode(device));
    EXPECT_FALSE(ProbesAgain(device)) << "the probe is over";
}

// What the main client reports reaches the host's error log once an UpdateData has handed the log
// over; here an API answer too long for its 512-byte buffer.
TEST_F(Probe, RequestTextsReachTheHostsErrorLogFromTheNextUpdateData) {
    StartDevice();
    ScriptedDevice().Install(*sim_);
    // Set after Install, this answer replaces the script's own for the same target. Its 600
    // characters do not fit the 512-byte buffer, yet Connect still answers 0: the overflow is
    // logged and the probe goes on.
    sim_->SetRoute("GET", kApiPath, devicesim::MakeAnswer(200, "text/plain", std::string(600, 'x')));
    NCDeviceHandle device = Camera();
    nchost::CallbackRecorder recorder;
    Api().SetErrorLogClbk(&nchost::CallbackRecorder::OnErrorLog, &recorder, device);

    EXPECT_EQ(Api().Connect(device, 0), 0);
    // Camera has already called UpdateData when the callback is registered, so the clients do not
    // have the log yet and the first overflow goes unreported to the host.
    EXPECT_EQ(recorder.Count(nchost::CallKind::ErrorLog), 0u) << "registered after the last UpdateData";
    ASSERT_EQ(Api().Disconnect(device, 0), 0);  // the last stream: the next Connect probes again

    EXPECT_EQ(Api().UpdateData(device), 0);
    EXPECT_EQ(Api().Connect(device, 0), 0);
    const std::vector<nchost::RecordedCall> calls = recorder.Calls(nchost::CallKind::ErrorLog);
    // One Connect gives one text, so the overflow of the first Connect is not delivered late.
    // ASSERT guards the access to calls[0] below.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text,
              "Http Client Buffer Overflow, URL: http://127.0.0.1:" + std::to_string(sim_->Port()) + kApiPath);
    EXPECT_EQ(calls[0].level, 100);
    Quit(device);  // before the recorder goes
}

// A text logged inside the locked Connect reaches the host once the device mutex is released (still
// before Connect returns), so a host that calls a locked export from its log gets an answer.
struct LogCallingBack {
    // Both pointers are set before Connect runs on its own thread and do not change after that, so
    // they need no atomics.
    const nchost::PluginExports* api = nullptr;
    NCDeviceHandle device = nullptr;
    // The callback writes these on the thread that runs Connect while the test reads them from its
    // own. An answer still at -1 means that the log was never called or that UpdateData has not
    // returned.
    std::atomic<int> texts{0};
    std::atomic<int32_t> answer{-1};
    // The export takes a plain function, so the object travels as the context pointer given at
    // registration. The text is counted before UpdateData is called and the answer is stored after
    // it returns.
    static uint32_t NC_STDCALL Log(const char*, int32_t, int32_t, void* context) {
        auto* self = static_cast<LogCallingBack*>(context);
        ++self->texts;
        self->answer = self->api->UpdateData(self->device);
        return 0;
    }
};

TEST_F(Probe, AHostMayCallALockedExportFromTheErrorLogOfAConnect) {
    StartDevice();
    ScriptedDevice().Install(*sim_);
    sim_->SetRoute("GET", kApiPath, devicesim::MakeAnswer(200, "text/plain", std::string(600, 'x')));
    NCDeviceHandle device = Camera();
    LogCallingBack host;
    host.api = &Api();
    host.device = device;
    Api().SetErrorLogClbk(&LogCallingBack::Log, &host, device);
    ASSERT_EQ(Api().UpdateData(device), 0);  // hands the log over to the clients
    // Connect runs on another thread so that the test can stop waiting for it. The number of texts
    // is read right after Connect returns, on the same thread, which proves that the text came
    // before the return and not some time later.
    auto connected = std::async(std::launch::async, [&] {
        const int32_t result = Api().Connect(device, 0);
        return std::make_pair(result, host.texts.load());
    });
    // A failed assertion would not be enough here: the future of std::async waits in its
    // destructor for the thread, so leaving the test would hang with it. _Exit ends the process
    // without running destructors or flushing streams, hence the explicit flush of the message.
    if (connected.wait_for(std::chrono::seconds(15)) != std::future_status::ready) {
        std::fprintf(stderr, "Connect whose error log calls UpdateData did not return\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    const std::pair<int32_t, int> outcome = connected.get();
    EXPECT_EQ(outcome.first, 0);
    EXPECT_EQ(outcome.second, 1) << "the text comes before Connect returns";
    EXPECT_EQ(host.answer.load(), ENC_SUCCESSFUL);
    Quit(device);  // before the host goes
}

// Entry 0 has no size and takes 1280x720 from the device. Entry 1 was set to 640x480 and keeps it
// twice: when channel 0 is probed, and when its own Connect brings the same 1280x720 answer.
TEST_F(Probe, ImageSizeFillsOnlyTheConnectedEntryAndOnlyWithoutASize) {
    StartDevice();
    ScriptedDevice script;
    script.imageSize = "image width = 1280\r\nimage height = 720\r\n";
    script.Install(*sim_);
    // An old-API user is probed at every Connect, so each channel's entry meets the answer.
    NCDeviceHandle device = Camera(kCamera, "root:oldAPI");
    Api().SetResolution("640x480", 1, device);

    EXPECT_EQ(Api().Connect(device, 0), 0);
    EXPECT_EQ(Api().GetWidth(0, device), 1280u);
    EXPECT_EQ(Api().GetHeight(0, device), 720u);
    EXPECT_EQ(Api().GetWidth(1, device), 640u) << "only the connected channel's entry is filled";
    EXPECT_EQ(Api().Connect(device, 1), 0);
    EXPECT_EQ(Api().GetWidth(1, device), 640u);
    EXPECT_EQ(Api().GetHeight(1, device), 480u);
}

TEST_F(Probe, ImageSizeFallsBackToThePathOfOlderFirmware) {
    StartDevice();
    ScriptedDevice script;
    script.imageSizeStatus = 404;
    script.imageSize = "Not Found\n";
    script.Install(*sim_);
    // The route is set by path alone and still answers the request that carries ?camera=1.
    sim_->SetRoute("GET", kOldImageSizePath,
                   devicesim::MakeAnswer(200, "text/plain", "image width = 704\r\nimage height = 576\r\n"));
    NCDeviceHandle device = Camera();
    sim_->ClearLog();

    EXPECT_EQ(Api().Connect(device, 0), 0);
    const std::vector<std::string> targets = Targets();
    // The three comparisons below index the list, so a shorter one must end the test here. The
    // rest of the conversation is checked in other tests.
    ASSERT_GE(targets.size(), 3u);
    EXPECT_EQ(targets[0], std::string(kImageSizePath) + "?camera=1");
    EXPECT_EQ(targets[1], std::string(kOldImageSizePath) + "?camera=1");
    EXPECT_EQ(targets[2], kApiPath);
    EXPECT_EQ(Api().GetWidth(0, device), 704u);
    EXPECT_EQ(Api().GetHeight(0, device), 576u);
}

TEST_F(Probe, ImageSizeAnswersThatAreNoSizeNeverEndTheConnect) {
    struct Case {
        std::string answer;
        unsigned width, height;
    };
    // A number text of 64 characters or more is no size; the text runs from 7 characters after
    // "width" to the next "image", and from 9 characters after "height" to the line end.
    auto widthText = [](size_t n) {
        // Counted from the w of "width", seven characters end just after the equals sign. The
        // number text is then n-5 spaces, the three digits and the CR LF before the next "image",
        // n characters in all: for 63 that is 58 spaces plus 5. A value of n below 5 would wrap
        // the unsigned subtraction.
        return "image width =" + std::string(n - 5, ' ') + "640\r\nimage height = 480\r\n";
    };
    auto heightText = [](size_t n) {
        // Nine characters from the h of "height" end after the space behind the equals sign. The
        // text is n-4 spaces, three digits and the CR before the line end: for 63 that is 59
        // spaces plus 4.
        return "image width = 640\r\nimage height = " + std::string(n - 4, ' ') + "480\r\n";
    };
    // Width and height are judged one by one, so a refused width does not cost the height:
    // widthText(64) gives 0 and 480. An unusable value leaves the entry at 0, and Connect answers
    // 0 in every row.
    const Case cases[] = {
        {"", 0, 0},
        {"width", 0, 0},
        {"image width = 640", 0, 0},                       // no "image" after the width
        {"image width = 640\r\nimage heigh", 640, 0},      // the width is taken before the height fails
        {"image width = 640\r\nimage height = 480", 640, 0},  // no line end after the height
        {"image width = 99999999999999999999\r\nimage height = -5\r\n", 0, 0},  // no 16-bit size
        {"image width = abc\r\nimage height = \r\n", 0, 0},
        {"xxheight\n", 0, 0},
        {"image width = 640\r\nimage height = 480\r\n", 640, 480},
        {widthText(63), 640, 480},
        {widthText(64), 0, 480},
        {"image width = " + std::string(70, ' ') + "640\r\nimage height = 480\r\n", 0, 480},
        {heightText(63), 640, 480},
        {heightText(64), 640, 0},
    };
    StartDevice();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        ScriptedDevice script;
        script.imageSize = c.answer;
        script.Install(*sim_);
        NCDeviceHandle device = Camera();
        EXPECT_EQ(Api().Connect(device, 0), 0);
        EXPECT_EQ(Api().GetWidth(0, device), c.width);
        EXPECT_EQ(Api().GetHeight(0, device), c.height);
        Quit(device);
    }
}

TEST_F(Probe, ChannelNumbersOfTheProbeFollowTheVideoChannel) {
    struct Case {
        int model;
        int videoChannel;  // -1: never set
        std::string camera, rotation, trigger;
    };
    const Case cases[] = {
        {kCamera, -1, "65536", "65535", "65535"},
        {kCamera, 0, "1", "0", "0"},
        {kEncoders, 2, "3", "2", "2"},
        {kDome, 1, "2", "1", "1"},
        // The 360 camera keeps its trigger data under source 0.
        {k360, 3, "4", "3", "0"},
    };
    StartDevice();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(ModelName(c.model)) + " channel " + std::to_string(c.videoChannel));
        ScriptedDevice script;
        script.chan = c.rotation;
        // Tampering is switched off on purpose: with all parts on there would be no update
        // request, and the update is what shows which channel the trigger data was looked up
        // under. For the 360 camera the rotation uses I3 and the update uses I0.
        script.imageGroup = ImageGroup(c.trigger, "yes", "yes", "yes", "no");
        script.Install(*sim_);
        // Camera would set video channel 0, so the device is built step by step here to leave the
        // channel unset in the first row.
        NCDeviceHandle device = Create(c.model);
        if (c.videoChannel >= 0) Api().SetVideoChannel(static_cast<uint32_t>(c.videoChannel), 0, device);
        SetStream(device, 0, NC_CODEC_H264, "RTSP");
        Api().UpdateData(device);
        sim_->ClearLog();

        EXPECT_EQ(Api().Connect(device, 0), 0);
        const std::vector<std::string> targets = Targets();
        std::vector<std::string> expected = {std::string(kImageSizePath) + "?camera=" + c.camera, kApiPath, kInfoPath,
                                             RotationPath(c.rotation), kImageGroupPath, UpdatePath(c.trigger)};
        // The dome models then ask for the PTZ position on the same channel.
        if (c.model != kCamera) expected.push_back("/axis-cgi/com/ptz.cgi?camera=" + c.camera + "&query=position");
        EXPECT_THAT(targets, ElementsAreArray(expected));
        Quit(device);
    }
}

// The probe belongs to the device and not to a stream: it is kept while any channel streams and
// dropped with the last one. Of the identity just the firmware text is emptied; the model stays
// readable while nothing is connected.
TEST_F(Probe, DisconnectOfTheLastStreamForgetsTheProbe) {
    StartDevice();
    ScriptedDevice().Install(*sim_);
    NCDeviceHandle device = Camera();
    ASSERT_EQ(Api().Connect(device, 0), 0);
    ASSERT_EQ(Api().Connect(device, 1), 0);

    EXPECT_EQ(Api().Disconnect(device, 0), 0);
    EXPECT_EQ(Info(device).firmware, "9.80.3") << "another channel still streams";
    EXPECT_EQ(Api().Disconnect(device, 1), 0);
    EXPECT_EQ(Info(device).firmware, "") << "no firmware reported until the next probe";
    EXPECT_EQ(Info(device).model, "AXIS P1375");

    // With the log cleared, the first target below is the first request of the new probe, which
    // starts over from the image size.
    sim_->ClearLog();
    EXPECT_EQ(Api().Connect(device, 0), 0);
    EXPECT_THAT(Targets(), Not(IsEmpty()));
    EXPECT_EQ(Targets().front(), std::string(kImageSizePath) + "?camera=1");
    EXPECT_EQ(Info(device).firmware, "9.80.3");
}

// The answer 11 is the same as for a plain 401 in the table above. A refused probe stays pending,
// so the second Connect has to reach the device again instead of repeating a stored result.
TEST_F(Probe, WrongPasswordAnswers11AndTheNextConnectProbesAgain) {
    StartDevice(devicesim::AuthMode::Digest);
    ScriptedDevice().Install(*sim_);
    NCDeviceHandle device = Camera(kCamera, kUser, "wrong");
    EXPECT_EQ(Api().Connect(device, 0), 11);
    EXPECT_FALSE(Started(0));
    const size_t before = sim_->Requests().size();
    EXPECT_EQ(Api().Connect(device, 0), 11);
    EXPECT_GT(sim_->Requests().size(), before);
}

TEST_F(Probe, RightPasswordPassesTheDigestChallenge) {
    StartDevice(devicesim::AuthMode::Digest);
    ScriptedDevice().Install(*sim_);
    NCDeviceHandle device = Camera();
    EXPECT_EQ(Api().Connect(device, 0), 0);
    EXPECT_EQ(Info(device).model, "AXIS P1375");
    for (const devicesim::SimRequest& r : sim_->Requests()) {
        // In a digest exchange the first request goes out without credentials and is answered with
        // the challenge, so requests without the header are expected and skipped.
        if (r.HasHeader("Authorization")) {
            EXPECT_THAT(r.Header("Authorization"), HasSubstr("username=\"root\""));
        }
    }
}

// The answer is 7, the same as for a device that replies with status 500 or 403.
TEST_F(Probe, UnreachableDeviceAnswersCommunicationError) {
    NCDeviceHandle device = Camera();  // no simulated device: nothing listens on the port
    EXPECT_EQ(Api().Connect(device, 0), 7);
    EXPECT_FALSE(Started(0));
}

// Connect succeeds without a single GET, so no identity is read and the vendor stays empty.
TEST_F(Probe, MegaJpegCameraIsNeverProbed) {
    StartDevice();
    ScriptedDevice().Install(*sim_);
    NCDeviceHandle device = Create(kMegaJpeg);
    SetStream(device, 0, NC_CODEC_JPEG, "Web based");
    Api().UpdateData(device);
    EXPECT_EQ(Api().Connect(device, 0), 0);
    EXPECT_THAT(Targets(), IsEmpty());
    EXPECT_EQ(Info(device).vendor, "");
}

// Model, firmware and serial are cut to 99 characters and the host name to 255. Each field is cut
// before it goes into the JSON text, so the closing quotes and braces survive: the description
// ends with its last member even for a host name of 5000 characters. The very long firmware text
// still counts as 9.80, since motion boxes are reported.
TEST_F(Probe, DeviceTextsAreCutToWhatTheHostBuffersHoldAndTheJsonStaysWhole) {
    StartDevice();
    ScriptedDevice script;
    script.model = std::string(300, 'M');
    script.firmware = "9.80." + std::string(300, '1');
    script.serial = std::string(200, 'A') + ":" + std::string(200, 'B');  // used as the MAC text unchanged
    script.hostName = std::string(5000, 'h');
    script.Install(*sim_);
    NCDeviceHandle device = Camera();
    EXPECT_EQ(Api().Connect(device, 0), 0);

    const DeviceInfo info = Info(device);
    EXPECT_EQ(info.model, std::string(99, 'M'));
    EXPECT_EQ(info.firmware.size(), 99u);
    EXPECT_EQ(info.serial, std::string(99, 'A'));
    EXPECT_LT(info.description.size(), 2047u);
    // Finding the text at position 0, with the search limited to position 0, is a test for a
    // prefix.
    EXPECT_EQ(info.description.rfind("{\n\"MAC\":\"" + std::string(99, 'A') + "\",\n\"HostName\":\"", 0), 0u);
    EXPECT_THAT(info.description, HasSubstr(std::string(255, 'h') + "\",\n\"MotionBoxesSupported\":\"true\"\n}"));
}

TEST_F(Probe, DeviceTextsThatJsonCannotHoldAsTheyAreGetTheirEscapesWithinTheCut) {
    struct Case {
        const char* name;
        std::string serial;
        std::string hostName;
        std::string mac;   // as it stands in the JSON text
        std::string host;  // likewise
    };
    // In the first row the serial is split into pairs before it is escaped: AB, \C and D are
    // joined with colons, and then the backslash is doubled. Escaping first would let a colon fall
    // inside the escape. A serial that already has colons, as in the last row, is not split again.
    // In the host name the letter l ends the hex escape \x01; a letter from a to f in its place
    // would be read as part of the number.
    const Case cases[] = {
        {"backslash and control characters", "AB\\CD", "cam\x01lab\\", "AB:\\\\C:D", "cam\\u0001lab\\\\"},
        // 127 escaped backslashes take 254 characters; the next one would pass the cut of 255.
        {"an escape is never cut in half", "00408C1A2B3C", std::string(300, '\\'), "00:40:8C:1A:2B:3C",
         std::string(254, '\\')},
        {"tab in a serial with colons", "AC:CC:8E\t", "h", "AC:CC:8E\\u0009", "h"},
    };
    StartDevice();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice script;
        script.serial = c.serial;
        script.hostName = c.hostName;
        script.Install(*sim_);
        NCDeviceHandle device = Camera();
        ASSERT_EQ(Api().Connect(device, 0), 0);
        EXPECT_EQ(Info(device).description, "{\n\"MAC\":\"" + c.mac + "\",\n\"HostName\":\"" + c.host +
                                                "\",\n\"MotionBoxesSupported\":\"true\"\n}");
        Quit(device);
    }
}

TEST_F(Probe, MissingMarkersLeaveFieldsAsTheyWere) {
    StartDevice();
    ScriptedDevice().Install(*sim_);
    NCDeviceHandle device = Camera();
    // The first round fills every field and the disconnect makes the next Connect probe again;
    // without it the changed answers would not be asked for.
    ASSERT_EQ(Api().Connect(device, 0), 0);
    ASSERT_EQ(Api().Disconnect(device, 0), 0);

    // The answer now lacks every marker: what the first probe read stays, except the firmware text
    // that the disconnect emptied; the MAC text comes from the kept serial.
    sim_->SetRoute("GET", kInfoPath, devicesim::MakeAnswer(200, "text/xml", "<parameterDefinitions/>\n"));
    sim_->SetRoute("GET", kApiPath, devicesim::MakeAnswer(404, "text/plain", "Not Found\n"));
    EXPECT_EQ(Api().Connect(device, 0), 0);
    const DeviceInfo info = Info(device);
    EXPECT_EQ(info.model, "AXIS P1375");
    EXPECT_EQ(info.serial, "ACCC8E123456");
    EXPECT_EQ(info.firmware, "");
    // The host name does not outlast the first probe the way model and serial do: it is empty when
    // the new answer lacks it. Without a firmware text there are no motion boxes either.
    EXPECT_EQ(info.description,
              "{\n\"MAC\":\"AC:CC:8E:12:34:56\",\n\"HostName\":\"\",\n\"MotionBoxesSupported\":\"false\"\n}");
}

// ---- HTTPS ----

class ProbeHttps : public Probe {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
    // certificates.
    void SetUp() override {
        Probe::SetUp();
        certificates_ = std::make_unique<devicesim::CTestCertificates>(::testing::TempDir());
        ASSERT_TRUE(certificates_->Make()) << certificates_->Folder();
    }
    // The IsHttps check makes sure that the tests do not pass over plain HTTP by mistake. An
    // ASSERT in a helper leaves just the helper, so after a failure here the calling test still
    // runs on.
    void StartTls(const devicesim::CertificatePair& pair) {
        StartDevice(devicesim::AuthMode::Digest, pair.cert, pair.key);
        ASSERT_TRUE(sim_->IsHttps());
        ScriptedDevice().Install(*sim_);
    }
    std::unique_ptr<devicesim::CTestCertificates> certificates_;
};

// The secure connection is set after Camera and needs no further UpdateData to take effect at the
// next Connect.
TEST_F(ProbeHttps, VerifiedDeviceConnects) {
    StartTls(certificates_->Device());
    NCDeviceHandle device = Camera();
    Api().SetSecureConn(device, 1, certificates_->CaFile().c_str());
    EXPECT_EQ(Api().Connect(device, 0), 0);
    EXPECT_EQ(Info(device).model, "AXIS P1375");
}

TEST_F(ProbeHttps, WithoutCertificateFileTheDeviceIsNotVerified) {
    // This is the same certificate pair that is refused with 22 in the test below, where a
    // certificate file is given.
    StartTls(certificates_->OtherCa());
    NCDeviceHandle device = Camera();
    Api().SetSecureConn(device, 1, "");
    EXPECT_EQ(Api().Connect(device, 0), 0);
    EXPECT_EQ(Info(device).model, "AXIS P1375");
}

TEST_F(ProbeHttps, RejectedCertificateAnswers22AndNothingIsRetriedWithoutVerification) {
    struct Case {
        const char* name;
        devicesim::CertificatePair pair;
        bool caFileExists;
    };
    // The first four rows keep the CA file and vary the device's certificate. The last one turns
    // this round: the certificate is the one that connects above, but the named file does not
    // exist. That must answer 22 as well and not fall back to an unverified connection.
    const Case cases[] = {
        {"other CA", certificates_->OtherCa(), true},
        {"self-signed", certificates_->SelfSigned(), true},
        {"wrong name", certificates_->WrongName(), true},
        {"expired", certificates_->Expired(), true},
        {"certificate file missing", certificates_->Device(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartTls(c.pair);
        NCDeviceHandle device = Camera();
        const std::string caFile = c.caFileExists ? certificates_->CaFile() : certificates_->Folder() + "/none.pem";
        Api().SetSecureConn(device, 1, caFile.c_str());

        EXPECT_EQ(Api().Connect(device, 0), 22);
        // The certificate is judged during the TLS handshake, before any HTTP request is sent, so
        // the simulated device has nothing in its log.
        EXPECT_THAT(Targets(), IsEmpty()) << "no request may reach an unverified device";
        EXPECT_FALSE(Started(0));
        EXPECT_EQ(Info(device).vendor, "");
        // Still pending: the next Connect tries again, verifying again.
        EXPECT_EQ(Api().Connect(device, 0), 22);
        EXPECT_THAT(Targets(), IsEmpty());
        Quit(device);
        // Each row starts its own server with its own certificate, so the current one is stopped
        // once the device is gone.
        sim_->Stop();
    }
}

}  // namespace
}  // namespace axistest
