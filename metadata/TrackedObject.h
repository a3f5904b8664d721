// One tracked object of the analytics metadata with its positions and labels.
// Plain value record; not thread-safe on its own (the writer's owner serialises all use).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "ObjectPosition.h"

namespace kolvane_mtd {

struct TrackedObject {
    std::vector<ObjectPosition> positions;   // in order of arrival
    uint32_t unsentPositions = 0;            // positions no values document has carried yet
    float confidence = 0.0f;                 // written only when above 0
    std::map<uint32_t, uint32_t> labelValues;   // label reference -> value
    std::map<uint32_t, uint32_t> labelValues2;  // label reference -> value
    std::map<uint32_t, float> labelScores;      // label reference -> score
    std::map<uint32_t, bool> labelFlags;        // label reference -> flag
};

}  // namespace kolvane_mtd
