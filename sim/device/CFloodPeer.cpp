/*
 * Serves a single client on a background thread: it waits for a connection, reads until the
 * request head is complete, answers at once and then sends filler while it discards what still
 * comes in. Each wait is a short poll, so the destructor's stop flag is seen between steps and the
 * join does not hang. The answer announces no length, so closing the connection is what ends the
 * body.
 */
#include "CFloodPeer.h"

#include "LoopbackListener.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace devicesim {
namespace {

constexpr int kWaitMs = 20;  // each wait, so a stop is seen soon

bool Ready(int fd, short events, pollfd* out) {
    *out = pollfd{fd, events, 0};
    return ::poll(out, 1, kWaitMs) > 0;
}

}  // namespace

CFloodPeer::CFloodPeer(uint64_t budget) : m_budget(budget) {
    m_listener = ListenOnLoopback(4, &m_port);
    if (m_listener < 0) return;
    m_thread = std::thread([this] { Run(); });
}

CFloodPeer::~CFloodPeer() {
    m_stop = true;
    // Join before closing the listener: Run may still be polling that descriptor.
    if (m_thread.joinable()) m_thread.join();
    if (m_listener >= 0) ::close(m_listener);
}

void CFloodPeer::Run() {
    pollfd p{};
    while (!m_stop && !Ready(m_listener, POLLIN, &p)) {
    }
    if (m_stop) return;
    const int connection = ::accept(m_listener, nullptr, nullptr);
    if (connection < 0) return;
    char buffer[64 * 1024];
    std::string head;
    // Searches all bytes so far, since the blank line may arrive split over two reads.
    while (!m_stop && head.find("\r\n\r\n") == std::string::npos) {
        if (!Ready(connection, POLLIN, &p)) continue;
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
    }
    const std::string answer = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";
    (void)::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
    const std::string chunk(sizeof buffer, 'a');
    while (!m_stop) {
        // Once the budget is spent, POLLOUT is no longer asked for: a writable socket would end
        // every poll at once and spin the loop.
        const bool more = m_sent < m_budget;
        if (!Ready(connection, more ? (POLLIN | POLLOUT) : POLLIN, &p)) continue;
        if ((p.revents & POLLIN) && ::recv(connection, buffer, sizeof buffer, MSG_DONTWAIT) == 0) break;
        if ((p.revents & POLLOUT) && more) {
            // Caps the last piece: with a budget of 100000, a full send of 65536 leaves 34464 for
            // the next.
            const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), m_budget - m_sent));
            const ssize_t sent = ::send(connection, chunk.data(), n, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent > 0) m_sent += static_cast<uint64_t>(sent);
        }
        if (p.revents & (POLLERR | POLLHUP)) break;
    }
    ::close(connection);
}

}  // namespace devicesim
