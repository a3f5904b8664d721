// Per-request switches of the HTTP client.
#pragma once

#include <cstdint>

enum HttpRequestFlags : uint32_t {
    HRF_WITH_HEADERS = 0x1,       // response headers go to the sink too (only the last response's)
    HRF_COOKIE_SESSION = 0x2,     // cookie engine on without a file; the connection is not reused
    HRF_DIGEST_ONLY = 0x4,        // answer a Digest challenge only; otherwise the challenge decides
    HRF_LOW_SPEED_LIMIT = 0x10,   // abandon below 1 byte per second ...
    HRF_LOW_SPEED_20S = 0x100,    // ... for 20 seconds (wins over 0x200)
    HRF_LOW_SPEED_60S = 0x200,    // ... for 60 seconds
};
