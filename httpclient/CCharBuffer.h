// Response sink over a character buffer of the caller's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "IDataBuffer.h"

namespace HttpClient {

// Writes at most capacity - 1 bytes into the caller's buffer, so the caller always has room for a
// terminating NUL (the sink writes none). A body of capacity bytes or more is an overflow: the sink then
// drops every further chunk and reports IsOverflow, while the transfer itself runs to its end.
// Not thread-safe; built on the stack for one request. Owns neither the buffer nor the length word.
class CCharBuffer : public IDataBuffer {
public:
    // length holds the capacity on entry; from here on it holds the number of bytes written.
    CCharBuffer(char* buffer, uint32_t* length);
    CCharBuffer(const CCharBuffer&) = delete;
    CCharBuffer& operator=(const CCharBuffer&) = delete;

    curl_write_callback GetWriteFunction() override;
    bool IsOverflow() override;
    // Gives the written bytes back to the room; an overflowed buffer stays overflowed.
    void Reset() override;

    static size_t WriteCallback(char* data, size_t size, size_t count, void* sink) noexcept;

private:
    uint32_t Written() const;

    char* m_buffer;      // caller's buffer, not owned
    uint32_t m_room;     // bytes still free
    uint32_t* m_length;  // caller's length word (bytes written), not owned; may be null
    uint32_t m_unused = 0;  // stands in for a missing length word
};

}  // namespace HttpClient
