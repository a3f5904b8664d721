// Event-mode motion set-up through the exports: the motion-level start the probe posts (path, method,
// body), when its answer makes the level available, and the bounded metadata-output restarts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AxisClockFixture.h"

namespace axistest {
namespace {

using devicesim::MakeAnswer;
using nchost::CallKind;
namespace persona = devicesim::persona;

// The probe during Connect and the set-up checks of the monitor passes both request this path, so
// a count on it is the sum of the two.
const char kVmdControl[] = "/local/vmd/control.cgi";

class MotionSetup : public AxisClock {};

TEST_F(MotionSetup, ProbePostsTheMotionLevelStart) {
    Play(persona::kCamera980);
    NCDeviceHandle device = Device(kCamera, kUser, 0, 0);
    ASSERT_EQ(Api().Connect(device, 0), 0);
    std::vector<devicesim::SimRequest> posts;
    // Filtered by path alone, so a request with another method would also raise the count; the
    // method is compared separately below.
    for (const devicesim::SimRequest& r : sim_->Requests())
        if (r.target == kVmdControl) posts.push_back(r);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].method, "POST");
    EXPECT_EQ(posts[0].body, "{\"apiVersion\":\"1.4\",\"method\":\"startMotionLevel\",\"context\":\"\"}");
    EXPECT_TRUE(Camera(device).Vmd4LevelAvailable());
}

// The answer is judged by its text: it must be non-empty and must not contain "error", even inside
// a longer word such as "errors" in a note. The HTTP status plays no part, so a 404 with a plain
// body still makes the level available.
TEST_F(MotionSetup, LevelIsAvailableOnlyWhenTheDeviceAcceptedTheStartOnItsFirstChannel) {
    struct Case {
        const char* name;
        const char* persona;
        int model;
        uint32_t videoChannel;
        int status;           // 0: the persona's own answer
        const char* answer;
        bool available;
    };
    const Case cases[] = {
        {"accepted", persona::kCamera980, kCamera, 0, 0, nullptr, true},
        {"an error in the answer", persona::kVmdRefused, kCamera, 0, 0, nullptr, false},
        {"the word error anywhere", persona::kCamera980, kCamera, 0, 200, "{\"data\":{\"note\":\"no errors\"}}", false},
        {"an empty answer", persona::kCamera980, kCamera, 0, 200, "", false},
        {"any status counts", persona::kCamera980, kCamera, 0, 404, "{\"apiVersion\":\"1.4\"}", true},
        {"another video channel of a camera", persona::kCamera980, kCamera, 1, 0, nullptr, false},
        {"another video channel of a 360 camera", persona::kCamera360, k360, 1, 0, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Play(c.persona);
        // Rows with status 0 keep the persona's route, so their null answer never reaches
        // MakeAnswer.
        if (c.status != 0) sim_->SetRoute("POST", kVmdControl, MakeAnswer(c.status, "application/json", c.answer));
        NCDeviceHandle device = Device(c.model, kUser, 0, 0);
        Api().SetVideoChannel(c.videoChannel, 0, device);
        ASSERT_EQ(Api().Connect(device, 0), 0);
        // The start is posted once in every row, also for channel 1 of a camera; there only the
        // result is not taken over.
        EXPECT_EQ(RequestsFor(kVmdControl), 1u);
        EXPECT_EQ(Camera(device).Vmd4LevelAvailable(), c.available);
        QuitGated(device);
        // The count above is exact, so this row's requests must not carry over into the next one.
        sim_->ClearLog();
    }
}

// An error answer leaves an earlier success standing on the same device, whereas a device that has
// had no success stays without the level.
TEST_F(MotionSetup, LevelOnceAvailableStaysAvailable) {
    Play(persona::kCamera980);
    // "{}" is enough to be accepted: it is not empty and holds no "error".
    sim_->SetRoute("POST", kVmdControl, MakeAnswer(200, "application/json", "{}"));
    NCDeviceHandle device = Device(kCamera, kUser, 0, 0);
    Api().SetVideoChannel(0, 0, device);
    ASSERT_EQ(Api().Connect(device, 0), 0);
    EXPECT_TRUE(Camera(device).Vmd4LevelAvailable());
    DisconnectGated(device);
    sim_->SetRoute("POST", kVmdControl, MakeAnswer(200, "application/json", "{\"error\":{}}"));
    ASSERT_EQ(Api().Connect(device, 0), 0);
    EXPECT_TRUE(Camera(device).Vmd4LevelAvailable());
}

TEST_F(MotionSetup, MetadataOutputRestartsElevenTimesPerConnect) {
    Play(persona::kCamera980);  // 9.80: motion boxes
    // I/O off: the counter stays at 4 and every housekeeping check sets motion up.
    NCDeviceHandle device = Device(kCamera, kUser, 0, 1);
    ConnectAndRunFirstPass(device);
    EXPECT_EQ(Camera(device).MetadataStartCount(), 1u);
    // Checks at passes 0, 1, 7, 13, ... 55 are the first eleven.
    RunPasses(54);
    // Passes 0 to 54 hold ten checks: 0, 1 and the eight from 7 to 49 in steps of 6. Pass 55
    // brings the eleventh.
    EXPECT_EQ(Camera(device).MetadataStartCount(), 10u);
    RunPasses(1);
    EXPECT_EQ(Camera(device).MetadataStartCount(), 11u);
    const size_t documents = recorder_.Count(CallKind::Metadata);
    // Passes 56 to 68, with checks at 61 and 67.
    RunPasses(13);  // two more checks
    EXPECT_EQ(Camera(device).MetadataStartCount(), 11u);
    EXPECT_EQ(recorder_.Count(CallKind::Metadata), documents) << "no further configuration document";
    // One post from the probe, eleven from the checks that restarted the output and two from those
    // past the bound.
    EXPECT_EQ(RequestsFor(kVmdControl), 1u + 13u) << "the set-up itself goes on";

    // The next Connect counts again.
    DisconnectGated(device);
    ConnectAndRunFirstPass(device);
    EXPECT_EQ(Camera(device).MetadataStartCount(), 1u);
    // The restart after the new Connect sends a configuration document again, so the bound did not
    // outlast the connection.
    EXPECT_GT(recorder_.Count(CallKind::Metadata), documents);
}

// Without motion boxes the checks still post the level start, but none of them restarts the
// metadata output.
TEST_F(MotionSetup, NoMotionBoxesNoRestart) {
    Play(persona::kDome);  // 5.51: event mode without motion boxes
    NCDeviceHandle device = Create(kDome);
    recorder_.Register(Api(), device);
    Api().SetIOEnabled(0, device);
    Api().SetMotionEnabled(1, device);
    SetStream(device, 0, NC_CODEC_H264, "RTSP");
    ASSERT_EQ(Api().UpdateData(device), 0);
    ConnectAndRunFirstPass(device);
    RunPasses(7);
    EXPECT_EQ(Camera(device).MetadataStartCount(), 0u);
    EXPECT_EQ(RequestsFor(kVmdControl), 4u);  // the probe and the checks at passes 0, 1 and 7
}

}  // namespace
}  // namespace axistest
