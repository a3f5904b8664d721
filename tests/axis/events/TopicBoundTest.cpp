// What a device can register from its topic sets is bounded: a device that answers every event-service
// query with tens of thousands of new values (learnt topics, input ports, relay outputs) meets the
// bound in its first answer, through the plug-in loaded with dlopen as the host drives it (each probing
// Connect queries). The process's memory stays flat over dozens of such queries, the host hears of at
// most the bound, the error log says so once, and what the device registered first keeps working.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "AxisDriverFixture.h"
#include "AxisPersonas.h"
#include "CAxisCamera.h"
#include "ResidentMemory.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NC_SANITIZED 1
// The sanitizer runtimes' count of bytes the program holds (their public allocator interface).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace axistest {
namespace {

namespace persona = devicesim::persona;

#ifdef NC_SANITIZED
constexpr int kQueries = 12;  // each query is several times slower under the sanitizers
#else
constexpr int kQueries = 24;
#endif
constexpr int kValuesPerKind = 8000;  // per query: learnt values, input ports and relay outputs each

// Heap bytes in use by the program (the sanitizers' allocators keep freed blocks resident for a while,
// so the resident size alone cannot show what is retained under them).
uint64_t LiveHeapBytes() {
#ifdef NC_SANITIZED
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// What the host holds of the device: the alarms and outputs announced and not removed, the log texts.
struct HostTables {
    std::mutex mutex;
    std::set<uint32_t> alarms;
    std::set<uint32_t> outputs;
    std::vector<std::pair<uint32_t, uint32_t>> states;  // (key, state) of state notices
    std::vector<std::string> logs;

    static HostTables* From(uintptr_t first) { return reinterpret_cast<HostTables*>(first); }
    // A presence notice: the key joins or leaves the table it names.
    uint32_t Hold(std::set<uint32_t> HostTables::*table, uint32_t key, uint32_t present) {
        std::lock_guard<std::mutex> lock(mutex);
        if (present != 0) {
            (this->*table).insert(key);
        } else {
            (this->*table).erase(key);
        }
        return 1;
    }
    static uint32_t NC_STDCALL OnAlarm(uintptr_t, uint32_t key, uint32_t present, const char*, uint32_t, uint32_t,
                                       uintptr_t first) {
        return From(first)->Hold(&HostTables::alarms, key, present);
    }
    static uint32_t NC_STDCALL OnAlarmState(uintptr_t, uint32_t state, uint32_t key, uint32_t, uintptr_t, uintptr_t,
                                            uintptr_t, uintptr_t first) {
        HostTables* self = From(first);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->states.emplace_back(key, state);
        return 1;
    }
    static uint32_t NC_STDCALL OnAux(uintptr_t, uint32_t key, uint32_t present, const char*, uint32_t,
                                     uintptr_t first) {
        return From(first)->Hold(&HostTables::outputs, key, present);
    }
    static uint32_t NC_STDCALL OnAuxState(uintptr_t, uint32_t, uint32_t, uintptr_t) { return 1; }
    static uint32_t NC_STDCALL OnLog(const char* text, int32_t length, int32_t, void* context) {
        auto* self = static_cast<HostTables*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->logs.emplace_back(text, static_cast<size_t>(length));
        return 1;
    }
};

std::string Topic(const char* element, const char* niceName, const char* sourceName, int query) {
    std::string values;
    const int first = 1000000 + query * kValuesPerKind;
    for (int n = first; n < first + kValuesPerKind; ++n) values += "<aev:Value>" + std::to_string(n) + "</aev:Value>";
    return std::string("<") + element + " wstop:topic=\"true\" aev:NiceName=\"" + niceName +
           "\"><aev:MessageInstance aev:isProperty=\"true\"><aev:SourceInstance><aev:SimpleItemInstance "
           "aev:NiceName=\"Source\" Type=\"xsd:int\" Name=\"" + sourceName + "\">" + values +
           "</aev:SimpleItemInstance></aev:SourceInstance><aev:DataInstance><aev:SimpleItemInstance "
           "Type=\"xsd:boolean\" Name=\"state\" isPropertyState=\"true\"/></aev:DataInstance>"
           "</aev:MessageInstance></" + element + ">";
}

// The recorded answer with one more group of values that no earlier answer named.
std::string GrowingAnswer(const std::string& recorded, int query) {
    const std::string group = "<tns1:Flood aev:NiceName=\"Flood\">" + Topic("Learnt", "Learnt", "source", query) +
                              Topic("Port", "Digital input port", "port", query) +
                              Topic("Relay", "Relay", "RelayToken", query) + "</tns1:Flood>";
    std::string answer = recorded;
    answer.insert(answer.find("</wstop:TopicSet>"), group);
    return answer;
}

class TopicBound : public AxisDriver {};

TEST_F(TopicBound, GrowingTopicSetsRegisterUpToTheBoundAndMemoryStaysFlat) {
    StartDevice();
    sim_->LoadPersona(*devicesim::FindPersona(persona::kCamera980));
    const std::string recorded = devicesim::EventServiceBody(persona::kCamera980);
    ASSERT_NE(recorded.find("</wstop:TopicSet>"), std::string::npos);
    ASSERT_LT(GrowingAnswer(recorded, 0).size(), size_t{4} << 20) << "each answer within the answer limit";
    std::atomic<int> queries{0};
    devicesim::SimAnswer growing;
    growing.respond = [&](const devicesim::SimRequest&) {
        return devicesim::MakeAnswer(200, "application/soap+xml; charset=utf-8",
                                     GrowingAnswer(recorded, queries.fetch_add(1)));
    };
    sim_->SetRoute("POST", "/vapix/services", growing);

    HostTables host;
    NCDeviceHandle device = Create(kCamera);
    const auto first = reinterpret_cast<uintptr_t>(&host);
    Api().SetAlarmClbk(&HostTables::OnAlarm, &HostTables::OnAlarmState, first, 0, device);
    Api().SetAuxClbk(&HostTables::OnAux, &HostTables::OnAuxState, first, 0, device);
    Api().SetErrorLogClbk(&HostTables::OnLog, &host, device);
    Api().SetVideoChannel(0, 0, device);
    SetStream(device, 0, NC_CODEC_H264, "RTSP");
    ASSERT_EQ(Api().UpdateData(device), 0);

    uint64_t residentBase = 0, heapBase = 0;
    for (int q = 0; q < kQueries; ++q) {
        ASSERT_EQ(Api().Connect(device, 0), 0) << "query " << q;
        ASSERT_EQ(Api().Disconnect(device, 0), 0);
        if (q == 1) {  // the reader's and allocator's working sizes are reached by now
            residentBase = nctest::ResidentBytes();
            heapBase = LiveHeapBytes();
        }
    }
    ASSERT_EQ(queries.load(), kQueries);
    const uint64_t residentGrowth = nctest::ResidentGrowthSince(residentBase);
    const uint64_t heap = LiveHeapBytes();
    const uint64_t heapGrowth = heap > heapBase ? heap - heapBase : 0;
    std::printf("after %d queries of %d new values: resident %llu MiB (+%llu KiB since query 2), heap +%llu KiB\n",
                kQueries, 3 * kValuesPerKind, static_cast<unsigned long long>(nctest::ResidentBytes() >> 20),
                static_cast<unsigned long long>(residentGrowth >> 10),
                static_cast<unsigned long long>(heapGrowth >> 10));
    EXPECT_LT(heapGrowth, uint64_t{4} << 20);
#ifndef NC_SANITIZED
    EXPECT_LT(residentGrowth, uint64_t{32} << 20);
#endif

    std::lock_guard<std::mutex> lock(host.mutex);
    EXPECT_LE(host.alarms.size() + host.outputs.size(), CAxisCamera::kMaxTopicRegistrations);
    EXPECT_GT(host.alarms.size(), CAxisCamera::kMaxTopicRegistrations / 2) << "the bound was used, not refused";
    size_t boundTexts = 0;
    for (const std::string& text : host.logs) boundTexts += text.find("ParseEventInstances") != std::string::npos;
    EXPECT_EQ(boundTexts, 1u) << "logged once";
    // The recorded topics came first and stay: input 0, the virtual input, tampering, relay output 1.
    for (uint32_t key : {9u, 209u, 88u}) EXPECT_EQ(host.alarms.count(key), 1u) << key;
    EXPECT_EQ(host.outputs.count(2), 1u);
}

}  // namespace
}  // namespace axistest
