// The state that one firmware upload shares between the host's FirmwareUpgrade calls and the upload
// thread's read callback.
#pragma once

#include <cstdint>
#include <string>

class CAxisCamera;
class CHttpClient;

// Guarded by the owning device's firmware mutex; the chunk hand-over protocol decides who writes when.
struct FirmwareData {
    const char* cursor = nullptr;    // next byte of the chunk buffer to send
    uint32_t remaining = 0;          // bytes of the whole body not yet sent
    uint32_t available = 0;          // bytes of the chunk buffer not yet sent
    uint8_t waiting = 0;             // the read callback used the buffer up and waits for the next chunk
    uint8_t lastChunk = 0;           // the buffer ends the body (the trailer is in it)
    CHttpClient* uploadClient = nullptr;  // client of the running upload; null when none
    uint32_t result = 0;             // value of the final FwUploadClbk
    CAxisCamera* device = nullptr;   // owner: abort flag, host callback, mutex
};

// Connection data for the upload's own client, copied on the host's thread when the upload starts.
struct FirmwareTarget {
    std::string host;  // dotted address
    std::string user;
    std::string password;
    uint32_t port = 0;
    bool https = false;
    std::string certificateFile;
};
