// Metadata packets as the host's protocol module delivers them into the plug-in loaded through dlopen:
// trigger data of each framing and a number-plate notification reach the host's alarm and metadata
// callbacks; without a metadata callback the packets are refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AxisDriverFixture.h"
#include "NCCallbackRecorder.h"

namespace axistest {
namespace {

using nchost::CallKind;
using nchost::RecordedCall;
using Bytes = std::vector<uint8_t>;

// Each test registers recorder_ on a new device, gets a handle from Stream(), files an alarm under
// a key and then delivers packets. States() reads back what the alarm callback heard for that key.
class MetadataStream : public AxisDriver {
protected:
    // A camera with one H.264 stream instance; the module's handle of it.
    uintptr_t Stream(NCDeviceHandle device) {
        Api().SetVideoChannel(0, 0, device);
        SetStream(device, 0, NC_CODEC_H264, "RTSP");
        EXPECT_EQ(Api().UpdateData(device), 0);
        // EXPECT rather than ASSERT, since fatal gtest assertions need a function returning void;
        // after a failure the test runs on with handle 0.
        const uintptr_t handle = module_->LiveHandle(0);
        EXPECT_NE(handle, 0u);
        return handle;
    }

    // An empty optional equals no number, so a delivery without a result fails the callers'
    // EXPECT_EQ.
    std::optional<uint32_t> Deliver(uintptr_t handle, const Bytes& packet, uint32_t kind) {
        return module_->DeliverMetadata(handle, packet.data(), static_cast<uint32_t>(packet.size()), 7, 0, kind);
    }

    std::vector<RecordedCall> States(uint32_t key) {
        std::vector<RecordedCall> out;
        for (const RecordedCall& c : recorder_.Calls(CallKind::AlarmState)) {
            if (c.key == key) out.push_back(c);
        }
        return out;
    }

    nchost::CallbackRecorder recorder_;
};

// The terminating zero is not copied, so the packet size is exactly the text length.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST_F(MetadataStream, TriggerDataOfEveryFramingReachesTheAlarmTable) {
    NCDeviceHandle device = Create(kCamera);
    recorder_.Register(Api(), device);
    const uintptr_t handle = Stream(device);
    // The module files input 1 (id 1, type 2) as an alarm of the device.
    ASSERT_TRUE(module_->DeliverAlarm(handle, 9, 1, "Input 1", 0, 2).has_value());

    // The third byte counts the text alone: "IO0:1;" is 6 characters.
    const Bytes single = {0x0A, 0x03, 6, 'I', 'O', '0', ':', '1', ';'};
    Bytes block(16, 0xAA);
    // Here the length comes first, in two bytes, and covers the 0x0A 0x03 pair too: 2 + 6 = 8. The
    // record follows 16 filler bytes.
    const Bytes record = {0x00, 0x08, 0x0A, 0x03, 'I', 'O', '0', ':', '0', ';'};
    block.insert(block.end(), record.begin(), record.end());
    block.resize(block.size() + 6, 0);
    // A JPEG comment segment (FF FE) whose length also counts its own two bytes: 2 + 2 + 6 = 10.
    const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x0A, 0x0A, 0x03, 'I', 'O', '0', ':', '1', ';', 0xFF, 0xD9};

    EXPECT_EQ(Deliver(handle, single, 2), 65535u);
    EXPECT_EQ(Deliver(handle, block, 1), 0u);
    EXPECT_EQ(Deliver(handle, jpeg, 0), 0u);
    const std::vector<RecordedCall> states = States(9);
    ASSERT_EQ(states.size(), 3u);
    // The packets carry 1, 0, 1, so the order of the states shows which framing produced which
    // call.
    EXPECT_EQ(states[0].state, 1u);
    EXPECT_EQ(states[1].state, 0u);
    EXPECT_EQ(states[2].state, 1u);
    // The type is the one given when the alarm was filed; the packet text holds only the input and
    // its value.
    EXPECT_EQ(states[0].type, 2u);
    for (const RecordedCall& c : states) EXPECT_TRUE(c.contextsInPlace);
}

TEST_F(MetadataStream, NumberPlatesReachTheMetadataCallback) {
    NCDeviceHandle device = Create(kCamera);
    recorder_.Register(Api(), device);
    const uintptr_t handle = Stream(device);
    ASSERT_TRUE(module_->DeliverAlarm(handle, 508, 1, "Plate", 0, 4).has_value());
    const std::string xml =
        "<tt:MetadataStream xmlns:tt=\"x\"><tt:Event><wsnt:NotificationMessage><wsnt:Topic Dialect=\"d\">"
        "tnsaxis:CameraApplicationPlatform/Analysis/ALPR</wsnt:Topic><wsnt:Message><tt:Message><tt:Source/>"
        "<tt:Data><tt:SimpleItem Name=\"plate\" Value=\"ABC123\"/><tt:SimpleItem Name=\"country\" Value=\"SE\"/>"
        "</tt:Data></tt:Message></wsnt:Message></wsnt:NotificationMessage></tt:Event></tt:MetadataStream>";
    EXPECT_EQ(Deliver(handle, Text(xml), 3), 65535u);

    std::vector<RecordedCall> plates;
    for (const RecordedCall& c : recorder_.Calls(CallKind::Metadata)) {
        // Other kinds of metadata may be recorded as well; only plate texts are counted.
        if (c.value == NC_METADATA_PLATE_TEXT) plates.push_back(c);
    }
    ASSERT_EQ(plates.size(), 1u);
    EXPECT_EQ(plates[0].text, "ABC123,SE");
    // 6 + 1 + 2 characters, without a terminating zero.
    EXPECT_EQ(plates[0].length, 9u);
    EXPECT_NE(plates[0].time, 0u);
    EXPECT_TRUE(plates[0].contextsInPlace);
    // The plate alarm pulses.
    const std::vector<RecordedCall> states = States(508);
    // One packet yields both states, on and then off; nothing else is delivered to release the
    // alarm.
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].state, 1u);
    EXPECT_EQ(states[1].state, 0u);
    // A metadata-stream packet without a closed stream element.
    EXPECT_EQ(Deliver(handle, Text("<tt:MetadataStream>"), 3), 0u);
}

TEST_F(MetadataStream, WithoutAMetadataCallbackPacketsAreRefused) {
    NCDeviceHandle device = Create(kCamera);
    recorder_.Register(Api(), device);
    // Must come after Register, which installs the metadata callback. The alarm callback stays in
    // place, so the empty States(9) below means the packet was not evaluated.
    Api().SetMetaDataClbk(nullptr, 0, 0, device);
    const uintptr_t handle = Stream(device);
    ASSERT_TRUE(module_->DeliverAlarm(handle, 9, 1, "Input 1", 0, 2).has_value());
    const Bytes single = {0x0A, 0x03, 6, 'I', 'O', '0', ':', '1', ';'};
    // The same bytes and kind return 65535 when the callback is set.
    EXPECT_EQ(Deliver(handle, single, 2), 2u);
    EXPECT_TRUE(States(9).empty());
}

}  // namespace
}  // namespace axistest
