// A stop from another host thread against a device that trickles its answers (one byte a second, the
// device information answered normally): a probing Connect holds the device mutex for up to six
// 20-second requests, and a monitor pass waits in one. The stop must reach the HTTP request in flight,
// and the probe's later requests must fail without reaching the device, until the next Connect.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "AxisDriverFixture.h"
#include "TricklingDevice.h"

namespace axistest {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char kServices[] = "/vapix/services";
constexpr const char kMotionList[] = "/axis-cgi/operator/param.cgi?action=list&group=Motion";
constexpr const char kMotionControl[] = "/local/vmd/control.cgi";
constexpr const char kIoPortList[] = "/axis-cgi/param.cgi?action=list&group=root.IOPort";

// Within about a second: libcurl looks at the cut at least once a second; the rest is a loaded machine.
constexpr auto kStopBound = 3s;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

template <typename Done>
bool WaitFor(Done done, Clock::duration wait = 10s) {
    const Clock::time_point end = Clock::now() + wait;
    while (!done()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class ProbeStop : public AxisDriver {
protected:
    // An event-mode camera (firmware 9.80) with one H.264 stream entry.
    NCDeviceHandle Camera() { return H264Camera(); }

    // Every request a probe makes trickles, except the device information.
    void TrickleTheProbe(TricklingDevice& trickle) {
        ScriptedDevice().Install(*sim_);
        for (const std::string& path : {std::string(kImageSizePath), std::string(kApiPath), RotationPath("0"),
                                        std::string(kImageGroupPath), std::string("/axis-cgi/param.cgi"),
                                        std::string(kMotionList)}) {
            sim_->SetRoute("GET", path, trickle.Route());
        }
        sim_->SetRoute("POST", kMotionControl, trickle.Route());
        sim_->SetRoute("POST", kServices, trickle.Route());
    }

    void AnswerTheProbe() {
        ScriptedDevice().Install(*sim_);
        sim_->SetRoute("GET", kMotionList, devicesim::MakeAnswer(404, "text/plain", ""));
        sim_->SetRoute("POST", kMotionControl, devicesim::MakeAnswer(404, "text/plain", ""));
        sim_->SetRoute("POST", kServices, devicesim::MakeAnswer(404, "text/plain", ""));
    }

    // A target the device received, by its start ("/axis-cgi/view/imagesize.cgi" for any camera).
    bool Asked(const std::string& target) const {
        for (const std::string& t : Targets())
            if (t.compare(0, target.size(), target) == 0) return true;
        return false;
    }
};

TEST_F(ProbeStop, AStopFromAnotherThreadEndsATricklingProbeWithinASecond) {
    struct Case {
        const char* name;
        std::function<void(const nchost::PluginExports&, NCDeviceHandle)> stop;
        bool waitsForTheProbe;  // returns only once the probe's Connect has ended
        bool quits;
    };
    const Case cases[] = {
        {"Disconnect", [](const nchost::PluginExports& api, NCDeviceHandle d) { EXPECT_EQ(api.Disconnect(d, 0), 0); },
         true, false},
        {"DeviceDisconnect",
         [](const nchost::PluginExports& api, NCDeviceHandle d) { EXPECT_EQ(api.DeviceDisconnect(d), 0); }, true,
         false},
        {"Quit", [](const nchost::PluginExports& api, NCDeviceHandle d) { api.Quit(d); }, true, true},
        {"SetToDisconnect", [](const nchost::PluginExports& api, NCDeviceHandle d) { api.SetToDisconnect(d, 0); },
         false, false},
        {"DeviceSetToDisconnect",
         [](const nchost::PluginExports& api, NCDeviceHandle d) { api.DeviceSetToDisconnect(d); }, false, false},
    };
    StartDevice();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TricklingDevice trickle;
        TrickleTheProbe(trickle);
        NCDeviceHandle device = Camera();
        sim_->ClearLog();
        std::future<int32_t> connect = std::async(std::launch::async, [&] { return Api().Connect(device, 0); });
        ASSERT_TRUE(sim_->WaitForRequests(1, 10s));
        std::this_thread::sleep_for(1500ms);  // the connection test reads its trickle now
        const size_t asked = sim_->Requests().size();

        const Clock::time_point start = Clock::now();
        if (c.quits) {
            // The fixture must not quit it once more.
            auto it = std::find(devices_.begin(), devices_.end(), device);
            ASSERT_NE(it, devices_.end());
            devices_.erase(it);
        }
        c.stop(Api(), device);
        const Clock::duration returned = Clock::now() - start;
        if (c.waitsForTheProbe) {
            EXPECT_EQ(connect.wait_for(0s), std::future_status::ready) << "the stop did not wait for the probe";
        }
        ASSERT_EQ(connect.wait_for(kStopBound), std::future_status::ready) << "the probe went on";
        const Clock::duration ended = Clock::now() - start;
        EXPECT_LT(returned, kStopBound);
        EXPECT_LT(ended, kStopBound);
        std::cout << "[ figure ] " << c.name << " against a trickling probe: returned after " << Seconds(returned)
                  << " s, the probe's Connect ended after " << Seconds(ended) << " s\n";
        EXPECT_EQ(connect.get(), 7) << "the device information could not be read";
        EXPECT_EQ(sim_->Requests().size(), asked) << "a request of the cut probe reached the device";
        if (c.quits) continue;

        // The cut holds until the next Connect, which probes the device afresh.
        AnswerTheProbe();
        sim_->ClearLog();
        EXPECT_EQ(Api().Connect(device, 0), 0);
        EXPECT_TRUE(Asked(kImageSizePath));
        EXPECT_TRUE(Asked(kInfoPath));
        EXPECT_EQ(Api().IsConnected(device, 0), 1);
        EXPECT_EQ(Api().Disconnect(device, 0), 0);
        Quit(device);
    }
}

// A whole-device stop while one stream streams and another is being probed: every stream goes, so the
// probe is cut although another stream was connected when the stop came.
TEST_F(ProbeStop, ADeviceStopCutsTheProbeOfOneStreamWhileAnotherStreams) {
    StartDevice();
    AnswerTheProbe();
    // An old-API user is probed at every Connect, also of a second stream.
    NCDeviceHandle device = Create(kCamera, "root:oldAPI");
    Api().SetVideoChannel(0, 0, device);
    SetStream(device, 0, NC_CODEC_H264, "RTSP");
    SetStream(device, 1, NC_CODEC_H264, "RTSP");
    ASSERT_EQ(Api().UpdateData(device), 0);
    ASSERT_EQ(Api().Connect(device, 0), 0);
    TricklingDevice trickle;
    TrickleTheProbe(trickle);
    sim_->ClearLog();
    std::future<int32_t> connect = std::async(std::launch::async, [&] { return Api().Connect(device, 1); });
    ASSERT_TRUE(WaitFor([&] { return Asked(kImageSizePath); }));
    std::this_thread::sleep_for(1500ms);

    const Clock::time_point start = Clock::now();
    EXPECT_EQ(Api().DeviceDisconnect(device), 0);
    const Clock::duration took = Clock::now() - start;
    EXPECT_LT(took, kStopBound);
    ASSERT_EQ(connect.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(connect.get(), 7);
    EXPECT_EQ(Api().IsCamConnected(device), 0);
    Quit(device);
}

// The siblings of the camera's probe: the speaker's own probe, and the PTZ position query that ends a
// dome's probing Connect, each against a device that trickles there.
TEST_F(ProbeStop, ADisconnectReachesTheSpeakersProbeAndTheDomesPositionQuery) {
    struct Case {
        const char* name;
        int model;
        const char* trickled;  // the request that trickles, by its start
        int32_t answer;        // of the cut Connect
    };
    const Case cases[] = {
        // The speaker checks the device, then reads the API level and the device information.
        {"speaker", kSpeaker, "/axis-cgi/param.cgi?action=list&group=Audio.DuplexMode", 7},
        // The dome's probe went through; its stream starts before the position query.
        {"dome", kDome, "/axis-cgi/com/ptz.cgi", 0},
    };
    StartDevice();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TricklingDevice trickle;
        AnswerTheProbe();
        sim_->SetRoute("GET", "/axis-cgi/param.cgi?action=list&group=Audio.DuplexMode",
                       devicesim::MakeAnswer(200, "text/plain", "root.Audio.DuplexMode=full\n"));
        sim_->SetRoute("GET", "/axis-cgi/com/ptz.cgi", devicesim::MakeAnswer(200, "text/plain", "pan=0\n"));
        sim_->SetRoute("GET", c.trickled, trickle.Route());
        NCDeviceHandle device = Create(c.model);
        Api().SetVideoChannel(0, 0, device);
        SetStream(device, 0, NC_CODEC_H264, "RTSP");
        ASSERT_EQ(Api().UpdateData(device), 0);
        sim_->ClearLog();
        std::future<int32_t> connect = std::async(std::launch::async, [&] { return Api().Connect(device, 0); });
        ASSERT_TRUE(WaitFor([&] { return Asked(c.trickled); }));
        std::this_thread::sleep_for(1500ms);

        const Clock::time_point start = Clock::now();
        EXPECT_EQ(Api().Disconnect(device, 0), 0);
        const Clock::duration took = Clock::now() - start;
        EXPECT_LT(took, kStopBound);
        std::cout << "[ figure ] Disconnect during the trickling " << c.name << " request: " << Seconds(took)
                  << " s\n";
        ASSERT_EQ(connect.wait_for(0s), std::future_status::ready);
        EXPECT_EQ(connect.get(), c.answer);
        // After the stop the host's own calls reach the device again.
        sim_->ClearLog();
        EXPECT_EQ(Api().SetAuxValue(1, 1, device), 0);
        EXPECT_EQ(sim_->Requests().size(), 1u);

        // Re-armed for the next Connect.
        sim_->SetRoute("GET", c.trickled, devicesim::MakeAnswer(200, "text/plain", "root.Audio.DuplexMode=full\n"));
        sim_->ClearLog();
        EXPECT_EQ(Api().Connect(device, 0), 0);
        EXPECT_TRUE(Asked(c.trickled));
        EXPECT_EQ(Api().Disconnect(device, 0), 0);
        Quit(device);
    }
}

// The monitor pass's request in flight is cut by the stop of the last stream, instead of holding the
// join of the monitor thread for up to 20 s; afterwards host calls reach the device again at once.
TEST_F(ProbeStop, TheStopOfTheLastStreamCutsTheMonitorPassRequestInFlight) {
    struct Case {
        const char* name;
        bool wholeDevice;
    };
    const Case cases[] = {{"Disconnect", false}, {"DeviceDisconnect", true}};
    StartDevice();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TricklingDevice trickle;
        AnswerTheProbe();
        NCDeviceHandle device = Camera();
        ASSERT_EQ(Api().Connect(device, 0), 0);
        sim_->SetRoute("GET", kIoPortList, trickle.Route());
        sim_->ClearLog();
        Api().SetIOEnabled(1, device);  // the next 5-second block reads the I/O configuration
        ASSERT_TRUE(WaitFor([&] { return Asked(kIoPortList); }));
        std::this_thread::sleep_for(1500ms);  // the pass reads its trickle now

        const Clock::time_point start = Clock::now();
        EXPECT_EQ(c.wholeDevice ? Api().DeviceDisconnect(device) : Api().Disconnect(device, 0), 0);
        const Clock::duration took = Clock::now() - start;
        EXPECT_LT(took, kStopBound) << "the monitor thread's join waited for the request";
        std::cout << "[ figure ] " << c.name << " during a trickling monitor pass: " << Seconds(took) << " s\n";

        // Without a stream the main client serves the host's own calls again.
        sim_->ClearLog();
        EXPECT_EQ(Api().SetAuxValue(1, 1, device), 0);
        EXPECT_EQ(sim_->Requests().size(), 1u);
        Quit(device);
    }
}

}  // namespace
}  // namespace axistest
