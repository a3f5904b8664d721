// Stream metadata decoding on a generic camera linked directly: packet framing of the four kinds, the
// trigger-data records, event notifications (recorded metadata-stream documents against a recorded
// topic set, and hand-made ones), number plates and analytics boxes. Alarms are filed in the table
// first, as the registration or the I/O discovery would, so that state changes reach the recorder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "AxisEventTestSupport.h"

namespace axistest {
namespace {

using nchost::CallKind;
using nchost::RecordedCall;
using Bytes = std::vector<uint8_t>;

// The initialiser runs during static initialisation, so the environment is registered before the
// tests start. googletest takes ownership of the object, so nothing here deletes it; the constant
// just gives the call a place to run.
const ::testing::Environment* const kCurl = ::testing::AddGlobalTestEnvironment(new CurlOnce);

// Says little about decoding: a single record that switches its alarm and a notification that is
// decoded both get this answer, while a JPEG or record block answers 0 once its trigger data is
// found. Tests therefore check the alarm state beside the answer.
constexpr int32_t kNotHandled = 65535;

// The terminating zero is not copied, so a decoder gets exactly the text's bytes and has to stay
// inside the length it is given.
Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The two vectors must be different objects, because inserting a vector's own range into itself is
// undefined.
void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Four header bytes, then data. Sized once and filled: GCC 12 at -O3 warns falsely (array-bounds) about
// the reallocation inside vector::insert onto a four-byte vector.
Bytes Framed(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, const Bytes& data) {
    Bytes out(4 + data.size());
    out[0] = b0;
    out[1] = b1;
    out[2] = b2;
    out[3] = b3;
    std::copy(data.begin(), data.end(), out.begin() + 4);
    return out;
}

// A JPEG marker segment: 0xFF, marker, big-endian length counting itself, data.
Bytes Segment(uint8_t marker, const Bytes& data) {
    // The length counts its own two bytes but not 0xFF and the marker. The trigger text "IO0:1;"
    // with its two prefix bytes is 8 bytes of data, so the length is 10, written 0x00 0x0A.
    const size_t length = data.size() + 2;
    return Framed(0xFF, marker, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF), data);
}

// Trigger data travels in a comment segment (0xFE) whose data starts with 0x0A 0x03. The pair is
// what marks it: the same text without it is not decoded, as PacketFraming checks.
Bytes TriggerComment(const std::string& text) {
    Bytes data = {0x0A, 0x03};
    Append(data, ToBytes(text));
    return Segment(0xFE, data);
}

// Start of image, the segments, then a start-of-scan header and some entropy-coded bytes.
Bytes Jpeg(const std::vector<Bytes>& segments) {
    Bytes out = {0xFF, 0xD8};
    for (const Bytes& s : segments) Append(out, s);
    // Ten data bytes give a segment length of 12. The 0x5A filler after it holds no 0xFF, so
    // nothing in the scan looks like a marker before the closing 0xFF 0xD9.
    Append(out, Segment(0xDA, Bytes(10, 0x11)));
    Append(out, Bytes(40, 0x5A));
    Append(out, {0xFF, 0xD9});
    return out;
}

// A length-prefixed record for a block. Unlike a JPEG segment, the length leaves itself out and
// counts 0x0A, the type and the content: "IO0:1;" gives 6 + 2 = 8, so the record starts 0x00 0x08
// 0x0A 0x03 when the type is 3.
Bytes Record(uint8_t type, const Bytes& content) {
    const size_t length = content.size() + 2;
    return Framed(static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF), 0x0A, type, content);
}

// A block is sixteen 0xAA bytes and then the records back to back. Each record's length leads to
// the next one, so a wrong length also hides the records behind it.
Bytes Block(const std::vector<Bytes>& records) {
    Bytes out(16, 0xAA);
    for (const Bytes& r : records) Append(out, r);
    return out;
}

// The length is one byte and counts the text alone, without the 0x0A 0x03 before it. The text may
// thus have at most 255 characters; the cast would wrap a longer one, 256 becoming 0.
Bytes Single(const std::string& text) {
    Bytes out = {0x0A, 0x03, static_cast<uint8_t>(text.size())};
    Append(out, ToBytes(text));
    return out;
}

// One name and value of a notification, used for both its source and its data part.
struct Item {
    std::string name, value;
};

// Names and values are pasted in without escaping, so they must hold no quotes or markup. The "/"
// that closes each element matters, because the decoder treats a value without it as missing.
std::string Items(const std::vector<Item>& items) {
    std::string out;
    for (const Item& i : items) out += "<tt:SimpleItem Name=\"" + i.name + "\" Value=\"" + i.value + "\"/>";
    return out;
}

// One notification as the devices send it in the metadata track.
std::string Message(const std::string& topic, const std::vector<Item>& source, const std::vector<Item>& data,
                    const std::string& extra = std::string()) {
    // The XML declaration stands in front of the stream element, as in a full document. Tests that
    // call HandleEventMessage directly cut it off first. An empty list leaves an empty Source or
    // Data element, which is how a missing item is tested.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tt:MetadataStream xmlns:tt=\"x\">\n<tt:Event>"
           "<wsnt:NotificationMessage><wsnt:Topic Dialect=\"d\">" + topic + "</wsnt:Topic><wsnt:Message>"
           "<tt:Message UtcTime=\"t\" PropertyOperation=\"Changed\"><tt:Source>" + Items(source) +
           "</tt:Source><tt:Key></tt:Key><tt:Data>" + Items(data) + "</tt:Data></tt:Message></wsnt:Message>"
           "</wsnt:NotificationMessage></tt:Event>" + extra + "</tt:MetadataStream>\n";
}

// Takes the attributes as raw text so that a test can leave one out or give it a value that is no
// number.
std::string Box(const std::string& attributes) {
    return "<tt:Object ObjectId=\"1\"><tt:Appearance><tt:Shape><tt:BoundingBox " + attributes +
           "/></tt:Shape></tt:Appearance></tt:Object>";
}

// All boxes go into one frame, so one call stands for one report. An empty list still makes a
// frame, which is a report of no motion and not the absence of one.
std::string Analytics(const std::vector<std::string>& boxes) {
    std::string frame = "<tt:MetadataStream xmlns:tt=\"x\"><tt:VideoAnalytics><tt:Frame UtcTime=\"t\">";
    for (const std::string& b : boxes) frame += Box(b);
    return frame + "</tt:Frame></tt:VideoAnalytics></tt:MetadataStream>";
}

// Feeds packets to a camera and reads the effect in two places: the alarm table for the final
// state, and the recorder for what reached the host and in which order. An alarm has to be filed
// before a packet can switch it, so the tests file theirs first.
class MetadataDecoding : public ::testing::Test {
protected:
    void SetUp() override {
        camera_.SetVideoChannel(0, 0);
        // Has to come before any packet, since without a metadata callback the camera decodes
        // nothing.
        camera_.Record(recorder_);
    }

    // The kind selects the framing: 0 is a JPEG image, 1 a record block, 2 a single record and 3
    // XML.
    int32_t Packet(const Bytes& data, uint32_t kind, uint32_t channel = 0) {
        return camera_.HandleMetadataPacket(data.data(), static_cast<uint32_t>(data.size()), 1, channel, kind);
    }
    int32_t Xml(const std::string& text, uint32_t channel = 0) { return Packet(ToBytes(text), 3, channel); }

    // Files an alarm (state off) the way the registration and the I/O discovery do.
    void File(uint32_t key, uint32_t type) { camera_.UpdateAlarm(key, "alarm", type, 0); }
    // Answers -1 when no alarm is filed under the key, so expecting 0 also proves that the alarm
    // is still there and is off.
    int State(uint32_t key) {
        CNC_PluginAlarms::NCAlarmsInfo info;
        if (!camera_.GetAlarm(key, &info)) return -1;
        return info.state;
    }
    // A missing alarm fails the test here, because an unsigned level has no spare value to signal
    // it as State does with -1.
    uint32_t Value(uint32_t key) {
        CNC_PluginAlarms::NCAlarmsInfo info;
        EXPECT_TRUE(camera_.GetAlarm(key, &info));
        return info.value;
    }
    // (key, state) of every state notice, in order.
    std::vector<std::pair<uint32_t, uint32_t>> StateNotices() {
        // Shows what the final state hides: an alarm that is pulsed on and off ends where it
        // started but leaves two entries here.
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const RecordedCall& c : recorder_.Calls(CallKind::AlarmState)) out.emplace_back(c.key, c.state);
        return out;
    }
    // In a recorded metadata call, value holds the kind of metadata, which separates values
    // documents from number plates.
    std::vector<RecordedCall> Metadata(uint32_t kind) {
        std::vector<RecordedCall> out;
        for (const RecordedCall& c : recorder_.Calls(CallKind::Metadata)) {
            if (c.value == kind) out.push_back(c);
        }
        return out;
    }
    // Values documents are sent in boxes mode on every motion-level report, so they count the reports.
    void BoxesMode(uint32_t grid = 10000) {
        // The capabilities are set for channel 0. The grid sets the scale of the box coordinates:
        // the device's range from -1 to 1 becomes 0 to 10000 by default, or 0 to 100 in the
        // rotation test.
        camera_.SetCapabilities(0, NC_CAP_MOTION_LEVEL | NC_CAP_MOTION_BOXES, 0);
        camera_.SetMotionBoxesAvailable(true);
        camera_.StartMetaDataOutput(grid, grid);
    }

    // Declared before the camera so that it is destroyed after it; the camera may hold callbacks
    // into the recorder until its own destructor has run.
    nchost::CallbackRecorder recorder_;
    TestCamera camera_;
};

using ::testing::ElementsAre;
using ::testing::Pair;

TEST_F(MetadataDecoding, JpegCommentTriggerDataSetsMotionStateAndLevel) {
    BoxesMode();
    File(0, 0);
    // The 0xE0 segment comes first, so the decoder has to step over a foreign segment by its
    // length to reach the comment. M0 then switches window 0, whose key is 0, and ML0 sets its
    // level without a notice of its own.
    EXPECT_EQ(Packet(Jpeg({Segment(0xE0, Bytes(14, 0)), TriggerComment("M0:1;ML0:55;")}), 0), 0);
    EXPECT_THAT(StateNotices(), ElementsAre(Pair(0u, 1u)));
    EXPECT_EQ(Value(0), 55u);
    EXPECT_NE(camera_.LastMotionWindowReport(), 0u);
    EXPECT_NE(camera_.LastMotionLevelReport(), 0u);
    EXPECT_EQ(camera_.LastInputReport(), 0u);
    EXPECT_EQ(Metadata(NC_METADATA_VALUES_DOCUMENT).size(), 1u);
}

// Nearly every packet carries "IO0:1;" and differs in its framing, so the state of key 9 tells
// whether the framing was accepted. Input 0 has id 1, and id + 8 gives the key 9.
TEST_F(MetadataDecoding, PacketFraming) {
    File(9, 2);  // input 0: SetAlarmState(1, type 2)
    // Makes a segment length of 0x0104, with both bytes in use. A decoder that took just the low
    // byte, or swapped the two, would land in the wrong place and miss the trigger comment behind
    // it.
    Bytes longComment(0x0104 - 2, 'x');
    Bytes badRecord = Record(0x03, ToBytes("IO0:1;"));
    // Index 2 is the 0x0A after the two length bytes; the length and the type stay valid.
    badRecord[2] = 0x0B;
    Bytes truncatedRecord = Block({Record(0x01, Bytes(4, 0)), Record(0x03, ToBytes("IO0:1;"))});
    // The last record still announces 8 bytes, but 6 are left, so it reaches past the end of the
    // packet.
    truncatedRecord.resize(truncatedRecord.size() - 2);
    Bytes truncatedJpeg = {0xFF, 0xD8};
    Append(truncatedJpeg, TriggerComment("IO0:1;"));
    // One byte short: the segment length still counts the final ";", which is gone.
    truncatedJpeg.resize(truncatedJpeg.size() - 1);
    Bytes notSixteen = Block({Record(0x03, ToBytes("IO0:1;"))});
    // Spoils one byte in the middle of the leading sixteen, so checking the first or the last of
    // them would not be enough.
    notSixteen[7] = 0xAB;
    Bytes singleTooLong = Single("IO0:1;");
    // Announces 40 characters where 6 follow.
    singleTooLong[2] = 40;
    struct Case {
        const char* name;
        Bytes packet;
        uint32_t kind;
        int32_t answer;
        // Kept apart from the answer because the two do not go together: a single record is
        // decoded and still answers kNotHandled, while XML without a stream element answers 0 and
        // changes nothing.
        bool decoded;
    };
    const Case cases[] = {
        {"comment after a 0x0104 comment", Jpeg({Segment(0xFE, longComment), TriggerComment("IO0:1;")}), 0, 0, true},
        {"comment without 0x0A 0x03", Jpeg({Segment(0xFE, ToBytes("IO0:1;"))}), 0, kNotHandled, false},
        {"comment behind the scan", Jpeg({}), 0, kNotHandled, false},
        {"no start of image", Bytes{0xFF, 0xD9, 0xFF, 0xFE, 0, 8, 0x0A, 0x03, 'I', 'O'}, 0, kNotHandled, false},
        {"trigger segment cut short", truncatedJpeg, 0, kNotHandled, false},
        {"empty JPEG packet", Bytes{}, 0, kNotHandled, false},
        {"second record is the trigger", Block({Record(0x01, Bytes(5, 0)), Record(0x03, ToBytes("IO0:1;"))}), 1, 0,
         true},
        {"record block without trigger", Block({Record(0x01, Bytes(5, 0)), Record(0x02, Bytes(5, 0))}), 1,
         kNotHandled, false},
        {"record without 0x0A", Block({badRecord}), 1, kNotHandled, false},
        {"record past the end", truncatedRecord, 1, kNotHandled, false},
        {"block of 20 bytes", Bytes(20, 0xAA), 1, kNotHandled, false},
        {"block without sixteen 0xAA", notSixteen, 1, kNotHandled, false},
        {"single record", Single("IO0:1;"), 2, kNotHandled, true},
        {"single record longer than the packet", singleTooLong, 2, kNotHandled, false},
        {"single record without 0x0A 0x03", Bytes{0x0A, 0x04, 1, 'x'}, 2, kNotHandled, false},
        {"XML without a stream element", ToBytes("<tt:Event>IO0:1;</tt:Event>"), 3, 0, false},
        {"XML stream element not closed", ToBytes("<tt:MetadataStream><wsnt:Topic>x"), 3, 0, false},
        {"unknown kind", Single("IO0:1;"), 4, kNotHandled, false},
    };
    for (const Case& c : cases) {
        // Switches the input off again, since a case that was decoded would otherwise make the
        // next one look decoded too.
        camera_.SetAlarmStateByKey(9, 0, 0, 0, 0);
        recorder_.Clear();
        EXPECT_EQ(Packet(c.packet, c.kind), c.answer) << c.name;
        EXPECT_EQ(State(9), c.decoded ? 1 : 0) << c.name;
    }
}

TEST_F(MetadataDecoding, WithoutAMetadataCallbackNothingIsDecoded) {
    TestCamera camera;
    camera.UpdateAlarm(9, "in", 2, 0);
    const Bytes packet = Single("IO0:1;");
    // The answer 2 differs from both 0 and kNotHandled, so the caller can tell that no callback is
    // set from a packet that was not understood.
    EXPECT_EQ(camera.HandleMetadataPacket(packet.data(), static_cast<uint32_t>(packet.size()), 0, 0, 2), 2);
    CNC_PluginAlarms::NCAlarmsInfo info;
    ASSERT_TRUE(camera.GetAlarm(9, &info));
    EXPECT_EQ(info.state, 0);
}

TEST_F(MetadataDecoding, TriggerRecords) {
    File(9, 2);
    File(12, 2);
    File(88, 3);
    File(1, 0);
    // Input 3 starts switched on because an alarm already in the reported state sends no notice,
    // and "IO3:0;" would then leave no trace. The recorder is cleared afterwards to drop what this
    // step itself may have sent.
    camera_.SetAlarmStateByKey(12, 1, 0, 0, 0);
    recorder_.Clear();
    camera_.HandleTriggerData("IO0:1;IO3:0;M1:7;", 0, 0);
    // The notices follow the order of the records in the text. Inputs 0 and 3 map to keys 9 and 12
    // (number + 1 + 8), window 1 is key 1, and the value 7 of M1 counts as on.
    EXPECT_THAT(StateNotices(), ElementsAre(Pair(9u, 1u), Pair(12u, 0u), Pair(1u, 1u)));
    EXPECT_NE(camera_.LastInputReport(), 0u);

    struct Case {
        uint16_t channel;
        bool is360;
        const char* text;
        bool matches;
    };
    // The rows fit a comparison of one digit: T10 matches channel 1, and T12 does not match
    // channel 12. With the 360 flag T0 matches although the channel is 5. Any value other than 0
    // switches on, even "yes".
    const Case cases[] = {
        {0, false, "T0:1;", true},  {1, false, "T1:1;", true},  {1, false, "T10:1;", true},
        {12, false, "T12:1;", false}, {1, false, "T0:1;", false}, {5, true, "T0:1;", true},
        {5, true, "T5:1;", false},  {0, false, "T0:yes;", true}, {0, false, "T0:0;", false},
    };
    for (const Case& c : cases) {
        // A match leaves the tampering alarm on, so it is switched off before each row.
        camera_.SetAlarmStateByKey(88, 0, 0, 0, 0);
        camera_.SetVideoChannel(c.channel, 0);
        camera_.SetIs360(c.is360);
        camera_.HandleTriggerData(c.text, 0, 0);
        EXPECT_EQ(State(88), c.matches ? 1 : 0) << c.text << " on channel " << c.channel;
    }
}

TEST_F(MetadataDecoding, PortNumbersSwitchOnlyInputAlarms) {
    // Alarms of other kinds under the keys that port numbers reach: the trigger record IO3 reaches key
    // 12, the event ports 79, -9 and 999 the keys 88, 0 and 1008.
    File(9, 2);
    // An event port is mapped like a trigger record's input, number + 1 for the id and + 8 for the
    // key: 79 gives 88, -9 gives 0 and 999 gives 1008. Of the alarms filed here, the one under key
    // 9 has the input type 2.
    File(12, 4);
    File(88, 3);
    File(0, 0);
    File(1008, 21);
    recorder_.Clear();
    camera_.HandleTriggerData("IO0:1;IO3:1;", 0, 0);
    // State 0 is sent first because the trigger record has left input 0 on. Both messages are then
    // real changes, and a wrong switch of another alarm would show in either direction.
    for (const char* port : {"0", "79", "-9", "999"}) {
        EXPECT_EQ(Xml(Message("tns1:Device/tnsaxis:IO/Port", {{"port", port}}, {{"state", "0"}})), kNotHandled);
        EXPECT_EQ(Xml(Message("tns1:Device/tnsaxis:IO/Port", {{"port", port}}, {{"state", "1"}})), kNotHandled);
    }
    // Only input 0 (key 9) moved: on by the record, then off and on again by its two messages.
    EXPECT_THAT(StateNotices(), ElementsAre(Pair(9u, 1u), Pair(9u, 0u), Pair(9u, 1u)));
    for (uint32_t key : {12u, 88u, 0u, 1008u}) EXPECT_EQ(State(key), 0) << key;
}

TEST_F(MetadataDecoding, TriggerRecordsAndTamperingExpirySwitchOnlyAlarmsOfTheirKind) {
    // The motion record M9 reaches key 2009 and the tampering record key 88; a learnt event and input
    // port 79 filed there stay as they are, as do an input under a motion-data window's key and the input
    // under 88 when the tampering hold runs out.
    // The motion data's window 4 reaches key 4, which input port -5 may hold (first: a trigger-data
    // window report holds the motion data's window states back for a while).
    File(4, 2);
    recorder_.Clear();
    // The level lies above the threshold, so the text reports motion in window 4. Input port -5
    // has the same key, -5 + 1 + 8 = 4, and its type 2 is what keeps the window from switching it.
    const std::string window = "group=4;level=50;threshold=10;\r\n";
    camera_.ParseMotionData(window.data(), window.size());
    EXPECT_EQ(State(4), 0);
    EXPECT_THAT(StateNotices(), ElementsAre());

    // Small motion ids are their own keys, as window 3 is key 3, while id 9 lies at 2009 and VMD3
    // area 4, with id 34, at 2034.
    File(2009, 4);
    File(88, 2);
    recorder_.Clear();
    camera_.SetVideoChannel(0, 0);
    camera_.HandleTriggerData("M9:1;T0:1;", 0, 0);
    EXPECT_THAT(StateNotices(), ElementsAre());

    // The alarm has to be on, or the expiry of the tampering hold would have nothing to switch off
    // and the test could not fail.
    camera_.SetAlarmStateByKey(88, 1, 0, 0, 0);
    recorder_.Clear();
    // Any value but 0 means that a tampering report is being held. The poll must end the hold and
    // set this back to 0, yet leave the alarm under key 88 as it is, because that alarm is an
    // input here.
    camera_.SetLastTamperingEvent(1);  // long past the hold
    camera_.PollMotionStatus();
    EXPECT_EQ(camera_.LastTamperingEvent(), 0u);
    EXPECT_EQ(State(88), 1);
    EXPECT_THAT(StateNotices(), ElementsAre());
}

TEST_F(MetadataDecoding, SourceNumbersSwitchOnlyAlarmsOfTheirKind) {
    // Each message kind adds an offset to the device's number; the key it reaches may hold an alarm of
    // another kind, which the message must leave as it is.
    const std::string vmd3Topic = "tns1:RuleEngine/tnsaxis:VMD3/vmd3_video_1";
    camera_.SetVmd3Topic(vmd3Topic);
    struct Case {
        std::string topic;
        const char* sourceName;
        const char* dataName;
        const char* value;
        uint32_t key;   // the key that value reaches
        uint32_t type;  // the kind of the alarm filed there
    };
    // The values are worked back from the keys. A virtual input adds 200 and then 8: -120 gives
    // 88, 800 gives 1008 and -190 gives 18. A VMD3 area adds 30, so -21 becomes motion id 9 with
    // key 2009, the same key that window 9 reaches.
    const Case cases[] = {
        {"tns1:Device/tnsaxis:IO/VirtualInput", "port", "active", "-120", 88, 3},
        {"tns1:Device/tnsaxis:IO/VirtualInput", "port", "active", "800", 1008, 21},
        {"tns1:Device/tnsaxis:IO/VirtualInput", "port", "active", "-190", 18, 2},
        {"tns1:VideoAnalytics/MotionDetection", "window", "motion", "9", 2009, 4},
        {vmd3Topic, "areaid", "active", "-21", 2009, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topic + " " + c.value);
        File(c.key, c.type);
        recorder_.Clear();
        EXPECT_EQ(Xml(Message(c.topic, {{c.sourceName, c.value}}, {{c.dataName, "1"}})), kNotHandled);
        EXPECT_EQ(State(c.key), 0);
        EXPECT_THAT(StateNotices(), ElementsAre());
        // Leaves the table empty for the next row; the last two rows use the same key.
        camera_.RemoveAlarm(c.key);
    }
}

TEST_F(MetadataDecoding, SourceNumbersBeyond32BitsReachTheAlarmTheirTopicRegistered) {
    // The registration and the decoding read a device's source number by one rule, so the alarm a topic
    // set makes for a value is the one the messages with that value switch, whatever its size.
    const std::string vmd3Topic = "tns1:RuleEngine/tnsaxis:VMD3/vmd3_video_1";
    camera_.SetVmd3Topic(vmd3Topic);
    struct Case {
        const char* niceName;
        const char* sourceName;
        const char* dataName;
        std::string messageTopic;
    };
    const Case cases[] = {
        {"Digital input port", "port", "state", "tns1:Device/tnsaxis:IO/Port"},
        {"Motion detection", "window", "motion", "tns1:VideoAnalytics/MotionDetection"},
        {"VMD 3", "areaid", "active", vmd3Topic},
    };
    for (const Case& c : cases) {
        // The first value would shrink to 0 if cut to 32 bits, the second to 9 and the third to
        // -1; the fourth does not fit 64 bits either. The plain 3 is the control. Cutting on one
        // side and limiting on the other would give two different keys.
        for (const char* value : {"4294967296", "4294967305", "-4294967297", "99999999999999999999", "3"}) {
            SCOPED_TRACE(std::string(c.niceName) + " " + value);
            recorder_.Clear();
            const std::string text = std::string("<tns1:G aev:NiceName=\"G\"><T wstop:topic=\"true\" aev:NiceName=\"") +
                                     c.niceName + "\"><aev:MessageInstance aev:isProperty=\"true\"><aev:SourceInstance>"
                                     "<aev:SimpleItemInstance Type=\"xsd:int\" Name=\"" + c.sourceName + "\"><aev:Value>" +
                                     value + "</aev:Value></aev:SimpleItemInstance></aev:SourceInstance><aev:DataInstance>"
                                     "<aev:SimpleItemInstance Type=\"xsd:boolean\" Name=\"" + c.dataName +
                                     "\" isPropertyState=\"true\"/></aev:DataInstance></aev:MessageInstance></T></tns1:G>";
            camera_.ParseEventInstances({text});
            const std::vector<RecordedCall> added = recorder_.Calls(CallKind::Alarm);
            // Stops the test before added[0] is read from an empty list. The key is taken from the
            // call to the host and not computed, so the test holds whatever the mapping is.
            ASSERT_EQ(added.size(), 1u) << "one alarm per new value";
            const uint32_t key = added[0].key;
            EXPECT_EQ(Xml(Message(c.messageTopic, {{c.sourceName, value}}, {{c.dataName, "1"}})), kNotHandled);
            EXPECT_EQ(State(key), 1) << "registered under " << key;
            // Values beyond the limit end up at the same number and so at the same key. Without
            // the removal the next one would find its alarm already filed, and no new alarm would
            // be reported.
            camera_.RemoveAlarm(key);
        }
    }
}

TEST_F(MetadataDecoding, IncompleteTriggerTextStillReportsTheLevel) {
    BoxesMode();
    File(0, 0);
    // A record needs its closing ";", so M0 does not switch here. Each of the three calls still
    // sends a values document, even the one with empty text.
    camera_.HandleTriggerData("M0:1", 0, 0);
    camera_.HandleTriggerData("", 0, 0);
    camera_.HandleTriggerData("XY:1;garbage", 0, 0);
    EXPECT_EQ(State(0), 0);
    EXPECT_EQ(camera_.LastMotionWindowReport(), 0u);
    EXPECT_EQ(Metadata(NC_METADATA_VALUES_DOCUMENT).size(), 3u);
}

// Recorded documents against the recorded topic set of the same device family.
TEST_F(MetadataDecoding, RecordedNotificationsDriveTheirAlarms) {
    camera_.ParseEventInstances(TopicTexts(ReadFixture("event-instances/event-instances.xml")));
    camera_.SetVmd3Topic("tns1:RuleEngine/tnsaxis:VMD3/vmd3_video_1");
    File(8, 2);
    File(10, 2);
    // Looks up the id learnt for a name and adds 8 for the key. The name is either the topic with
    // the source value appended, such as PIR with value 0, or a readable name such as "VMD 4: Any
    // Profile".
    const auto learnt = [this](const std::string& key) {
        uint32_t id = 0;
        camera_.GetEventId(key, &id);
        return id + 8;
    };
    struct Case {
        const char* file;
        uint32_t key;
        int state;
    };
    const Case cases[] = {
        {"port-0-init.xml", 10, 0},
        {"port-any-init.xml", 8, 0},
        {"vmd3-init.xml", 2030, 0},
        {"pir-init.xml", learnt("tns1:Device/tnsaxis:Sensor/PIR0"), 0},
        {"pir-change.xml", learnt("tns1:Device/tnsaxis:Sensor/PIR0"), 1},
        {"vmd4-c1p1-init.xml", learnt("VMD 4: VMD 4 ACAP"), 0},
        {"vmd4-c1p1-change.xml", learnt("VMD 4: VMD 4 ACAP"), 1},
        {"vmd4-c1p2-change.xml", learnt("VMD 4: VMD 4 ACAP 2"), 1},
        {"vmd4-any-change.xml", learnt("VMD 4: Any Profile"), 1},
        {"daynight-init.xml", learnt("tns1:VideoSource/tnsaxis:DayNightVision1"), 1},
        {"audio-init.xml", learnt("tns1:AudioSource/tnsaxis:TriggerLevel1"), 0},
        {"global-scene-change.xml", learnt("tns1:VideoSource/GlobalSceneChange/ImagingService0"), 0},
        // A text-valued state is on for every message.
        {"light-status-init.xml", learnt("tns1:Device/tnsaxis:Light/Status0"), 1},
        {"light-status-changed-init.xml", learnt("Status"), 1},
    };
    for (const Case& c : cases) {
        // A state of -1 means that the topic set filed no alarm for this document, and the
        // comparison below would then mean nothing.
        ASSERT_GE(State(c.key), 0) << c.file;
        // Puts the alarm in the opposite state first, so a document that is ignored fails the
        // check even where the expected state is 0.
        camera_.SetAlarmStateByKey(c.key, c.state ? 0 : 1, 0, 0, 0);
        EXPECT_EQ(Xml(ReadFixture(std::string("metadata-stream/") + c.file)), kNotHandled) << c.file;
        EXPECT_EQ(State(c.key), c.state) << c.file;
    }
}

TEST_F(MetadataDecoding, RecordedNotificationsOfUnlearntTopicsChangeNothing) {
    camera_.ParseEventInstances(TopicTexts(ReadFixture("event-instances/event-instances.xml")));
    const char* const files[] = {"first-message.xml", "ptz-move-start.xml", "ptz-preset-at-1-true.xml",
                                 "storage-alert-init.xml", "object-analytics-any-change.xml",
                                 "fence-guard-init.xml", "loitering-guard-init.xml", "motion-guard-init.xml"};
    // Cleared after the registration so that nothing it sent is counted. The learnt alarms are
    // filed by now, so a document matched to the wrong topic would show up as a notice.
    recorder_.Clear();
    for (const char* file : files) Xml(ReadFixture(std::string("metadata-stream/") + file));
    EXPECT_TRUE(StateNotices().empty());
}

TEST_F(MetadataDecoding, NamedTopics) {
    File(9, 2);      // port 0 (+1)
    File(3, 0);      // motion window 3
    File(209, 7);    // virtual input 1 (+200, type 7: + 8)
    File(88, 3);     // tampering
    File(2034, 0);   // VMD3 area 4 (+30)
    // The device counts channels from 1, so channel index 1 is the "2" in the tampering message
    // below.
    camera_.SetVideoChannel(1, 0);
    camera_.SetVmd3Topic("tns1:RuleEngine/tnsaxis:VMD3/vmd3_video_2");
    BoxesMode();
    struct Case {
        std::string xml;
        uint32_t key;
        int state;
    };
    // The rows run in order and build on each other: window 3 goes on and then off, and so does
    // virtual input 1. The last step works because "true" does not count as on for a virtual
    // input, where "1" does. Both spellings of the motion and virtual input topics are covered.
    const Case cases[] = {
        {Message("tns1:Device/tnsaxis:IO/Port", {{"port", "0"}}, {{"state", "1"}}), 9, 1},
        {Message("tns1:VideoAnalytics/tnsaxis:MotionDetection", {{"window", "3"}}, {{"motion", "1"}}), 3, 1},
        {Message("tns1:VideoAnalytics/MotionDetection", {{"window", "3"}}, {{"motion", "0"}}), 3, 0},
        {Message("tns1:Device/tnsaxis:IO/VirtualInput", {{"port", "1"}}, {{"active", "1"}}), 209, 1},
        {Message("tns1:Device/tnsaxis:IO/tnsaxis:VirtualInput", {{"port", "1"}}, {{"active", "true"}}), 209, 0},
        {Message("tns1:VideoSource/tnsaxis:Tampering", {{"channel", "2"}}, {{"tampering", "1"}}), 88, 1},
        {Message("tns1:RuleEngine/tnsaxis:VMD3/vmd3_video_2", {{"areaid", "4"}}, {{"active", "1"}}), 2034, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Xml(c.xml), kNotHandled) << c.xml;
        EXPECT_EQ(State(c.key), c.state) << c.xml;
    }
    // The tampering message has to leave its time behind, because PollMotionStatus works from it
    // to end the hold.
    EXPECT_NE(camera_.LastTamperingEvent(), 0u);
    EXPECT_TRUE(camera_.Vmd3Active());
    // The VMD3 report is a motion level of 100.
    const std::vector<RecordedCall> documents = Metadata(NC_METADATA_VALUES_DOCUMENT);
    ASSERT_FALSE(documents.empty());
}

// Ids are unsigned 32-bit and wrap: source values at and beyond the integer limit are read as the
// device's conversion reads them (kept at the limit) and the offset wraps past it.
TEST_F(MetadataDecoding, SourceValuesAtTheIntegerLimitWrapTheirIds) {
    // AlarmKey takes a signed id, so the cast hands over the same 32 bits. It is used for the
    // motion rows because a motion id and its key are not a fixed distance apart.
    const auto key = [](uint32_t id, uint32_t type) { return CNC_PluginAlarms::AlarmKey(static_cast<int32_t>(id), type); };
    camera_.SetVmd3Topic("tns1:RuleEngine/tnsaxis:VMD3/vmd3_video_1");
    struct Case {
        std::string xml;
        uint32_t key;
        uint32_t type;
    };
    // Traced: port 2147483647 + 1 + 8 is 0x80000008, and 9999999999 is limited to the same number
    // first. The virtual input adds 200 + 8 and gives 0x800000CF; -4294967296 is limited to
    // -2147483648 and gives 0x800000D0. Area 2147483647 + 30 is the id 0x8000001D.
    const Case cases[] = {
        {Message("tns1:Device/tnsaxis:IO/Port", {{"port", "2147483647"}}, {{"state", "1"}}), 0x80000008u, 2},
        {Message("tns1:Device/tnsaxis:IO/Port", {{"port", "9999999999"}}, {{"state", "1"}}), 0x80000008u, 2},
        {Message("tns1:Device/tnsaxis:IO/Port", {{"port", "-2147483648"}}, {{"state", "1"}}), 0x80000009u, 2},
        {Message("tns1:Device/tnsaxis:IO/VirtualInput", {{"port", "2147483647"}}, {{"active", "1"}}), 0x800000CFu, 7},
        {Message("tns1:Device/tnsaxis:IO/VirtualInput", {{"port", "-4294967296"}}, {{"active", "1"}}), 0x800000D0u, 7},
        {Message("tns1:RuleEngine/tnsaxis:VMD3/vmd3_video_1", {{"areaid", "2147483647"}}, {{"active", "1"}}),
         key(0x8000001Du, 0), 0},
        {Message("tns1:VideoAnalytics/MotionDetection", {{"window", "4294967295"}}, {{"motion", "1"}}),
         key(0x7FFFFFFFu, 0), 0},
    };
    for (const Case& c : cases) {
        File(c.key, c.type);
        EXPECT_EQ(Xml(c.xml), kNotHandled) << c.xml;
        EXPECT_EQ(State(c.key), 1) << c.xml;
        // The first two rows share a key, so the second would pass without being decoded if the
        // alarm were left on.
        camera_.SetAlarmStateByKey(c.key, 0, 0, 0, 0);
    }
    // Trigger values beyond the limit are kept in range too.
    camera_.SetCapabilities(0, NC_CAP_MOTION_LEVEL, 0);
    File(9, 2);
    File(0, 0);
    // Cut to 32 bits, the level 4294967296 would be 0; limited, it is 0x7FFFFFFF. The input value
    // is limited as well and stays different from 0, so it switches on.
    camera_.HandleTriggerData("IO0:99999999999;ML0:4294967296;", 0, 0);
    EXPECT_EQ(State(9), 1);
    EXPECT_EQ(Value(0), 0x7FFFFFFFu);
}

TEST_F(MetadataDecoding, TamperingOfAnotherChannelAndMissingItemsChangeNothing) {
    File(88, 3);
    File(9, 2);
    // The camera is on channel 0 and so expects channel "1". The second message has both items
    // under names that the port rule does not read, and the third has no source at all.
    const std::string cases[] = {
        Message("tns1:VideoSource/tnsaxis:Tampering", {{"channel", "2"}}, {{"tampering", "1"}}),  // channel 0: "1"
        Message("tns1:Device/tnsaxis:IO/Port", {{"input", "0"}}, {{"level", "1"}}),
        Message("tns1:Device/tnsaxis:IO/Port", {}, {{"state", "1"}}),
    };
    for (const std::string& xml : cases) {
        // Calls the event decoder directly because its answer 1 for an unhandled message cannot be
        // seen through a packet, which answers kNotHandled either way.
        const std::string element = xml.substr(xml.find("<tt:MetadataStream"));
        EXPECT_EQ(camera_.HandleEventMessage(element.data(), static_cast<uint32_t>(element.size())), 1) << xml;
    }
    EXPECT_TRUE(StateNotices().empty());
    // A value that no "/" follows counts as missing.
    const std::string open = "<wsnt:Topic>tns1:Device/tnsaxis:IO/Port</wsnt:Topic><tt:Source>"
                             "<tt:SimpleItem Name=\"port\" Value=\"0\"><tt:SimpleItem Name=\"state\" Value=\"1\">";
    EXPECT_EQ(camera_.HandleEventMessage(open.data(), static_cast<uint32_t>(open.size())), 1);
}

// A VMD3 area reports the motion level 100 while it is active and 0 once it is not.
TEST_F(MetadataDecoding, Vmd3AreaReportsItsLevel) {
    File(2034, 0);
    camera_.SetVmd3Topic("tns1:RuleEngine/tnsaxis:VMD3/vmd3_video_1");
    BoxesMode();
    const auto area = [](const char* active) {
        return Message("tns1:RuleEngine/tnsaxis:VMD3/vmd3_video_1", {{"areaid", "4"}}, {{"active", active}});
    };
    // The second "1" shows that an area which went off can come back on. Each turn checks the
    // level document, the alarm and the active flag together.
    for (const char* active : {"1", "0", "1"}) {
        SCOPED_TRACE(active);
        recorder_.Clear();
        Xml(area(active));
        const std::vector<RecordedCall> documents = Metadata(NC_METADATA_VALUES_DOCUMENT);
        ASSERT_EQ(documents.size(), 1u);
        // The closing "<" is part of the text searched for, so "100" cannot match the start of a
        // longer number.
        EXPECT_THAT(documents[0].text, ::testing::HasSubstr(*active == '1' ? "<value>100<" : "<value>0<"));
        EXPECT_EQ(State(2034), *active == '1' ? 1 : 0);
        EXPECT_EQ(camera_.Vmd3Active(), *active == '1');
    }
}

TEST_F(MetadataDecoding, Vmd4MotionLevel) {
    // The VMD4 level belongs to the fixed motion id 40; the message needs no source item to find
    // it.
    File(2040, 0);
    camera_.SetCapabilities(0, NC_CAP_MOTION_LEVEL, 0);
    const auto level = [](const std::string& value) {
        return Message("tnsaxis:CameraApplicationPlatform/VMD/Camera1MotionLevel", {}, {{"level", value}});
    };
    Xml(level("37.9"));
    // The fraction is cut off, not rounded. The level also drives the state: anything above 0
    // switches the alarm on, and 0 switches it off.
    EXPECT_EQ(Value(2040), 37u);
    EXPECT_EQ(State(2040), 1);
    Xml(level("0"));
    EXPECT_EQ(Value(2040), 0u);
    EXPECT_EQ(State(2040), 0);
    // Sets a level different from 0, so that the unreadable one after it can be seen to leave both
    // the value and the state alone.
    Xml(level("12"));
    const std::string bad = level("many");
    const std::string element = bad.substr(bad.find("<tt:MetadataStream"));
    EXPECT_EQ(camera_.HandleEventMessage(element.data(), static_cast<uint32_t>(element.size())), 1);
    EXPECT_EQ(Value(2040), 12u);
    EXPECT_EQ(State(2040), 1);
    // Values that do not fit an integer are kept in range.
    Xml(level("1e300"));
    EXPECT_EQ(State(2040), 1);
    // Converting a floating-point number that does not fit, or NaN, to an integer is undefined in
    // C++, so the value must be brought into range before the cast.
    Xml(level("nan"));
    EXPECT_EQ(State(2040), 1);
}

TEST_F(MetadataDecoding, Vmd3WithTheVmd4LevelFallsThroughToLearntTopics) {
    camera_.SetVmd4LevelAvailable(true);
    camera_.SetVmd3Topic("tns1:RuleEngine/tnsaxis:VMD3/vmd3_video_1");
    camera_.ParseEventInstances(TopicTexts(ReadFixture("event-instances/event-instances.xml")));
    uint32_t id = 0;
    // The name is the topic "vmd3_video_1" with the source value "0" appended, not a tenth video
    // channel.
    camera_.GetEventId("tns1:RuleEngine/tnsaxis:VMD3/vmd3_video_10", &id);
    const std::string xml =
        Message("tns1:RuleEngine/tnsaxis:VMD3/vmd3_video_1", {{"areaid", "0"}}, {{"active", "1"}});
    Xml(xml);
    // With the VMD4 level available the VMD3 rule steps aside, so the learnt alarm under id + 8 is
    // switched and the VMD3 flag stays off.
    EXPECT_EQ(State(id + 8), 1);
    EXPECT_FALSE(camera_.Vmd3Active());
}

TEST_F(MetadataDecoding, NumberPlatesGoToTheHostAndPulseTheAnalysisAlarm) {
    // Three ids are in play, each with + 8 for the key: 500 for ALPR, 501 for Blacklist and 0 for
    // an analysis topic without an id of its own, here Counting.
    File(508, 4);
    File(509, 4);
    File(8, 4);
    const std::string alpr = "tnsaxis:CameraApplicationPlatform/Analysis/ALPR";
    Xml(Message(alpr, {}, {{"plate", "ABC123"}, {"country", "SE"}}));
    std::vector<RecordedCall> plates = Metadata(NC_METADATA_PLATE_TEXT);
    ASSERT_EQ(plates.size(), 1u);
    EXPECT_EQ(plates[0].text, "ABC123,SE");
    // The length leaves out a terminating zero: 6 for the plate, 1 for the comma and 2 for the
    // country.
    EXPECT_EQ(plates[0].length, 9u);
    EXPECT_THAT(StateNotices(), ElementsAre(Pair(508u, 1u), Pair(508u, 0u)));

    recorder_.Clear();
    Xml(Message(alpr, {}, {{"plate", "XYZ"}}));
    Xml(Message(alpr, {}, {{"country", "SE"}}));
    plates = Metadata(NC_METADATA_PLATE_TEXT);
    ASSERT_EQ(plates.size(), 1u);
    // Without a country the comma is left out too.
    EXPECT_EQ(plates[0].text, "XYZ");
    EXPECT_EQ(StateNotices().size(), 4u);  // two pulses, also without a plate

    recorder_.Clear();
    Xml(Message("tnsaxis:CameraApplicationPlatform/Analysis/Blacklist", {}, {}));
    Xml(Message("tnsaxis:CameraApplicationPlatform/Analysis/Counting", {}, {}));
    EXPECT_THAT(StateNotices(), ElementsAre(Pair(509u, 1u), Pair(509u, 0u), Pair(8u, 1u), Pair(8u, 0u)));
    EXPECT_TRUE(Metadata(NC_METADATA_PLATE_TEXT).empty());
}

TEST_F(MetadataDecoding, LearntTopicsPickTheirAlarmBySourceValue) {
    // One has a single source value, Two has two, and Pulse is marked as not being a property.
    // These are the differences that decide which alarm a message drives and how.
    camera_.ParseEventInstances(
        {"<tns1:A aev:NiceName=\"A\"><One wstop:topic=\"true\" aev:NiceName=\"One\"><aev:MessageInstance "
         "aev:isProperty=\"true\"><aev:SourceInstance><aev:SimpleItemInstance Name=\"src\"><aev:Value>1</aev:Value>"
         "</aev:SimpleItemInstance></aev:SourceInstance><aev:DataInstance><aev:SimpleItemInstance Name=\"on\" "
         "Type=\"xsd:boolean\" isPropertyState=\"true\"/></aev:DataInstance></aev:MessageInstance></One>"
         "<Two wstop:topic=\"true\" aev:NiceName=\"Two\"><aev:MessageInstance aev:isProperty=\"true\">"
         "<aev:SourceInstance><aev:SimpleItemInstance Name=\"src\"><aev:Value>1</aev:Value><aev:Value>2</aev:Value>"
         "</aev:SimpleItemInstance></aev:SourceInstance><aev:DataInstance><aev:SimpleItemInstance Name=\"on\" "
         "Type=\"xsd:boolean\" isPropertyState=\"true\"/></aev:DataInstance></aev:MessageInstance></Two>"
         "<Pulse wstop:topic=\"true\" aev:NiceName=\"Pulse\"><aev:MessageInstance aev:isProperty=\"false\">"
         "<aev:SourceInstance><aev:SimpleItemInstance Name=\"src\"><aev:Value>1</aev:Value>"
         "</aev:SimpleItemInstance></aev:SourceInstance></aev:MessageInstance></Pulse></tns1:A>"});
    uint32_t one = 0, two1 = 0, two2 = 0, pulse = 0;
    camera_.GetEventId("tns1:A/One1", &one);
    camera_.GetEventId("tns1:A/Two1", &two1);
    camera_.GetEventId("tns1:A/Two2", &two2);
    camera_.GetEventId("tns1:A/Pulse1", &pulse);
    File(8, 4);  // id 0
    // One entry: an unlisted source value still drives it.
    Xml(Message("tns1:A/One", {{"src", "9"}}, {{"on", "1"}}));
    EXPECT_EQ(State(one + 8), 1);
    // Both alarms of the topic are checked, because switching the first one whatever the source
    // value would otherwise go unnoticed.
    Xml(Message("tns1:A/Two", {{"src", "2"}}, {{"on", "1"}}));
    EXPECT_EQ(State(two2 + 8), 1);
    EXPECT_EQ(State(two1 + 8), 0);
    // Two entries and an unlisted value: id 0.
    Xml(Message("tns1:A/Two", {{"src", "7"}}, {{"on", "1"}}));
    EXPECT_EQ(State(8), 1);
    // Not a property state: a pulse, whatever the data.
    recorder_.Clear();
    // The message has no source item and its data says 0, yet the alarm goes on and off: a topic
    // that is no property reports a moment, not a state.
    Xml(Message("tns1:A/Pulse", {}, {{"anything", "0"}}));
    EXPECT_THAT(StateNotices(), ElementsAre(Pair(pulse + 8, 1u), Pair(pulse + 8, 0u)));
}

TEST_F(MetadataDecoding, TopicsOf255CharactersOrMoreAreIgnored) {
    // The port rule matches by substring, so a long topic that holds it is decoded when short enough.
    File(9, 2);
    const std::string port = "tns1:Device/tnsaxis:IO/Port/";
    const std::string at254 = port + std::string(254 - port.size(), 'y');
    const std::string at255 = port + std::string(255 - port.size(), 'y');
    // The longer topic goes first, while the input is still off; after the shorter one has
    // switched it on, an ignored message could not be told from a decoded one.
    Xml(Message(at255, {{"port", "0"}}, {{"state", "1"}}));
    EXPECT_EQ(State(9), 0);
    Xml(Message(at254, {{"port", "0"}}, {{"state", "1"}}));
    EXPECT_EQ(State(9), 1);
}

TEST_F(MetadataDecoding, AnalyticsBoxesBecomeMotionBoxesAndLevel) {
    BoxesMode(10000);
    // The device's y axis points up and the grid's points down: x becomes (x + 1) / 2 and y
    // becomes (1 - y) / 2 of the grid. The corners (-1, 1) and (1, -1) thus cover 0,0 to
    // 10000,10000, a level of 100.
    EXPECT_EQ(Xml(Analytics({"left=\"-1.0\" top=\"1.0\" right=\"1.0\" bottom=\"-1.0\""})), kNotHandled);
    std::vector<RecordedCall> documents = Metadata(NC_METADATA_VALUES_DOCUMENT);
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_THAT(documents[0].text, ::testing::HasSubstr("<object>0,0,10000,10000</object>"));
    EXPECT_THAT(documents[0].text, ::testing::HasSubstr("<value>100"));

    // A box without "right" is skipped; an empty frame sends no boxes and level 0.
    recorder_.Clear();
    // The second box maps to (0 + 1) / 2 = 5000 and (0.5 + 1) / 2 = 7500 on both axes. The first
    // would have started at 0, so an object starting with "0," would mean that it was not skipped.
    Xml(Analytics({"left=\"-1\" top=\"1\" bottom=\"-1\"", "left=\"0\" top=\"0\" right=\"0.5\" bottom=\"-0.5\""}));
    documents = Metadata(NC_METADATA_VALUES_DOCUMENT);
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_THAT(documents[0].text, ::testing::HasSubstr("<object>5000,5000,7500,7500</object>"));
    EXPECT_THAT(documents[0].text, ::testing::Not(::testing::HasSubstr("<object>0,")));
    recorder_.Clear();
    Xml(Analytics({}));
    documents = Metadata(NC_METADATA_VALUES_DOCUMENT);
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_THAT(documents[0].text, ::testing::Not(::testing::HasSubstr("<object>")));
    EXPECT_THAT(documents[0].text, ::testing::HasSubstr("<value>0"));
}

TEST_F(MetadataDecoding, BoxesTurnWithTheChannelsRotation) {
    BoxesMode(100);
    // The matrix turns x into -x and y into -y. The box from (-1, 1) to (0, 0) becomes (1, -1) to
    // (0, 0), so its edges have to be put back in order before they are scaled to 50,50,100,100.
    camera_.SetRotation(1, -1, 0, 0, -1);  // 180 degrees
    const std::string frame = Analytics({"left=\"-1\" top=\"1\" right=\"0\" bottom=\"0\""});
    recorder_.Clear();
    // The channel passed here picks the rotation; 0 has no matrix, and the last call uses that to
    // show the box unturned.
    camera_.HandleAnalyticsBoxes(frame.data(), static_cast<uint32_t>(frame.size()), 1);
    std::vector<RecordedCall> documents = Metadata(NC_METADATA_VALUES_DOCUMENT);
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_THAT(documents[0].text, ::testing::HasSubstr("<object>50,50,100,100</object>"));
    // 90 degrees: the device's x axis becomes its y axis.
    camera_.SetRotation(2, 0, -1, 1, 0);
    recorder_.Clear();
    camera_.HandleAnalyticsBoxes(frame.data(), static_cast<uint32_t>(frame.size()), 2);
    documents = Metadata(NC_METADATA_VALUES_DOCUMENT);
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_THAT(documents[0].text, ::testing::HasSubstr("<object>0,50,50,100</object>"));
    EXPECT_THAT(documents[0].text, ::testing::HasSubstr("<value>26<"));  // 51 x 51 of 100 x 100
    recorder_.Clear();
    camera_.HandleAnalyticsBoxes(frame.data(), static_cast<uint32_t>(frame.size()), 0);  // no matrix: as sent
    documents = Metadata(NC_METADATA_VALUES_DOCUMENT);
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_THAT(documents[0].text, ::testing::HasSubstr("<object>0,0,50,50</object>"));
}

TEST_F(MetadataDecoding, BoxCoordinatesFarOutsideTheGridStayDefined) {
    BoxesMode(10000);
    // Covers what the conversion to grid cells must survive: numbers far too large, NaN, infinity
    // and text that is no number. The resulting box is not checked, just that the frame still
    // gives one document.
    const std::string frame =
        Analytics({"left=\"-1e30\" top=\"1e30\" right=\"nan\" bottom=\"-inf\"", "left=\"x\" top=\"0.5\" "
                   "right=\"123456789012345\" bottom=\"0\""});
    EXPECT_EQ(Xml(frame), kNotHandled);
    EXPECT_EQ(Metadata(NC_METADATA_VALUES_DOCUMENT).size(), 1u);
}

TEST(MetadataAttributes, FloatAttributesAreReadInsideTheirRange) {
    struct Case {
        const char* text;
        uint32_t length;
        bool found;
        float value;
    };
    // The length ends the search, not a terminating zero: left="0.25" is 11 characters with its
    // closing quote. A value may have up to 15 characters; one of 16 is refused as a whole, not
    // shortened.
    const Case cases[] = {
        {"left=\"0.25\"", 11, true, 0.25f},
        {"left=\"0.25\"", 10, false, 9.0f},          // closing quote outside the range
        {"left=\"0.12345678901234\"", 23, false, 9.0f},  // 16 characters
        {"left=\"0.1234567890123\"", 22, true, 0.1234567890123f},
        {"left=\"abc\"", 10, true, 9.0f},            // no number: the value stays
        {"top=\"1\"", 7, false, 9.0f},
    };
    for (const Case& c : cases) {
        // Starts at a number that no row contains, so a value left untouched can be told from one
        // that was read.
        float value = 9.0f;
        EXPECT_EQ(CAxisCamera::ReadFloatAttribute(c.text, c.length, "left=\"", &value), c.found) << c.text;
        EXPECT_FLOAT_EQ(value, c.value) << c.text;
    }
    double left = 0, bottom = 0, right = 0, top = 0;
    const std::string box = "left=\"-1\" top=\"0.5\" right=\"1\" bottom=\"-0.5\"";
    // The outputs are in the order left, bottom, right, top, which is not the order of the
    // attributes in the text.
    ASSERT_TRUE(CAxisCamera::ReadBoxAttributes(box.data(), static_cast<uint32_t>(box.size()), &left, &bottom, &right,
                                               &top));
    EXPECT_DOUBLE_EQ(left, -1);
    EXPECT_DOUBLE_EQ(top, 0.5);
    EXPECT_DOUBLE_EQ(right, 1);
    EXPECT_DOUBLE_EQ(bottom, -0.5);
    // The first 20 characters end behind the top attribute, so right and bottom lie outside the
    // range, and one missing edge fails the whole box.
    EXPECT_FALSE(CAxisCamera::ReadBoxAttributes(box.data(), 20, &left, &bottom, &right, &top));
}

// The registration (query thread) and the decoding (stream thread) share the topic map.
TEST_F(MetadataDecoding, RegistrationAndDecodingRunSideBySide) {
    // The fixtures are read before the thread starts, so the two threads have just the camera and
    // the stop flag in common.
    const std::vector<std::string> texts = TopicTexts(ReadFixture("event-instances/event-instances.xml"));
    const std::string pir = ReadFixture("metadata-stream/pir-change.xml");
    std::atomic<bool> done{false};
    std::thread decoder([&] {
        while (!done.load()) Xml(pir);
    });
    for (int i = 0; i < 20; ++i) camera_.ParseEventInstances(texts);
    done = true;
    // The join must come before the checks and before the locals go out of scope, since the thread
    // uses them by reference.
    decoder.join();
    uint32_t id = 0;
    camera_.GetEventId("tns1:Device/tnsaxis:Sensor/PIR0", &id);
    // Sends the document once more after the last registration, so the result does not depend on
    // how the two threads were interleaved.
    Xml(pir);
    EXPECT_EQ(State(id + 8), 1);
}

}  // namespace
}  // namespace axistest
