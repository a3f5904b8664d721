/*
 * Checks how callbacks registered through the exported interface are called: with which contexts,
 * for which streams, and not at all after a null registration. The fixture's helpers look up the
 * test model's hooks by name and make the device deliver a frame, an alarm or an auxiliary event,
 * while a recorder or a plain function notes what arrives. Registration has to come before the
 * event. The results are read straight after the hook returns, so the tests rely on delivery being
 * finished by then.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "TestModelFixture.h"

namespace {

using nchost::CallKind;

class CallbackTest : public TestModelDevice {
protected:
    void deliverFrame(int32_t streamIndex = 0) {
        static const uint8_t frame[] = {0x00, 0x00, 0x01, 0xB6, 0x10};  // an MPEG-4 VOP, not a key frame
        NCFrameInfo info{};
        info.keyFlag = -1;
        info.codec = NC_CODEC_MPEG4;
        hook<uint32_t (*)(NCDeviceHandle, const uint8_t*, uint32_t, NCFrameInfo*, int32_t)>("TestModel_DeliverFrame")(
            device_, frame, sizeof frame, &info, streamIndex);
    }
    void updateAlarm(uint32_t key, const char* text) {
        hook<void (*)(NCDeviceHandle, uint32_t, const char*, uint32_t, uint32_t)>("TestModel_UpdateAlarm")(
            device_, key, text, 2, 1);
    }
    void updateAux(uint32_t key, const char* text) {
        hook<void (*)(NCDeviceHandle, uint32_t, const char*, uint32_t)>("TestModel_UpdateAuxEvent")(device_, key, text, 1);
    }
    nchost::CallbackRecorder recorder_;
};

// Globals, because a plain function pointer cannot carry test state. They outlive a test, so the
// count is reset before use.
std::atomic<uintptr_t> g_firstArg{0};
std::atomic<uintptr_t> g_lastArg{0};
std::atomic<int> g_calls{0};

uint32_t NC_STDCALL PositionVideo(uintptr_t second, const uint8_t*, uint32_t, uintptr_t, uint64_t, NCFrameInfo*, int32_t,
                                  uintptr_t first) {
    g_firstArg = second;
    g_lastArg = first;
    ++g_calls;
    return 0;
}

TEST_F(CallbackTest, SecondContextComesFirstAndFirstContextLast) {
    g_calls = 0;
    // 7 is the first context and 9 the second; two different values make a swap visible.
    api().SetVideoClbk(&PositionVideo, 7, 9, device_);
    deliverFrame();
    ASSERT_EQ(g_calls.load(), 1);
    EXPECT_EQ(g_firstArg.load(), 9u) << "second context is the first argument";
    EXPECT_EQ(g_lastArg.load(), 7u) << "first context is the last argument";
}

TEST_F(CallbackTest, EveryRegistrationDeliversWithContextsInPlace) {
    recorder_.Register(api(), device_);
    deliverFrame();
    updateAlarm(9, "Input 1");
    updateAux(2, "Relay 1");
    const auto calls = recorder_.Calls();
    ASSERT_EQ(calls.size(), 3u);
    // calls[0] is the video frame; the two entries after it follow the order of the hooks.
    for (const auto& c : calls) EXPECT_TRUE(c.contextsInPlace) << nchost::CallKindName(c.kind);
    EXPECT_EQ(calls[1].kind, CallKind::Alarm);
    EXPECT_EQ(calls[1].key, 9u);
    EXPECT_EQ(calls[1].text, "Input 1");
    EXPECT_EQ(calls[2].kind, CallKind::AuxEvent);
    EXPECT_EQ(calls[2].key, 2u);
    EXPECT_EQ(calls[2].present, 1u);
}

TEST_F(CallbackTest, NullOrDefaultFunctionsAreNeverCalled) {
    recorder_.Register(api(), device_);
    deliverFrame();
    ASSERT_EQ(recorder_.Count(CallKind::Video), 1u);

    api().SetVideoClbk(nullptr, 1, 2, device_);
    deliverFrame();
    EXPECT_EQ(recorder_.Count(CallKind::Video), 1u) << "a null registration delivers nothing";

    // Replaces the recorder's own registrations, so both counts must stay at zero.
    api().SetAlarmClbk(nullptr, nullptr, 0, 0, device_);
    api().SetAuxClbk(nullptr, nullptr, 0, 0, device_);
    updateAlarm(10, "x");
    updateAux(3, "y");
    EXPECT_EQ(recorder_.Count(CallKind::Alarm), 0u);
    EXPECT_EQ(recorder_.Count(CallKind::AuxEvent), 0u);
}

TEST_F(CallbackTest, FrameForStreamIndexOutsideTheEntriesIsDropped) {
    recorder_.Register(api(), device_);
    // 4 and -1 lie just outside the entries; 3 is the last index that delivers.
    deliverFrame(4);
    deliverFrame(-1);
    EXPECT_EQ(recorder_.Count(CallKind::Video), 0u);
    deliverFrame(3);
    EXPECT_EQ(recorder_.Count(CallKind::Video), 1u);
}

}  // namespace
