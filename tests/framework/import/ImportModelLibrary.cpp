// Exports of libncimportmodel.so (test-only, never part of the plug-in): a device model that offers
// recording import, with its recording operations scripted by the test.
#include <atomic>
#include <chrono>
#include <thread>
#include <mutex>
#include <utility>

#include "CNCImportThread.h"
#include "CNetworkCamera.h"
#include "ImportModelControl.h"
#include "NCTextUtil.h"

namespace {

std::atomic<uint32_t> g_lateReads{0};

class CImportModelCamera final : public CNetworkCamera, public importtest::IImportModel {
public:
    CImportModelCamera(uint32_t id, const char* user, const char* password, uint16_t port, const char* address)
        : CNetworkCamera(id, user, password, port, address) {
        m_importSupported = 1;
    }
    // Leaves the worker to Quit, which must stop it before the model goes away. A read that reaches
    // a model being destroyed is counted; the pause gives a worker left running time to be seen.
    ~CImportModelCamera() override {
        m_destroying = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    uint64_t GetDeviceClock() override {
        importtest::ClockHook hook;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            hook = m_clock;
        }
        return hook ? hook() : CNetworkCamera::GetDeviceClock();
    }

    NCResult OpenRemoteRecording(uint32_t importId, uintptr_t w2, uint64_t from, uint64_t to, uint64_t offset,
                                 int32_t bandwidth, uint32_t extra) override {
        const importtest::OpenCall call{importId, w2, from, to, offset, bandwidth, extra};
        importtest::OpenHook hook;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_opens.push_back(call);
            m_readsSinceOpen = 0;
            hook = m_open;
        }
        return hook ? hook(call)
                    : CNetworkCamera::OpenRemoteRecording(importId, w2, from, to, offset, bandwidth, extra);
    }

    NCResult ReadRemoteRecording(uint32_t importId, uintptr_t w2, uint64_t from, uint64_t to, int32_t bandwidth,
                                 uint32_t extra, uint32_t* byteCount) override {
        if (m_destroying.load()) ++g_lateReads;
        importtest::ReadHook hook;
        size_t n = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            n = m_readsSinceOpen++;
            m_reads.push_back({importId, w2, from, to, bandwidth, extra});
            hook = m_read;
        }
        return hook ? hook(n, byteCount)
                    : CNetworkCamera::ReadRemoteRecording(importId, w2, from, to, bandwidth, extra, byteCount);
    }

    void SetClockHook(importtest::ClockHook hook) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_clock = std::move(hook);
    }
    void SetOpenHook(importtest::OpenHook hook) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = std::move(hook);
    }
    void SetReadHook(importtest::ReadHook hook) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_read = std::move(hook);
    }
    std::vector<importtest::OpenCall> OpenCalls() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_opens;
    }
    std::vector<importtest::ReadCall> ReadCalls() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reads;
    }
    bool ImportRunning() override { return CNetworkCamera::ImportRunning(); }
    int32_t ImportExtraWord() override { return CNetworkCamera::ImportExtraWord(); }

private:
    std::mutex m_mutex;
    importtest::ClockHook m_clock;
    importtest::OpenHook m_open;
    importtest::ReadHook m_read;
    std::vector<importtest::OpenCall> m_opens;
    std::vector<importtest::ReadCall> m_reads;
    size_t m_readsSinceOpen = 0;
    std::atomic<bool> m_destroying{false};
};

}  // namespace

extern "C" {

NC_EXPORT NCDeviceHandle ImportModel_Create(uint32_t id, const char* user, const char* password, uint32_t port,
                                            const char* address) {
    auto* device = new CImportModelCamera(id, user, password, static_cast<uint16_t>(port), address);
    // Quit frees it through the virtual destructor.
    return reinterpret_cast<NCDeviceHandle>(static_cast<CNetworkCamera*>(device));
}

NC_EXPORT importtest::IImportModel* ImportModel_Control(NCDeviceHandle device) {
    auto* camera = reinterpret_cast<CNetworkCamera*>(device);
    return static_cast<importtest::IImportModel*>(static_cast<CImportModelCamera*>(camera));
}

NC_EXPORT uint32_t ImportModel_LateReads() { return g_lateReads.load(); }

NC_EXPORT void ImportModel_SetTime(uint64_t (*clock)(), void (*sleep)(uint32_t milliseconds)) {
    SetFileTimeClock(clock);
    SetImportSleep(sleep);
}

}  // extern "C"
