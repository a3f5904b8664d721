// Response sink that collects the body in a growing text, up to a limit.
#pragma once

#include <cstddef>
#include <string>

#include "IDataBuffer.h"

namespace HttpClient {

// Grows up to its limit, far above any real answer (a whole parameter list is well under 1 MiB), so a
// device that sends without end cannot exhaust the process. A body beyond the limit, or one that the
// heap cannot hold, ends the transfer at once: the text is dropped and IsOverflow answers true until
// the next Reset, so the client reports the request as an overflow (libcurl code 27). The caller reads
// m_text directly after the request. Not thread-safe; owned by the caller for one or more requests
// (each one starts with Reset).
class CStringBuffer : public IDataBuffer {
public:
    static constexpr size_t kDefaultLimit = size_t{4} << 20;  // bytes

    // reserve: the expected answer size in bytes, reserved at once.
    explicit CStringBuffer(size_t reserve, size_t limit = kDefaultLimit);

    curl_write_callback GetWriteFunction() override;
    bool IsOverflow() override;
    void Reset() override;

    static size_t WriteCallback(char* data, size_t size, size_t count, void* sink) noexcept;

    std::string m_text;  // body received so far

private:
    void Overflow() noexcept;

    size_t m_limit;           // bytes m_text may hold
    bool m_overflow = false;  // the body did not fit; cleared by Reset
};

}  // namespace HttpClient
