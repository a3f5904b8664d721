// The rotation parameter list ("root.Image.I0.Appearance.Rotation=180\n") and the matrix made from it.
// The matrix must stay a rotation, whatever number the device names.
#include <cmath>
#include <cstdint>
#include <string>

#include "AxisAnswerParsers.h"
#include "FuzzChecks.h"
#include "FuzzStack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string answer(reinterpret_cast<const char*>(data), size);
    fuzzstack::RunOnWorkerStack([&] {
        const long degrees = AxisAnswers::ParseRotationDegrees(answer);
        const size_t equals = answer.find('=');
        const size_t newline = answer.rfind('\n');
        if (equals == std::string::npos || newline == std::string::npos || newline < equals) {
            fuzzchecks::Check(degrees == 0);
        }
        const auto m = AxisAnswers::RotationMatrix(degrees);
        for (const double v : m) fuzzchecks::Check(std::isfinite(v) && v >= -1.0 && v <= 1.0);
        fuzzchecks::Check(m[0] == m[3] && m[1] == -m[2]);
        fuzzchecks::Check(std::fabs(m[0] * m[0] + m[2] * m[2] - 1.0) < 1e-9);
    });
    return 0;
}
