// The writer's records: ids, names, registrations and the value setters, read back from the records.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "MetadataWriterImpl.h"

using kolvane_mtd::Event;
using kolvane_mtd::EventSourceType;
using kolvane_mtd::MetadataWriterImpl;
using kolvane_mtd::MotionBox;

namespace {

std::vector<const Event*> EventList(const MetadataWriterImpl& w) {
    std::vector<const Event*> list;
    for (const Event& e : w.events) list.push_back(&e);
    return list;
}

}  // namespace

TEST(MetadataRecords, FreshWriterHoldsOnlyItsGridAndConstants) {
    MetadataWriterImpl w(640, 480);
    EXPECT_EQ(w.width, 640u);
    EXPECT_EQ(w.height, 480u);
    EXPECT_EQ(w.timeUnit, 10000u);
    EXPECT_EQ(w.epoch, 116444736000000000ull);
    EXPECT_FALSE(w.configChanged);
    EXPECT_FALSE(w.dataChanged);
    EXPECT_FALSE(w.configWritten);
    EXPECT_TRUE(w.events.empty());
    EXPECT_TRUE(w.engines.empty());
    EXPECT_TRUE(w.resources.empty());
    EXPECT_TRUE(w.statistics.empty());
    EXPECT_EQ(w.level, 0.0);
}

TEST(MetadataRecords, MotionLevelAloneMakesEventEngineAndResource) {
    MetadataWriterImpl w(100, 100);
    w.AddMotionLevelEvent();

    ASSERT_EQ(w.events.size(), 1u);
    const Event& e = w.events.front();
    EXPECT_EQ(e.name, "Motion Event #1");
    EXPECT_EQ(e.id, 30001u);
    EXPECT_EQ(e.type, 0);
    EXPECT_EQ(e.typeName, "Motion Event");
    EXPECT_EQ(e.index, 1u);
    EXPECT_TRUE(e.attributes.empty());

    ASSERT_EQ(w.engines.size(), 1u);
    EXPECT_EQ(w.engines.at(0).name, "Motion Engine");
    EXPECT_EQ(w.engines.at(0).id, 20000u);
    EXPECT_TRUE(w.engines.at(0).attributes.empty());

    ASSERT_EQ(w.resources.size(), 1u);
    const auto& r = w.resources.at(0);
    EXPECT_EQ(r.name, "MotionLevel");
    EXPECT_EQ(r.id, 20000000u);
    EXPECT_EQ(r.owner, 20000u);
    EXPECT_EQ(r.mod, 0u);
    EXPECT_TRUE(w.statistics.empty());
    EXPECT_TRUE(w.levelRegistered);
    EXPECT_FALSE(w.boxesRegistered);
    EXPECT_TRUE(w.configChanged);
}

// The two motion registrations share one event and one engine in any order and any repetition.
TEST(MetadataRecords, MotionRegistrationsShareEventAndEngine) {
    struct Case {
        const char* name;
        std::vector<char> calls;  // 'L' level, 'B' boxes
        bool level;
        bool boxes;
    };
    const Case cases[] = {
        {"level", {'L'}, true, false},
        {"boxes", {'B'}, false, true},
        {"level then boxes", {'L', 'B'}, true, true},
        {"boxes then level", {'B', 'L'}, true, true},
        {"level twice", {'L', 'L'}, true, false},
        {"boxes twice then level", {'B', 'B', 'L'}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MetadataWriterImpl w(100, 100);
        for (char call : c.calls) {
            if (call == 'L') w.AddMotionLevelEvent(); else w.AddMotionBoxesEvent();
        }
        EXPECT_EQ(w.events.size(), 1u);
        EXPECT_EQ(w.typeCounts.at(0), 1u);
        EXPECT_EQ(w.engines.size(), 1u);
        EXPECT_EQ(w.resources.count(0), c.level ? 1u : 0u);
        EXPECT_EQ(w.resources.count(1), c.boxes ? 1u : 0u);
        if (c.level) {
            EXPECT_EQ(w.resources.at(0).id, 20000000u);
        }
        if (c.boxes) {
            EXPECT_EQ(w.resources.at(1).id, 20000001u);
        }
        for (const auto& entry : w.resources) EXPECT_EQ(entry.second.owner, 20000u);
        EXPECT_EQ(w.levelRegistered, c.level);
        EXPECT_EQ(w.boxesRegistered, c.boxes);
    }
}

TEST(MetadataRecords, RepeatedLevelRegistrationKeepsTheExistingResource) {
    MetadataWriterImpl w(100, 100);
    w.AddMotionLevelEvent();
    w.resources.at(0).name = "Kept";
    w.configChanged = false;
    w.AddMotionLevelEvent();
    EXPECT_EQ(w.resources.at(0).name, "Kept");
    EXPECT_EQ(w.events.size(), 1u);
    EXPECT_FALSE(w.configChanged);  // adding a resource alone is no configuration change
}

// Each source event type: its id base, type name, statistic names, and indexes counted per type.
TEST(MetadataRecords, SourceEventsGetIdsNamesAttributeAndStatistics) {
    struct Case {
        const char* typeName;
        uint32_t (MetadataWriterImpl::*add)();
        uint32_t firstId;
        const char* stat1;
        const char* stat2;
    };
    const Case cases[] = {
        {"People Counting Event", &MetadataWriterImpl::AddPeopleCountingEvent, 30501, "Entries", "Exits"},
        {"Queue Event", &MetadataWriterImpl::AddQueueEvent, 30401, "Queue Length", "Wait Time"},
        {"Dwell Time Event", &MetadataWriterImpl::AddDwellTimeEvent, 30301, "Visitors", "Dwelling Time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typeName);
        MetadataWriterImpl w(100, 100);
        w.AddMotionLevelEvent();  // another type first: indexes are per type
        EXPECT_EQ((w.*c.add)(), 1u);
        EXPECT_EQ((w.*c.add)(), 2u);

        const auto list = EventList(w);
        ASSERT_EQ(list.size(), 3u);
        for (int i = 0; i < 2; ++i) {
            const Event& e = *list[1 + i];
            EXPECT_EQ(e.id, c.firstId + i);
            EXPECT_EQ(e.name, std::string(c.typeName) + " #" + std::to_string(i + 1));
            EXPECT_EQ(e.typeName, c.typeName);
            ASSERT_EQ(e.attributes.size(), 1u);
            EXPECT_EQ(e.attributes[0].name, "Glintway Event Id");
            EXPECT_EQ(e.attributes[0].value, "1");
        }
        ASSERT_EQ(w.statistics.size(), 4u);
        const char* names[] = {c.stat1, c.stat2, c.stat1, c.stat2};
        const uint32_t owners[] = {c.firstId, c.firstId, c.firstId + 1, c.firstId + 1};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(w.statistics[i].id, i + 1);
            EXPECT_EQ(w.statistics[i].name, names[i]);
            EXPECT_EQ(w.statistics[i].owner, owners[i]);
        }
        EXPECT_TRUE(w.engines.size() == 1u && w.resources.size() == 1u);  // no engine or resource of their own
    }
}

TEST(MetadataRecords, StatisticIdsRunAcrossTypesAndQueueIndexStartsAtOne) {
    MetadataWriterImpl w(100, 100);
    w.AddPeopleCountingEvent();
    w.AddPeopleCountingEvent();
    EXPECT_EQ(w.AddQueueEvent(), 1u);
    EXPECT_EQ(w.events.back().id, 30401u);
    ASSERT_EQ(w.statistics.size(), 6u);
    EXPECT_EQ(w.statistics[4].id, 5u);
    EXPECT_EQ(w.statistics[4].name, "Queue Length");
    EXPECT_EQ(w.statistics[5].id, 6u);
    EXPECT_EQ(w.statistics[5].owner, 30401u);
}

// The 101st dwell-time event takes the first queue event's id; the writer does not detect it, and the
// two id-based operations resolve the clash in opposite directions.
TEST(MetadataRecords, IdClashBetweenTypesResolvedByInsertionOrder) {
    MetadataWriterImpl w(100, 100);
    for (int i = 0; i < 101; ++i) w.AddDwellTimeEvent();
    EXPECT_EQ(w.events.back().id, 30401u);
    EXPECT_EQ(w.events.back().index, 101u);
    EXPECT_EQ(w.AddQueueEvent(), 1u);
    Event& dwell101 = *std::next(w.events.begin(), 100);
    Event& queue1 = w.events.back();
    ASSERT_EQ(dwell101.id, queue1.id);

    EXPECT_TRUE(w.SetEventSourceId(EventSourceType::Queue, 1, 55));
    EXPECT_EQ(dwell101.attributes[0].value, "55");  // the earlier one
    EXPECT_EQ(queue1.attributes[0].value, "1");

    EXPECT_TRUE(w.RenameEvent("Queue A", 30401));
    EXPECT_EQ(queue1.name, "Queue A");  // the later one
    EXPECT_EQ(dwell101.name, "Dwell Time Event #101");
}

TEST(MetadataRecords, RenameEventResults) {
    struct Case {
        const char* name;
        std::string newName;
        uint32_t id;
        bool result;
        std::vector<std::string> namesAfter;
    };
    const Case cases[] = {
        {"new name", "Entrance", 30502, true, {"Motion Event #1", "People Counting Event #1", "Entrance"}},
        {"own current name", "People Counting Event #2", 30502, true,
         {"Motion Event #1", "People Counting Event #1", "People Counting Event #2"}},
        {"name of an earlier event", "Motion Event #1", 30502, false,
         {"Motion Event #1", "People Counting Event #1", "People Counting Event #2"}},
        {"name of a later event", "People Counting Event #2", 30001, false,
         {"Motion Event #1", "People Counting Event #1", "People Counting Event #2"}},
        {"unknown id", "Entrance", 30503, false,
         {"Motion Event #1", "People Counting Event #1", "People Counting Event #2"}},
        {"empty name", "", 30001, true, {"", "People Counting Event #1", "People Counting Event #2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MetadataWriterImpl w(100, 100);
        w.AddMotionLevelEvent();
        w.AddPeopleCountingEvent();
        w.AddPeopleCountingEvent();
        w.configChanged = false;
        EXPECT_EQ(w.RenameEvent(c.newName, c.id), c.result);
        std::vector<std::string> names;
        for (const Event& e : w.events) names.push_back(e.name);
        EXPECT_EQ(names, c.namesAfter);
        EXPECT_EQ(w.configChanged, c.result);
    }
}

TEST(MetadataRecords, SetEventSourceIdPerVariant) {
    struct Case {
        const char* name;
        EventSourceType type;
        uint32_t n;
        uint32_t sourceId;
        bool result;
        std::vector<std::string> valuesAfter;  // attribute of people counting #1, #2, queue #1, dwell #1
    };
    const Case cases[] = {
        {"people counting 2", EventSourceType::PeopleCounting, 2, 4000000000u, true, {"1", "4000000000", "1", "1"}},
        {"queue 1", EventSourceType::Queue, 1, 0, true, {"1", "1", "0", "1"}},
        {"dwell time 1", EventSourceType::DwellTime, 1, 7, true, {"1", "1", "1", "7"}},
        {"queue 2 does not exist", EventSourceType::Queue, 2, 7, false, {"1", "1", "1", "1"}},
        {"index 0 is no event", EventSourceType::PeopleCounting, 0, 7, false, {"1", "1", "1", "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MetadataWriterImpl w(100, 100);
        w.AddPeopleCountingEvent();
        w.AddPeopleCountingEvent();
        w.AddQueueEvent();
        w.AddDwellTimeEvent();
        w.configChanged = false;
        EXPECT_EQ(w.SetEventSourceId(c.type, c.n, c.sourceId), c.result);
        std::vector<std::string> values;
        for (const Event& e : w.events) {
            ASSERT_EQ(e.attributes.size(), 1u);  // replaced in place, never appended
            values.push_back(e.attributes[0].value);
        }
        EXPECT_EQ(values, c.valuesAfter);
        EXPECT_EQ(w.configChanged, c.result);
    }
}

TEST(MetadataRecords, SetEventAttributeFormatsAndReplacesFirstMatch) {
    kolvane_mtd::Owner owner;
    MetadataWriterImpl::SetEventAttribute(owner, "A", int32_t{-5});
    MetadataWriterImpl::SetEventAttribute(owner, "B", uint32_t{4294967295u});
    owner.attributes.push_back({"A", "dup"});
    MetadataWriterImpl::SetEventAttribute(owner, "A", int32_t{-2147483647 - 1});
    ASSERT_EQ(owner.attributes.size(), 3u);
    EXPECT_EQ(owner.attributes[0].value, "-2147483648");
    EXPECT_EQ(owner.attributes[1].value, "4294967295");
    EXPECT_EQ(owner.attributes[2].value, "dup");
}

TEST(MetadataRecords, AddResourceKeepsFirstOfKindAndComputesId) {
    MetadataWriterImpl w(100, 100);
    const auto& first = w.AddResource(3, 30501, "Count", 1);
    EXPECT_EQ(first.id, 30501003u);
    EXPECT_EQ(first.mod, 1u);
    const auto& second = w.AddResource(3, 20000, "Other", 0);
    EXPECT_EQ(second.name, "Count");
    EXPECT_EQ(second.id, 30501003u);
    // Ids are unsigned 32-bit: a large owner wraps instead of overflowing.
    EXPECT_EQ(w.AddResource(1, 4294967u, "Wrap", 0).id, 4294967u * 1000u + 1u);
    EXPECT_FALSE(w.configChanged);
}

TEST(MetadataRecords, AddEventIdsWrapUnsignedForOddTypes) {
    MetadataWriterImpl w(100, 100);
    EXPECT_EQ(w.AddEvent(-300, "Zero").id, 1u);
    EXPECT_EQ(w.AddEvent(2147483647, "Max").id, (2147483647u + 300u) * 100u + 1u);
    EXPECT_EQ(MetadataWriterImpl::MakeEventDisplayName("", 4000000000u), " #4000000000");
}

TEST(MetadataRecords, ValuesAreStoredOnlyWhileRegistered) {
    const std::vector<MotionBox> two = {{1, 2, 3, 4}, {-1, -2, 30000, 4}};
    {
        SCOPED_TRACE("nothing registered");
        MetadataWriterImpl w(100, 100);
        w.SetMotionLevel(55);
        w.SetMotionBoxes(two);
        EXPECT_EQ(w.level, 0.0);
        EXPECT_TRUE(w.boxes.empty());
        EXPECT_FALSE(w.dataChanged);
    }
    {
        SCOPED_TRACE("level only");
        MetadataWriterImpl w(100, 100);
        w.AddMotionLevelEvent();
        w.SetMotionBoxes(two);
        EXPECT_TRUE(w.boxes.empty());
        EXPECT_FALSE(w.dataChanged);
        w.SetMotionLevel(150);  // no cap in the writer
        EXPECT_EQ(w.level, 150.0);
        EXPECT_TRUE(w.dataChanged);
    }
    {
        SCOPED_TRACE("boxes only");
        MetadataWriterImpl w(100, 100);
        w.AddMotionBoxesEvent();
        w.SetMotionLevel(55);
        EXPECT_EQ(w.level, 0.0);
        EXPECT_FALSE(w.dataChanged);
        w.SetMotionBoxes(two);
        ASSERT_EQ(w.boxes.size(), 2u);
        EXPECT_EQ(w.boxes[1].x1, -1);
        EXPECT_EQ(w.boxes[1].x2, 30000);
        EXPECT_TRUE(w.dataChanged);
        w.SetMotionBoxes({});
        EXPECT_TRUE(w.boxes.empty());
    }
}

TEST(MetadataRecords, DocumentsMoveTheChangeFlags) {
    MetadataWriterImpl w(100, 100);
    w.AddMotionLevelEvent();
    w.SetMotionLevel(3);
    ASSERT_TRUE(w.configChanged);
    ASSERT_TRUE(w.dataChanged);
    std::string doc;
    w.WriteConfigDocument(doc, 0);
    EXPECT_FALSE(w.configChanged);
    EXPECT_TRUE(w.configWritten);
    EXPECT_TRUE(w.dataChanged);
    w.WriteDataDocument(doc, 0);
    EXPECT_FALSE(w.dataChanged);
    EXPECT_FALSE(w.configWritten);
}
