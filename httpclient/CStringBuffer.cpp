#include "CStringBuffer.h"

namespace HttpClient {

CStringBuffer::CStringBuffer(size_t reserve) { m_text.reserve(reserve); }

curl_write_callback CStringBuffer::GetWriteFunction() { return &CStringBuffer::WriteCallback; }

bool CStringBuffer::IsOverflow() { return false; }

void CStringBuffer::Reset() { m_text.clear(); }

size_t CStringBuffer::WriteCallback(char* data, size_t size, size_t count, void* sink) {
    auto* self = static_cast<CStringBuffer*>(static_cast<IDataBuffer*>(sink));
    const size_t n = size * count;
    self->m_text.append(data, n);
    return n;
}

}  // namespace HttpClient
