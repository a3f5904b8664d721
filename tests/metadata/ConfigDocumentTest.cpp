// The configuration document, compared byte for byte with hand-written golden texts.
//
// Provenance: every golden text under golden/config_*.txt was typed from the document's layout (tab
// count per line, line order, block order, number formats) with the expected ids worked out by hand;
// none was produced by this writer. Each file's first line says what it shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "MetadataTestSupport.h"
#include "MetadataWriter.h"
#include "MetadataWriterImpl.h"

using kolvane_mtd::EventSourceType;
using kolvane_mtd::MetadataWriter;
using kolvane_mtd::MetadataWriterImpl;

namespace {

constexpr uint64_t kEpoch = 116444736000000000ull;

std::string ConfigOf(MetadataWriter& w, uint64_t time) {
    std::string doc = "left over from before";
    w.WriteConfigDocument(doc, time);
    return doc;
}

}  // namespace

TEST(ConfigDocument, MotionRegistrationsMatchGolden) {
    struct Case {
        const char* name;
        const char* golden;
        bool level;
        bool boxes;
        bool boxesFirst;
    };
    const Case cases[] = {
        {"level alone", "config_motion_level.txt", true, false, false},
        {"boxes alone", "config_motion_boxes.txt", false, true, false},
        {"level then boxes", "config_motion_level_boxes.txt", true, true, false},
        {"boxes then level", "config_motion_level_boxes.txt", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MetadataWriter w(100, 100);
        if (c.boxesFirst) w.AddMotionBoxesEvent();
        if (c.level) w.AddMotionLevelEvent();
        if (c.boxes && !c.boxesFirst) w.AddMotionBoxesEvent();
        const std::string doc = ConfigOf(w, kEpoch);
        EXPECT_EQ(doc, mdtest::LoadGolden(c.golden));
        std::string error;
        EXPECT_TRUE(mdtest::IsWellFormedXml(doc, &error)) << error;
    }
}

TEST(ConfigDocument, EmptyWriterIsSevenLines) {
    MetadataWriter w(640, 480);
    const std::string doc = ConfigOf(w, 133000000000000000ull);
    EXPECT_EQ(doc, mdtest::LoadGolden("config_empty.txt"));
    EXPECT_EQ(std::count(doc.begin(), doc.end(), '\n'), 7);
    EXPECT_TRUE(mdtest::IsWellFormedXml(doc));
}

// The framework's order at start of output: motion first, then per source its event, the source's name
// as display name (refused when taken) and the source id.
TEST(ConfigDocument, SourceEventsWithStatisticsAndRenamesMatchGolden) {
    MetadataWriter w(10000, 10000);
    w.AddMotionLevelEvent();
    uint32_t n = w.AddPeopleCountingEvent();
    EXPECT_TRUE(w.RenameEvent("Entrance North", 30500 + n));
    EXPECT_TRUE(w.SetEventSourceId(EventSourceType::PeopleCounting, n, 7));
    n = w.AddPeopleCountingEvent();
    EXPECT_FALSE(w.RenameEvent("Entrance North", 30500 + n));
    EXPECT_TRUE(w.SetEventSourceId(EventSourceType::PeopleCounting, n, 4000000000u));
    n = w.AddQueueEvent();
    EXPECT_TRUE(w.SetEventSourceId(EventSourceType::Queue, n, 12));
    w.AddDwellTimeEvent();

    const std::string doc = ConfigOf(w, 133000000012345678ull);
    EXPECT_EQ(doc, mdtest::LoadGolden("config_source_events.txt"));
    std::string error;
    EXPECT_TRUE(mdtest::IsWellFormedXml(doc, &error)) << error;
}

// Blocks that no registration of the device fills (available events, engine attributes, labels, "add")
// still have a layout; filled by hand here.
TEST(ConfigDocument, HandFilledBlocksMatchGolden) {
    MetadataWriterImpl w(320, 240);
    w.availableEvents = {{"Zone B", 1}, {"Aisle", 0}, {"Skip", 7}, {"Door", 2}};
    auto& event = w.AddEvent(9, "Custom");
    MetadataWriterImpl::SetEventAttribute(event, "First", int32_t{-5});
    MetadataWriterImpl::SetEventAttribute(event, "Second", uint32_t{4294967295u});
    auto& engine = w.engines[3];
    engine.name = "Object Engine";
    engine.id = 20003;
    MetadataWriterImpl::SetEventAttribute(engine, "Version", int32_t{2});
    auto& res = w.AddResource(2, 20003, "Objects", 3);
    res.labels.push_back({20003, 1, "Person"});
    res.labels.push_back({20003, 2, "Car"});

    std::string doc;
    w.WriteConfigDocument(doc, 133000000600000000ull);
    EXPECT_EQ(doc, mdtest::LoadGolden("config_all_blocks.txt"));
    std::string error;
    EXPECT_TRUE(mdtest::IsWellFormedXml(doc, &error)) << error;
}

TEST(ConfigDocument, TimeTruncatesToMilliseconds) {
    struct Case {
        uint64_t fileTime;
        const char* head;
    };
    const Case cases[] = {
        {116444736000000000ull, "<metadata type=\"c\" time=\"0\" system_time=\"116444736000000000\">\n"},
        {116444736000009999ull, "<metadata type=\"c\" time=\"0\" system_time=\"116444736000009999\">\n"},
        {116444736000010000ull, "<metadata type=\"c\" time=\"1\" system_time=\"116444736000010000\">\n"},
        {133000001234567890ull,
         "<metadata type=\"c\" time=\"1655526523456\" system_time=\"133000001234567890\">\n"},
        // Before 1970 the difference wraps as unsigned 64-bit: 2^64 - 1 ticks / 10000.
        {116444735999999999ull,
         "<metadata type=\"c\" time=\"1844674407370955\" system_time=\"116444735999999999\">\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileTime);
        MetadataWriter w(100, 100);
        const std::string doc = ConfigOf(w, c.fileTime);
        EXPECT_EQ(doc.substr(0, doc.find('\n') + 1), c.head);
    }
}

TEST(ConfigDocument, SameRecordsAndTimeGiveSameText) {
    MetadataWriter w(100, 100);
    w.AddMotionLevelEvent();
    w.AddPeopleCountingEvent();
    const std::string first = ConfigOf(w, kEpoch + 5);
    EXPECT_EQ(ConfigOf(w, kEpoch + 5), first);
}

// A values document written for a kind without resource adds a default one; the next configuration
// document announces it (name empty, every number 0).
TEST(ConfigDocument, DefaultResourceFromValuesDocumentIsAnnounced) {
    MetadataWriterImpl w(100, 100);
    w.countingRegistered = true;
    std::string doc;
    w.WriteDataDocument(doc, kEpoch);
    w.WriteConfigDocument(doc, kEpoch);
    EXPECT_NE(doc.find("\t<resources>\n\t\t<resource name=\"\">\n\t\t\t<id>0</id>\n\t\t\t<owner>0</owner>\n"
                       "\t\t\t<mod>replace</mod>\n\t\t</resource>\n\t</resources>\n"),
              std::string::npos)
        << doc;
}

// Names are written as stored: markup characters pass through and make the text ill-formed on purpose.
TEST(ConfigDocument, NamesWithMarkupPassThroughUnescaped) {
    MetadataWriter w(100, 100);
    w.AddPeopleCountingEvent();
    ASSERT_TRUE(w.RenameEvent("Door <A> & \"B\"", 30501));
    const std::string doc = ConfigOf(w, kEpoch);
    EXPECT_NE(doc.find("\n\t\t<event name=\"Door <A> & \"B\"\">\n"), std::string::npos) << doc;
    EXPECT_FALSE(mdtest::IsWellFormedXml(doc));
}
