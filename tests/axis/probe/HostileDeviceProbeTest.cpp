// The connect probe against devices that answer without end: each answer is cut at the text sink's
// limit, the request counts as failed, and Connect answers as for any failed request, at once.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "AxisDriverFixture.h"
#include "ResidentMemory.h"

namespace axistest {
namespace {

using namespace std::chrono_literals;

class HostileDeviceProbe : public AxisDriver {
protected:
    NCDeviceHandle Camera() { return H264Camera(); }
};

TEST_F(HostileDeviceProbe, EndlessAnswersFailTheirRequestsAtOnce) {
    struct Case {
        const char* name;
        std::string path;
        const char* unit;  // repeated without end
        int answer;
        bool infoRead;
    };
    const Case cases[] = {
        // The device-information request decides the connect: a failed one answers 7.
        {"device information", kInfoPath, "<parameter name=\"SerialNumber\" value=\"ACCC8E000000\"/>", 7, false},
        // The connection test does not end the connect; it only must not hold it up.
        {"image size", std::string(kImageSizePath), "image width = 640\n", 0, true},
    };
    StartDevice();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice().Install(*sim_);
        devicesim::SimAnswer endless = devicesim::MakeAnswer(200, "text/plain", c.unit);
        endless.endless = true;
        sim_->SetRoute("GET", c.path, endless);
        NCDeviceHandle device = Camera();
        const uint64_t residentBefore = nctest::ResidentBytes();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Api().Connect(device, 0), c.answer);
        EXPECT_LT(nctest::ResidentGrowthSince(residentBefore), uint64_t{32} << 20);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "not the 20-second limit";
        if (!c.infoRead) {
            EXPECT_EQ(Info(device).serial, "") << "no part of the answer is read";
        }
        Quit(device);
    }
}

}  // namespace
}  // namespace axistest
