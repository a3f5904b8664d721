// The import worker on its own: pacing arithmetic, construction without a device, and release by a
// device that is destroyed while its import runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CNCImportThread.h"
#include "CNetworkCamera.h"
#include "NCTextUtil.h"

namespace {

constexpr int64_t kSecond = 10000000;

TEST(ImportPacing, WaitIsTheTimeTheBytesTakeAtTheBandwidthLessTheTimeSpent) {
    struct Case {
        uint64_t total;
        int64_t elapsed;
        int32_t bandwidth;
        int64_t wait;
    };
    const Case cases[] = {
        {128, kSecond / 5, 1, 800},        // due 1 s
        {128, 0, 1, 1000},
        {128, kSecond, 1, 0},              // on time
        {128, 3 * kSecond, 1, 0},          // behind
        {0, 0, 1, 0},
        {1024, 0, 8, 1000},                // 8 kbit at 8 kbit/s
        {125, 0, 1000, 0},                 // 0.9765625 ms: below a millisecond
        {128, 0, 0, 1000},                 // a bandwidth below 1 counts as 1
        {128, 0, -7, 1000},
        // Beyond 4 GiB the running total still counts: 5 GiB at 1 Gbit/s (of 1024 kbit) takes 40 s.
        {5ull << 30, 0, 1 << 20, 40000},
        // The largest chunk sum a long import can reach without overflow: 1 TiB at 1 kbit/s.
        {1ull << 40, 0, 1, (1ull << 40) * 78125 / 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.total) + " bytes, " + std::to_string(c.bandwidth) + " kbit/s");
        EXPECT_EQ(CNCImportThread::PacingWait(c.total, c.elapsed, c.bandwidth), c.wait);
    }
}

TEST(ImportWorker, WithoutADeviceNothingStarts) {
    CNCImportThread worker(0, 100 * kSecond, 0, 3, 9, nullptr);
    EXPECT_EQ(worker.ImportId(), 9u);
    EXPECT_EQ(worker.Bandwidth(), 1) << "a bandwidth below 1 counts as 1";
    worker.SetBandwidth(-3);
    EXPECT_EQ(worker.Bandwidth(), 1);
    worker.SetBandwidth(640);
    EXPECT_EQ(worker.Bandwidth(), 640);
    EXPECT_FALSE(worker.AbortRequested());
    worker.Abort();
    EXPECT_TRUE(worker.AbortRequested());
    worker.Join();  // nothing to join
}

TEST(ImportWorker, TheBaseClassOffersNoImport) {
    CNetworkCamera device(1, "u", "p", 80, nullptr);
    EXPECT_EQ(device.GetDeviceClock(), 0u);
    EXPECT_EQ(device.OpenRemoteRecording(1, 0, 0, 1, 0, 1, 0), ENC_SUCCESSFUL);
    uint32_t bytes = 77;
    EXPECT_EQ(device.ReadRemoteRecording(1, 0, 0, 1, 1, 0, &bytes), ENC_INVALID_DATA);
    EXPECT_EQ(device.StartImport(1, 0, 0, 100 * kSecond, 1, 0), ENC_NOT_IMPLEMENTED);
    EXPECT_EQ(device.SetImportBandwidth(1, 5), ENC_NOT_IMPLEMENTED);
    EXPECT_EQ(device.AbortImport(1), ENC_NOT_IMPLEMENTED);
    EXPECT_EQ(device.ImportCamRemoteRecording(1, 2), ENC_NOT_IMPLEMENTED);
    EXPECT_EQ(device.ImportExtraWord(), -1);
    EXPECT_FALSE(device.ImportRunning());
}

// A model that reads endless chunks, and counts reads that reach it after its destructor began.
class EndlessCamera : public CNetworkCamera {
public:
    EndlessCamera() : CNetworkCamera(1, "u", "p", 80, nullptr) { m_importSupported = 1; }
    ~EndlessCamera() override {
        ReleaseImportWorker();
        m_gone = true;
    }
    NCResult OpenRemoteRecording(uint32_t, uintptr_t, uint64_t, uint64_t, uint64_t, int32_t, uint32_t) override {
        return 1;
    }
    NCResult ReadRemoteRecording(uint32_t, uintptr_t, uint64_t, uint64_t, int32_t, uint32_t,
                                 uint32_t* bytes) override {
        if (m_gone) ++s_lateReads;
        ++s_reads;
        *bytes = 16;
        return 13;
    }
    static std::atomic<int> s_reads;
    static std::atomic<int> s_lateReads;

private:
    std::atomic<bool> m_gone{false};
};
std::atomic<int> EndlessCamera::s_reads{0};
std::atomic<int> EndlessCamera::s_lateReads{0};

std::mutex g_statusMutex;
std::vector<uint32_t> g_statuses;
uint32_t NC_STDCALL RecordStatus(uintptr_t, uint32_t, uint32_t status, const char*, uintptr_t) {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    g_statuses.push_back(status);
    return 0;
}

TEST(ImportWorker, DestroyingTheDeviceStopsItsImportFirst) {
    auto device = std::make_unique<EndlessCamera>();
    device->SetImportClbk(0, 0, 0, &RecordStatus, 0, 0);
    const uint64_t to = NowFileTime() - 60 * kSecond;
    // A bandwidth high enough that the reads never wait.
    ASSERT_EQ(device->StartImport(1, 0, to - 10 * kSecond, to, INT32_MAX, 0), ENC_SUCCESSFUL);
    EXPECT_EQ(device->StartImport(2, 0, to - 10 * kSecond, to, 1, 0), ENC_IMPORT_IN_PROGRESS);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (EndlessCamera::s_reads.load() < 100 && std::chrono::steady_clock::now() < end) {
        std::this_thread::yield();
    }
    ASSERT_GE(EndlessCamera::s_reads.load(), 100);
    device.reset();
    EXPECT_EQ(EndlessCamera::s_lateReads.load(), 0);
    std::lock_guard<std::mutex> lock(g_statusMutex);
    EXPECT_EQ(g_statuses, (std::vector<uint32_t>{11, 4}));
}

}  // namespace
