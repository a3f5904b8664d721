/*
 * Accepts connections one at a time on a background thread; each is held for the configured delay,
 * taken through a TLS handshake if a context exists, read until one whole request is in, and
 * closed with a reset instead of an answer. The counts change under the mutex, and m_changed wakes
 * two kinds of waiter: a caller of WaitForAccepted and the peer's own thread pausing in Wait.
 */
#include "CRawPeer.h"

#include "LoopbackListener.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <strings.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <cstring>

namespace devicesim {
namespace {

constexpr int kWaitMs = 20;  // each wait, so a stop is seen soon

SSL_CTX* Context(void* context) { return static_cast<SSL_CTX*>(context); }

// The length of the body that the head announces; 0 without Content-Length.
size_t BodyLength(const std::string& head) {
    // Starting at the first line break skips the request line; each later break is followed by a
    // header line.
    for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
        const std::string name = "content-length:";
        // The subtraction cannot wrap, because a found break means at + 2 is at most the size. A
        // rest shorter than the name cannot hold the header.
        if (head.size() - (at + 2) < name.size()) break;
        if (strncasecmp(head.c_str() + at + 2, name.c_str(), name.size()) == 0)
            return std::strtoul(head.c_str() + at + 2 + name.size(), nullptr, 10);
    }
    return 0;
}

}  // namespace

CRawPeer::CRawPeer(RawPeerOptions options) : m_options(std::move(options)) {
    if (!m_options.certFile.empty() && !m_options.keyFile.empty()) {
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        if (context == nullptr) return;
        // Stored before the files are loaded, so the destructor frees the context when loading
        // fails. Each early return leaves the port at 0 and no thread to join.
        m_context = context;
        if (SSL_CTX_use_certificate_chain_file(context, m_options.certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context, m_options.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
            return;
    }
    m_listener = ListenOnLoopback(8, &m_port);
    if (m_listener < 0) return;
    m_thread = std::thread([this] { Run(); });
}

CRawPeer::~CRawPeer() {
    {
        // The flag is set under the mutex so that the notification cannot fall between the check
        // in Wait and its sleep, which would let the whole delay run.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
    if (m_listener >= 0) ::close(m_listener);
    if (m_context != nullptr) SSL_CTX_free(Context(m_context));
}

int CRawPeer::RequestsRead() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

bool CRawPeer::WaitForAccepted(int n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_accepted >= n; });
}

// True when the delay passed undisturbed; a stop cuts it short and gives false.
bool CRawPeer::Wait(std::chrono::milliseconds delay) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return !m_changed.wait_for(lock, delay, [this] { return m_stop.load(); });
}

void CRawPeer::Run() {
    // OpenSSL writes with write(): a client that is gone must not end the test process (this thread only).
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    (void)pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (!m_stop) {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, kWaitMs) <= 0) continue;
        const int connection = ::accept(m_listener, nullptr, nullptr);
        if (connection < 0) continue;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_accepted;
        }
        m_changed.notify_all();
        // Runs on the accepting thread, so further clients queue in the listen backlog until this
        // one is done.
        Serve(connection);
    }
}

void CRawPeer::Serve(int connection) {
    // Bounded reads: a client that says nothing more cannot hold the peer.
    const timeval limit{2, 0};
    (void)::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = nullptr;
    bool ok = Wait(m_options.delay);
    if (ok && m_context != nullptr) {
        ssl = SSL_new(Context(m_context));
        ok = ssl != nullptr && SSL_set_fd(ssl, connection) == 1 && SSL_accept(ssl) == 1;
    }
    std::string request;
    size_t headEnd = std::string::npos;
    char buffer[4096];
    while (ok) {
        const int n = ssl != nullptr ? SSL_read(ssl, buffer, sizeof buffer)
                                     : static_cast<int>(::recv(connection, buffer, sizeof buffer, 0));
        // A closed connection, an error and the receive timeout all end here, and the request is
        // not counted.
        if (n <= 0) {
            ok = false;
            break;
        }
        request.append(buffer, static_cast<size_t>(n));
        if (headEnd == std::string::npos) headEnd = request.find("\r\n\r\n");
        // The head passed on keeps one line break, which ends its last header line. For "POST /
        // HTTP/1.1" with only "Content-Length: 5", headEnd is 34, so the request is whole at 34 +
        // 4 + 5 = 43 bytes.
        if (headEnd != std::string::npos && request.size() >= headEnd + 4 + BodyLength(request.substr(0, headEnd + 2)))
            break;
    }
    if (ok) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_requests;
    }
    // A zero linger time makes close send RST.
    const linger reset{1, 0};
    (void)::setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    // SSL_free leaves a descriptor given by SSL_set_fd open, so the socket is still closed
    // separately.
    if (ssl != nullptr) SSL_free(ssl);
    // OpenSSL's error queue belongs to the thread, which goes on to the next connection; leftovers
    // of a failed handshake must not carry over.
    ERR_clear_error();
    ::close(connection);
}

}  // namespace devicesim
