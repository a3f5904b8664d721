// Metadata output end to end: the configuration document that the first Connect sends, values
// documents from the alarm table and the motion boxes, the reporting modes chosen by the capability
// bits, the length handed over (one less than the text), and the 102400-byte limit. The host side is
// a metadata callback of the test's own that keeps the whole text, its final line feed included.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MonitorFixture.h"

namespace monitortest {
namespace {

using kolvane_mtd::MotionBox;

struct SentDocument {
    std::string text;       // as far as length + 1: the final line feed included
    uint32_t length = 0;
    uint64_t time = 0;
    uint32_t zero = 1;
    uint32_t kind = 99;
    bool terminated = false;  // text[length] is the line feed and a zero follows it
    bool contextsInPlace = false;
};

class MetadataHost {
public:
    void Register(NCDeviceHandle device) {
        MonitorDevice::api().SetMetaDataClbk(&MetadataHost::OnMetadata, First(), Second(), device);
    }
    std::vector<SentDocument> Documents(uint32_t kind) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<SentDocument> out;
        for (const SentDocument& d : m_documents) {
            if (d.kind == kind) out.push_back(d);
        }
        return out;
    }
    size_t Count(uint32_t kind) { return Documents(kind).size(); }
    // Runs inside the callback, after the document is recorded (set before documents flow).
    std::function<void(const SentDocument&)> onDocument;
    // The most callbacks that were running at the same time.
    int MostAtOnce() const { return m_mostAtOnce.load(); }

private:
    uintptr_t First() const { return reinterpret_cast<uintptr_t>(this); }
    uintptr_t Second() const { return reinterpret_cast<uintptr_t>(this) ^ 1u; }

    static uint32_t NC_STDCALL OnMetadata(uintptr_t second, const char* text, uint32_t length, uint64_t time,
                                          uint32_t zero, uint32_t kind, uintptr_t first) {
        auto* self = reinterpret_cast<MetadataHost*>(first);
        SentDocument d;
        d.text.assign(text, length + 1);
        d.terminated = text[length] == '\n' && text[length + 1] == '\0';
        d.length = length;
        d.time = time;
        d.zero = zero;
        d.kind = kind;
        d.contextsInPlace = second == self->Second();
        const int atOnce = ++self->m_atOnce;
        int most = self->m_mostAtOnce.load();
        while (atOnce > most && !self->m_mostAtOnce.compare_exchange_weak(most, atOnce)) {
        }
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_documents.push_back(d);
        }
        if (self->onDocument) self->onDocument(d);
        --self->m_atOnce;
        return 0;
    }

    std::atomic<int> m_atOnce{0};
    std::atomic<int> m_mostAtOnce{0};
    std::mutex m_mutex;
    std::vector<SentDocument> m_documents;
};

// The empty configuration document on the default 100 x 100 grid at kStart (the layout of
// golden/config_empty.txt with the grid of a device that reports no boxes).
const char kEmptyConfigAtStart[] =
    "<metadata type=\"c\" time=\"1655526400000\" system_time=\"133000000000000000\">\n"
    "\t<size>100,100</size>\n"
    "\t<system_time_unit>10000</system_time_unit>\n"
    "\t<system_time_epoch>116444736000000000</system_time_epoch>\n"
    "\t<resources>\n"
    "\t</resources>\n"
    "</metadata>\n";

// A values document at the FILETIME of 1970-01-01 with the given resource pieces.
std::string ValuesAtEpoch(const std::string& resources) {
    return "<metadata type=\"k\" time=\"0\" system_time=\"116444736000000000\"><resources>" + resources +
           "</resources></metadata>\n";
}
std::string LevelPiece(const std::string& level) {
    return "<resource ref=\"20000000\"><value>" + level + "</value></resource>";
}
std::string BoxesPiece(const std::vector<MotionBox>& boxes) {
    std::string s = "<resource ref=\"20000001\">";
    for (const MotionBox& b : boxes) {
        s += "<object>" + std::to_string(b.x1) + "," + std::to_string(b.y1) + "," + std::to_string(b.x2) + "," +
             std::to_string(b.y2) + "</object>";
    }
    return s + "</resource>";
}

// The monitor thread stays off: its sleeps would move the fake clock that the documents show.
class MetadataOutput : public MonitorDevice {
protected:
    void SetUp() override {
        MonitorDevice::SetUp();
        model_->SetMonitorThreadWanted(false);
        host_.Register(device_);
    }

    // Connects channel 0 of device (streams opened) at the clock's present time.
    void ConnectAt(NCDeviceHandle device, uint64_t time) {
        Time().Set(time);
        OpenStreams(device, 2);
        ASSERT_EQ(api().Connect(device, 0), ENC_SUCCESSFUL);
    }

    // The last values document sent, or "" when none was.
    std::string LastSent() {
        const auto docs = host_.Documents(NC_METADATA_VALUES_DOCUMENT);
        return docs.empty() ? "" : docs.back().text;
    }

    MetadataHost host_;
};

TEST_F(MetadataOutput, FirstConnectSendsTheConfigurationDocument) {
    struct Case {
        uint64_t mask;
        bool boxesAvailable;
        uint64_t time;
        std::string expected;
    };
    const Case cases[] = {
        {0x1, false, kEpoch, LoadGolden("config_motion_level.txt")},
        {0x2, true, kEpoch, LoadGolden("config_motion_boxes.txt")},
        {0x3, true, kEpoch, LoadGolden("config_motion_level_boxes.txt")},
        {0x3, false, kEpoch, LoadGolden("config_motion_level.txt")},  // boxes need the device's support
        {0x2, false, kStart, kEmptyConfigAtStart},
        {0x0, false, kStart, kEmptyConfigAtStart},
        {0x70000, false, kStart, kEmptyConfigAtStart},  // source events without sources: none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mask " + std::to_string(c.mask) + (c.boxesAvailable ? " with boxes" : ""));
        ASSERT_NE(c.expected.size(), 0u) << "golden text missing";
        nchost::CallbackRecorder recorder;
        NCDeviceHandle device = NewDevice(recorder);
        MetadataHost host;
        host.Register(device);
        api().SetCapabilities(0, c.mask, 0, device);
        Control(device)->SetMonitorThreadWanted(false);
        Control(device)->SetMotionBoxesAvailable(c.boxesAvailable);
        ConnectAt(device, c.time);

        auto docs = host.Documents(NC_METADATA_CONFIG_DOCUMENT);
        ASSERT_EQ(docs.size(), 1u);
        EXPECT_EQ(docs[0].text, c.expected);
        EXPECT_EQ(docs[0].length, c.expected.size() - 1) << "the final line feed is not counted";
        EXPECT_TRUE(docs[0].terminated);
        EXPECT_EQ(docs[0].time, c.time);
        EXPECT_EQ(docs[0].zero, 0u);
        EXPECT_TRUE(docs[0].contextsInPlace);
        EXPECT_EQ(host.Count(NC_METADATA_VALUES_DOCUMENT), 0u);

        // A further stream sends nothing; a first stream after all stopped sends it again.
        ASSERT_EQ(api().Connect(device, 1), ENC_SUCCESSFUL);
        EXPECT_EQ(host.Count(NC_METADATA_CONFIG_DOCUMENT), 1u);
        EXPECT_EQ(api().Disconnect(device, 0), ENC_SUCCESSFUL);
        EXPECT_EQ(api().Disconnect(device, 1), ENC_SUCCESSFUL);
        ASSERT_EQ(api().Connect(device, 1), ENC_SUCCESSFUL);
        docs = host.Documents(NC_METADATA_CONFIG_DOCUMENT);
        ASSERT_EQ(docs.size(), 2u);
        EXPECT_EQ(docs[1].text, c.expected) << "a new writer: indexes start again";
        QuitDevice(device);
    }
}

TEST_F(MetadataOutput, NoConfigurationDocumentWithoutAMetadataCallback) {
    api().SetMetaDataClbk(nullptr, 0, 0, device_);
    api().SetCapabilities(0, 0x1, 0, device_);
    ConnectAt(device_, kEpoch);
    EXPECT_EQ(host_.Count(NC_METADATA_CONFIG_DOCUMENT), 0u);
    // Registered later, it hears the level documents but not the configuration sent before.
    host_.Register(device_);
    model_->AddAlarm(40, "Motion level", ENC_ALARM_MOTION);
    model_->SetMotionAlarmValue(35, 40);
    model_->SendMotionLevel(-1);
    EXPECT_EQ(LastSent(), ValuesAtEpoch(LevelPiece("35")));
}

TEST_F(MetadataOutput, LevelModeReportsTheHighestMotionLevelOfTheAlarmTable) {
    api().SetCapabilities(0, 0x1, 0, device_);
    ConnectAt(device_, kEpoch);
    model_->AddAlarm(40, "Motion level", ENC_ALARM_MOTION);  // key 2040
    model_->AddAlarm(3, "Window 3", ENC_ALARM_MOTION);       // key 3
    model_->AddAlarm(2001, "Input", ENC_ALARM_DIGITAL_INPUT);  // key 2009
    model_->SetMotionAlarmValue(95, 9);  // the motion-key rule reaches the input alarm: not a motion value

    struct Step {
        const char* name;
        std::vector<std::pair<uint32_t, int32_t>> values;  // (value, motion alarm id) stored first
        int32_t level;
        const char* sent;  // the level in the document sent, or null for none
    };
    const Step steps[] = {
        {"fresh motion alarms count as level 0", {}, -1, "0"},
        {"alarm value alone", {{35, 40}}, -1, "35"},
        {"the larger of argument and table", {{30, 40}, {70, 3}}, 50, "70"},
        {"argument above the table", {}, 90, "90"},
        {"capped at 100", {}, 150, "100"},
        {"the input alarm's 95 does not count", {}, -1, "70"},
    };
    size_t sent = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        for (const auto& v : s.values) model_->SetMotionAlarmValue(v.first, v.second);
        model_->SendMotionLevel(s.level);
        const auto docs = host_.Documents(NC_METADATA_VALUES_DOCUMENT);
        ASSERT_EQ(docs.size(), ++sent);
        const std::string expected = ValuesAtEpoch(LevelPiece(s.sent));
        EXPECT_EQ(docs.back().text, expected);
        EXPECT_EQ(docs.back().length, expected.size() - 1);
        EXPECT_TRUE(docs.back().terminated);
        EXPECT_EQ(docs.back().time, kEpoch);
        EXPECT_EQ(docs.back().zero, 0u);
        EXPECT_TRUE(docs.back().contextsInPlace);
        EXPECT_EQ(model_->LastValuesDocument(), expected);
    }

    // With the motion-level bit cleared: neither mode, nothing is sent, values are not stored.
    api().SetCapabilities(0, 0x0, 0, device_);
    model_->SetMotionAlarmValue(99, 3);
    model_->SendMotionLevel(50);
    EXPECT_EQ(host_.Count(NC_METADATA_VALUES_DOCUMENT), sent);
    api().SetCapabilities(0, 0x1, 0, device_);
    model_->SendMotionLevel(-1);
    EXPECT_EQ(LastSent(), ValuesAtEpoch(LevelPiece("70")));
}

TEST_F(MetadataOutput, NothingIsBuiltBeforeTheFirstStart) {
    for (uint64_t mask : {0x1u, 0x3u}) {
        SCOPED_TRACE(mask);
        api().SetCapabilities(0, mask, 0, device_);
        model_->SetMotionBoxesAvailable(true);
        model_->AddAlarm(40, "Motion level", ENC_ALARM_MOTION);
        model_->UpdateMotionBoxes({{1, 2, 3, 4}}, 5);
        model_->SendMotionLevel(20);
        EXPECT_EQ(model_->LastValuesDocument(), "");
        EXPECT_EQ(host_.Count(NC_METADATA_VALUES_DOCUMENT), 0u);
    }
}

TEST_F(MetadataOutput, LevelModeNeedsANewLevelOrAMotionAlarm) {
    api().SetCapabilities(0, 0x1, 0, device_);
    ConnectAt(device_, kEpoch);
    model_->AddAlarm(1, "Input", ENC_ALARM_DIGITAL_INPUT);
    model_->SendMotionLevel(-1);
    EXPECT_EQ(host_.Count(NC_METADATA_VALUES_DOCUMENT), 0u) << "no motion alarm, no new level";
    EXPECT_EQ(model_->LastValuesDocument(), "");

    api().SetMetaDataClbk(nullptr, 0, 0, device_);
    model_->SendMotionLevel(40);
    EXPECT_EQ(model_->LastValuesDocument(), "") << "without a callback no level document is built";
    host_.Register(device_);
    model_->SendMotionLevel(40);
    EXPECT_EQ(LastSent(), ValuesAtEpoch(LevelPiece("40")));
}

TEST_F(MetadataOutput, BoxesModeReportsTheStoredBoxesAndLevelUncapped) {
    api().SetCapabilities(0, 0x3, 0, device_);
    model_->SetMotionBoxesAvailable(true);
    ConnectAt(device_, kEpoch);
    model_->AddAlarm(40, "Motion level", ENC_ALARM_MOTION);
    model_->SetMotionAlarmValue(80, 40);  // the alarm table is not read in this mode

    const std::vector<MotionBox> boxes = {{100, 200, 300, 400}, {0, 0, 9999, 9999}, {-1, -32768, 32767, 5}};
    model_->UpdateMotionBoxes(boxes, 12);
    EXPECT_EQ(host_.Count(NC_METADATA_VALUES_DOCUMENT), 0u) << "stored, not sent";
    model_->SendMotionLevel(-1);
    EXPECT_EQ(LastSent(), ValuesAtEpoch(LevelPiece("12") + BoxesPiece(boxes)));
    model_->SendMotionLevel(150);
    EXPECT_EQ(LastSent(), ValuesAtEpoch(LevelPiece("150") + BoxesPiece(boxes))) << "no cap in this mode";
    model_->UpdateMotionBoxes({}, 0);
    model_->SendMotionLevel(-1);
    EXPECT_EQ(LastSent(), ValuesAtEpoch(LevelPiece("0") + BoxesPiece({})));
    const auto docs = host_.Documents(NC_METADATA_VALUES_DOCUMENT);
    ASSERT_EQ(docs.size(), 3u);
    for (const SentDocument& d : docs) {
        EXPECT_EQ(d.length, d.text.size() - 1);
        EXPECT_TRUE(d.terminated);
    }

    // Without a callback the document is still built, but not sent.
    api().SetMetaDataClbk(nullptr, 0, 0, device_);
    model_->UpdateMotionBoxes({boxes[0]}, 7);
    model_->SendMotionLevel(-1);
    EXPECT_EQ(model_->LastValuesDocument(), ValuesAtEpoch(LevelPiece("7") + BoxesPiece({boxes[0]})));
    EXPECT_EQ(host_.Count(NC_METADATA_VALUES_DOCUMENT), 3u);
}

TEST_F(MetadataOutput, RegistrationsFollowTheMaskAtTheLastStart) {
    api().SetCapabilities(0, 0x2, 0, device_);
    model_->SetMotionBoxesAvailable(true);
    ConnectAt(device_, kEpoch);
    const std::vector<MotionBox> boxes = {{1, 2, 3, 4}};
    model_->UpdateMotionBoxes(boxes, 55);
    model_->SendMotionLevel(-1);
    EXPECT_EQ(LastSent(), ValuesAtEpoch(BoxesPiece(boxes))) << "the level is not registered";

    // The mask gains the level bit: the mode stays boxes and the writer still has no level.
    api().SetCapabilities(0, 0x3, 0, device_);
    model_->UpdateMotionBoxes(boxes, 55);
    model_->SendMotionLevel(60);
    EXPECT_EQ(LastSent(), ValuesAtEpoch(BoxesPiece(boxes)));

    // The next start (the driver's motion set-up) registers it, on a new writer with a new grid.
    model_->StartMetaDataOutput(10000, 10000);
    auto configs = host_.Documents(NC_METADATA_CONFIG_DOCUMENT);
    ASSERT_EQ(configs.size(), 2u);
    std::string expected = LoadGolden("config_motion_level_boxes.txt");
    const std::string grid = "<size>100,100</size>";
    expected.replace(expected.find(grid), grid.size(), "<size>10000,10000</size>");
    EXPECT_EQ(configs[1].text, expected);
    model_->SendMotionLevel(-1);
    EXPECT_EQ(LastSent(), ValuesAtEpoch(LevelPiece("0") + BoxesPiece({}))) << "the new writer starts empty";

    // Boxes support gone: level mode, which reads the alarm table and caps.
    model_->SetMotionBoxesAvailable(false);
    model_->SendMotionLevel(130);
    EXPECT_EQ(LastSent(), ValuesAtEpoch(LevelPiece("100") + BoxesPiece({})));
}

TEST_F(MetadataOutput, BoxesWithoutSupportOrLevelSendNothing) {
    api().SetCapabilities(0, 0x2, 0, device_);
    ConnectAt(device_, kStart);
    EXPECT_EQ(host_.Documents(NC_METADATA_CONFIG_DOCUMENT).at(0).text, kEmptyConfigAtStart);
    model_->AddAlarm(40, "Motion level", ENC_ALARM_MOTION);
    model_->UpdateMotionBoxes({{1, 2, 3, 4}}, 10);
    model_->SendMotionLevel(50);
    model_->SendMotionLevel(-1);
    EXPECT_EQ(host_.Count(NC_METADATA_VALUES_DOCUMENT), 0u);
    EXPECT_EQ(model_->LastValuesDocument(), "");
}

// Boxes whose pieces ("<object>x1,y1,x2,y2</object>") add up to exactly length bytes (length >= 48).
std::vector<MotionBox> BoxesOfLength(size_t length) {
    // A box of one-digit coordinates is 24 bytes; each coordinate can grow by up to 5 (-10000).
    static const int16_t kByWidth[] = {0, 10, 100, 1000, 10000, -10000};
    std::vector<MotionBox> boxes(length / 24);
    size_t extra = length % 24;
    for (MotionBox& b : boxes) {
        int16_t* coords[] = {&b.x1, &b.y1, &b.x2, &b.y2};
        for (int16_t* c : coords) {
            const size_t grow = extra < 5 ? extra : 5;
            *c = kByWidth[grow];
            extra -= grow;
        }
        if (extra == 0) break;
    }
    return boxes;
}

TEST_F(MetadataOutput, ValuesDocumentsOf102400BytesOrMoreAreKeptButNotSent) {
    api().SetCapabilities(0, 0x2, 0, device_);
    model_->SetMotionBoxesAvailable(true);
    ConnectAt(device_, kEpoch);
    model_->SendMotionLevel(-1);
    const size_t empty = model_->LastValuesDocument().size();  // with an empty box list
    ASSERT_EQ(host_.Count(NC_METADATA_VALUES_DOCUMENT), 1u);

    struct Case {
        size_t size;
        bool sent;
    };
    for (const Case c : {Case{102399, true}, Case{102400, false}, Case{102401, false}, Case{102398, true}}) {
        SCOPED_TRACE(c.size);
        const size_t before = host_.Count(NC_METADATA_VALUES_DOCUMENT);
        const std::vector<MotionBox> boxes = BoxesOfLength(c.size - empty);
        model_->UpdateMotionBoxes(boxes, 0);
        model_->SendMotionLevel(-1);
        const std::string kept = model_->LastValuesDocument();
        ASSERT_EQ(kept.size(), c.size) << "box arithmetic";
        EXPECT_EQ(kept, ValuesAtEpoch(BoxesPiece(boxes)));
        const auto docs = host_.Documents(NC_METADATA_VALUES_DOCUMENT);
        ASSERT_EQ(docs.size(), before + (c.sent ? 1 : 0));
        if (c.sent) {
            EXPECT_EQ(docs.back().length, c.size - 1);
            EXPECT_EQ(docs.back().text, kept);
            EXPECT_TRUE(docs.back().terminated);
        }
    }
}

TEST_F(MetadataOutput, ValuesDocumentsReachTheHostOneAtATime) {
    api().SetCapabilities(0, 0x3, 0, device_);
    model_->SetMotionBoxesAvailable(true);
    ConnectAt(device_, kEpoch);
    host_.onDocument = [](const SentDocument&) { std::this_thread::sleep_for(std::chrono::microseconds(20)); };
    IMonitorModel* model = model_;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([model, t] {
            for (int16_t i = 0; i < 100; ++i) {
                model->UpdateMotionBoxes({MotionBox{static_cast<int16_t>(t), i, 0, 0}}, i);
                model->SendMotionLevel(-1);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(host_.Count(NC_METADATA_VALUES_DOCUMENT), 400u);
    EXPECT_EQ(host_.MostAtOnce(), 1);
}

TEST_F(MetadataOutput, TheWriterIsFreeWhileAValuesDocumentIsWithTheHost) {
    api().SetCapabilities(0, 0x3, 0, device_);
    model_->SetMotionBoxesAvailable(true);
    ConnectAt(device_, kEpoch);
    IMonitorModel* model = model_;
    // A host that, inside the notice, waits for another thread that uses the writer (a Connect making a
    // new one, say) must not wait for its own thread.
    std::atomic<bool> otherDone{false};
    bool otherInTime = false;
    host_.onDocument = [&](const SentDocument& d) {
        if (d.kind != NC_METADATA_VALUES_DOCUMENT || otherDone) return;
        std::thread other([&] {
            model->UpdateMotionBoxes({MotionBox{1, 2, 3, 4}}, 5);
            otherDone = true;
        });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!otherDone && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        otherInTime = otherDone;
        other.join();
    };
    model->UpdateMotionBoxes({MotionBox{0, 0, 1, 1}}, 1);
    model->SendMotionLevel(-1);
    EXPECT_TRUE(otherInTime);
    EXPECT_EQ(host_.Count(NC_METADATA_VALUES_DOCUMENT), 1u);
}

TEST_F(MetadataOutput, ConfigurationDocumentIsSentWithoutTheMetadataMutex) {
    api().SetCapabilities(0, 0x1, 0, device_);
    IMonitorModel* model = model_;
    // A values document built while the configuration document is with the host (here from inside its
    // callback) does not wait for it.
    host_.onDocument = [model](const SentDocument& d) {
        if (d.kind == NC_METADATA_CONFIG_DOCUMENT) model->SendMotionLevel(25);
    };
    ConnectAt(device_, kEpoch);
    const auto values = host_.Documents(NC_METADATA_VALUES_DOCUMENT);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].text, ValuesAtEpoch(LevelPiece("25")));
    EXPECT_EQ(host_.Count(NC_METADATA_CONFIG_DOCUMENT), 1u);
}

// One people-counting, queue or dwell-time event block of the configuration document.
std::string SourceEvent(const std::string& name, const std::string& type, uint32_t id, uint32_t source) {
    return "\t\t<event name=\"" + name + "\">\n\t\t\t<type>" + type + "</type>\n\t\t\t<id>" + std::to_string(id) +
           "</id>\n\t\t\t<zone>0</zone>\n\t\t\t<attributes>\n\t\t\t\t<att>\n\t\t\t\t\t<name>Glintway Event Id</name>\n"
           "\t\t\t\t\t<value>" +
           std::to_string(source) + "</value>\n\t\t\t\t</att>\n\t\t\t</attributes>\n\t\t</event>\n";
}

TEST_F(MetadataOutput, SourceEventsAreNamedAfterTheirSources) {
    api().SetCapabilities(0, 0x1 | 0x10000 | 0x40000, 0, device_);  // no queue bit
    model_->AddEventSource(SourceKind::PeopleCounting, "Gate", 12);
    model_->AddEventSource(SourceKind::PeopleCounting, "Door", 11);
    model_->AddEventSource(SourceKind::PeopleCounting, "Motion Event #1", 5);  // name taken: generated name
    model_->AddEventSource(SourceKind::Queue, "Till", 21);
    model_->AddEventSource(SourceKind::DwellTime, "Shelf", 31);
    ConnectAt(device_, kStart);

    const auto configs = host_.Documents(NC_METADATA_CONFIG_DOCUMENT);
    ASSERT_EQ(configs.size(), 1u);
    const std::string& doc = configs[0].text;
    // Sources in ascending name order: "Door", "Gate", "Motion Event #1".
    const std::string events = "\t<events>\n\t\t<event name=\"Motion Event #1\">\n\t\t\t<type>Motion Event</type>\n"
                               "\t\t\t<id>30001</id>\n\t\t\t<zone>0</zone>\n\t\t</event>\n" +
                               SourceEvent("Door", "People Counting Event", 30501, 11) +
                               SourceEvent("Gate", "People Counting Event", 30502, 12) +
                               SourceEvent("People Counting Event #3", "People Counting Event", 30503, 5) +
                               SourceEvent("Shelf", "Dwell Time Event", 30301, 31) + "\t</events>\n";
    EXPECT_NE(doc.find(events), std::string::npos) << doc;
    EXPECT_EQ(doc.find("Queue Event"), std::string::npos);
    EXPECT_EQ(model_->EventNumber(SourceKind::PeopleCounting, "Door"), 1u);
    EXPECT_EQ(model_->EventNumber(SourceKind::PeopleCounting, "Gate"), 2u);
    EXPECT_EQ(model_->EventNumber(SourceKind::PeopleCounting, "Motion Event #1"), 3u);
    EXPECT_EQ(model_->EventNumber(SourceKind::DwellTime, "Shelf"), 1u);
    EXPECT_EQ(model_->EventNumber(SourceKind::Queue, "Till"), 0u) << "not registered";

    // A restart builds the same document: a new writer numbers from 1 again.
    model_->StartMetaDataOutput(100, 100);
    const auto again = host_.Documents(NC_METADATA_CONFIG_DOCUMENT);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[1].text, doc);
    EXPECT_EQ(model_->EventNumber(SourceKind::PeopleCounting, "Door"), 1u);
}

}  // namespace
}  // namespace monitortest
