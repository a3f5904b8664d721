/*
 * Drives the pan, tilt, zoom, iris and focus exports and compares the speeds and offsets the
 * device stores with the expected ones. Move works in pairs: the first call stores a speed and
 * answers that it waits, the second hands both axes to the model's PanTilt. Stored values are read
 * through state(), while panTiltCall() shows what reached the model. Nothing is reset between
 * calls unless a test does so, so the order of calls and of table rows matters.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "TestModelFixture.h"

namespace {

class PtzTest : public TestModelDevice {
protected:
    // waiting, pan, tilt, zoom, auto iris, iris offset, auto focus, focus offset
    struct State {
        int32_t v[8];
    };
    // Takes a fresh snapshot on each call. The hook gets a bare pointer, so the array in State
    // must keep the length and order the hook writes.
    State state() {
        State s{};
        hook<void (*)(NCDeviceHandle, int32_t*)>("TestModel_PtzState")(device_, s.v);
        return s;
    }
    int32_t pan() { return state().v[1]; }
    int32_t tilt() { return state().v[2]; }
    int32_t zoom() { return state().v[3]; }
    // Fetches the speeds of recorded PanTilt call n; false means there is no such call, so p and t
    // are to be read only after true.
    bool panTiltCall(uint32_t n, int32_t* p, int32_t* t) {
        return hook<int32_t (*)(NCDeviceHandle, uint32_t, int32_t*, int32_t*)>("TestModel_PanTiltCall")(device_, n, p, t) != 0;
    }
};

TEST_F(PtzTest, MoveTakesTwoCallsAndAppliesBothAxesAtOnce) {
    EXPECT_EQ(api().Move(3, 50, device_), ENC_PTZ_WAITING_SECOND_MOVE);
    EXPECT_EQ(pan(), 50);
    int32_t p = 0, t = 0;
    EXPECT_FALSE(panTiltCall(0, &p, &t)) << "nothing is sent on the first call";
    EXPECT_EQ(api().Move(4, 250, device_), ENC_SUCCESSFUL);
    EXPECT_EQ(tilt(), 100) << "speed cut to 100";
    ASSERT_TRUE(panTiltCall(0, &p, &t)) << "the model's PanTilt runs";
    EXPECT_EQ(p, 50);
    EXPECT_EQ(t, 100);
    EXPECT_EQ(api().Move(2, 20, device_), ENC_PTZ_WAITING_SECOND_MOVE) << "a new pair starts";
}

TEST_F(PtzTest, SpeedScalingAndDirections) {
    struct Case {
        uint32_t direction;
        uint32_t speed;
        int32_t pan;
        int32_t tilt;
    };
    // The speed is cut to 100 before the sign is applied: direction 5 at 1000 gives -100.
    const Case cases[] = {
        {2, 0, 0, 0},     // a zero speed stays 0, not 1
        {2, 30, -30, 0},  // direction 2 pans negative
        {3, 30, 30, 0},
        {4, 30, 0, 30},
        {5, 30, 0, -30},
        {5, 1000, 0, -100},
        {9, 40, 0, 0},  // unknown direction changes no speed
    };
    for (const Case& c : cases) {
        // Packs both inputs into one number for the failure message: direction 2 at speed 30 shows
        // as 20030.
        SCOPED_TRACE(c.direction * 10000 + c.speed);
        // Clears the axis the previous row set, as Move changes one axis at a time. Without it the
        // row {4, 30} would still see pan 30 from {3, 30}. The pair flag survives Stop, so the
        // rows alternate between first and second calls and the answer of Move is not compared.
        api().Stop(device_);
        api().Move(c.direction, c.speed, device_);
        EXPECT_EQ(pan(), c.pan);
        EXPECT_EQ(tilt(), c.tilt);
    }
}

// The pair is completed by the number of calls, not by both axes having been given a speed.
TEST_F(PtzTest, UnknownDirectionStillCountsAsACallOfThePair) {
    EXPECT_EQ(api().Move(9, 40, device_), ENC_PTZ_WAITING_SECOND_MOVE);
    EXPECT_EQ(api().Move(9, 40, device_), ENC_SUCCESSFUL);
}

TEST_F(PtzTest, StopBetweenThePairKeepsTheWaitingFlag) {
    EXPECT_EQ(api().Move(3, 50, device_), ENC_PTZ_WAITING_SECOND_MOVE);
    EXPECT_EQ(api().Stop(device_), ENC_SUCCESSFUL);
    EXPECT_EQ(pan(), 0);
    EXPECT_EQ(state().v[0], 1) << "Stop does not reset the pair";
    EXPECT_EQ(api().Move(4, 10, device_), ENC_SUCCESSFUL) << "applies at once";
    // Starting at -1 tells a pan of 0 that was really sent from a variable left untouched.
    int32_t p = -1, t = -1;
    ASSERT_TRUE(panTiltCall(0, &p, &t));
    EXPECT_EQ(p, 0);
    EXPECT_EQ(t, 10);
}

TEST_F(PtzTest, StopPanTiltAndZoom) {
    api().Move(3, 50, device_);
    api().Move(4, 60, device_);
    EXPECT_EQ(api().StopPanTilt(device_), ENC_SUCCESSFUL);
    EXPECT_EQ(pan(), 0);
    EXPECT_EQ(tilt(), 0);
    // Zoom needs no second call, and a new speed replaces the old one: 20 after -30 gives 20, not
    // -10.
    EXPECT_EQ(api().Zoom(7, 30, device_), ENC_SUCCESSFUL);
    EXPECT_EQ(zoom(), -30);
    EXPECT_EQ(api().Zoom(6, 20, device_), ENC_SUCCESSFUL);
    EXPECT_EQ(zoom(), 20);
    EXPECT_EQ(api().Zoom(8, 99, device_), ENC_SUCCESSFUL);
    EXPECT_EQ(zoom(), 20) << "other directions change nothing";
    EXPECT_EQ(api().Stop(device_), ENC_SUCCESSFUL);
    EXPECT_EQ(zoom(), 0);
}

// A speed is a u32 and the stored zoom speed an i32: the ends of the range are held, not wrapped (and
// the zoom-out direction never negates the lowest i32, which the sanitizer build would stop on).
TEST_F(PtzTest, ZoomSpeedsBeyondTheI32RangeStopAtItsEnds) {
    struct Case {
        uint32_t direction, speed;
        int32_t zoom;
    };
    // The negative side reaches one step further than the positive: 0x80000000 is 2^31, so
    // direction 7 lands exactly on INT32_MIN while direction 6 is held at 2^31 - 1. 0x7FFFFFFF
    // fits both ways.
    const Case cases[] = {
        {7, 0x80000000u, INT32_MIN}, {7, 0xFFFFFFFFu, INT32_MIN}, {7, 0x7FFFFFFFu, -INT32_MAX},
        {6, 0x80000000u, INT32_MAX}, {6, 0xFFFFFFFFu, INT32_MAX}, {6, 0x7FFFFFFFu, INT32_MAX},
        {7, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "Zoom(" << c.direction << ", " << c.speed << ")");
        EXPECT_EQ(api().Zoom(c.direction, c.speed, device_), ENC_SUCCESSFUL);
        EXPECT_EQ(zoom(), c.zoom);
    }
}

// The counter shows that the switch to manual happens once, on the first step, and goes through
// the model. The steps then add up: 5 with direction 10, less 8 with direction 11, leaves -3.
TEST_F(PtzTest, IrisAndFocusStepsSwitchToManualFirst) {
    auto autoIrisCalls = hook<uint32_t (*)(NCDeviceHandle)>("TestModel_AutoIrisCallCount");
    EXPECT_EQ(api().IncIris(10, 5, device_), ENC_SUCCESSFUL);
    EXPECT_EQ(autoIrisCalls(device_), 1u) << "through the model's SetAutoIris(0)";
    EXPECT_EQ(state().v[4], 0);
    EXPECT_EQ(state().v[5], 5);
    EXPECT_EQ(api().IncIris(11, 8, device_), ENC_SUCCESSFUL);
    EXPECT_EQ(state().v[5], -3);
    EXPECT_EQ(autoIrisCalls(device_), 1u) << "already manual";
    EXPECT_EQ(api().IncIris(12, 8, device_), ENC_SUCCESSFUL);
    EXPECT_EQ(state().v[5], -3) << "other directions change nothing";

    EXPECT_EQ(api().IncFocus(13, 2, device_), ENC_SUCCESSFUL);
    EXPECT_EQ(state().v[6], 0);
    EXPECT_EQ(state().v[7], 2);
    // Direction 12, which IncIris ignored above, is the downward step for focus: 2 - 2 = 0.
    EXPECT_EQ(api().IncFocus(12, 2, device_), ENC_SUCCESSFUL);
    EXPECT_EQ(state().v[7], 0);
    EXPECT_EQ(api().SetAutoFocus(1, device_), ENC_SUCCESSFUL);
    EXPECT_EQ(state().v[6], 1);
    EXPECT_EQ(api().SetAutoIris(1, device_), ENC_SUCCESSFUL);
    EXPECT_EQ(state().v[4], 1);
}

// The offsets are sums of 32-bit steps: they stop at the ends of their range instead of wrapping.
TEST_F(PtzTest, IrisAndFocusOffsetsStopAtTheirLimits) {
    struct Case {
        const char* name;
        uint32_t direction;
        uint32_t step;
        int32_t iris, focus;  // the offsets after the call
    };
    // The rows run on from each other without a reset. From INT32_MAX, going down by 2^32 - 1
    // lands exactly on INT32_MIN, and 5 more changes nothing. The step of 10 then gives INT32_MIN
    // + 10, so the part cut off at the limit is not remembered.
    const Case cases[] = {
        {"up by 2^31 - 1", 10, 0x7FFFFFFFu, INT32_MAX, 0},
        {"up once more", 10, 1, INT32_MAX, 0},
        {"down by 2^32 - 1", 11, 0xFFFFFFFFu, INT32_MIN, 0},
        {"down once more", 11, 5, INT32_MIN, 0},
        {"back up by 10", 10, 10, INT32_MIN + 10, 0},
        {"focus up by 2^32 - 1", 13, 0xFFFFFFFFu, INT32_MIN + 10, INT32_MAX},
        {"focus down by 2^32 - 1", 12, 0xFFFFFFFFu, INT32_MIN + 10, INT32_MIN},
        {"focus up by 1", 13, 1, INT32_MIN + 10, INT32_MIN + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Directions 10 and 11 belong to the iris, 12 and 13 to the focus.
        if (c.direction >= 12) {
            EXPECT_EQ(api().IncFocus(c.direction, c.step, device_), ENC_SUCCESSFUL);
        } else {
            EXPECT_EQ(api().IncIris(c.direction, c.step, device_), ENC_SUCCESSFUL);
        }
        // Both offsets are checked on every row, so a step that leaked into the other one would
        // show.
        EXPECT_EQ(state().v[5], c.iris);
        EXPECT_EQ(state().v[7], c.focus);
    }
}

}  // namespace
