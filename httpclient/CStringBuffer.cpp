#include "CStringBuffer.h"

#include <algorithm>

namespace HttpClient {

CStringBuffer::CStringBuffer(size_t reserve, size_t limit) : m_limit(limit) {
    m_text.reserve(std::min(reserve, limit));
}

curl_write_callback CStringBuffer::GetWriteFunction() { return &CStringBuffer::WriteCallback; }

bool CStringBuffer::IsOverflow() { return m_overflow; }

void CStringBuffer::Reset() {
    m_text.clear();
    m_overflow = false;
}

void CStringBuffer::Overflow() noexcept {
    m_overflow = true;
    std::string().swap(m_text);  // a part of an answer must not pass for the answer
}

// Runs inside libcurl: nothing may be thrown from here. Answering fewer bytes than offered ends the
// transfer with CURLE_WRITE_ERROR.
size_t CStringBuffer::WriteCallback(char* data, size_t size, size_t count, void* sink) noexcept {
    auto* self = static_cast<CStringBuffer*>(static_cast<IDataBuffer*>(sink));
    const size_t n = size * count;
    if (self->m_overflow) return 0;
    if (n > self->m_limit - self->m_text.size()) {
        self->Overflow();
        return 0;
    }
    try {
        self->m_text.append(data, n);
    } catch (...) {
        self->Overflow();
        return 0;
    }
    return n;
}

}  // namespace HttpClient
