#include "CNCMotionThread.h"

#include "CNCOwnThreadScope.h"
#include "CNetworkCamera.h"
#include "NCTextUtil.h"

#include <atomic>

namespace {
std::atomic<NCMonitorSleep> g_sleep{nullptr};
}  // namespace

void SetMonitorSleep(NCMonitorSleep sleep) { g_sleep.store(sleep); }

CNCMotionThread::CNCMotionThread(CNetworkCamera* device) : m_device(device) {
    if (device == nullptr) return;
    // Published before the thread runs, so that its first pass already finds it through the device.
    device->m_monitorThreadView = this;
    boost::thread::attributes attributes;
    attributes.set_stack_size(0x40000);
    try {
        m_thread = boost::thread(attributes, [this, device] {
            {
                // A Quit from one of the pass's notices leaves the freeing of the device to this scope.
                CNCOwnThreadScope scope(device, [this] { return IsStopRequested(); });
                MonitorThreadRun(this);
            }
            bool ownedByItself = false;
            {
                boost::mutex::scoped_lock lock(m_finishedMutex);
                ownedByItself = m_ownedByItself;
            }
            if (ownedByItself) {
                // Handed over by ReleaseToOwnThread: nobody else holds the object any more.
                m_thread.detach();
                delete this;
            }
        });
    } catch (...) {
        device->m_monitorThreadView = nullptr;
        throw;
    }
}

CNCMotionThread::~CNCMotionThread() {
    RequestStop();
    if (m_thread.joinable()) m_thread.join();
}

void CNCMotionThread::RequestStop() {
    boost::mutex::scoped_lock lock(m_stopMutex);
    m_stop = 1;
}

bool CNCMotionThread::IsStopRequested() {
    boost::mutex::scoped_lock lock(m_stopMutex);
    return m_stop != 0;
}

void CNCMotionThread::SetFinished() {
    boost::mutex::scoped_lock lock(m_finishedMutex);
    m_finished = 1;
}

bool CNCMotionThread::IsCurrentThread() const { return m_thread.get_id() == boost::this_thread::get_id(); }

void CNCMotionThread::ReleaseToOwnThread() {
    boost::mutex::scoped_lock lock(m_finishedMutex);
    m_ownedByItself = true;
}

bool CNCMotionThread::IsFinished() {
    boost::mutex::scoped_lock lock(m_finishedMutex);
    return m_finished != 0;
}

int MonitorThreadRun(CNCMotionThread* thread) {
    constexpr int64_t kOneSecond = 10000000;  // FILETIME units
    for (;;) {
        if (thread->IsStopRequested()) {
            thread->SetFinished();
            return 1;
        }
        CNetworkCamera* const device = thread->Device();
        const int64_t t0 = static_cast<int64_t>(NowFileTime());
        if (!device->BeginPass(thread)) continue;
        try {
            device->Housekeeping(thread);
        } catch (...) {
            // A failed pass ends only that pass; the next one runs as usual.
        }
        device->EndPass();
        try {
            // What a host call from one of the pass's notices took out of its slot, now that nothing
            // of the pass is left on this thread's stack.
            device->FinishReleases();
        } catch (...) {
            // Left for the next pass or the device's end.
        }
        int64_t d = static_cast<int64_t>(NowFileTime()) - t0;
        if (d < 0) d = 0;  // the clock was set back during the pass
        if (d >= kOneSecond) continue;
        if (thread->IsStopRequested()) continue;
        // Not cut short by a stop request: a stop waits for the rest of the sleep (under a second).
        const auto milliseconds = static_cast<uint32_t>(1000 - d / 10000);
        if (const NCMonitorSleep sleep = g_sleep.load()) {
            sleep(milliseconds);
        } else {
            boost::this_thread::sleep_for(boost::chrono::milliseconds(milliseconds));
        }
    }
}
