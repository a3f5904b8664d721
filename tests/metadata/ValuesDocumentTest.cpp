// The values document, compared byte for byte with hand-written golden texts, one document per line.
//
// Provenance: every golden text under golden/values_*.txt was typed from the document's layout (pieces
// in order, number formats) with ids, times (FILETIME and milliseconds since 1970) and the state
// transitions worked out by hand; none was produced by this writer. Each file's first line says what
// it shows.
#include <gtest/gtest.h>

#include <locale>
#include <string>
#include <vector>

#include "MetadataTestSupport.h"
#include "MetadataWriter.h"
#include "MetadataWriterImpl.h"

using kolvane_mtd::EventState;
using kolvane_mtd::MetadataWriter;
using kolvane_mtd::MetadataWriterImpl;
using kolvane_mtd::MotionBox;

namespace {

constexpr uint64_t kEpoch = 116444736000000000ull;
constexpr uint64_t kTimes[] = {133000000000000000ull, 133000000000010000ull, 133000000012345678ull,
                               133000000600000000ull, 133000001234567890ull};

void ExpectWellFormed(const std::string& doc) {
    std::string error;
    EXPECT_TRUE(mdtest::IsWellFormedXml(doc, &error)) << error << "\n" << doc;
}

// Each written document against its golden line, and each well-formed on its own.
void ExpectGoldenDocuments(const std::vector<std::string>& docs, const std::vector<std::string>& expected) {
    ASSERT_EQ(docs.size(), expected.size());
    for (size_t i = 0; i < docs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(docs[i], expected[i]);
        ExpectWellFormed(docs[i]);
    }
}

}  // namespace

TEST(ValuesDocument, EmptyAndLevelAloneMatchGolden) {
    std::string doc = "left over from before";
    MetadataWriter empty(100, 100);
    empty.WriteDataDocument(doc, kTimes[0]);
    EXPECT_EQ(doc, mdtest::LoadGolden("values_empty.txt"));
    ExpectWellFormed(doc);

    MetadataWriter level(100, 100);
    level.AddMotionLevelEvent();
    level.SetMotionLevel(42);
    level.WriteDataDocument(doc, kEpoch);
    EXPECT_EQ(doc, mdtest::LoadGolden("values_level.txt"));
    ExpectWellFormed(doc);
}

// Changed and unchanged values over several calls on one writer.
TEST(ValuesDocument, SequenceOfCallsMatchesGolden) {
    const auto expected = mdtest::SplitDocuments(mdtest::LoadGolden("values_sequence.txt"));
    ASSERT_EQ(expected.size(), 5u);
    MetadataWriter w(10000, 10000);
    w.AddMotionBoxesEvent();
    w.AddMotionLevelEvent();
    std::vector<std::string> docs(5);

    w.WriteDataDocument(docs[0], kTimes[0]);  // a level never stored is 0, no box yet
    w.SetMotionLevel(35);
    w.SetMotionBoxes({{100, 200, 300, 400}, {0, 0, 9999, 9999}});
    w.WriteDataDocument(docs[1], kTimes[1]);
    w.WriteDataDocument(docs[2], kTimes[2]);  // nothing changed: only the times move
    w.SetMotionLevel(100);
    w.SetMotionBoxes({{-1, -32768, 32767, 5}});
    w.WriteDataDocument(docs[3], kTimes[3]);
    w.SetMotionLevel(0);
    w.SetMotionBoxes({});
    w.WriteDataDocument(docs[4], kTimes[4]);

    ExpectGoldenDocuments(docs, expected);
}

// Event states opened and closed: a self-closing state falls on the document after its rise; an open
// one is repeated without status until its owner removes it; a state risen and removed at once is
// reported risen and dropped.
TEST(ValuesDocument, EventStatesOpenAndCloseMatchGolden) {
    const auto expected = mdtest::SplitDocuments(mdtest::LoadGolden("values_states.txt"));
    ASSERT_EQ(expected.size(), 4u);
    MetadataWriterImpl w(100, 100);
    w.AddMotionLevelEvent();
    w.AddPeopleCountingEvent();
    w.SetMotionLevel(7);
    auto& motion = w.events.front();
    auto& counting = w.events.back();
    motion.states.push_back(EventState{1, true, false, true, -1, 1});
    motion.states.push_back(EventState{2, true, false, true, 5, 0});
    counting.states.push_back(EventState{3, true, true, true, -2, 0});
    w.openStates = 3;

    std::vector<std::string> docs(4);
    w.WriteDataDocument(docs[0], kTimes[0]);
    EXPECT_EQ(w.openStates, 2u);
    EXPECT_TRUE(counting.states.empty());
    w.WriteDataDocument(docs[1], kTimes[1]);
    EXPECT_EQ(w.openStates, 1u);
    EXPECT_EQ(w.autoClosedStates, 0u);
    ASSERT_EQ(motion.states.size(), 1u);
    motion.states[0].remove = true;  // the owner reports its fall
    motion.states[0].changed = true;
    w.WriteDataDocument(docs[2], kTimes[2]);
    EXPECT_EQ(w.openStates, 0u);
    w.WriteDataDocument(docs[3], kTimes[3]);

    ExpectGoldenDocuments(docs, expected);
}

// A self-closing state that is touched again stays open; and counters that disagree with the lists
// never wrap around (which would write an events block on every later document).
TEST(ValuesDocument, StateCountersStayConsistent) {
    {
        SCOPED_TRACE("changed self-closing state stays");
        MetadataWriterImpl w(100, 100);
        w.AddMotionLevelEvent();
        w.events.front().states.push_back(EventState{4, false, false, true, -1, 1});
        w.openStates = 1;
        std::string doc;
        w.WriteDataDocument(doc, kEpoch);
        EXPECT_NE(doc.find("<events><event ref=\"30001\" id=\"4\"></event></events>"), std::string::npos) << doc;
        EXPECT_EQ(w.events.front().states.size(), 1u);
        w.WriteDataDocument(doc, kEpoch);  // untouched now: closes itself
        EXPECT_NE(doc.find("<event ref=\"30001\" id=\"4\"><status>fallen</status></event>"), std::string::npos);
        EXPECT_TRUE(w.events.front().states.empty());
        EXPECT_EQ(w.openStates, 0u);
    }
    {
        SCOPED_TRACE("state not counted in openStates");
        MetadataWriterImpl w(100, 100);
        w.AddMotionLevelEvent();
        w.events.front().states.push_back(EventState{1, false, false, false, -1, 1});
        std::string doc;
        w.WriteDataDocument(doc, kEpoch);
        EXPECT_NE(doc.find("<status>fallen</status>"), std::string::npos);
        EXPECT_EQ(w.openStates, 0u);
        w.WriteDataDocument(doc, kEpoch);
        EXPECT_EQ(doc.find("<events>"), std::string::npos) << doc;
    }
    {
        SCOPED_TRACE("open count without states writes an empty block");
        MetadataWriterImpl w(100, 100);
        w.openStates = 2;
        std::string doc;
        w.WriteDataDocument(doc, kTimes[0]);
        EXPECT_EQ(doc, "<metadata type=\"k\" time=\"1655526400000\" system_time=\"133000000000000000\">"
                       "<resources></resources><events></events></metadata>\n");
        EXPECT_EQ(w.openStates, 2u);
    }
}

// Tracked objects and counting are not filled by any registration; their layout is checked by hand.
TEST(ValuesDocument, TrackedObjectsAndCountingMatchGolden) {
    const auto expected = mdtest::SplitDocuments(mdtest::LoadGolden("values_objects_counting.txt"));
    ASSERT_EQ(expected.size(), 2u);
    MetadataWriterImpl w(100, 100);
    w.objectCount = 2;
    auto& nine = w.objects[9];
    nine.positions.push_back({10, 20, 30, 40, 132999999990000000ull, true});
    nine.positions.push_back({-5, 0, 7, 8, 133000000000000000ull, false});
    nine.unsentPositions = 1;
    nine.confidence = 0.875f;
    nine.labelValues[2] = 3;
    nine.labelValues2[1] = 40;
    nine.labelScores[4] = 0.5f;
    nine.labelFlags[7] = false;
    nine.labelFlags[6] = true;
    w.objects[12].labelScores[1] = 0.25f;  // scores alone still make a labels element
    w.countingRegistered = true;
    w.countValue = 17;
    w.countLabelRef = 8;
    w.countSecondValue = 2.5f;
    w.countSecondLabelRef = 9;

    std::vector<std::string> docs(2);
    w.WriteDataDocument(docs[0], kTimes[0]);
    EXPECT_TRUE(w.objects[9].positions[1].sent);
    EXPECT_EQ(w.objects[9].unsentPositions, 0u);
    EXPECT_EQ(w.resources.count(2), 1u);  // default resources made for the refs
    EXPECT_EQ(w.resources.count(3), 1u);
    w.countSecondValue = 0;
    w.objects[9].unsentPositions = 0;
    w.objects[9].positions[1].sent = false;  // an undercounted object must not wrap its counter
    w.WriteDataDocument(docs[1], kTimes[1]);
    EXPECT_EQ(w.objects[9].unsentPositions, 0u);

    ExpectGoldenDocuments(docs, expected);
}

// The level is the stream's default floating form (%g, six significant digits).
TEST(ValuesDocument, LevelNumberFormat) {
    struct Case {
        int32_t level;
        const char* text;
    };
    const Case cases[] = {
        {0, "0"},          {42, "42"},          {-1, "-1"},       {150, "150"},
        {999999, "999999"}, {1000000, "1e+06"}, {1234567, "1.23457e+06"},
        {2147483647, "2.14748e+09"},           {-2147483647 - 1, "-2.14748e+09"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        MetadataWriter w(100, 100);
        w.AddMotionLevelEvent();
        w.SetMotionLevel(c.level);
        std::string doc;
        w.WriteDataDocument(doc, kEpoch);
        EXPECT_NE(doc.find(std::string("<value>") + c.text + "</value>"), std::string::npos) << doc;
    }
}

// A host that installs a grouping locale must not change a single digit of either document.
TEST(ValuesDocument, NumbersIgnoreTheGlobalLocale) {
    struct Grouping : std::numpunct<char> {
        char do_thousands_sep() const override { return '\''; }
        std::string do_grouping() const override { return "\3"; }
        char do_decimal_point() const override { return ','; }
    };
    // The locale owns its facet (reference-counted) and frees it with the last copy.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new Grouping));
    MetadataWriter w(10000, 10000);
    w.AddMotionLevelEvent();
    w.AddMotionBoxesEvent();
    w.SetMotionLevel(1234567);
    w.SetMotionBoxes({{1000, 2000, 3000, 4000}});
    std::string values;
    std::string config;
    w.WriteDataDocument(values, kTimes[0]);
    w.WriteConfigDocument(config, kTimes[0]);
    std::locale::global(previous);
    EXPECT_EQ(values, "<metadata type=\"k\" time=\"1655526400000\" system_time=\"133000000000000000\"><resources>"
                      "<resource ref=\"20000000\"><value>1.23457e+06</value></resource>"
                      "<resource ref=\"20000001\"><object>1000,2000,3000,4000</object></resource>"
                      "</resources></metadata>\n");
    EXPECT_NE(config.find("\t<size>10000,10000</size>\n"), std::string::npos) << config;
}

// A box list of any length is built whole: dropping an oversized document is the sender's business.
TEST(ValuesDocument, LongBoxListIsWrittenWhole) {
    MetadataWriter w(10000, 10000);
    w.AddMotionBoxesEvent();
    std::vector<MotionBox> many(5000, MotionBox{-32768, -32768, 32767, 32767});
    w.SetMotionBoxes(many);
    std::string doc;
    w.WriteDataDocument(doc, kEpoch);
    const std::string one = "<object>-32768,-32768,32767,32767</object>";
    size_t count = 0;
    for (size_t at = doc.find(one); at != std::string::npos; at = doc.find(one, at + one.size())) ++count;
    EXPECT_EQ(count, 5000u);
    EXPECT_GT(doc.size(), 102400u);
    EXPECT_EQ(doc.back(), '\n');
    ExpectWellFormed(doc);
}
