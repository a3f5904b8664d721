// Where a streamed request body comes from: the client hands libcurl the provider's read callback and the
// provider itself as that callback's user data.
#pragma once

#include <cstdint>

#include <curl/curl.h>

namespace HttpClient {

// Request-body provider. The read callback's user data is always the provider as an IDataProvider*.
// No lock: the callback runs on the thread driving the transfer.
class IDataProvider {
public:
    virtual ~IDataProvider() = default;
    // Extra request-header lines (owned by the provider); null for none.
    virtual curl_slist* GetHeaders() = 0;
    virtual curl_read_callback GetReadFunction() = 0;
    // Body size to announce in Content-Length.
    virtual uint32_t GetSize() = 0;
    virtual void Reset() = 0;
};

}  // namespace HttpClient
