// The connection test's image-size answer ("image width = 640\nimage height = 480\n") as the device
// might send it. The answer is a string of exactly the input's size, so a read past it is an
// address-sanitizer crash.
#include <cstdint>
#include <string>

#include "AxisAnswerParsers.h"
#include "FuzzChecks.h"
#include "FuzzStack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string answer(reinterpret_cast<const char*>(data), size);
    fuzzstack::RunOnWorkerStack([&] {
        const AxisAnswers::ImageSize parsed = AxisAnswers::ParseImageSize(answer);
        // A height is read only behind a complete width, and a size needs its marker.
        fuzzchecks::Check(!parsed.hasHeight || parsed.complete);
        fuzzchecks::Check(!parsed.complete || answer.find("height") != std::string::npos);
        fuzzchecks::Check(!parsed.hasWidth || answer.find("width") != std::string::npos);
        fuzzchecks::Check(parsed.hasWidth || parsed.width == 0);
        fuzzchecks::Check(parsed.hasHeight || parsed.height == 0);
        // Whatever follows the last line ending cannot change what came before it.
        const size_t lastLine = answer.rfind('\n');
        if (parsed.complete && lastLine != std::string::npos) {
            const AxisAnswers::ImageSize again = AxisAnswers::ParseImageSize(answer.substr(0, lastLine + 1));
            fuzzchecks::Check(again.complete && again.hasWidth == parsed.hasWidth && again.width == parsed.width &&
                              again.hasHeight == parsed.hasHeight && again.height == parsed.height);
        }
    });
    return 0;
}
