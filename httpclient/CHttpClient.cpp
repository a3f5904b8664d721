/*
 * Turns GET calls into a Request without a body and with flags 0, wrapping a plain buffer in a
 * sink that lives for one call.
 */
#include "CHttpClient.h"

#include "CCharBuffer.h"

bool CHttpClient::Get(const std::string& path, HttpClient::IDataBuffer* sink, int32_t* status) {
    if (!status) return Request(path, sink, nullptr, nullptr, 0);
    HttpResult result;
    const bool ok = Request(path, sink, &result, nullptr, 0);
    *status = result.status;
    return ok;
}

bool CHttpClient::GetIntoBuffer(const std::string& path, char* buffer, uint32_t* length, int32_t* status) {
    if (!buffer) return Get(path, nullptr, status);
    if (!length) {
        // Without the capacity nothing can be written safely.
        if (status) *status = 0;
        return false;
    }
    // The sink zeroes the length word at once, so the capacity is gone from it even if the request
    // fails.
    HttpClient::CCharBuffer sink(buffer, length);
    return Get(path, &sink, status);
}
