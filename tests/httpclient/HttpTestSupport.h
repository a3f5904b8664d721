// Shared pieces of the HTTP client tests: libcurl's process-wide set-up, a capturing error log and an
// upload record for TSimpleDataProvider.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "CurlEnvironment.h"
#include "NCCallbacks.h"
#include "TSimpleDataProvider.h"

// Collects what a client writes to the host's error log.
struct CapturedLog {
    struct Line {
        std::string text;
        int32_t level;
    };
    std::mutex mutex;
    std::vector<Line> lines;

    static uint32_t NC_STDCALL Write(const char* text, int32_t length, int32_t level, void* context) {
        auto* self = static_cast<CapturedLog*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->lines.push_back({std::string(text, static_cast<size_t>(length)), level});
        return 0;
    }
    NCErrorLogSink Sink() { return NCErrorLogSink::For(&CapturedLog::Write, this); }
    std::vector<Line> Lines() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
};

// Same shape as the firmware record: the image and how far the upload got.
struct UploadRecord {
    std::string image;
    size_t sent = 0;
};

// The read function of a TSimpleDataProvider<UploadRecord>: hands out the rest of the image.
inline size_t ReadUploadRecord(char* destination, size_t size, size_t count, void* provider) {
    auto* self = static_cast<HttpClient::TSimpleDataProvider<UploadRecord>*>(
        static_cast<HttpClient::IDataProvider*>(provider));
    UploadRecord& r = *self->m_data;
    const size_t n = std::min(size * count, r.image.size() - r.sent);
    std::memcpy(destination, r.image.data() + r.sent, n);
    r.sent += n;
    return n;
}
