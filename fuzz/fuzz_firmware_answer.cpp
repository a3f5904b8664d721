// The firmware upload's final value from the device's answer, on the upload thread's stack. Byte 0 bit 0:
// the transfer went through; byte 1: libcurl's code; the rest the answer.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

#include "AxisAnswerParsers.h"
#include "FuzzChecks.h"
#include "FuzzStack.h"

namespace {

bool HasIgnoringCase(const std::string& text, const std::string& word) {
    return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           }) != text.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool ok = (data[0] & 1) != 0;
    const uint32_t code = data[1];
    const std::string answer(reinterpret_cast<const char*>(data + 2), size - 2);
    fuzzstack::RunOnWorkerStack([&] {
        const uint32_t value = AxisAnswers::ClassifyFirmwareAnswer(ok, code, answer);
        uint32_t expected = code;
        if (ok && answer.find("Error") != std::string::npos) {
            expected = HasIgnoringCase(answer, "unauthorized")     ? 201
                       : HasIgnoringCase(answer, "invalid fwinfo") ? 202
                                                                   : 200;
        }
        fuzzchecks::Check(value == expected);
    });
    return 0;
}
