// Topic sets of a hostile device, through the plug-in loaded with dlopen as the host drives it (each
// probing Connect queries the event service): deep nesting hidden behind markup that a hand-made scanner
// reads differently from an XML reader, and one large topic set. The host survives each, the recorded
// topics around the hostile group register as they do alone, and the large set costs the host's
// process a few megabytes of peak resident memory instead of many times the answer.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "AxisDriverFixture.h"
#include "AxisPersonas.h"
#include "ResidentMemory.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NC_SANITIZED 1
#endif

namespace axistest {
namespace {

namespace persona = devicesim::persona;

// What the host holds of the device: the alarms and outputs announced and not removed, with their texts.
struct HostView {
    std::mutex mutex;
    std::map<uint32_t, std::pair<std::string, uint32_t>> alarms;  // key -> (text, type)
    std::map<uint32_t, std::string> outputs;

    static HostView* From(uintptr_t first) { return reinterpret_cast<HostView*>(first); }
    static uint32_t NC_STDCALL OnAlarm(uintptr_t, uint32_t key, uint32_t present, const char* text, uint32_t,
                                       uint32_t type, uintptr_t first) {
        HostView* self = From(first);
        std::lock_guard<std::mutex> lock(self->mutex);
        if (present != 0) {
            self->alarms[key] = {text != nullptr ? text : "", type};
        } else {
            self->alarms.erase(key);
        }
        return 1;
    }
    static uint32_t NC_STDCALL OnAlarmState(uintptr_t, uint32_t, uint32_t, uint32_t, uintptr_t, uintptr_t, uintptr_t,
                                            uintptr_t) {
        return 1;
    }
    static uint32_t NC_STDCALL OnAux(uintptr_t, uint32_t key, uint32_t present, const char* text, uint32_t,
                                     uintptr_t first) {
        HostView* self = From(first);
        std::lock_guard<std::mutex> lock(self->mutex);
        if (present != 0) {
            self->outputs[key] = text != nullptr ? text : "";
        } else {
            self->outputs.erase(key);
        }
        return 1;
    }
    static uint32_t NC_STDCALL OnAuxState(uintptr_t, uint32_t, uint32_t, uintptr_t) { return 1; }
};

// The recorded answer with group inserted as the topic set's first child.
std::string WithFirstGroup(const std::string& recorded, const std::string& group) {
    const std::string open = "<wstop:TopicSet>";
    std::string answer = recorded;
    answer.insert(answer.find(open) + open.size(), group);
    return answer;
}

// The recorded answer with group as the topic set's last child.
std::string WithLastGroup(const std::string& recorded, const std::string& group) {
    std::string answer = recorded;
    answer.insert(answer.find("</wstop:TopicSet>"), group);
    return answer;
}

class HostileTopicSet : public AxisDriver {
protected:
    // A camera of the recorded persona whose event service answers answer; one probing Connect.
    void Probe(const std::string& answer, HostView* host) {
        devicesim::SimAnswer reply;
        reply.respond = [answer](const devicesim::SimRequest&) {
            return devicesim::MakeAnswer(200, "application/soap+xml; charset=utf-8", answer);
        };
        sim_->SetRoute("POST", "/vapix/services", reply);
        NCDeviceHandle device = Create(kCamera);
        const auto first = reinterpret_cast<uintptr_t>(host);
        Api().SetAlarmClbk(&HostView::OnAlarm, &HostView::OnAlarmState, first, 0, device);
        Api().SetAuxClbk(&HostView::OnAux, &HostView::OnAuxState, first, 0, device);
        Api().SetVideoChannel(0, 0, device);
        SetStream(device, 0, NC_CODEC_H264, "RTSP");
        ASSERT_EQ(Api().UpdateData(device), 0);
        ASSERT_EQ(Api().Connect(device, 0), 0);
        ASSERT_EQ(Api().Disconnect(device, 0), 0);
        Quit(device);
    }

    void SetUp() override {
        AxisDriver::SetUp();
        StartDevice();
        sim_->LoadPersona(*devicesim::FindPersona(persona::kCamera980));
        recorded_ = devicesim::EventServiceBody(persona::kCamera980);
        ASSERT_NE(recorded_.find("<wstop:TopicSet>"), std::string::npos);
    }

    std::string recorded_;
};

TEST_F(HostileTopicSet, DeepNestingBehindMarkupLeavesTheHostAndTheRecordedTopicsAlone) {
    HostView alone;
    Probe(recorded_, &alone);
    ASSERT_FALSE(alone.alarms.empty());
    ASSERT_EQ(alone.alarms.count(88), 1u) << "the recorded set names tampering";

    // Each group hides its nesting behind markup. The SOAP reader refuses an answer nested more than 128
    // deep where it sees the elements; behind an unknown declaration it does not, and 60000 levels there
    // end the host's own stack for a reader that recurses per element. (A CDATA-like declaration fails the
    // whole answer in the SOAP reader; the registration's own tests read it.)
    auto deep = [](const std::string& before, int levels) {
        std::string group = "<tns1:Deep aev:NiceName=\"Deep\">" + before;
        for (int i = 0; i < levels; ++i) group += "<n>";
        for (int i = 0; i < levels; ++i) group += "</n>";
        return group + "</tns1:Deep>";
    };
    const struct {
        const char* name;
        std::string group;
    } cases[] = {
        {"an unknown declaration", deep("<!x[>", 60000)},
        {"a CDATA section", deep("<![CDATA[ <a><b> ]]>", 100)},
        {"a comment", deep("<!-- </n></n> -->", 100)},
        {"a processing instruction", deep("<?pi </n></n> ?>", 100)},
        {"a DOCTYPE", deep("<!DOCTYPE d [<!ELEMENT n ANY>]>", 100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostView host;
        Probe(WithFirstGroup(recorded_, c.group), &host);
        std::lock_guard<std::mutex> lock(host.mutex);
        EXPECT_EQ(host.alarms, alone.alarms);
        EXPECT_EQ(host.outputs, alone.outputs);
    }
}

// A topic set of nearly 4 MiB with 131,000 values: the probe's peak resident size grows by what the
// device's copies and the transfer of the answer take, a tree of the whole text came to about 80 MB more.
TEST_F(HostileTopicSet, ALargeTopicSetCostsAFewMegabytesAtItsPeak) {
    std::string values;
    for (int n = 0; n < 131000; ++n) values += "<aev:Value>" + std::to_string(n) + "</aev:Value>";
    const std::string group =
        "<tns1:Large aev:NiceName=\"Large\"><Many wstop:topic=\"true\" aev:NiceName=\"Many\"><aev:MessageInstance "
        "aev:isProperty=\"true\"><aev:SourceInstance><aev:SimpleItemInstance aev:NiceName=\"Source\" Type=\"xsd:int\" "
        "Name=\"source\">" + values + "</aev:SimpleItemInstance></aev:SourceInstance><aev:DataInstance>"
        "<aev:SimpleItemInstance Type=\"xsd:boolean\" Name=\"state\" isPropertyState=\"true\"/></aev:DataInstance>"
        "</aev:MessageInstance></Many></tns1:Large>";
    // Last: its values meet the topic bound, and the recorded topics before it register as they do alone.
    const std::string answer = WithLastGroup(recorded_, group);
    ASSERT_GT(answer.size(), size_t{7} << 19) << "nearly 4 MiB";
    ASSERT_LT(answer.size(), size_t{4} << 20) << "within the answer limit";

    HostView warm;
    Probe(recorded_, &warm);  // the driver's and libraries' working sizes first
    if (!nctest::ResetPeakResident()) GTEST_SKIP() << "this kernel keeps the peak resident size";
    const uint64_t base = nctest::PeakResidentBytes();
    HostView host;
    Probe(answer, &host);
    const uint64_t growth = nctest::PeakResidentBytes() - base;
    std::printf("peak resident %llu MiB before the probe, +%llu KiB during it (answer %zu KiB)\n",
                static_cast<unsigned long long>(base >> 20), static_cast<unsigned long long>(growth >> 10),
                answer.size() >> 10);
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        EXPECT_EQ(host.alarms.count(88), 1u) << "the recorded topics still register";
    }
#ifndef NC_SANITIZED
    // The answer itself is held a few times over (the device's copy, the transfer, the topic text).
    EXPECT_LT(growth, uint64_t{32} << 20);
#endif
}

}  // namespace
}  // namespace axistest
