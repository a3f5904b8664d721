/*
 * Takes a response chunk by chunk, adding the sizes to a counter instead of storing the data.
 */
#include "CDiscardBuffer.h"

namespace HttpClient {

curl_write_callback CDiscardBuffer::GetWriteFunction() { return &CDiscardBuffer::WriteCallback; }

bool CDiscardBuffer::IsOverflow() { return false; }

void CDiscardBuffer::Reset() { m_received = 0; }

size_t CDiscardBuffer::WriteCallback(char*, size_t size, size_t count, void* sink) noexcept {
    auto* self = static_cast<CDiscardBuffer*>(static_cast<IDataBuffer*>(sink));
    const size_t n = size * count;
    self->m_received += n;
    // A smaller count would make libcurl end the transfer.
    return n;
}

}  // namespace HttpClient
