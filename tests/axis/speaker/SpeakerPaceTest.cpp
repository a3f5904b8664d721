// The keep-alive's pace counted in its steps rather than timed: a speaker object linked directly, whose
// steps are short and counted, against the simulated speaker.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AxisPersonas.h"
#include "CAxisModels.h"
#include "CDeviceSim.h"

namespace {

using namespace std::chrono_literals;

constexpr const char kDuplexPath[] = "/axis-cgi/param.cgi?action=list&group=Audio.DuplexMode";

class CountingSpeaker : public CAxisSpeaker {
public:
    explicit CountingSpeaker(uint16_t port) : CAxisSpeaker(1, "root", "pass", port, "127.0.0.1") {}
    // The run calls back into this object: it ends before this part of the object goes.
    ~CountingSpeaker() override { (void)Disconnect(0); }
    uint32_t Steps() const { return m_steps.load(); }

protected:
    void KeepAliveStep() override {
        m_steps.fetch_add(1);
        std::this_thread::sleep_for(2ms);
    }

private:
    std::atomic<uint32_t> m_steps{0};
};

// The steps taken before each picture reached the host.
class PictureSteps {
public:
    explicit PictureSteps(const CountingSpeaker& speaker) : m_speaker(speaker) {}

    static uint32_t NC_STDCALL Video(uintptr_t, const uint8_t*, uint32_t, uintptr_t, uint64_t, NCFrameInfo*, int32_t,
                                     uintptr_t first) {
        auto* self = reinterpret_cast<PictureSteps*>(first);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_steps.push_back(self->m_speaker.Steps());
        self->m_changed.notify_all();
        return 0;
    }
    NCClbkRecord Record() {
        NCClbkRecord record;
        record.function = reinterpret_cast<void*>(&Video);
        record.first = reinterpret_cast<uintptr_t>(this);
        record.set = true;
        return record;
    }
    std::vector<uint32_t> WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, 10s, [&] { return m_steps.size() >= count; });
        return m_steps;
    }

private:
    const CountingSpeaker& m_speaker;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<uint32_t> m_steps;
};

class SpeakerPace : public ::testing::Test {
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
    static void TearDownTestSuite() { curl_global_cleanup(); }
};

// The first check and picture after five steps, then one after every six.
TEST_F(SpeakerPace, FirstPictureAfterFiveStepsThenEverySix) {
    devicesim::CDeviceSim sim;
    ASSERT_TRUE(sim.Start());
    sim.LoadPersona(*devicesim::FindPersona(devicesim::persona::kSpeaker));
    CountingSpeaker speaker(sim.Port());
    PictureSteps pictures(speaker);
    speaker.SetVideoClbk(pictures.Record());
    ASSERT_EQ(speaker.Connect(0), ENC_SUCCESSFUL);
    const std::vector<uint32_t> steps = pictures.WaitFor(4);
    ASSERT_GE(steps.size(), 4u);
    EXPECT_EQ(speaker.Disconnect(0), ENC_SUCCESSFUL);
    for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i], 5u + 6u * i) << "picture " << i + 1;
    size_t checks = 0;
    for (const devicesim::SimRequest& r : sim.Requests()) checks += r.target == kDuplexPath ? 1 : 0;
    EXPECT_EQ(checks, 1u + steps.size()) << "Connect's own check, then one before every picture";
}

}  // namespace
