// A hostile HTTP peer on raw TCP: it takes the first request's head, answers "100 Continue" and then
// "200 OK" with a body as fast as the connection takes it, while it reads and drops whatever the
// client sends (an upload under way). libmicrohttpd paces its answers; this peer never lets the
// client's socket run dry.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace devicesim {

// Serves one connection on 127.0.0.1 (an ephemeral port) on a thread of its own, up to budget body
// bytes; the destructor stops and joins it. Thread-safe accessors. Non-copyable.
class CFloodPeer {
public:
    explicit CFloodPeer(uint64_t budget);
    ~CFloodPeer();
    CFloodPeer(const CFloodPeer&) = delete;
    CFloodPeer& operator=(const CFloodPeer&) = delete;

    uint16_t Port() const { return m_port; }  // 0 when the socket could not be set up
    uint64_t Sent() const { return m_sent.load(); }

private:
    void Run();

    const uint64_t m_budget;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_sent{0};
    std::thread m_thread;
};

}  // namespace devicesim
