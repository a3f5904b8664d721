// Response sink for an answer that nobody reads: counts its bytes and keeps none.
#pragma once

#include <cstdint>

#include "IDataBuffer.h"

namespace HttpClient {

// Never overflows and never grows, however long the device talks back (the talk upload's answer).
// Not thread-safe: the callback runs on the thread driving the transfer. Owned by the caller.
class CDiscardBuffer : public IDataBuffer {
public:
    curl_write_callback GetWriteFunction() override;
    bool IsOverflow() override;
    void Reset() override;

    static size_t WriteCallback(char* data, size_t size, size_t count, void* sink) noexcept;

    uint64_t m_received = 0;  // bytes of the answer since the last Reset
};

}  // namespace HttpClient
