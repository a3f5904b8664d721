// What the host operating system gives the plug-in: the FILETIME clock, IPv4 address conversion and the
// blocking host lookup. Written so that a 32-bit Windows build can map each call onto its Win32
// counterpart (GetSystemTimeAsFileTime, inet_addr, inet_ntoa, gethostbyname).
#pragma once

#include <cstdint>
#include <string>

#include "NCPluginApi.h"  // NC_STDCALL

namespace ncplatform {

// The all-ones address: what the dotted conversion answers for a text that is not an IPv4 address.
constexpr uint32_t kInvalidAddress = 0xFFFFFFFFu;

// 100-nanosecond units between 1601-01-01 and 1970-01-01 (UTC).
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;

// Current system time as FILETIME (100 ns units since 1601-01-01 UTC). Thread-safe.
uint64_t SystemTimeAsFileTime();

// Dotted IPv4 text to the address word in network byte order; kInvalidAddress when the text is not a
// dotted address (like inet_addr, so "255.255.255.255" also yields kInvalidAddress).
uint32_t InetAddr(const char* text);

// Address word in network byte order to dotted text.
std::string InetNtoa(uint32_t address);

// Blocking name lookup; true with the first IPv4 answer (network byte order). Thread-safe.
bool LookupHostIPv4(const char* name, uint32_t* address);

}  // namespace ncplatform
