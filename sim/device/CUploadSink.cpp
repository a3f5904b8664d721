/*
 * Collects body pieces in one string under a mutex and wakes waiting tests after each piece. The
 * readers return copies or counts, so nothing they hand out changes with a later Append.
 */
#include "CUploadSink.h"

namespace devicesim {

void CUploadSink::Append(const char* data, size_t size) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bytes.append(data, size);
        ++m_chunks;
    }
    m_grown.notify_all();
}

std::string CUploadSink::Bytes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes;
}

size_t CUploadSink::Size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes.size();
}

size_t CUploadSink::Chunks() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_chunks;
}

// Returns at once if enough has already arrived; size 0 is met even before the first piece.
bool CUploadSink::WaitForSize(size_t size, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_grown.wait_for(lock, timeout, [&] { return m_bytes.size() >= size; });
}

}  // namespace devicesim
