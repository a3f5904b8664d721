// A loopback listener whose accept queue is full: filler connections that complete but are never
// accepted, so that the kernel drops further connection attempts as an unreachable device does.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "LoopbackListener.h"

namespace axistest {

class FullListener {
public:
    explicit FullListener(int fillers) : m_fd(devicesim::ListenOnLoopback(0, &m_port)) {
        if (m_fd < 0) return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(m_port);
        for (int i = 0; i < fillers; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            (void)::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
            m_fillers.push_back(filler);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the fillers' handshakes end
    }
    ~FullListener() {
        for (int filler : m_fillers)
            if (filler >= 0) ::close(filler);
        if (m_fd >= 0) ::close(m_fd);
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    int Fd() const { return m_fd; }  // -1 when the socket could not be set up
    uint16_t Port() const { return m_port; }

private:
    uint16_t m_port = 0;
    int m_fd;
    std::vector<int> m_fillers;
};

}  // namespace axistest
