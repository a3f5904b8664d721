#include <gtest/gtest.h>

#include <string>

#include "TestModelFixture.h"

namespace {

using SettingsTest = TestModelDevice;

TEST_F(SettingsTest, NewEntriesHoldTheDefaults) {
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(api().GetCodec(i, device_), 0u);
        EXPECT_EQ(api().GetAddInfo(i, device_), 1u);
        EXPECT_EQ(api().GetVideoPort(i, device_), 0u);
        EXPECT_EQ(api().GetWidth(i, device_), 0u);
        EXPECT_EQ(api().GetHeight(i, device_), 0u);
        EXPECT_STREQ(api().GetProtocol(i, device_), "");
        EXPECT_STREQ(api().GetUrl(i, device_), "");
    }
}

TEST_F(SettingsTest, ResolutionTexts) {
    struct Case {
        const char* text;
        uint32_t index;
        int32_t result;
        uint32_t width;
        uint32_t height;
    };
    const Case cases[] = {
        {"High", 0, ENC_SUCCESSFUL, 3, 3},
        {"Full", 0, ENC_SUCCESSFUL, 3, 3},
        {"Half", 1, ENC_SUCCESSFUL, 1, 1},
        {"Low", 2, ENC_SUCCESSFUL, 2, 2},
        {"full", 0, ENC_SUCCESSFUL, 0, 0},  // case-sensitive, and no "x" in it
        {"1280x720", 3, ENC_SUCCESSFUL, 1280, 720},
        {"1920x1080", 0, ENC_SUCCESSFUL, 1920, 1080},
        {"640x", 0, ENC_SUCCESSFUL, 640, 0},
        {"x480", 0, ENC_SUCCESSFUL, 0, 480},
        {"70000x5", 0, ENC_SUCCESSFUL, 4464, 5},  // cut to 16 bits
        {"  800x 600", 0, ENC_SUCCESSFUL, 800, 600},
        {"1280X720", 0, ENC_SUCCESSFUL, 0, 0},  // only a lower-case x separates
        {"", 0, ENC_SUCCESSFUL, 0, 0},
        {nullptr, 0, ENC_SUCCESSFUL, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        api().SetResolution("9x9", c.index, device_);
        EXPECT_EQ(api().SetResolution(c.text, c.index, device_), c.result);
        EXPECT_EQ(api().GetWidth(c.index, device_), c.width);
        EXPECT_EQ(api().GetHeight(c.index, device_), c.height);
    }
}

TEST_F(SettingsTest, OutOfRangeIndexes) {
    EXPECT_EQ(api().SetResolution("1280x720", 4, device_), ENC_INVALID_DATA);
    EXPECT_EQ(api().SetCodec(6, 9, device_), ENC_SUCCESSFUL) << "SetCodec answers 0 and stores nothing";
    EXPECT_EQ(api().SetAddInfo(5, 9, device_), ENC_INVALID_DATA);
    EXPECT_EQ(api().SetUrl("x", 4, device_), ENC_INVALID_DATA);
    api().SetVideoPort(554, 4, device_);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(api().GetCodec(i, device_), 0u);
        EXPECT_EQ(api().GetAddInfo(i, device_), 1u);
        EXPECT_EQ(api().GetVideoPort(i, device_), 0u);
    }
    EXPECT_EQ(api().GetCodec(4, device_), 0u);
    EXPECT_EQ(api().GetWidth(4, device_), 0u);
    EXPECT_EQ(api().GetHeight(4, device_), 0u);
    EXPECT_EQ(api().GetAddInfo(4, device_), 0u);
    EXPECT_EQ(api().GetVideoPort(4, device_), 0u);
    EXPECT_EQ(api().GetProtocol(4, device_), nullptr);
    EXPECT_STREQ(api().GetUrl(4, device_), "");
}

TEST_F(SettingsTest, SettersStoreAndGettersRead) {
    EXPECT_EQ(api().SetCodec(6, 1, device_), ENC_SUCCESSFUL);
    EXPECT_EQ(api().GetCodec(1, device_), 6u);
    EXPECT_EQ(api().SetAddInfo(15, 2, device_), ENC_SUCCESSFUL);
    EXPECT_EQ(api().GetAddInfo(2, device_), 15u);
    api().SetVideoPort(0x10000 + 554, 3, device_);
    EXPECT_EQ(api().GetVideoPort(3, device_), 554u) << "a u16 travels in the low bits";
    EXPECT_EQ(api().SetUrl("/axis-cgi/mjpg/video.cgi", 0, device_), ENC_SUCCESSFUL);
    EXPECT_STREQ(api().GetUrl(0, device_), "/axis-cgi/mjpg/video.cgi");
    EXPECT_EQ(api().SetUrl(nullptr, 0, device_), ENC_SUCCESSFUL);
    EXPECT_STREQ(api().GetUrl(0, device_), "");
}

TEST_F(SettingsTest, SetProtocolAlwaysAnswersOne) {
    EXPECT_EQ(api().SetProtocol("RTSP", 0, device_), ENC_INVALID_DATA);
    EXPECT_STREQ(api().GetProtocol(0, device_), "RTSP") << "index 0 is stored";
    EXPECT_EQ(api().SetProtocol("RTSP", 7, device_), ENC_INVALID_DATA) << "index 7 stores nothing";
    EXPECT_EQ(api().SetProtocol(nullptr, 0, device_), ENC_INVALID_DATA);
    EXPECT_STREQ(api().GetProtocol(0, device_), "") << "a null text is the empty text";
}

// A protocol module that accepts everything, so that stream slots hold instances.
NCProtocolTable MakeNullTable() {
    NCProtocolTable t{};
    t.Create = [](uint32_t, uint32_t, const char*, const char*, const char*, uint32_t, uint32_t, NCStreamDataClbk,
                  uint32_t, void*) -> uintptr_t { return 1; };
    t.Op1 = [](uintptr_t, uintptr_t, uintptr_t, uintptr_t) -> uint32_t { return 0; };
    auto none = [](uintptr_t) -> uint32_t { return 0; };
    t.Op2 = t.Op3 = t.Op4 = t.Op5 = t.Start = t.SetToStop = t.Stop = t.ForceKeyFrame = t.Destroy = t.IsConnected =
        t.Op24 = none;
    t.SetSecureParam = [](uintptr_t, const char*) -> uint32_t { return 0; };
    t.SetVideoClbk = [](uintptr_t, NCProtVideoClbk, void*) -> uint32_t { return 0; };
    t.SetAudioClbk = [](uintptr_t, NCProtAudioClbk, void*) -> uint32_t { return 0; };
    t.Op14 = [](uintptr_t, uintptr_t, uintptr_t) -> uint32_t { return 0; };
    t.SetDomeDataClbk = [](uintptr_t, NCProtDomeDataClbk, void*) -> uint32_t { return 0; };
    t.SetNotifyClbk = [](uintptr_t, NCProtNotifyClbk, void*) -> uint32_t { return 0; };
    t.SetAlarmClbks = [](uintptr_t, NCProtAlarmClbk, NCProtAlarmStateClbk, void*) -> uint32_t { return 0; };
    t.SetAuxClbks = [](uintptr_t, NCProtAuxEventClbk, NCProtAuxStateClbk, void*) -> uint32_t { return 0; };
    t.SetConfigChangedClbk = [](uintptr_t, NCProtConfigChangedClbk, void*) -> uint32_t { return 0; };
    t.SetMetaDataClbk = [](uintptr_t, NCProtMetaDataClbk, void*) -> uint32_t { return 0; };
    t.SetErrorLogClbk = [](uintptr_t, ErrorLogClbk, void*) -> uint32_t { return 0; };
    t.SendMsg = [](uintptr_t, const char*, uint32_t) -> uint32_t { return 0; };
    t.Op25 = [](uintptr_t, uintptr_t, uintptr_t) -> uint32_t { return 0; };
    return t;
}

const NCProtocolTable* NC_STDCALL GetNullTable(void*, const char*) {
    static const NCProtocolTable table = MakeNullTable();
    return &table;
}
void NC_STDCALL ReleaseNullTable(void*, const char*) {}

class AudioChannelTest : public TestModelDevice {
protected:
    void SetUp() override {
        TestModelDevice::SetUp();
        api().SetProtInt(nullptr, &GetNullTable, &ReleaseNullTable);
    }
    void TearDown() override {
        TestModelDevice::TearDown();  // releases the instances while the binding still stands
        device_ = nullptr;
        api().SetProtInt(nullptr, nullptr, nullptr);
    }
};

TEST_F(AudioChannelTest, ChangeOnAStreamThatCarriesAudioAnswersOne) {
    EXPECT_EQ(api().SetAudioChannel("2", 1, device_), ENC_SUCCESSFUL) << "no instance: stored, 0";
    ASSERT_EQ(api().SetProtocol("RTP_UDP", 0, device_), ENC_INVALID_DATA);
    ASSERT_EQ(api().UpdateData(device_), ENC_SUCCESSFUL);
    EXPECT_EQ(api().SetAudioChannel("3", 1, device_), ENC_INVALID_DATA);
    EXPECT_EQ(api().SetAudioChannel("3", 1, device_), ENC_SUCCESSFUL) << "the same channel again";
    // A null text means "no channel" (-1), which never equals a stored 65535.
    EXPECT_EQ(api().SetAudioChannel(nullptr, 1, device_), ENC_INVALID_DATA);
    EXPECT_EQ(api().SetAudioChannel(nullptr, 1, device_), ENC_INVALID_DATA);
    EXPECT_EQ(api().SetAudioChannel("5", 0, device_), ENC_INVALID_DATA) << "a zero flag also means none";
}

TEST_F(AudioChannelTest, TransportsWithoutAudioAnswerZero) {
    ASSERT_EQ(api().SetProtocol("Web based", 0, device_), ENC_INVALID_DATA);
    ASSERT_EQ(api().UpdateData(device_), ENC_SUCCESSFUL);
    EXPECT_EQ(api().SetAudioChannel("3", 1, device_), ENC_SUCCESSFUL);
    EXPECT_EQ(api().SetAudioChannel(nullptr, 1, device_), ENC_SUCCESSFUL);
}

}  // namespace
