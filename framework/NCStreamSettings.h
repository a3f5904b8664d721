// Settings of one stream index as the host configures them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// A copyable value with relaxed atomic access: the frame callbacks read the numeric stream settings
// on the protocol modules' threads while host threads may set them, without any lock on either side.
template <typename T>
class NCRelaxed {
public:
    NCRelaxed(T v = T()) : m_value(v) {}
    NCRelaxed(const NCRelaxed& other) : m_value(other.Load()) {}
    NCRelaxed& operator=(const NCRelaxed& other) {
        Store(other.Load());
        return *this;
    }
    NCRelaxed& operator=(T v) {
        Store(v);
        return *this;
    }
    operator T() const { return Load(); }
    T Load() const { return m_value.load(std::memory_order_relaxed); }
    void Store(T v) { m_value.store(v, std::memory_order_relaxed); }

private:
    std::atomic<T> m_value;
};

struct NCStreamSettings {
    NCRelaxed<uint16_t> width = 0;    // pixels, or a named size: 1 "Half", 2 "Low", 3 "High"/"Full"
    NCRelaxed<uint16_t> height = 0;   // pixels, or the named size's number
    std::string transport;            // transport name as the device description offers it; the
                                      // device guards its own entries' texts (m_textSettingsMutex)
    NCRelaxed<uint32_t> codec = 0;    // codec identifier; 100: each frame carries its own codec
    NCRelaxed<uint32_t> addInfo = 1;  // rate or profile word of the stream address
    NCRelaxed<uint16_t> videoPort = 0;
};

// Number of stream entries and channel slots of a device.
constexpr uint32_t kNCStreamCount = 4;
