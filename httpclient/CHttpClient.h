// The synchronous client with the two GET shortcuts that the driver uses for nearly every request.
#pragma once

#include <cstdint>
#include <string>

#include "CHttpClientBase.h"

// Thread-safety and ownership as CHttpClientBase: each call holds the client's mutex for its whole
// transfer (at most 20 s).
class CHttpClient : public CHttpClientBase {
public:
    using CHttpClientBase::CHttpClientBase;

    // GET with flags 0. With a status word: the HTTP status, 0 when the request failed.
    bool Get(const std::string& path, HttpClient::IDataBuffer* sink, int32_t* status);
    // GET into the caller's buffer: length holds the capacity on entry and the bytes received on return
    // (at most capacity - 1; the text is not terminated). Without a buffer the body is discarded. A
    // buffer without a length word answers false and sends nothing.
    bool GetIntoBuffer(const std::string& path, char* buffer, uint32_t* length, int32_t* status);
};
