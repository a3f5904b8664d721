// Event-topic registration: recorded topic sets and hand-made topic texts become alarms, relay outputs
// and topic-map records; what the host hears of it is checked through the callback recorder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "AxisEventTestSupport.h"
#include "NCTextUtil.h"
#include "ResidentMemory.h"

namespace axistest {
namespace {

using nchost::CallKind;
using ::testing::ElementsAre;
using ::testing::Pair;

const ::testing::Environment* const kCurl = ::testing::AddGlobalTestEnvironment(new CurlOnce);

// One topic text with one second-level topic whose message description is given whole.
std::string OneTopic(const std::string& group, const std::string& topic, const std::string& niceName,
                     const std::string& description, const std::string& groupAttributes = " aev:NiceName=\"G\"") {
    const std::string nice = niceName.empty() ? std::string() : " aev:NiceName=\"" + niceName + "\"";
    return "<" + group + groupAttributes + "><" + topic + " wstop:topic=\"true\"" + nice + ">" + description +
           "</" + topic + "></" + group + ">";
}

std::string Values(const std::vector<std::string>& values) {
    std::string out;
    for (const std::string& v : values) out += "<aev:Value>" + v + "</aev:Value>";
    return out;
}

// A property description with a source item (values as given) and a boolean state item.
std::string PropertyDescription(const std::string& sourceName, const std::vector<std::string>& values,
                                const std::string& dataName = "state", const std::string& sourceNice = "Port") {
    return "<aev:MessageInstance aev:isProperty=\"true\"><aev:SourceInstance><aev:SimpleItemInstance "
           "aev:NiceName=\"" + sourceNice + "\" Type=\"xsd:int\" Name=\"" + sourceName + "\">" + Values(values) +
           "</aev:SimpleItemInstance></aev:SourceInstance><aev:DataInstance><aev:SimpleItemInstance "
           "Type=\"xsd:boolean\" Name=\"" + dataName + "\" isPropertyState=\"true\"/></aev:DataInstance>"
           "</aev:MessageInstance>";
}

// A property description without a source item.
std::string DataOnlyDescription(const std::string& dataName = "active") {
    return "<aev:MessageInstance aev:isProperty=\"true\"><aev:DataInstance><aev:SimpleItemInstance "
           "Type=\"xsd:boolean\" Name=\"" + dataName + "\" isPropertyState=\"true\"/></aev:DataInstance>"
           "</aev:MessageInstance>";
}

class EventTopics : public ::testing::Test {
protected:
    void SetUp() override { camera_.Record(recorder_); }

    void Parse(const std::vector<std::string>& texts) { camera_.ParseEventInstances(texts); }

    bool Alarm(uint32_t key, CNC_PluginAlarms::NCAlarmsInfo* out = nullptr) {
        CNC_PluginAlarms::NCAlarmsInfo info;
        const bool found = camera_.GetAlarm(key, &info);
        if (out != nullptr) *out = info;
        return found;
    }
    std::string AlarmText(uint32_t key) {
        CNC_PluginAlarms::NCAlarmsInfo info;
        EXPECT_TRUE(Alarm(key, &info)) << "no alarm under key " << key;
        return info.text;
    }
    uint32_t AlarmType(uint32_t key) {
        CNC_PluginAlarms::NCAlarmsInfo info;
        EXPECT_TRUE(Alarm(key, &info)) << "no alarm under key " << key;
        return info.type;
    }
    // The id a key learnt (GetEventId answers the stored one).
    uint32_t LearntId(const std::string& key) {
        const size_t before = camera_.EventIdCount();
        uint32_t id = 0;
        EXPECT_TRUE(camera_.GetEventId(key, &id));
        EXPECT_EQ(camera_.EventIdCount(), before) << "no id was learnt for " << key;
        return id;
    }
    EventTopicInfo Record(const std::string& path) {
        EventTopicInfo info;
        EXPECT_TRUE(camera_.TopicInfo(path, &info)) << "no record for " << path;
        return info;
    }
    std::vector<uint32_t> PresentKeys() {
        std::vector<uint32_t> keys;
        for (const nchost::RecordedCall& call : recorder_.Calls(CallKind::Alarm)) {
            if (call.present == 1) keys.push_back(call.key);
        }
        return keys;
    }

    nchost::CallbackRecorder recorder_;
    TestCamera camera_;
};

TEST(EventIdHash, MatchesTheDevicesRangeHash) {
    EXPECT_EQ(CAxisCamera::EventKeyHash(""), 0u);
    EXPECT_EQ(CAxisCamera::EventKeyHash("abc"), 1849538372u);
    // Bytes above 0x7F count as negative characters, sign-extended to 32 bits (0xE9 as 0xFFFFFFE9; read
    // without sign it would give 1395217900).
    EXPECT_NE(CAxisCamera::EventKeyHash("\xE9"), CAxisCamera::EventKeyHash("\x69"));
    EXPECT_EQ(CAxisCamera::EventKeyHash("\xE9"), 1726500363u);
    EXPECT_EQ(CAxisCamera::EventKeyHash("D\xC3\xA9tection"), 402974875u);  // a nice name in UTF-8
}

TEST_F(EventTopics, LearntIdsAreStableAndCollisionsTakeTheNextFreeId) {
    uint32_t id = 0;
    ASSERT_TRUE(camera_.GetEventId("", &id));
    EXPECT_EQ(id, 1000u);
    ASSERT_TRUE(camera_.GetEventId("abc", &id));
    EXPECT_EQ(id, 1849539372u);
    ASSERT_TRUE(camera_.GetEventId("abc", &id));
    EXPECT_EQ(id, 1849539372u);
    ASSERT_TRUE(camera_.GetEventId("\xE9", &id));
    EXPECT_EQ(id, 1726501363u);

    // Two keys of the same hash: search a pair, as real topic keys can collide too.
    std::unordered_map<uint32_t, std::string> seen;
    std::string first, second;
    for (uint32_t n = 0; first.empty(); ++n) {
        const std::string key = "topic/" + std::to_string(n);
        const auto inserted = seen.emplace(CAxisCamera::EventKeyHash(key), key);
        if (!inserted.second) {
            first = inserted.first->second;
            second = key;
        }
    }
    const uint32_t candidate = CAxisCamera::EventKeyHash(first) + 1000u;
    uint32_t a = 0, b = 0;
    camera_.GetEventId(first, &a);
    camera_.GetEventId(second, &b);
    EXPECT_EQ(a, candidate);
    EXPECT_EQ(b, candidate + 1);
    camera_.GetEventId(first, &a);
    EXPECT_EQ(a, candidate);
}

TEST_F(EventTopics, DigitalInputPortsBecomeInputAlarms) {
    Parse({OneTopic("tns1:Device", "Port", "Digital input port", PropertyDescription("port", {"-1", "0", "1"}))});
    EXPECT_EQ(AlarmText(8), "Physical connector  ANY");
    EXPECT_EQ(AlarmText(9), "Physical connector 0");
    EXPECT_EQ(AlarmText(10), "Physical connector 1");
    for (uint32_t key : {8u, 9u, 10u}) EXPECT_EQ(AlarmType(key), 2u);
    EXPECT_EQ(camera_.TopicCount(), 0u);
    EXPECT_EQ(camera_.EventIdCount(), 0u);
}

TEST_F(EventTopics, RecordedTopicSetRegistersTheKnownAndLearntEvents) {
    Parse(TopicTexts(ReadFixture("event-instances/event-instances.xml")));

    // Virtual inputs: of 32 ports only the first, under its fixed id.
    EXPECT_EQ(AlarmText(209), "Virtual input 1");
    EXPECT_EQ(AlarmType(209), 7u);
    EXPECT_FALSE(Alarm(210));
    // VMD 3 area 0 while the VMD4 level is not available: motion alarm id 30.
    EXPECT_EQ(AlarmText(2030), "VMD 3");
    EXPECT_EQ(AlarmType(2030), 0u);
    // Tampering (not a property topic).
    EXPECT_EQ(AlarmText(88), "Tampering ");
    EXPECT_EQ(AlarmType(88), 3u);

    // A learnt property topic with a source item.
    const EventTopicInfo pir = Record("tns1:Device/tnsaxis:Sensor/PIR");
    EXPECT_EQ(pir.sourceItemName, "sensor");
    EXPECT_EQ(pir.dataItemName, "state");
    EXPECT_EQ(pir.isPropertyState, 1);
    EXPECT_EQ(pir.dataIsBoolean, 1);
    const uint32_t pirId = LearntId("tns1:Device/tnsaxis:Sensor/PIR0");
    EXPECT_EQ(pirId, CAxisCamera::EventKeyHash("tns1:Device/tnsaxis:Sensor/PIR0") + 1000u);
    EXPECT_THAT(pir.valueIds, ElementsAre(Pair("0", pirId)));
    EXPECT_EQ(AlarmText(pirId + 8), "PIR sensor 0");
    EXPECT_EQ(AlarmType(pirId + 8), 4u);

    // A property topic without source item: keyed by its nice name, the empty value in the record.
    const EventTopicInfo profile = Record("tnsaxis:CameraApplicationPlatform/VMD/Camera1Profile1");
    EXPECT_EQ(profile.sourceItemName, "");
    EXPECT_EQ(profile.dataItemName, "active");
    EXPECT_THAT(profile.valueIds, ElementsAre(Pair("", LearntId("VMD 4: VMD 4 ACAP"))));
    EXPECT_EQ(AlarmText(LearntId("VMD 4: VMD 4 ACAP") + 8), "VMD 4: VMD 4 ACAP");

    // Several source values of one topic, a string-typed state (not boolean).
    const EventTopicInfo lost = Record("tns1:Device/tnsaxis:Network/Lost");
    EXPECT_EQ(lost.valueIds.size(), 3u);
    const EventTopicInfo light = Record("tns1:Device/tnsaxis:Light/Status");
    EXPECT_EQ(light.dataIsBoolean, 0);
    EXPECT_EQ(light.sourceItemName, "id");

    // Skipped groups, and topics deeper than the third level.
    EXPECT_FALSE(camera_.TopicInfo("tnsaxis:Storage/Disruption", nullptr));
    EXPECT_FALSE(camera_.TopicInfo("tns1:PTZController/tnsaxis:Move/Channel_1", nullptr));
    EXPECT_FALSE(camera_.TopicInfo("tns1:RecordingConfig/CreateRecording", nullptr));
    EXPECT_FALSE(camera_.TopicInfo("tns1:Device/tnsaxis:Status/Temperature/Above", nullptr));
    // No relay outputs in this set.
    EXPECT_FALSE(camera_.OutputsKnownFromEvents());
    EXPECT_EQ(recorder_.Count(CallKind::AuxEvent), 0u);
}

TEST_F(EventTopics, EveryRecordedAnswerIsReadWithoutLoss) {
    struct Case {
        const char* file;
        size_t topics;
    };
    // The storage-alert set lies in the "Storage" group, which is never registered.
    const Case cases[] = {{"event-instances/event-instance-pir-sensor.xml", 1},
                          {"event-instances/event-instance-storage-alert.xml", 0},
                          {"event-instances/event-instance-vmd4-profile1.xml", 1}};
    for (const Case& c : cases) {
        TestCamera camera;
        camera.ParseEventInstances(TopicTexts(ReadFixture(c.file)));
        EXPECT_EQ(camera.TopicCount(), c.topics) << c.file;
    }
}

TEST_F(EventTopics, RepeatedDiscoveryKeepsIdsAndTellsTheHostNothingNew) {
    const std::vector<std::string> texts = TopicTexts(ReadFixture("event-instances/event-instances.xml"));
    Parse(texts);
    const size_t notices = recorder_.Count(CallKind::Alarm);
    const size_t ids = camera_.EventIdCount();
    const EventTopicInfo pir = Record("tns1:Device/tnsaxis:Sensor/PIR");
    ASSERT_GT(notices, 0u);
    Parse(texts);
    EXPECT_EQ(recorder_.Count(CallKind::Alarm), notices);
    EXPECT_EQ(camera_.EventIdCount(), ids);
    const EventTopicInfo again = Record("tns1:Device/tnsaxis:Sensor/PIR");
    EXPECT_EQ(again.valueIds, pir.valueIds);
    EXPECT_EQ(again.dataItemName, pir.dataItemName);
}

TEST_F(EventTopics, SkippedGroupsAndBadTextsLoseOnlyTheirOwnTopics) {
    const std::string pir = OneTopic("tns1:Device", "PIR", "PIR", PropertyDescription("sensor", {"0"}));
    const std::vector<std::string> cases[] = {
        {OneTopic("tns1:Storage", "Alert", "Alert", PropertyDescription("disk", {"SD"}), " aev:NiceName=\"Storage\"")},
        {OneTopic("tns1:Rec", "Make", "Make", PropertyDescription("t", {"1"}), " aev:NiceName=\"Recording Config\"")},
        {OneTopic("tns1:PTZ", "Move", "Move", PropertyDescription("c", {"1"}), " aev:NiceName=\"PTZController\"")},
        // A group with attributes but without a nice name.
        {OneTopic("tns1:Odd", "Thing", "Thing", PropertyDescription("s", {"1"}), " other=\"x\"")},
        {"<tns1:Broken aev:NiceName=\"B\"><Topic wstop:topic=\"true\">"},  // not well-formed
        {"not xml at all"},
    };
    for (const std::vector<std::string>& texts : cases) {
        TestCamera camera;
        std::vector<std::string> withNext = texts;
        withNext.push_back(pir);
        camera.ParseEventInstances(withNext);
        EXPECT_EQ(camera.TopicCount(), 1u) << texts[0];
        EXPECT_TRUE(camera.TopicInfo("tns1:Device/PIR", nullptr)) << texts[0];
    }
}

TEST_F(EventTopics, DeeplyNestedTextsAreRefusedWithoutExhaustingTheStack) {
    std::string deep = "<tns1:Deep aev:NiceName=\"D\">";
    for (int i = 0; i < 20000; ++i) deep += "<n a=\"/>\">";
    for (int i = 0; i < 20000; ++i) deep += "</n>";
    deep += "</tns1:Deep>";
    Parse({deep, OneTopic("tns1:Device", "PIR", "PIR", PropertyDescription("sensor", {"0"}))});
    EXPECT_EQ(camera_.TopicCount(), 1u);
    EXPECT_TRUE(camera_.TopicInfo("tns1:Device/PIR", nullptr));
}

// Texts that hide their depth from a plain tag count: each nests 20000 elements inside one group,
// the rest of the text being what the reader skips. Read on a stack the size of the monitor thread's.
TEST_F(EventTopics, NestingHiddenInCommentsCdataAndQuotesIsStillRefused) {
    auto nested = [](const std::string& inside, const std::string& filler) {
        std::string text = "<tns1:Deep aev:NiceName=\"D\">";
        for (int i = 0; i < 20000; ++i) text += "<n" + inside + ">" + filler;
        for (int i = 0; i < 20000; ++i) text += "</n>";
        return text + "</tns1:Deep>";
    };
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"comments of closing tags", nested("", "<!-- </n></n> -->")},
        {"CDATA of closing tags", nested("", "<![CDATA[</n></n>]]>")},
        {"processing instructions", nested("", "<?pi </n></n> ?>")},
        {"a DOCTYPE with a bracketed subset", "<!DOCTYPE d [<!ELEMENT n ANY> <!-- > -->]>" + nested("", "")},
        {"closing tags in double-quoted values", nested(" a=\"</n>\"", "")},
        {"closing tags in single-quoted values", nested(" a='</n></n>'", "")},
        {"stray closing tags first", "</x></x></x></x>" + nested("", "")},
        // Declarations a hand-made scanner reads differently from a reader: an unknown one whose bracket
        // never closes, and one that looks like a CDATA section among CDATA sections.
        {"an unknown declaration with an open bracket",
         [] {
             std::string text = "<tns1:Deep aev:NiceName=\"D\"><!x[>";
             for (int i = 0; i < 60000; ++i) text += "<n>";
             for (int i = 0; i < 60000; ++i) text += "</n>";
             return text + "</tns1:Deep>";
         }()},
        {"a CDATA-like declaration among CDATA sections", nested("", "<![CDATA[x]]><![C[DATA[")},
        // A quote in an element name is a plain character to the reader, not the start of a value.
        {"quotes in element names around the nesting",
         [] {
             std::string text = "<tns1:Deep aev:NiceName=\"D\"><x\"/>";
             for (int i = 0; i < 20000; ++i) text += "<n>";
             text += "<y\"/>";
             for (int i = 0; i < 20000; ++i) text += "</n>";
             return text + "</tns1:Deep>";
         }()},
    };
    const std::string pir = OneTopic("tns1:Device", "PIR", "PIR", PropertyDescription("sensor", {"0"}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestCamera camera;
        OnMonitorSizedStack([&] { camera.ParseEventInstances({c.text, pir}); });
        EXPECT_EQ(camera.TopicCount(), 1u) << "the next text is read";
    }
    // Within the limit, skipped parts do not count against a text.
    TestCamera camera;
    std::string shallow = "<tns1:Device aev:NiceName=\"Device\"><!-- <a><b><c> --><![CDATA[<d><e>]]>";
    shallow += "<PIR wstop:topic=\"true\" aev:NiceName=\"PIR\" note='&lt;x>&lt;y>'>" +
               PropertyDescription("sensor", {"0"}) + "</PIR></tns1:Device>";
    OnMonitorSizedStack([&] { camera.ParseEventInstances({shallow}); });
    EXPECT_TRUE(camera.TopicInfo("tns1:Device/PIR", nullptr));
}

// A text registers only when it is well-formed and nests at most the bound: its topics come first, so a
// reader that registered while it went, or counted its levels short, would show.
TEST_F(EventTopics, ATextRegistersOnlyWhenWholeAndWithinTheNestingBound) {
    const std::string pir = OneTopic("tns1:Device", "PIR", "PIR", PropertyDescription("sensor", {"0"}));
    auto nested = [](int levels) {  // levels counted with the group
        std::string text = "<tns1:Deep aev:NiceName=\"D\">";
        for (int i = 1; i < levels; ++i) text += "<n>";
        for (int i = 1; i < levels; ++i) text += "</n>";
        return text + "</tns1:Deep>";
    };
    const int bound = CAxisCamera::kMaxTopicNesting;
    const struct {
        const char* name;
        std::string text;
        bool registered;
    } cases[] = {
        {"nested to the bound", pir + nested(bound), true},
        {"one level deeper", pir + nested(bound + 1), false},
        {"a broken tail", pir + "<tns1:Broken aev:NiceName=\"B\"><Topic>", false},
        {"an undeclared entity in the tail", pir + "<tns1:E aev:NiceName=\"E\">&x;</tns1:E>", false},
        {"an XML declaration in front", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + pir, true},
        {"predefined entities and character references", pir + "<tns1:E aev:NiceName=\"&lt;&#65;&gt;\"/>", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestCamera camera;
        OnMonitorSizedStack([&] { camera.ParseEventInstances({c.text}); });
        EXPECT_EQ(camera.TopicInfo("tns1:Device/PIR", nullptr), c.registered);
    }
}

// Value texts are read trimmed, inner runs of white space as one blank, entities expanded, CDATA as text.
TEST_F(EventTopics, ValueTextsAreTrimmedAndTheirInnerSpaceReduced) {
    Parse({OneTopic("tns1:Device", "Port", "Digital input port",
                    PropertyDescription("port", {"\n  1 \t", "<![CDATA[2]]>", "&#51;"})),
           OneTopic("tns1:A", "T", "T", PropertyDescription("s", {" a \n\t b  "}))});
    EXPECT_EQ(AlarmText(10), "Physical connector 1");
    EXPECT_EQ(AlarmText(11), "Physical connector 2");
    EXPECT_EQ(AlarmText(12), "Physical connector 3");
    EXPECT_THAT(Record("tns1:A/T").valueIds, ElementsAre(Pair("a b", LearntId("tns1:A/Ta b"))));
}

TEST_F(EventTopics, LearningManyIdsStaysLinear) {
    // Each new key once rebuilt a set of every id: 20000 keys took half a minute, and a key learnt into
    // the full table cost hundreds of times one learnt into a nearly empty one. The costs are compared,
    // each the best of five batches, so that a loaded machine's pauses do not count.
    using Clock = std::chrono::steady_clock;
    constexpr int kKeys = 20000;
    constexpr int kBatch = 200;
    const Clock::time_point start = Clock::now();
    uint32_t id = 0;
    int next = 0;
    bool learnt = true;
    auto bestBatch = [&] {
        Clock::duration best = Clock::duration::max();
        for (int batch = 0; batch < 5; ++batch) {
            const Clock::time_point begin = Clock::now();
            for (int i = 0; i < kBatch; ++i) learnt &= camera_.GetEventId("tns1:Topic/" + std::to_string(next++), &id);
            best = std::min(best, Clock::now() - begin);
        }
        return std::chrono::duration_cast<std::chrono::microseconds>(best).count();
    };
    const int64_t early = bestBatch();
    while (next < kKeys - 5 * kBatch) learnt &= camera_.GetEventId("tns1:Topic/" + std::to_string(next++), &id);
    const int64_t late = bestBatch();
    ASSERT_TRUE(learnt);
    EXPECT_EQ(camera_.EventIdCount(), 20000u);
    EXPECT_LT(late, 8 * std::max<int64_t>(early, 1)) << "us per batch, early " << early << ", late " << late;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
}

TEST_F(EventTopics, NiceNamesFallBackToTheElementName) {
    // Second level: "aev:NiceName", else the element name; third level: "Name" first.
    Parse({"<tns1:VideoSource aev:NiceName=\"Video\">"
           "<Named wstop:topic=\"true\" aev:NiceName=\"Digital input port\">" + PropertyDescription("port", {"3"}) +
           "</Named>"
           "<Digital_input_port wstop:topic=\"true\">" + PropertyDescription("port", {"4"}) + "</Digital_input_port>"
           "<Holder aev:NiceName=\"ignored\">"
           "<Inner wstop:topic=\"true\" Name=\"Motion detection\" aev:NiceName=\"Other\">" +
           PropertyDescription("window", {"5"}, "motion", "Window") + "</Inner></Holder>"
           "</tns1:VideoSource>"});
    EXPECT_EQ(AlarmText(12), "Physical connector 3");
    // The element name is not the rule's nice name, so port 4 is learnt.
    EXPECT_FALSE(Alarm(13));
    EXPECT_TRUE(camera_.TopicInfo("tns1:VideoSource/Digital_input_port", nullptr));
    EXPECT_EQ(AlarmText(LearntId("tns1:VideoSource/Digital_input_port4") + 8), "Digital_input_port 4");
    // Motion detection: motion alarm of the window id, text with the source nice name.
    EXPECT_EQ(AlarmText(5), "Motion detection 5 Window");
    EXPECT_EQ(AlarmType(5), 0u);
}

TEST_F(EventTopics, TopicElementsAfterTheFirstChildAreLookedAtAsThirdLevel) {
    Parse({"<tns1:Device aev:NiceName=\"Device\"><tnsaxis:IO wstop:topic=\"true\" aev:NiceName=\"IO\">" +
           DataOnlyDescription("first") + "<Port wstop:topic=\"true\" aev:NiceName=\"Digital input port\">" +
           PropertyDescription("port", {"0"}) + "</Port></tnsaxis:IO></tns1:Device>"});
    EXPECT_TRUE(camera_.TopicInfo("tns1:Device/tnsaxis:IO", nullptr));
    EXPECT_EQ(AlarmText(9), "Physical connector 0");
}

TEST_F(EventTopics, Vmd3AreasAreLearntOnceTheVmd4LevelIsAvailable) {
    const std::string text = OneTopic("tns1:RuleEngine", "vmd3_video_1", "VMD 3",
                                      PropertyDescription("areaid", {"0", "2"}, "active"));
    Parse({text});
    EXPECT_EQ(AlarmText(2030), "VMD 3");
    EXPECT_EQ(AlarmText(2032), "VMD 3");
    EXPECT_EQ(camera_.TopicCount(), 0u);

    TestCamera withLevel;
    withLevel.SetVmd4LevelAvailable(true);
    withLevel.ParseEventInstances({text});
    EXPECT_FALSE(withLevel.GetAlarm(2030, nullptr));
    EventTopicInfo info;
    ASSERT_TRUE(withLevel.TopicInfo("tns1:RuleEngine/vmd3_video_1", &info));
    EXPECT_EQ(info.sourceItemName, "areaid");
    EXPECT_EQ(info.valueIds.size(), 2u);
    uint32_t id = 0;
    withLevel.GetEventId("tns1:RuleEngine/vmd3_video_10", &id);
    CNC_PluginAlarms::NCAlarmsInfo alarm;
    ASSERT_TRUE(withLevel.GetAlarm(id + 8, &alarm));
    EXPECT_EQ(alarm.text, "VMD 3 0");
    EXPECT_EQ(alarm.type, 4u);
}

TEST_F(EventTopics, RelayOutputsBecomeAuxiliaryEvents) {
    Parse({OneTopic("tns1:Device", "Relay", "Relay", PropertyDescription("RelayToken", {"0", "1"}, "LogicalState"))});
    EXPECT_TRUE(camera_.OutputsKnownFromEvents());
    for (uint32_t key : {1u, 2u}) {
        NCAuxEventInfo aux;
        ASSERT_TRUE(camera_.GetAuxEvent(key, &aux)) << key;
        EXPECT_EQ(aux.text, "RelayToken");
    }
    EXPECT_EQ(recorder_.Count(CallKind::AuxEvent), 2u);
    EXPECT_EQ(AlarmType(LearntId("tns1:Device/Relay0") + 8), 4u);
    EXPECT_EQ(AlarmText(LearntId("tns1:Device/Relay1") + 8), "Relay 1");
    // The next discovery sets the flag again after a disconnect cleared it, and refreshes the outputs.
    camera_.ClearOutputsKnown();
    Parse({OneTopic("tns1:Device", "Relay", "Relay", PropertyDescription("RelayToken", {"0", "1"}, "LogicalState"))});
    EXPECT_TRUE(camera_.OutputsKnownFromEvents());
    EXPECT_EQ(recorder_.Count(CallKind::AuxEvent), 2u);
}

TEST_F(EventTopics, PropertyTopicsWithoutSourceShareTheirNiceNamesId) {
    Parse({"<tns1:A aev:NiceName=\"A\"><One wstop:topic=\"true\" aev:NiceName=\"Same\">" + DataOnlyDescription() +
           "</One><Two wstop:topic=\"true\" aev:NiceName=\"Same\">" + DataOnlyDescription("other") +
           "</Two></tns1:A>"});
    const uint32_t id = LearntId("Same");
    EXPECT_THAT(Record("tns1:A/One").valueIds, ElementsAre(Pair("", id)));
    EXPECT_THAT(Record("tns1:A/Two").valueIds, ElementsAre(Pair("", id)));
    EXPECT_EQ(Record("tns1:A/Two").dataItemName, "other");
    EXPECT_EQ(PresentKeys(), std::vector<uint32_t>{id + 8});
}

TEST_F(EventTopics, MissingDataInstanceOfALearntPropertyAbandonsTheText) {
    const std::string noData =
        "<aev:MessageInstance aev:isProperty=\"true\"><aev:SourceInstance><aev:SimpleItemInstance Name=\"s\">" +
        Values({"7"}) + "</aev:SimpleItemInstance></aev:SourceInstance></aev:MessageInstance>";
    Parse({"<tns1:A aev:NiceName=\"A\"><Bad wstop:topic=\"true\" aev:NiceName=\"Bad\">" + noData +
           "</Bad><Later wstop:topic=\"true\" aev:NiceName=\"Later\">" + DataOnlyDescription() + "</Later></tns1:A>",
           OneTopic("tns1:B", "Next", "Next", DataOnlyDescription())});
    // The alarm is made before the data item is read; the record is not, nor anything after it.
    EXPECT_EQ(AlarmText(LearntId("tns1:A/Bad7") + 8), "Bad 7");
    EXPECT_FALSE(camera_.TopicInfo("tns1:A/Bad", nullptr));
    EXPECT_FALSE(camera_.TopicInfo("tns1:A/Later", nullptr));
    EXPECT_TRUE(camera_.TopicInfo("tns1:B/Next", nullptr));
}

TEST_F(EventTopics, NonPropertyTopicsPulseAndNeedNoDataItem) {
    const std::string description =
        "<aev:MessageInstance><aev:SourceInstance><aev:SimpleItemInstance Name=\"id\">" + Values({"x"}) +
        "</aev:SimpleItemInstance></aev:SourceInstance></aev:MessageInstance>";
    Parse({OneTopic("tns1:Device", "Trigger", "Trigger", description, " aev:NiceName=\"Device\"")});
    const EventTopicInfo info = Record("tns1:Device/Trigger");
    EXPECT_EQ(info.sourceItemName, "");
    EXPECT_EQ(info.dataItemName, "");
    EXPECT_EQ(info.isPropertyState, 0);
    EXPECT_EQ(AlarmText(LearntId("tns1:Device/Triggerx") + 8), "Device Trigger x");
}

TEST_F(EventTopics, DescriptionsThatSayNothingOfPropertyAreSkipped) {
    Parse({"<tns1:A aev:NiceName=\"A\"><Odd wstop:topic=\"true\" aev:NiceName=\"Odd\">"
           "<aev:MessageInstance other=\"1\"><aev:DataInstance><aev:SimpleItemInstance Name=\"d\"/>"
           "</aev:DataInstance></aev:MessageInstance></Odd>"
           "<Fine wstop:topic=\"true\" aev:NiceName=\"Fine\">" + DataOnlyDescription() + "</Fine></tns1:A>"});
    EXPECT_FALSE(camera_.TopicInfo("tns1:A/Odd", nullptr));
    EXPECT_TRUE(camera_.TopicInfo("tns1:A/Fine", nullptr));
}

TEST_F(EventTopics, SourceValuesThatAreNoIntegersEndTheText) {
    Parse({"<tns1:A aev:NiceName=\"A\"><In wstop:topic=\"true\" aev:NiceName=\"Digital input port\">" +
               PropertyDescription("port", {"2", "two", "3"}) + "</In></tns1:A>",
           OneTopic("tns1:B", "Next", "Next", DataOnlyDescription())});
    EXPECT_TRUE(Alarm(11));
    EXPECT_FALSE(Alarm(12));
    EXPECT_TRUE(camera_.TopicInfo("tns1:B/Next", nullptr));
}

TEST_F(EventTopics, NamedAnalyticsTopics) {
    camera_.SetVmd4LevelAvailable(true);
    Parse({"<tnsaxis:CameraApplicationPlatform><Analysis><ALPR wstop:topic=\"true\">" + DataOnlyDescription("plate") +
               "</ALPR></Analysis><VMD><Camera1MotionLevel wstop:topic=\"true\"><aev:MessageInstance>"
               "<aev:DataInstance><aev:SimpleItemInstance Name=\"level\" Type=\"xsd:int\"/></aev:DataInstance>"
               "</aev:MessageInstance></Camera1MotionLevel></VMD></tnsaxis:CameraApplicationPlatform>"});
    EXPECT_EQ(AlarmText(508), "Plate");
    EXPECT_EQ(AlarmText(509), "Black List Plate");
    EXPECT_EQ(AlarmText(510), "White List Plate");
    EXPECT_TRUE(camera_.TopicInfo("tnsaxis:CameraApplicationPlatform/Analysis/ALPR", nullptr));
    EXPECT_EQ(AlarmText(2040), "VMD 4 Motion Level");
    EXPECT_EQ(AlarmType(2040), 0u);
}

TEST_F(EventTopics, ANewValueOfAKnownTopicRewritesItsRecord) {
    Parse({OneTopic("tns1:A", "T", "T", PropertyDescription("src", {"1"}, "old"))});
    std::string description = PropertyDescription("src", {"1", "2"}, "new");
    Parse({OneTopic("tns1:A", "T", "T", description)});
    const EventTopicInfo info = Record("tns1:A/T");
    EXPECT_EQ(info.dataItemName, "new");
    EXPECT_EQ(info.valueIds.size(), 2u);
    // Known values alone leave the record as it is.
    Parse({OneTopic("tns1:A", "T", "T", PropertyDescription("src", {"2"}, "newest"))});
    EXPECT_EQ(Record("tns1:A/T").dataItemName, "new");
}

}  // namespace
}  // namespace axistest

namespace axistest {
namespace {

std::atomic<uint64_t> g_topicsNow{0};
uint64_t TopicsNow() { return g_topicsNow.load(); }

uint32_t NC_STDCALL CountLog(const char* text, int32_t length, int32_t, void* context) {
    static_cast<std::vector<std::string>*>(context)->emplace_back(text, static_cast<size_t>(length));
    return 1;
}

std::string Numbers(int from, int count) {
    std::vector<std::string> values;
    for (int n = from; n < from + count; ++n) values.push_back(std::to_string(n));
    return Values(values);
}

// One group with a learnt topic, digital input ports and relay outputs, count new values each from from.
std::string FloodText(int from, int count) {
    auto topic = [&](const char* element, const char* nice, const char* source) {
        return std::string("<") + element + " wstop:topic=\"true\" aev:NiceName=\"" + nice +
               "\"><aev:MessageInstance aev:isProperty=\"true\"><aev:SourceInstance><aev:SimpleItemInstance "
               "Name=\"" + source + "\">" + Numbers(from, count) + "</aev:SimpleItemInstance></aev:SourceInstance>"
               "<aev:DataInstance><aev:SimpleItemInstance Type=\"xsd:boolean\" Name=\"state\" "
               "isPropertyState=\"true\"/></aev:DataInstance></aev:MessageInstance></" + element + ">";
    };
    return "<tns1:Flood aev:NiceName=\"Flood\">" + topic("Learnt", "Learnt", "source") +
           topic("Port", "Digital input port", "port") + topic("Relay", "Relay", "RelayToken") + "</tns1:Flood>";
}

uint32_t AlarmTypeOf(CNC_PluginAlarms& alarms, uint32_t key) {
    CNC_PluginAlarms::NCAlarmsInfo info;
    alarms.GetAlarm(key, &info);
    return info.type;
}

class TopicBoundTable : public EventTopics {
protected:
    void SetUp() override {
        EventTopics::SetUp();
        g_topicsNow = 133000000000000000ull;
        SetFileTimeClock(&TopicsNow);
        camera_.SetErrorLogClbk(&CountLog, &logs_);
    }
    void TearDown() override { SetFileTimeClock(nullptr); }

    size_t BoundTexts() const {
        size_t n = 0;
        for (const std::string& text : logs_) n += text.find("ParseEventInstances") != std::string::npos ? 1 : 0;
        return n;
    }
    std::set<uint32_t> PresentAlarms() {
        std::set<uint32_t> keys;
        for (const nchost::RecordedCall& c : recorder_.Calls(CallKind::Alarm)) {
            if (c.present) {
                keys.insert(c.key);
            } else {
                keys.erase(c.key);
            }
        }
        return keys;
    }

    std::vector<std::string> logs_;
};

}  // namespace

TEST_F(TopicBoundTable, AtTheBoundKnownRegistrationsAreRefreshedAndNothingNewIsAdded) {
    constexpr uint64_t kSecond = 10000000;
    const size_t bound = CAxisCamera::kMaxTopicRegistrations;
    // The recorded topic set first, then values of every kind well past the bound.
    const std::vector<std::string> recorded = TopicTexts(ReadFixture("event-instances/event-instances.xml"));
    ASSERT_FALSE(recorded.empty());
    Parse(recorded);
    const size_t recordedRegistrations = camera_.TopicRegistrations();
    ASSERT_GT(recordedRegistrations, 10u);
    Parse({FloodText(0, 600)});
    EXPECT_LE(camera_.TopicRegistrations(), bound);
    EXPECT_EQ(BoundTexts(), 1u);
    const std::set<uint32_t> alarms = PresentAlarms();
    EXPECT_LE(camera_.EventIdCount(), bound);
    EXPECT_GT(alarms.size(), bound / 2);

    // A later answer with the same values and new ones, 200 s on: the known ones are refreshed (they
    // outlive the expiry of what is 240 s old), the new ones are not registered, nothing more is logged.
    g_topicsNow += 200 * kSecond;
    const size_t ids = camera_.EventIdCount();
    Parse(recorded);
    Parse({FloodText(0, 600), FloodText(100000, 600)});
    EXPECT_EQ(camera_.EventIdCount(), ids);
    EXPECT_EQ(PresentAlarms(), alarms);
    EXPECT_EQ(BoundTexts(), 1u);
    g_topicsNow += 100 * kSecond;
    camera_.ExpireAlarms(g_topicsNow - 240 * kSecond);
    EXPECT_EQ(PresentAlarms(), alarms) << "every registered alarm was refreshed";
    // Relay outputs: those learnt before the bound only.
    for (uint32_t key = 100001; key < 100601; ++key) ASSERT_FALSE(camera_.GetAuxEvent(key, nullptr)) << key;
}

// A relay value costs three registrations (its id, its value, its output): it is admitted only when all
// three fit, so the bound holds to the last one.
TEST_F(TopicBoundTable, ARelayValueIsAdmittedOnlyWhenItsOutputFitsToo) {
    const size_t bound = CAxisCamera::kMaxTopicRegistrations;
    auto learnt = [](int count) {
        return OneTopic("tns1:Fill", "Learnt", "Learnt",
                        PropertyDescription("source", [&] {
                            std::vector<std::string> values;
                            for (int n = 0; n < count; ++n) values.push_back(std::to_string(5000 + n));
                            return values;
                        }()));
    };
    const std::string relay = OneTopic("tns1:Device", "Relay", "Relay", PropertyDescription("RelayToken", {"0"}, "LogicalState"));
    const std::string port = OneTopic("tns1:Device", "Port", "Digital input port", PropertyDescription("port", {"3"}));
    // Learnt values take two registrations each, an input port one.
    struct Case {
        const char* name;
        int values;
        bool withPort;
        bool admitted;
    };
    const int pairs = static_cast<int>((bound - 2) / 2);
    const Case cases[] = {{"two left", pairs, false, false}, {"three left", pairs - 1, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestCamera camera;
        camera.ParseEventInstances({learnt(c.values)});
        if (c.withPort) camera.ParseEventInstances({port});
        const size_t before = camera.TopicRegistrations();
        ASSERT_EQ(before, bound - (c.admitted ? 3 : 2)) << "the fill is not what the case needs";
        camera.ParseEventInstances({relay});
        EXPECT_EQ(camera.GetAuxEvent(1, nullptr), c.admitted);
        EXPECT_EQ(camera.TopicRegistrations(), c.admitted ? bound : before);
    }
}

// A property topic without a source costs two registrations (its nice name's id, its record): at the
// bound it adds neither, on the last two left it takes both.
TEST_F(TopicBoundTable, APropertyTopicWithoutSourceIsAdmittedOnlyWhileItFits) {
    const size_t bound = CAxisCamera::kMaxTopicRegistrations;
    const std::string port = OneTopic("tns1:Device", "Port", "Digital input port", PropertyDescription("port", {"3"}));
    const std::string dataOnly = OneTopic("tns1:A", "Data", "Data", DataOnlyDescription());
    struct Case {
        const char* name;
        bool withPort;  // one registration more: only one is left
        bool admitted;
    };
    const int pairs = static_cast<int>((bound - 2) / 2);
    const Case cases[] = {{"two left", false, true}, {"one left", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestCamera camera;
        std::vector<std::string> values;
        for (int n = 0; n < pairs; ++n) values.push_back(std::to_string(5000 + n));
        camera.ParseEventInstances({OneTopic("tns1:Fill", "Learnt", "Learnt", PropertyDescription("source", values))});
        if (c.withPort) camera.ParseEventInstances({port});
        const size_t before = camera.TopicRegistrations();
        ASSERT_EQ(before, bound - (c.withPort ? 1 : 2)) << "the fill is not what the case needs";
        camera.ParseEventInstances({dataOnly});
        EXPECT_EQ(camera.TopicInfo("tns1:A/Data", nullptr), c.admitted);
        EXPECT_EQ(camera.TopicRegistrations(), c.admitted ? bound : before);
    }
}

TEST_F(EventTopics, OverlongNamesAndValuesRegisterNothing) {
    const std::string longest(254, 'n');
    const std::string tooLong(255, 'n');
    struct Case {
        const char* name;
        std::string group, element, nice, source, value;
        bool registered;
    };
    const Case cases[] = {
        {"longest nice name", "tns1:A", "T", longest, "s", "1", true},
        {"nice name", "tns1:A", "T", tooLong, "s", "1", false},
        {"topic element", "tns1:A", "T" + tooLong, "N", "s", "1", false},
        {"source item name", "tns1:A", "T", "N", tooLong, "1", false},
        {"source value", "tns1:A", "T", "N", "s", tooLong, false},
        {"digital input value", "tns1:A", "T", "Digital input port", "port", std::string(255, '1'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestCamera camera;
        nchost::CallbackRecorder recorder;
        camera.Record(recorder);
        camera.ParseEventInstances(
            {OneTopic(c.group, c.element, c.nice, PropertyDescription(c.source, {c.value}))});
        EXPECT_EQ(recorder.Calls(CallKind::Alarm).size(), c.registered ? 1u : 0u);
        EXPECT_EQ(camera.TopicCount(), c.registered ? 1u : 0u);
    }
}

// A key that a device's number chooses belongs to the alarm that holds it: a value whose key an alarm of
// another kind holds registers nothing, and that alarm keeps its type, text and state. Input values 79,
// 999, -9 and 499 fall on tampering, the certificate alarm, motion window 0 and the plate alarm.
TEST_F(TopicBoundTable, InputValuesOnTheKeysOfOtherKindsLeaveThoseAlarmsAsTheyWere) {
    Parse({OneTopic("tns1:VideoSource", "Tampering", "Camera tampering",
                    "<aev:MessageInstance><aev:SourceInstance><aev:SimpleItemInstance Name=\"channel\">" +
                        Values({"1"}) + "</aev:SimpleItemInstance></aev:SourceInstance></aev:MessageInstance>"),
           OneTopic("tns1:VideoAnalytics", "MotionDetection", "Motion detection", PropertyDescription("window", {"0"})),
           "<tnsaxis:CameraApplicationPlatform aev:NiceName=\"ACAP\"><Analysis><ALPR wstop:topic=\"true\">" +
               DataOnlyDescription() + "</ALPR></Analysis></tnsaxis:CameraApplicationPlatform>"});
    camera_.UpdateAlarm(1008, "Invalid Camera Certificate", ENC_ALARM_INVALID_CERTIFICATE, 0);  // as the monitor pass
    const uint32_t held[] = {88, 1008, 0, 508};
    std::map<uint32_t, CNC_PluginAlarms::NCAlarmsInfo> before;
    for (uint32_t key : held) {
        camera_.SetAlarmStateByKey(key, 1, 0, 0, 0);
        ASSERT_TRUE(Alarm(key, &before[key])) << key;
    }
    recorder_.Clear();
    Parse({OneTopic("tns1:Device", "Port", "Digital input port", PropertyDescription("port", {"79", "999", "-9", "499", "3"}))});
    for (uint32_t key : held) {
        SCOPED_TRACE(key);
        CNC_PluginAlarms::NCAlarmsInfo now;
        ASSERT_TRUE(Alarm(key, &now));
        EXPECT_EQ(now.text, before[key].text);
        EXPECT_EQ(now.type, before[key].type);
        EXPECT_EQ(now.state, 1);
    }
    EXPECT_THAT(PresentKeys(), ElementsAre(12u)) << "the host hears only of input 3";
    size_t clashes = 0;
    for (const std::string& text : logs_) clashes += text.find("another kind") != std::string::npos ? 1 : 0;
    EXPECT_EQ(clashes, 1u) << "said once per device";
    EXPECT_EQ(BoundTexts(), 0u);

    // The device's real tampering event still reaches the tampering alarm.
    camera_.SetAlarmStateByKey(88, 0, 0, 0, 0);
    camera_.SetVideoChannel(0, 0);
    const std::string tampering =
        "<tt:MetadataStream xmlns:tt=\"x\"><tt:Event><wsnt:NotificationMessage><wsnt:Topic Dialect=\"d\">"
        "tns1:VideoSource/tnsaxis:Tampering</wsnt:Topic><wsnt:Message><tt:Message UtcTime=\"t\" "
        "PropertyOperation=\"Changed\"><tt:Source><tt:SimpleItem Name=\"channel\" Value=\"1\"/></tt:Source>"
        "<tt:Key></tt:Key><tt:Data><tt:SimpleItem Name=\"tampering\" Value=\"1\"/></tt:Data></tt:Message>"
        "</wsnt:Message></wsnt:NotificationMessage></tt:Event></tt:MetadataStream>";
    camera_.HandleEventMessage(tampering.c_str(), static_cast<uint32_t>(tampering.size()));
    CNC_PluginAlarms::NCAlarmsInfo now;
    ASSERT_TRUE(Alarm(88, &now));
    EXPECT_EQ(now.state, 1);
}

// Every registration whose key comes from the device's numbers or names, met by an alarm of another kind
// under that key: the first text makes that alarm, the second would take its key.
TEST_F(EventTopics, NoRegistrationTakesTheKeyOfAnotherKind) {
    // A learnt key's alarm lies at its id + 8: an input value 1 below it (+ 9) takes the key first.
    auto inputOn = [](uint32_t key) {
        return OneTopic("tns1:Device", "Port", "Digital input port",
                        PropertyDescription("port", {std::to_string(static_cast<int32_t>(key - 9u))}));
    };
    const uint32_t learntKey = CAxisCamera::EventKeyHash("tns1:A/PIR1") + 1008u;
    const uint32_t dataOnlyKey = CAxisCamera::EventKeyHash("Data") + 1008u;
    struct Case {
        const char* name;
        std::string first, second;
        uint32_t key;
        const char* recordPath;  // a topic record the second text must not make, or null
    };
    const Case cases[] = {
        {"a virtual input on an input", inputOn(209),
         OneTopic("tns1:Device", "Virtual", "Virtual input", PropertyDescription("port", {"1"})), 209, nullptr},
        {"a motion window on the any-port input", inputOn(8),
         OneTopic("tns1:VideoAnalytics", "MotionDetection", "Motion detection", PropertyDescription("window", {"8"})),
         8, nullptr},
        {"a VMD 3 area on an input", inputOn(2030),
         OneTopic("tns1:RuleEngine", "VMD3", "VMD 3", PropertyDescription("areaid", {"0"})), 2030, nullptr},
        {"a learnt value on an input", inputOn(learntKey),
         OneTopic("tns1:A", "PIR", "PIR", PropertyDescription("sensor", {"1"})), learntKey, "tns1:A/PIR"},
        {"a learnt topic without source on an input", inputOn(dataOnlyKey),
         OneTopic("tns1:A", "T", "Data", DataOnlyDescription()), dataOnlyKey, "tns1:A/T"},
        {"an input on a learnt value", OneTopic("tns1:A", "PIR", "PIR", PropertyDescription("sensor", {"1"})),
         inputOn(learntKey), learntKey, nullptr},
        {"tampering on an input", inputOn(88),
         OneTopic("tns1:VideoSource", "Tampering", "Camera tampering",
                  "<aev:MessageInstance><aev:SourceInstance><aev:SimpleItemInstance Name=\"c\">" + Values({"1"}) +
                      "</aev:SimpleItemInstance></aev:SourceInstance></aev:MessageInstance>"),
         88, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestCamera camera;
        camera.ParseEventInstances({c.first});
        CNC_PluginAlarms::NCAlarmsInfo before, after;
        ASSERT_TRUE(camera.GetAlarm(c.key, &before));
        camera.ParseEventInstances({c.second});
        ASSERT_TRUE(camera.GetAlarm(c.key, &after));
        EXPECT_EQ(after.text, before.text);
        EXPECT_EQ(after.type, before.type);
        if (c.recordPath != nullptr) {
            EXPECT_FALSE(camera.TopicInfo(c.recordPath, nullptr));
        }
    }
    // The motion windows of polling mode: a window neither takes nor removes an input under its key.
    TestCamera camera;
    camera.SetVideoChannel(0, 0);
    camera.ParseEventInstances({inputOn(0)});
    camera.ReadMotionWindows("root.Motion.M0.Name=Entrance\nroot.Motion.M0.ImageSource=0\n"
                             "root.Motion.M1.Name=Yard\nroot.Motion.M1.ImageSource=0\n");
    EXPECT_EQ(camera.GetAlarm(0, nullptr) ? AlarmTypeOf(camera, 0) : 99u, 2u);
    EXPECT_EQ(camera.GetAlarm(1, nullptr) ? AlarmTypeOf(camera, 1) : 99u, 0u) << "the window on a free key registers";
    camera.ReadMotionWindows("");
    EXPECT_EQ(camera.GetAlarm(0, nullptr) ? AlarmTypeOf(camera, 0) : 99u, 2u) << "a missing window removes no input";
}

// The reader keeps what the registration reads of one description, not a tree of the text: one topic
// text of nearly 4 MiB with 131,000 values lifts the peak resident size by a few megabytes (a tree of
// the text took about 70 MB), read on the monitor thread's stack.
TEST_F(EventTopics, ALargeTopicTextIsReadWithinAFewMegabytes) {
    std::vector<std::string> values;
    for (int n = 0; n < 131000; ++n) values.push_back(std::to_string(n));
    const std::vector<std::string> texts = {OneTopic("tns1:Large", "Many", "Many", PropertyDescription("source", values))};
    values.clear();
    values.shrink_to_fit();
    ASSERT_GT(texts[0].size(), size_t{7} << 19);
    if (!nctest::ResetPeakResident()) GTEST_SKIP() << "this kernel keeps the peak resident size";
    const uint64_t base = nctest::PeakResidentBytes();
    OnMonitorSizedStack([&] { camera_.ParseEventInstances(texts); });
    const uint64_t growth = nctest::PeakResidentBytes() - base;
    std::printf("a topic text of %zu KiB: peak resident +%llu KiB\n", texts[0].size() >> 10,
                static_cast<unsigned long long>(growth >> 10));
    EXPECT_EQ(camera_.TopicRegistrations(), CAxisCamera::kMaxTopicRegistrations) << "read to the bound";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(growth, uint64_t{4} << 20);
#endif
}

// The topic bound for the fixed-rule alarms of motion windows and VMD 3 areas: a device that names more
// windows or areas than fit registers no more than the bound.
TEST_F(TopicBoundTable, MotionWindowsAndVmd3AreasStopAtTheBound) {
    const size_t bound = CAxisCamera::kMaxTopicRegistrations;
    const char* const kinds[] = {"Motion detection", "VMD 3"};
    for (const char* nice : kinds) {
        SCOPED_TRACE(nice);
        TestCamera camera;
        std::vector<std::string> values;
        for (size_t n = 0; n < bound + 200; ++n) values.push_back(std::to_string(100 + n));
        camera.ParseEventInstances({OneTopic("tns1:A", "W", nice, PropertyDescription("window", values))});
        size_t alarms = 0;
        camera.ForEachAlarm([&](int, CNC_PluginAlarms::NCAlarmsInfo&) {
            ++alarms;
            return false;
        });
        EXPECT_EQ(camera.TopicRegistrations(), bound);
        EXPECT_EQ(alarms, bound);
    }
}

}  // namespace axistest
