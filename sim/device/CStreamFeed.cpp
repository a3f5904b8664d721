/*
 * Hands bytes from a pushing thread to a reading one through a queue under one mutex. Push, Close
 * and Abort change the state and wake the readers; Read sleeps while there is nothing to report.
 */
#include "CStreamFeed.h"

#include <chrono>

namespace devicesim {

void CStreamFeed::Push(const std::string& bytes) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());
    }
    m_changed.notify_all();
}

void CStreamFeed::Close() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
}

void CStreamFeed::Abort() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_aborted = true;
    }
    m_changed.notify_all();
}

void CStreamFeed::AddReader() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_readers;
}

int CStreamFeed::Readers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_readers;
}

long CStreamFeed::Read(char* destination, size_t max, const std::atomic<bool>& stopping) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The server's stop does not know this feed, so look at its flag now and then.
    while (m_pending.empty() && !m_closed && !m_aborted && !stopping.load())
        m_changed.wait_for(lock, std::chrono::milliseconds(20));
    // Tested before the queue: an abort or a stop discards bytes still pending, whereas after
    // Close they are delivered first.
    if (m_aborted || stopping.load()) return kAbort;
    if (m_pending.empty()) return kEndOfStream;
    size_t n = 0;
    // Bytes beyond max stay queued in order: with 10 pending and a max of 4, three calls give 4, 4
    // and 2.
    while (n < max && !m_pending.empty()) {
        destination[n++] = m_pending.front();
        m_pending.pop_front();
    }
    return static_cast<long>(n);
}

}  // namespace devicesim
