// Outcome of one synchronous HTTP request.
#pragma once

#include <cstdint>

// Filled only when the caller passes one; callers zero it first.
struct HttpResult {
    uint32_t code = 0;   // libcurl result; 27 also stands for a sink overflow
    int32_t status = 0;  // HTTP status of the last response; only when code is 0
    int32_t verify = 0;  // X.509 verification result of the device certificate; only when code is 60
};
