// What the host's modules hand to the framework's stream callbacks, as the host's own callbacks then
// receive it: frame records completed and key-frame tested, audio records built, alarms, auxiliary
// events, dome data, configuration changes and metadata forwarded.
#include "StreamFixture.h"

#include <cstring>

#include "H264Builder.h"

using namespace streamtest;
using nchost::CallKind;
using nchost::FakeAudioPacket;
using nchost::RecordedCall;

namespace {

std::vector<uint8_t> H264KeyFrame320x240() {
    kftest::Sps sps;
    sps.widthMbsMinus1 = 19;
    sps.heightMapUnitsMinus1 = 14;
    return kftest::KeyFrame(sps);
}

const std::vector<uint8_t> kH264PFrame = {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x03, 0x04};
const std::vector<uint8_t> kNoStartCode = {0x01, 0x00, 0x00, 0x01, 0x65, 0x88};
const std::vector<uint8_t> kMpeg4Vop = {0, 0, 1, 0xB6, 0x50, 0x01};
const std::vector<uint8_t> kMpeg4Headers = {0, 0, 1, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5};

NCFrameInfo Info(int32_t key, uint32_t codec = 0, uint32_t width = 0, uint32_t height = 0) {
    NCFrameInfo i{};
    i.keyFlag = key;
    i.codec = codec;
    i.width = width;
    i.height = height;
    return i;
}

}  // namespace

class StreamCallbacks : public StreamDevice {
protected:
    void SetUp() override {
        StreamDevice::SetUp();
        Stream(0, "RTSP", 6, "1280x720");
        Stream(1, "RTSP", 4, "1920x1080");
        Stream(2, "Web based", 8, "640x480");
        ASSERT_EQ(api().UpdateData(device_), ENC_SUCCESSFUL);
        rtsp_ = Handle(0);
        mpeg4_ = Handle(1);
        web_ = Handle(2);
        ASSERT_NE(rtsp_, 0u);
        ASSERT_NE(web_, 0u);
    }

    RecordedCall LastVideo() {
        const auto calls = recorder_.Calls(CallKind::Video);
        return calls.empty() ? RecordedCall{} : calls.back();
    }
    uint32_t MetadataPackets() { return Hook<uint32_t (*)(NCDeviceHandle)>("TestModel_MetadataPackets")(device_); }

    uintptr_t rtsp_ = 0, mpeg4_ = 0, web_ = 0;
};

TEST_F(StreamCallbacks, VideoFrameRecordIsCompletedAndPassedThrough) {
    const std::vector<uint8_t> frame = H264KeyFrame320x240();
    NCFrameInfo info = Info(-1);
    info.moduleWord1 = 0x11;
    info.moduleWord2 = 0x22;
    for (uint32_t i = 0; i < 4; ++i) info.moduleWords[i] = 0x30 + i;
    EXPECT_EQ(module_->DeliverVideo(rtsp_, frame.data(), uint32_t(frame.size()), &info, 0, 0xABCD, 0x01D0000012345678ull),
              1u);
    ASSERT_EQ(recorder_.Count(CallKind::Video), 1u);
    const RecordedCall c = LastVideo();
    EXPECT_TRUE(c.contextsInPlace);
    EXPECT_EQ(c.length, frame.size());
    EXPECT_EQ(c.words[0], 0xABCDu);
    EXPECT_EQ(c.time, 0x01D0000012345678ull);
    EXPECT_EQ(c.streamIndex, 0);
    EXPECT_EQ(c.frame.codec, 6u) << "codec 0 takes the entry's codec";
    EXPECT_EQ(c.frame.keyFlag, 1) << "and is tested as H.264";
    EXPECT_EQ(c.frame.width, 320u) << "the parameter set gives the size";
    EXPECT_EQ(c.frame.height, 240u);
    EXPECT_EQ(c.frame.moduleWord1, 0x11u);
    EXPECT_EQ(c.frame.moduleWord2, 0x22u);
    EXPECT_EQ(c.frame.moduleWords[3], 0x33u);
    // The module's record is completed in place.
    EXPECT_EQ(info.codec, 6u);
    EXPECT_EQ(info.keyFlag, 1);
}

TEST_F(StreamCallbacks, KeyFlagAndSizeRules) {
    const std::vector<uint8_t> idr = H264KeyFrame320x240();
    struct Case {
        const char* name;
        uintptr_t* handle;
        int32_t stream;
        const std::vector<uint8_t>* data;
        NCFrameInfo in;
        int32_t key;
        uint32_t codec, width, height;
        uint16_t aspectW, aspectH;
    };
    const std::vector<Case> cases = {
        {"module says no key frame: not tested", &rtsp_, 0, &idr, Info(0), 0, 6, 1280, 720, 0, 0},
        {"module says key frame: tested", &mpeg4_, 1, &kMpeg4Vop, Info(1), 0, 4, 1920, 1080, 1920, 1080},
        {"undetermined: tested", &mpeg4_, 1, &kMpeg4Headers, Info(-1), 1, 4, 1920, 1080, 1920, 1080},
        {"H.264 key frame from the module stays one", &rtsp_, 0, &kH264PFrame, Info(1), 1, 6, 1280, 720, 0, 0},
        {"H.264 without a start code stays undetermined", &rtsp_, 0, &kNoStartCode, Info(-1), -1, 6, 1280, 720, 0, 0},
        {"any other module flag: kept", &rtsp_, 0, &idr, Info(5), 5, 6, 1280, 720, 0, 0},
        {"module's own size is kept", &rtsp_, 0, &kH264PFrame, Info(0, 0, 704, 576), 0, 6, 704, 576, 0, 0},
        {"1920x1080 without aspect gets 1920:1080", &mpeg4_, 1, &kH264PFrame, Info(0), 0, 4, 1920, 1080, 1920, 1080},
    };
    for (const Case& c : cases) {
        recorder_.Clear();
        NCFrameInfo info = c.in;
        ASSERT_EQ(module_->DeliverVideo(*c.handle, c.data->data(), uint32_t(c.data->size()), &info, c.stream), 1u);
        const RecordedCall got = LastVideo();
        ASSERT_EQ(recorder_.Count(CallKind::Video), 1u) << c.name;
        EXPECT_EQ(got.frame.keyFlag, c.key) << c.name;
        EXPECT_EQ(got.frame.codec, c.codec) << c.name;
        EXPECT_EQ(got.frame.width, c.width) << c.name;
        EXPECT_EQ(got.frame.height, c.height) << c.name;
        EXPECT_EQ(got.frame.aspectWidth, c.aspectW) << c.name;
        EXPECT_EQ(got.frame.aspectHeight, c.aspectH) << c.name;
    }
    // A module aspect of 4:3 on a 1920x1080 frame stays 4:3.
    recorder_.Clear();
    NCFrameInfo info = Info(0);
    info.aspectWidth = 4;
    info.aspectHeight = 3;
    module_->DeliverVideo(mpeg4_, kH264PFrame.data(), uint32_t(kH264PFrame.size()), &info, 1);
    EXPECT_EQ(LastVideo().frame.aspectWidth, 4u);
    EXPECT_EQ(LastVideo().frame.aspectHeight, 3u);
}

TEST_F(StreamCallbacks, VideoOutsideTheStreamIndexesIsDropped) {
    for (int32_t index : {4, -1, 1000}) {
        NCFrameInfo info = Info(-1);
        EXPECT_EQ(module_->DeliverVideo(rtsp_, kH264PFrame.data(), uint32_t(kH264PFrame.size()), &info, index), 1u);
        EXPECT_EQ(info.codec, 0u) << "the record is left alone";
    }
    EXPECT_EQ(recorder_.Count(CallKind::Video), 0u);
    // Without a host video callback a frame still answers 1 and reaches nobody.
    api().SetVideoClbk(nullptr, 0, 0, device_);
    NCFrameInfo info = Info(-1);
    EXPECT_EQ(module_->DeliverVideo(rtsp_, kH264PFrame.data(), uint32_t(kH264PFrame.size()), &info, 0), 1u);
    EXPECT_EQ(recorder_.Count(CallKind::Video), 0u);
}

TEST_F(StreamCallbacks, JpegFramesWithTriggerDataGoToTheHandlerAndToTheHost) {
    const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x04, 'h', 'i', 0xFF, 0xD9};
    EXPECT_EQ(module_->DeliverStreamData(web_, jpeg.data(), uint32_t(jpeg.size()), 1, 14), 1u);
    EXPECT_EQ(MetadataPackets(), 1u);
    ASSERT_EQ(recorder_.Count(CallKind::Video), 1u);
    RecordedCall c = LastVideo();
    EXPECT_EQ(c.frame.codec, 8u) << "the entry's codec, not the argument";
    EXPECT_EQ(c.frame.width, 640u);
    EXPECT_EQ(c.frame.height, 480u);
    EXPECT_EQ(c.streamIndex, 2);
    EXPECT_EQ(c.words[0], 0u);
    EXPECT_NE(c.time, 0u) << "the current time";
    EXPECT_EQ(c.length, jpeg.size());

    // Unflagged: a frame only.
    EXPECT_EQ(module_->DeliverStreamData(web_, jpeg.data(), uint32_t(jpeg.size()), 0x100, 8), 1u);
    EXPECT_EQ(MetadataPackets(), 1u) << "only the low byte is the flag";
    EXPECT_EQ(recorder_.Count(CallKind::Video), 2u);

    // An entry of codec 100 takes the codec of each frame.
    api().SetCodec(100, 2, device_);
    EXPECT_EQ(module_->DeliverStreamData(web_, jpeg.data(), uint32_t(jpeg.size()), 0, 14), 1u);
    EXPECT_EQ(LastVideo().frame.codec, 14u);

    // A stream index outside the entries answers 0 and reaches nobody.
    const auto web = module_->Instance(web_);
    ASSERT_TRUE(web.has_value());
    const size_t before = recorder_.Count(CallKind::Video);
    EXPECT_EQ(web->frameCallback(jpeg.data(), uint32_t(jpeg.size()), 4, 1, web->frameContext, 8), 0u);
    EXPECT_EQ(recorder_.Count(CallKind::Video), before);
    EXPECT_EQ(MetadataPackets(), 1u);

    // Without a host video callback the handler still sees flagged packets.
    api().SetVideoClbk(nullptr, 0, 0, device_);
    EXPECT_EQ(module_->DeliverStreamData(web_, jpeg.data(), uint32_t(jpeg.size()), 1, 8), 1u);
    EXPECT_EQ(MetadataPackets(), 2u);
    EXPECT_EQ(recorder_.Count(CallKind::Video), 3u);
}

TEST_F(StreamCallbacks, AudioRecordRules) {
    struct Case {
        const char* name;
        uint32_t type;
        std::vector<uint8_t> value;
        uint16_t rawCount;
        uint32_t value1, value2, value3;
    };
    auto le32 = [](uint32_t v) {
        std::vector<uint8_t> b(4);
        std::memcpy(b.data(), &v, 4);
        return b;
    };
    std::vector<uint8_t> two(8);
    const uint32_t pair[2] = {0xDEADBEEF, 0x0BADF00D};
    std::memcpy(two.data(), pair, 8);
    const std::vector<Case> cases = {
        {"type 8, 3 bytes", 8, {0xA1, 0xB2, 0xC3}, 3, 0, 0, 100},
        {"type 8, 4 bytes", 8, {1, 2, 3, 4}, 4, 0, 0, 100},
        {"type 8, 5 bytes: too long", 8, {1, 2, 3, 4, 5}, 0, 0, 0, 100},
        {"type 2, 4 bytes", 2, le32(0x12345678), 0, 0x5678, 0, 100},
        {"type 2, 2 bytes: ignored", 2, {1, 2}, 0, 0, 0, 100},
        {"type 64, 16000", 64, le32(16000), 0, 0, 2, 100},
        {"type 128, 44100", 128, le32(44100), 0, 0, 5, 100},
        {"type 64, -16000", 64, le32(uint32_t(-16000)), 0, 0, 0xFFFE, 100},
        {"type 1, 8 bytes", 1, two, 0, 0, 0xDEADBEEF, 0x0BADF00D},
        {"type 1, 4 bytes: ignored", 1, le32(7), 0, 0, 0, 100},
        {"type 8 without a value", 8, {}, 0, 0, 0, 100},
    };
    for (const Case& c : cases) {
        recorder_.Clear();
        FakeAudioPacket p;
        for (uintptr_t i = 0; i < 5; ++i) p.words[i] = 0x100 + i;
        p.infoType = c.type;
        p.moduleWord = 0x77;
        p.flag = 0x1FE;
        p.value = c.value.empty() ? nullptr : c.value.data();
        p.valueSize = uint32_t(c.value.size());
        ASSERT_EQ(module_->DeliverAudio(rtsp_, p), 1u) << c.name;
        const auto calls = recorder_.Calls(CallKind::Audio);
        ASSERT_EQ(calls.size(), 1u) << c.name;
        const NCAudioInfo& a = calls[0].audio;
        EXPECT_TRUE(calls[0].contextsInPlace);
        EXPECT_EQ(calls[0].words[0], 0x100u) << c.name;
        EXPECT_EQ(calls[0].words[4], 0x104u) << c.name;
        EXPECT_EQ(a.infoType, c.type) << c.name;
        EXPECT_EQ(a.flag, 0xFEu) << c.name;
        EXPECT_EQ(a.moduleWord, 0x77u) << c.name;
        EXPECT_EQ(a.rawCount, c.rawCount) << c.name;
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(a.rawValue[i], i < c.rawCount ? c.value[i] : 0) << c.name << " byte " << i;
        }
        EXPECT_EQ(a.value1, c.value1) << c.name;
        EXPECT_EQ(a.value2, c.value2) << c.name;
        EXPECT_EQ(a.value3, c.value3) << c.name;
    }
    recorder_.Clear();
    FakeAudioPacket none;
    none.infoType = 0;
    EXPECT_EQ(module_->DeliverAudio(rtsp_, none), 1u);
    EXPECT_EQ(recorder_.Count(CallKind::Audio), 0u) << "info type 0 is not delivered";
}

TEST_F(StreamCallbacks, AlarmCallbacksReachTheTableAndTheHost) {
    EXPECT_EQ(module_->DeliverAlarm(rtsp_, 12, 1, "Door", 1, 2), 1u);
    EXPECT_EQ(module_->DeliverAlarm(rtsp_, 13, 0x100, nullptr, 0, 7), 1u) << "only the low byte of on counts";
    EXPECT_EQ(module_->DeliverAlarm(rtsp_, 14, 1, nullptr, 0, 7), 1u);
    EXPECT_EQ(module_->DeliverAlarmState(rtsp_, 0, 12, 3, 4, 5), 1u);
    EXPECT_EQ(module_->DeliverAlarmState(rtsp_, 0, 12), 1u) << "no change, no notification";
    EXPECT_EQ(module_->DeliverAlarmState(rtsp_, 1, 99), 1u) << "unknown key";
    EXPECT_EQ(module_->DeliverAlarm(rtsp_, 12, 0, "ignored", 1, 0), 1u);

    const auto alarms = recorder_.Calls(CallKind::Alarm);
    ASSERT_EQ(alarms.size(), 3u);
    EXPECT_EQ(alarms[0].key, 12u);
    EXPECT_EQ(alarms[0].present, 1u);
    EXPECT_EQ(alarms[0].text, "Door");
    EXPECT_EQ(alarms[0].state, 1u);
    EXPECT_EQ(alarms[0].type, 2u);
    EXPECT_EQ(alarms[1].key, 14u);
    EXPECT_EQ(alarms[1].text, "") << "a null text counts as empty";
    EXPECT_EQ(alarms[2].key, 12u);
    EXPECT_EQ(alarms[2].present, 0u);
    EXPECT_EQ(alarms[2].text, "Door") << "the stored text";
    EXPECT_EQ(alarms[2].state, 0u);
    EXPECT_EQ(alarms[2].type, 2u);
    const auto states = recorder_.Calls(CallKind::AlarmState);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].state, 0u);
    EXPECT_EQ(states[0].key, 12u);
    EXPECT_EQ(states[0].type, 2u);
    EXPECT_EQ(states[0].words[0], 3u);
    EXPECT_EQ(states[0].words[2], 5u);
    for (const auto& c : recorder_.Calls()) EXPECT_TRUE(c.contextsInPlace) << nchost::CallKindName(c.kind);
    EXPECT_EQ(Hook<uint32_t (*)(NCDeviceHandle)>("TestModel_AlarmCount")(device_), 1u);
}

TEST_F(StreamCallbacks, AuxCallbacksReachTheTableAndTheHost) {
    EXPECT_EQ(module_->DeliverAuxEvent(web_, 2, 1, nullptr, 0), 1u);
    EXPECT_EQ(module_->DeliverAuxEvent(web_, 2, 1, "Siren", 1), 1u);
    EXPECT_EQ(module_->DeliverAuxState(web_, 1, 2), 1u);
    EXPECT_EQ(module_->DeliverAuxState(web_, 1, 2), 1u);
    EXPECT_EQ(module_->DeliverAuxState(web_, 1, 7), 1u) << "unknown key";
    EXPECT_EQ(module_->DeliverAuxEvent(web_, 2, 0, nullptr, 1), 1u);
    const auto events = recorder_.Calls(CallKind::AuxEvent);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].present, 1u);
    EXPECT_EQ(events[0].text, "");
    EXPECT_EQ(events[1].text, "Siren");
    EXPECT_EQ(events[1].flag, 1u);
    EXPECT_EQ(events[2].present, 0u);
    EXPECT_EQ(events[2].text, "Siren");
    EXPECT_EQ(events[2].flag, 0u);
    const auto states = recorder_.Calls(CallKind::AuxState);
    ASSERT_EQ(states.size(), 2u) << "every call on a known key notifies";
    EXPECT_EQ(states[1].state, 1u);
    EXPECT_EQ(states[1].key, 2u);
}

TEST_F(StreamCallbacks, OtherForwarders) {
    EXPECT_EQ(module_->DeliverDomeData(rtsp_, 0xC0FFEE), 1u);
    EXPECT_EQ(module_->DeliverConfigChanged(rtsp_, "root.Image.I0"), 1u);
    EXPECT_EQ(module_->DeliverNotify(rtsp_), 1u);
    const uint8_t packet[3] = {1, 2, 3};
    EXPECT_EQ(module_->DeliverMetadata(rtsp_, packet, 3, 5, 0, 1), 0u) << "the model handler's answer";
    EXPECT_EQ(MetadataPackets(), 1u);
    EXPECT_TRUE(module_->DeliverErrorLog(rtsp_, "stream lost", 2).has_value()) << "the host's own function";

    const auto dome = recorder_.Calls(CallKind::DomeData);
    ASSERT_EQ(dome.size(), 1u);
    EXPECT_EQ(dome[0].words[0], 0xC0FFEEu);
    const auto config = recorder_.Calls(CallKind::ConfigChanged);
    ASSERT_EQ(config.size(), 1u);
    EXPECT_EQ(config[0].text, "root.Image.I0");
    const auto log = recorder_.Calls(CallKind::ErrorLog);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].text, "stream lost");
    for (const auto& c : recorder_.Calls()) EXPECT_TRUE(c.contextsInPlace) << nchost::CallKindName(c.kind);

    // Unregistered host callbacks are skipped; the forwarders still answer 1.
    api().SetDomeDataClbk(nullptr, 0, 0, device_);
    api().SetConfigChangedClbk(nullptr, 0, 0, device_);
    EXPECT_EQ(module_->DeliverDomeData(rtsp_, 1), 1u);
    EXPECT_EQ(module_->DeliverConfigChanged(rtsp_, nullptr), 1u);
    EXPECT_EQ(recorder_.Count(CallKind::DomeData), 1u);
    EXPECT_EQ(recorder_.Count(CallKind::ConfigChanged), 1u);
}
