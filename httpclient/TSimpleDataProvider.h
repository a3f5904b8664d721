// Request body produced by a fixed read callback over a record of the caller's (firmware upload).
#pragma once

#include <cstdint>

#include "IDataProvider.h"

namespace HttpClient {

// The read callback receives this provider as its user data and reaches the record through m_data.
// No lock: the callback runs on the thread driving the upload. Lives on the uploader's stack for one
// upload; owns its header list, not the record. Non-copyable.
template <typename Record>
class TSimpleDataProvider : public IDataProvider {
public:
    TSimpleDataProvider(curl_slist* headers, curl_read_callback readCallback, Record* data, uint32_t size)
        : m_headers(headers), m_readCallback(readCallback), m_data(data), m_size(size) {}
    ~TSimpleDataProvider() override {
        curl_slist_free_all(m_headers);
        m_headers = nullptr;
    }
    TSimpleDataProvider(const TSimpleDataProvider&) = delete;
    TSimpleDataProvider& operator=(const TSimpleDataProvider&) = delete;

    curl_slist* GetHeaders() override { return m_headers; }
    curl_read_callback GetReadFunction() override { return m_readCallback; }
    uint32_t GetSize() override { return m_size; }
    void Reset() override {}

    curl_slist* m_headers;              // owned
    curl_read_callback m_readCallback;  // produces the body
    Record* m_data;                     // the record the callback works on, not owned
    uint32_t m_size;                    // body size to announce
};

}  // namespace HttpClient
