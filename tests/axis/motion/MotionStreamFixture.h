// The polling camera whose motion-data stream a test feeds, and the read-outs of what the host heard
// from it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "AxisClockFixture.h"

namespace axistest {

inline constexpr char kMotionList[] = "/axis-cgi/operator/param.cgi?action=list&group=Motion";
inline constexpr char kMotionData[] = "/axis-cgi/motion/motiondata.cgi";

class MotionStream : public AxisClock {
protected:
    // The polling camera (one window, Entrance) whose motion data the test feeds.
    NCDeviceHandle StreamingDevice(int status = 200) {
        Play(devicesim::persona::kCamera540);
        devicesim::SimAnswer answer = devicesim::MakeAnswer(status, "text/plain", "");
        answer.stream = feed_;
        sim_->SetRoute("GET", kMotionData, answer);
        NCDeviceHandle device = Device(kCamera, kUser, 0, 1);
        Api().SetCapabilities(0, NC_CAP_MOTION_LEVEL, 0, device);
        return device;
    }

    std::vector<std::string> ValuesDocuments() const {
        std::vector<std::string> out;
        for (const nchost::RecordedCall& c : recorder_.Calls(nchost::CallKind::Metadata))
            if (c.value == NC_METADATA_VALUES_DOCUMENT) out.push_back(c.text);
        return out;
    }
    static bool HasLevel(const std::string& document, int level) {
        return document.find("<value>" + std::to_string(level) + "</value>") != std::string::npos;
    }

    std::shared_ptr<devicesim::CStreamFeed> feed_ = std::make_shared<devicesim::CStreamFeed>();
};

}  // namespace axistest
