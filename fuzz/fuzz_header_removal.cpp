// The HTTP client's header remover (HRF_WITH_HEADERS) over any sequence of chunks as libcurl hands them
// to the write callback. Byte 0: bits 0-1 the inner sink (0 text sink, 1 and 3 a character buffer of
// 16 * (bits 3-7) bytes, 2 none), bit 2 how the rest is cut into chunks (clear: after every line feed,
// as libcurl hands over header lines; set: each chunk a length byte and that many bytes). Every chunk
// lies in a buffer of exactly its size, and so does the character buffer, so a read or write past
// either is an address-sanitizer crash. A model of the remover's rule says what the inner sink must
// hold: the bytes from the start of the last response on.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CCharBuffer.h"
#include "CHttpClientBase.h"
#include "CStringBuffer.h"
#include "FuzzChecks.h"
#include "FuzzStack.h"

namespace {

using fuzzchecks::Check;

std::vector<std::string> Chunks(const uint8_t* data, size_t size, bool lengthPrefixed) {
    std::vector<std::string> chunks;
    size_t at = 0;
    while (at < size) {
        size_t length = 0;
        if (lengthPrefixed) {
            length = data[at++];
            length = std::min(length, size - at);
        } else {
            const void* lineFeed = std::memchr(data + at, '\n', size - at);
            length = lineFeed ? static_cast<const uint8_t*>(lineFeed) - (data + at) + 1 : size - at;
        }
        chunks.emplace_back(reinterpret_cast<const char*>(data + at), length);
        at += length;
    }
    return chunks;
}

// The last response starts at a chunk longer than 8 bytes that opens with "HTTP/1.1" or "HTTP/1.0"
// right after a chunk of just "\r\n" (or after another such response start).
std::string LastResponse(const std::vector<std::string>& chunks) {
    std::string kept;
    bool headerEnded = false;
    for (const std::string& chunk : chunks) {
        if (!headerEnded) {
            headerEnded = chunk == "\r\n";
        } else if (chunk.size() > 8 && (chunk.compare(0, 8, "HTTP/1.1") == 0 || chunk.compare(0, 8, "HTTP/1.0") == 0)) {
            kept.clear();
            headerEnded = false;
        }
        kept += chunk;
    }
    return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    const uint32_t inner = selector & 0x03;
    const std::vector<std::string> chunks = Chunks(data + 1, size - 1, (selector & 0x04) != 0);
    fuzzstack::RunOnWorkerStack([&] {
        const uint32_t capacity = 16u * (selector >> 3);
        const std::unique_ptr<char[]> buffer = std::make_unique<char[]>(capacity == 0 ? 1 : capacity);
        uint32_t length = capacity;
        HttpClient::CStringBuffer text(0);
        HttpClient::CCharBuffer characters(capacity == 0 ? nullptr : buffer.get(), &length);
        HttpClient::IDataBuffer* sink = inner == 0 ? static_cast<HttpClient::IDataBuffer*>(&text)
                                        : inner == 2 ? nullptr
                                                     : &characters;
        CHttpClientBase::CMultipleHeaderRemoval remover;
        remover.Wrap(sink);
        remover.Reset();  // as before every request
        Check(remover.GetWriteFunction() == &CHttpClientBase::CMultipleHeaderRemoval::WriteCallback);
        for (const std::string& chunk : chunks) {
            const std::unique_ptr<char[]> bytes = std::make_unique<char[]>(chunk.empty() ? 1 : chunk.size());
            std::memcpy(bytes.get(), chunk.data(), chunk.size());
            // Every sink here takes the whole chunk, even a character buffer that overflows.
            const size_t taken = CHttpClientBase::CMultipleHeaderRemoval::WriteCallback(
                bytes.get(), 1, chunk.size(), static_cast<HttpClient::IDataBuffer*>(&remover));
            Check(taken == chunk.size());
        }
        const std::string expected = LastResponse(chunks);
        if (inner == 0) {
            Check(!remover.IsOverflow());
            Check(text.m_text == expected);
        } else if (inner == 2) {
            Check(!remover.IsOverflow());
        } else if (remover.IsOverflow()) {
            Check(length == 0);
        } else {
            Check(length < capacity && std::string(buffer.get(), length) == expected);
        }
    });
    return 0;
}
