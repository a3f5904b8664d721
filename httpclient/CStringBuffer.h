// Response sink that collects the body in a growing text.
#pragma once

#include <cstddef>
#include <string>

#include "IDataBuffer.h"

namespace HttpClient {

// Never overflows. The caller reads m_text directly after the request. Not thread-safe; owned by the
// caller for one or more requests (each one starts with Reset).
class CStringBuffer : public IDataBuffer {
public:
    // reserve: the expected answer size in bytes, reserved at once.
    explicit CStringBuffer(size_t reserve);

    curl_write_callback GetWriteFunction() override;
    bool IsOverflow() override;
    void Reset() override;

    static size_t WriteCallback(char* data, size_t size, size_t count, void* sink);

    std::string m_text;  // body received so far
};

}  // namespace HttpClient
