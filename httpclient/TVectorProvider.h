// Request body that its owner extends while the upload runs (talk audio).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "IDataProvider.h"

namespace HttpClient {

// The owner appends to m_data and resumes the paused transfer with curl_easy_pause(CURLPAUSE_CONT);
// the unread backlog is m_data.size() - m_readPosition. The read callback pauses the transfer whenever
// everything was read, so the body never ends by itself, and it empties the vector (keeping its capacity)
// once all of it was read, so a long stream reuses one allocation.
// No lock: owner and read callback run on the one thread that drives the transfer. Non-copyable; owns its
// header list and vector.
template <typename T>
class TVectorProvider : public IDataProvider {
public:
    static constexpr uint32_t kAnnouncedSize = 999988999;  // the device wants a length; the stream has none

    TVectorProvider() { m_data.reserve(10240); }
    ~TVectorProvider() override {
        curl_slist_free_all(m_headers);
        m_headers = nullptr;
    }
    TVectorProvider(const TVectorProvider&) = delete;
    TVectorProvider& operator=(const TVectorProvider&) = delete;

    curl_slist* GetHeaders() override { return m_headers; }
    curl_read_callback GetReadFunction() override { return &TVectorProvider::ReadCallback; }
    uint32_t GetSize() override { return m_announcedSize; }
    void Reset() override {
        m_data.clear();
        m_readPosition = 0;
    }

    static size_t ReadCallback(char* destination, size_t size, size_t count, void* provider) noexcept {
        auto* self = static_cast<TVectorProvider*>(static_cast<IDataProvider*>(provider));
        const size_t unread = self->m_data.size() - self->m_readPosition;
        if (unread == 0) return self->m_streaming ? CURL_READFUNC_PAUSE : 0;
        const size_t wanted = size * count;
        const size_t n = unread < wanted ? unread : wanted;
        if (n == 0) return CURL_READFUNC_ABORT;
        std::memcpy(destination, self->m_data.data() + self->m_readPosition, n);
        self->m_readPosition += static_cast<uint32_t>(n);
        if (self->m_readPosition == self->m_data.size()) {
            self->m_data.clear();
            self->m_readPosition = 0;
        }
        return n;
    }

    curl_slist* m_headers = nullptr;  // owner appends with curl_slist_append and stores the list back
    std::vector<T> m_data;            // body bytes not yet dropped
    uint32_t m_readPosition = 0;      // index in m_data of the first byte not yet handed to libcurl

private:
    uint32_t m_streaming = 1;                   // never changed: the body has no end
    uint32_t m_announcedSize = kAnnouncedSize;  // never changed
};

}  // namespace HttpClient
