// Records a request body as it arrives (talk audio, firmware images), so tests can watch an upload that
// has not ended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

namespace devicesim {

// Thread-safe: the server appends on the connection's thread, the test reads on its own.
// Shared (std::shared_ptr) between the route table and the test.
class CUploadSink {
public:
    void Append(const char* data, size_t size);
    std::string Bytes() const;
    size_t Size() const;
    // Number of pieces in which the body arrived.
    size_t Chunks() const;
    // True once at least size bytes have arrived, false after the timeout.
    bool WaitForSize(size_t size, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_grown;
    std::string m_bytes;
    size_t m_chunks = 0;
};

}  // namespace devicesim
