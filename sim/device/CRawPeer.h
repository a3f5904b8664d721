// A hostile device on raw sockets, plain or TLS (OpenSSL): after each accepted connection it waits
// (a slow TLS handshake, or a slow accept on plain TCP), reads one HTTP request whole and then resets
// the connection (RST, not FIN), as a device does that drops a client mid-exchange.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace devicesim {

struct RawPeerOptions {
    std::string certFile;  // PEM; both files given: TLS
    std::string keyFile;
    std::chrono::milliseconds delay{0};  // after accept, before the handshake or the request is read
};

// Serves connections one after another on a thread of its own (127.0.0.1, an ephemeral port); the
// destructor stops and joins it. Thread-safe accessors. Non-copyable.
class CRawPeer {
public:
    explicit CRawPeer(RawPeerOptions options);
    ~CRawPeer();
    CRawPeer(const CRawPeer&) = delete;
    CRawPeer& operator=(const CRawPeer&) = delete;

    uint16_t Port() const { return m_port; }  // 0 when the socket or the TLS context could not be set up
    int RequestsRead() const;  // requests read whole before the reset
    bool WaitForAccepted(int n, std::chrono::milliseconds timeout) const;

private:
    void Run();
    void Serve(int connection);
    bool Wait(std::chrono::milliseconds delay);  // false when stopping

    const RawPeerOptions m_options;
    void* m_context = nullptr;  // SSL_CTX; null for plain TCP
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;  // guards the two counts
    mutable std::condition_variable m_changed;
    int m_accepted = 0;
    int m_requests = 0;
    std::thread m_thread;
};

}  // namespace devicesim
