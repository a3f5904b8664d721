// A response body that never ends by itself: the test pushes chunks (multipart parts, say) while the
// client reads, and closes it to end the answer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace devicesim {

// Thread-safe: the test pushes on its thread, the server reads on the connection's thread.
// Shared (std::shared_ptr) between the route table and the answers that read from it.
class CStreamFeed {
public:
    static constexpr long kEndOfStream = -1;
    static constexpr long kAbort = -2;

    void Push(const std::string& bytes);
    // Ends the answer cleanly once everything pushed was read.
    void Close();
    // Drops the connection instead of ending the answer.
    void Abort();

    // Blocks until bytes are there, the feed ends or stopping turns true. Answers the number of bytes
    // copied (at most max), kEndOfStream or kAbort.
    long Read(char* destination, size_t max, const std::atomic<bool>& stopping);
    // Number of answers that have started reading.
    int Readers() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<char> m_pending;  // pushed, not yet read
    bool m_closed = false;
    bool m_aborted = false;
    int m_readers = 0;
    friend class CDeviceSim;
    void AddReader();
};

}  // namespace devicesim
