/*
 * Copies a response into the caller's buffer chunk by chunk; free room and written length add up
 * to the capacity until an overflow zeroes both.
 */
#include "CCharBuffer.h"

#include <cstring>

namespace HttpClient {

CCharBuffer::CCharBuffer(char* buffer, uint32_t* length)
    : m_buffer(buffer), m_room(length ? *length : 0), m_length(length ? length : &m_unused) {
    *m_length = 0;
}

curl_write_callback CCharBuffer::GetWriteFunction() { return &CCharBuffer::WriteCallback; }

// An accepted chunk leaves at least one byte of room, so both are zero only after an overflow or
// without any capacity.
bool CCharBuffer::IsOverflow() { return m_room == 0 && Written() == 0; }

void CCharBuffer::Reset() {
    m_room += Written();
    *m_length = 0;
}

uint32_t CCharBuffer::Written() const { return *m_length; }

size_t CCharBuffer::WriteCallback(char* data, size_t size, size_t count, void* sink) noexcept {
    auto* self = static_cast<CCharBuffer*>(static_cast<IDataBuffer*>(sink));
    const size_t n = size * count;
    // With 10 bytes free, a chunk of 9 is taken and one of 10 overflows.
    if (n >= self->m_room) {
        // Keep the transfer going to its end; the request fails afterwards through IsOverflow.
        self->m_room = 0;
        *self->m_length = 0;
        return n;
    }
    std::memcpy(self->m_buffer + *self->m_length, data, n);
    self->m_room -= static_cast<uint32_t>(n);
    *self->m_length += static_cast<uint32_t>(n);
    return n;
}

}  // namespace HttpClient
