// The dome's position answer ("autoiris=off\r\nautofocus=on\r\n"): the two auto modes the driver brings
// the device in line with.
#include <cstdint>
#include <string>

#include "AxisAnswerParsers.h"
#include "FuzzChecks.h"
#include "FuzzStack.h"

namespace {

void CheckMode(const std::string& answer, const std::string& key) {
    // A successful parse may give only 0 or 1, so 7 shows up any write made on failure.
    uint32_t mode = 7;
    if (!AxisAnswers::ParsePtzMode(answer, key.c_str(), &mode)) {
        fuzzchecks::Check(mode == 7);  // nothing written
        return;
    }
    const size_t at = answer.find(key);
    fuzzchecks::Check(at != std::string::npos);
    const size_t start = at + key.size();
    const size_t end = answer.find('\r', start);
    // A successful parse needs a carriage return after the value, which is at most 63 characters
    // long.
    fuzzchecks::Check(end != std::string::npos && end - start < 64);
    // For "autoiris=off\r\n", start is 9 and end is 12, so "off" must give 0; any other text, even
    // none, gives 1.
    fuzzchecks::Check(mode == (answer.substr(start, end - start) == "off" ? 0u : 1u));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string answer(reinterpret_cast<const char*>(data), size);
    fuzzstack::RunOnWorkerStack([&] {
        CheckMode(answer, "autoiris=");
        CheckMode(answer, "autofocus=");
    });
    return 0;
}
