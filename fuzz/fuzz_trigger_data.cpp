// The root.Image parameter list that decides whether the probe switches trigger data on. Byte 0 is the
// channel ('0' names Image.I0, other bytes wrap around within 0..255), the rest the answer.
#include <cstdint>
#include <string>

#include "AxisAnswerParsers.h"
#include "FuzzChecks.h"
#include "FuzzStack.h"

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string channel = std::to_string(static_cast<uint8_t>(data[0] - '0'));
    const std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);
    fuzzstack::RunOnWorkerStack([&] {
        using AxisAnswers::TriggerDataAction;
        const TriggerDataAction action = AxisAnswers::ParseTriggerData(answer, channel);
        // A device is restarted only when it says trigger data is off, and updated only when it names it.
        fuzzchecks::Check((action == TriggerDataAction::kUpdateAndRestart) ==
                          Has(answer, "root.Image.TriggerDataEnabled=no"));
        if (action == TriggerDataAction::kUpdate) {
            fuzzchecks::Check(Has(answer, "root.Image.TriggerDataEnabled=yes") &&
                              Has(answer, "Image.I" + channel + ".TriggerData."));
        }
        if (!Has(answer, "root.Image.TriggerDataEnabled=")) fuzzchecks::Check(action == TriggerDataAction::kNone);
    });
    return 0;
}
