// Cost of the two analytics documents. The values document is built on the stream thread for every
// motion report while the device's metadata mutex is held, so it must stay well under 20 us with a full
// frame of 64 boxes; the configuration document is built once per start of metadata output.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "MetadataWriter.h"

using kolvane_mtd::EventSourceType;
using kolvane_mtd::MetadataWriter;
using kolvane_mtd::MotionBox;

namespace {

constexpr uint64_t kTime = 133000000012345678ull;

std::vector<MotionBox> Boxes(int count) {
    std::vector<MotionBox> boxes;
    for (int i = 0; i < count; ++i) {
        const int16_t x = static_cast<int16_t>(i * 150);
        boxes.push_back(MotionBox{x, static_cast<int16_t>(9999 - x), static_cast<int16_t>(x + 140), 9999});
    }
    return boxes;
}

// One document per iteration into a fresh string, as the device does for each report.
void BM_ValuesDocumentLevelAnd64Boxes(benchmark::State& state) {
    MetadataWriter w(10000, 10000);
    w.AddMotionLevelEvent();
    w.AddMotionBoxesEvent();
    const std::vector<MotionBox> boxes = Boxes(64);
    int32_t level = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        w.SetMotionLevel(level);
        w.SetMotionBoxes(boxes);
        level = (level + 7) % 101;
        std::string doc;
        w.WriteDataDocument(doc, kTime + static_cast<uint64_t>(level));
        bytes = doc.size();
        benchmark::DoNotOptimize(doc.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ValuesDocumentLevelAnd64Boxes);

// Motion level and boxes plus two events of each source type: a well-equipped device's start.
void BM_ConfigDocument(benchmark::State& state) {
    MetadataWriter w(10000, 10000);
    w.AddMotionLevelEvent();
    w.AddMotionBoxesEvent();
    for (uint32_t i = 0; i < 2; ++i) {
        (void)w.SetEventSourceId(EventSourceType::PeopleCounting, w.AddPeopleCountingEvent(), 100 + i);
        (void)w.SetEventSourceId(EventSourceType::Queue, w.AddQueueEvent(), 200 + i);
        (void)w.SetEventSourceId(EventSourceType::DwellTime, w.AddDwellTimeEvent(), 300 + i);
    }
    size_t bytes = 0;
    for (auto _ : state) {
        std::string doc;
        w.WriteConfigDocument(doc, kTime);
        bytes = doc.size();
        benchmark::DoNotOptimize(doc.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ConfigDocument);

}  // namespace

BENCHMARK_MAIN();
