// Shared by the event-topic and metadata tests: a generic camera linked directly whose driver state the
// tests can set, the substitute host's callback recorder registered on it, and the topic texts of a
// recorded GetEventInstances answer cut out the way the event-service query hands them over (each
// child element of the topic set as one literal XML text, in document order).
#pragma once

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <boost/thread/thread.hpp>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "CAxisModels.h"
#include "NCCallbackRecorder.h"
#include "NCCallbacks.h"

namespace axistest {

inline std::string ReadFixture(const std::string& relative) {
    std::ifstream in(std::string(NC_FIXTURES_DIR) + "/" + relative, std::ios::binary);
    EXPECT_TRUE(in.good()) << relative;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The children of "<wstop:TopicSet>" as literal texts. A small tag scanner: enough for the device's
// answers (elements, empty elements, comments, processing instructions; no CDATA).
inline std::vector<std::string> TopicTexts(const std::string& answer) {
    std::vector<std::string> texts;
    const std::string open = "<wstop:TopicSet>";
    size_t pos = answer.find(open);
    if (pos == std::string::npos) return texts;
    pos += open.size();
    int depth = 0;
    size_t childStart = 0;
    while (pos < answer.size()) {
        const size_t lt = answer.find('<', pos);
        if (lt == std::string::npos) break;
        if (answer.compare(lt, 4, "<!--") == 0) {
            pos = answer.find("-->", lt) + 3;
            continue;
        }
        if (answer.compare(lt, 2, "<?") == 0) {
            pos = answer.find("?>", lt) + 2;
            continue;
        }
        const size_t gt = answer.find('>', lt);
        if (gt == std::string::npos) break;
        if (answer[lt + 1] == '/') {
            if (depth == 0) break;  // the topic set's own end tag
            if (--depth == 0) texts.push_back(answer.substr(childStart, gt + 1 - childStart));
        } else if (answer[gt - 1] == '/') {
            if (depth == 0) texts.push_back(answer.substr(lt, gt + 1 - lt));
        } else {
            if (depth++ == 0) childStart = lt;
        }
        pos = gt + 1;
    }
    return texts;
}

// Runs work on a thread with the monitor thread's stack (256 KiB), where the driver's parsers run.
inline void OnMonitorSizedStack(const std::function<void()>& work) {
    boost::thread::attributes attributes;
    attributes.set_stack_size(256 * 1024);
    boost::thread thread(attributes, work);
    thread.join();
}

// A generic camera whose driver state the tests set as the other driver steps would.
class TestCamera : public CAxisGenericCamera {
public:
    TestCamera() : CAxisGenericCamera(1, "root", "pass", 9, "127.0.0.1") {}
    ~TestCamera() override { DeviceDisconnect(); }

    void SetVmd4LevelAvailable(bool on) { m_vmd4LevelAvailable = on ? 1 : 0; }
    void SetMotionBoxesAvailable(bool on) { m_motionBoxesAvailable = on ? 1 : 0; }
    void SetIs360(bool on) { m_is360 = on ? 1 : 0; }
    void SetRotation(uint32_t channel, double a, double b, double c, double d) {
        boost::mutex::scoped_lock lock(m_rotationMutex);
        m_rotationMatrices[channel] = {{a, b, c, d}};
    }
    void SetGrid(uint32_t width, uint32_t height) {
        m_metadataGridWidth = width;
        m_metadataGridHeight = height;
    }
    uint64_t LastMotionWindowReport() const { return m_lastMotionWindowReport.load(); }
    uint64_t LastInputReport() const { return m_lastInputReport.load(); }
    uint64_t LastMotionLevelReport() const { return m_lastMotionLevelReport.load(); }
    uint64_t LastTamperingEvent() const { return m_lastTamperingEvent.load(); }
    void SetLastTamperingEvent(uint64_t fileTime) { m_lastTamperingEvent = fileTime; }
    bool Vmd3Active() const { return m_vmd3Active.load() != 0; }
    size_t EventIdCount() const { return m_eventIds.size(); }
    void ClearOutputsKnown() { m_outputsKnownFromEvents = 0; }

    // The recorder gets every alarm, auxiliary-event and metadata notice of this device.
    void Record(nchost::CallbackRecorder& recorder, bool metadata = true) {
        SetAlarmClbk(&nchost::CallbackRecorder::OnAlarm, &nchost::CallbackRecorder::OnAlarmState,
                     recorder.FirstContext(), recorder.SecondContext());
        SetAuxClbk(&nchost::CallbackRecorder::OnAuxEvent, &nchost::CallbackRecorder::OnAuxState,
                   recorder.FirstContext(), recorder.SecondContext());
        if (metadata) {
            SetMetaDataClbk(MakeClbkRecord(&nchost::CallbackRecorder::OnMetadata, nullptr, recorder.FirstContext(),
                                           recorder.SecondContext()));
        }
    }
};

class CurlOnce : public ::testing::Environment {
public:
    void SetUp() override { curl_global_init(CURL_GLOBAL_ALL); }
    void TearDown() override { curl_global_cleanup(); }
};

}  // namespace axistest
