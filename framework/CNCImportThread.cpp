#include "CNCImportThread.h"

#include <boost/chrono.hpp>
#include <cstdio>
#include <string>

#include "CNCOwnThreadScope.h"
#include "CNetworkCamera.h"
#include "NCTextUtil.h"

namespace {

std::atomic<NCImportSleep> g_importSleep{nullptr};

int32_t AtLeastOne(int32_t bandwidth) { return bandwidth < 1 ? 1 : bandwidth; }

}  // namespace

void SetImportSleep(NCImportSleep sleep) { g_importSleep.store(sleep); }

CNCImportThread::CNCImportThread(uint64_t from, uint64_t to, int32_t bandwidth, uint32_t extra, uint32_t importId,
                                 CNetworkCamera* device)
    : m_device(device),
      m_extraFirst(extra),
      m_bandwidth(AtLeastOne(bandwidth)),
      m_extra(extra),
      m_importId(importId),
      m_from(from),
      m_to(to) {
    (void)m_extraFirst;
    if (m_device == nullptr) return;
    boost::thread::attributes attributes;
    attributes.set_stack_size(kStackSize);
    m_thread = boost::thread(attributes, [this] { Run(); });
}

CNCImportThread::~CNCImportThread() { Join(); }

void CNCImportThread::SetBandwidth(int32_t bandwidth) { m_bandwidth.store(AtLeastOne(bandwidth)); }

void CNCImportThread::Abort() {
    {
        // Under the sleep mutex, so a worker between its check and its wait cannot miss the wake-up.
        boost::mutex::scoped_lock lock(m_sleepMutex);
        m_abort.store(true);
    }
    m_wake.notify_all();
}

void CNCImportThread::Join() {
    Abort();
    if (!m_thread.joinable()) return;
    if (m_thread.get_id() == boost::this_thread::get_id()) {
        // Released from inside its own import callback: the thread cannot wait for itself.
        m_thread.detach();
        return;
    }
    m_thread.join();
}

int64_t CNCImportThread::PacingWait(uint64_t totalBytes, int64_t elapsed, int32_t bandwidth) {
    // 10,000,000 * 8 / 1024 = 78,125 exactly, so this is the time in 100 ns units that the bytes take
    // at the bandwidth, without the overflow of multiplying by 80,000,000 first.
    const int64_t due = static_cast<int64_t>(totalBytes) * 78125 / AtLeastOne(bandwidth);
    return due > elapsed ? (due - elapsed) / 10000 : 0;
}

void CNCImportThread::Report(uint32_t status, const char* text) {
    // The host quit the device from an earlier report: it hears nothing more of it.
    if (CNCOwnThreadScope::QuitHere(m_device)) return;
    NCHostClbk<ImportClbk> clbk;
    {
        boost::mutex::scoped_lock lock(m_device->m_importMutex);
        clbk = m_device->m_importClbk;
    }
    if (clbk.function != nullptr) clbk.function(clbk.second, m_importId, status, text, clbk.first);
}

void CNCImportThread::PacingSleep(uint32_t milliseconds) {
    if (NCImportSleep sleep = g_importSleep.load()) {
        sleep(milliseconds);
        return;
    }
    boost::mutex::scoped_lock lock(m_sleepMutex);
    const auto end = boost::chrono::steady_clock::now() + boost::chrono::milliseconds(milliseconds);
    while (!m_abort.load()) {
        if (m_wake.wait_until(lock, end) == boost::cv_status::timeout) break;
    }
}

void CNCImportThread::Run() {
    // A Quit from the import callback leaves the freeing of the device to this scope, which ends last.
    CNCOwnThreadScope scope(m_device, [this] { return m_abort.load(); });
    try {
        RunSteps();
    } catch (...) {
        try {
            Report(NC_IMPORT_EXCEPTION, "Internal Exception");
        } catch (...) {
        }
    }
    m_device->m_importRunning.store(0);
}

void CNCImportThread::RunSteps() {
    const uint64_t clock = m_device->GetDeviceClock();
    const uint64_t now = NowFileTime();
    uint64_t from = m_from;
    uint64_t to = m_to;

    if (static_cast<int64_t>(to - from) < kMinimumRange) {
        Report(NC_IMPORT_RANGE_ERROR, "Interval too small!");
        return;
    }
    if (from >= now) {
        Report(NC_IMPORT_RANGE_ERROR, "Request of a video in the future!");
        return;
    }
    // A range that starts within 3 s of 1601 starts at 0 rather than wrapping round to the far future.
    from = from > kLeadIn ? from - kLeadIn : 0;
    uint64_t offset = 0;
    if (clock != 0) {
        // The range in the device's clock (unsigned wrap-round makes a device behind us work too).
        offset = clock - now;
        from += offset;
        to += offset;
    }

    NCResult rc = m_device->OpenRemoteRecording(m_importId, 0, from, to, offset, m_bandwidth.load(), m_extra);
    if (rc != 1) {
        Report(static_cast<uint32_t>(rc), ("Import Start Error = " + std::to_string(rc)).c_str());
        return;
    }
    Report(NC_IMPORT_STARTED, "Import started");
    const uint64_t start = NowFileTime();
    uint64_t total = 0;  // 64 bits: a 32-bit count wraps after 4 GiB and the pacing would stop

    while (!m_abort.load()) {
        uint32_t byteCount = 0;
        rc = m_device->ReadRemoteRecording(m_importId, 0, from, to, m_bandwidth.load(), m_extra, &byteCount);
        if (rc != NC_READ_CHUNK && rc != NC_READ_CHUNK_MORE) {
            if (rc == NC_READ_FINISHED) {
                Report(NC_IMPORT_FINISHED, "Import finished!");
            } else if (rc == NC_READ_MISSING_END) {
                Report(NC_IMPORT_MISSING_END, "Import finished, missing end");
            } else {
                Report(static_cast<uint32_t>(rc), ("Import Error = " + std::to_string(rc)).c_str());
            }
            if (m_abort.load()) Report(NC_IMPORT_ABORTED, "Abort requested");
            return;
        }
        const int64_t elapsed = static_cast<int64_t>(NowFileTime() - start);
        total += byteCount;
        const int64_t wait = PacingWait(total, elapsed, m_bandwidth.load());
        if (wait > 0) {
            std::printf("Sleep = %lld\n", static_cast<long long>(wait));
            std::fflush(stdout);
            if (!m_abort.load()) PacingSleep(wait < kMaxSleepMs ? static_cast<uint32_t>(wait) : kMaxSleepMs);
        }
    }
    Report(NC_IMPORT_ABORTED, "Abort requested");
}
