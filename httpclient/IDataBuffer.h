// Where a response body goes: the client hands libcurl the sink's write callback and the sink itself as
// that callback's user data.
#pragma once

#include <curl/curl.h>

namespace HttpClient {

// Response sink. The write callback's user data is always the sink as an IDataBuffer*, so callbacks
// cast it back through this type. No lock: the callback runs on the thread driving the transfer.
class IDataBuffer {
public:
    virtual ~IDataBuffer() = default;
    virtual curl_write_callback GetWriteFunction() = 0;
    // True when the body did not fit and the request must count as failed.
    virtual bool IsOverflow() = 0;
    // Called by the client before every request that uses the sink.
    virtual void Reset() = 0;
};

}  // namespace HttpClient
