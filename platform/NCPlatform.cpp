#include "NCPlatform.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>

namespace ncplatform {

uint64_t SystemTimeAsFileTime() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const auto units = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count() / 100;
    return kFileTimeUnixEpoch + static_cast<uint64_t>(units);
}

uint32_t InetAddr(const char* text) {
    if (text == nullptr) return kInvalidAddress;
    in_addr addr{};
    // inet_aton accepts the same forms as inet_addr (including shortened ones like "10.1").
    if (inet_aton(text, &addr) == 0) return kInvalidAddress;
    return addr.s_addr;
}

std::string InetNtoa(uint32_t address) {
    in_addr addr{};
    addr.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &addr, text, sizeof text) == nullptr) return std::string();
    return text;
}

bool LookupHostIPv4(const char* name, uint32_t* address) {
    if (name == nullptr || *name == '\0' || address == nullptr) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &result) != 0 || result == nullptr) return false;
    bool found = false;
    for (const addrinfo* it = result; it != nullptr; it = it->ai_next) {
        if (it->ai_family == AF_INET && it->ai_addr != nullptr) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(it->ai_addr);
            *address = in->sin_addr.s_addr;
            found = true;
            break;
        }
    }
    freeaddrinfo(result);
    return found;
}

}  // namespace ncplatform
