// CNCImportThread: imports a recorded time range from a device that stores recordings. It opens the
// range through the model's OpenRemoteRecording, reads it chunk by chunk through ReadRemoteRecording,
// paces the reading to a bandwidth in kilobits per second and reports its progress to the host's import
// callback. The recorded media itself reaches the host through the model's own operations.
//
// Threads: the constructor starts the worker thread; host threads change the bandwidth and set the
// abort flag while it runs (both atomic). The destructor sets abort and joins. Owned by the device
// (a shared pointer, replaced by the next StartImport once this one has ended).
#pragma once

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <atomic>
#include <cstdint>

class CNetworkCamera;

// Statuses of the import callback (not device result codes).
enum : uint32_t {
    NC_IMPORT_FINISHED = 0,
    NC_IMPORT_ABORTED = 4,
    NC_IMPORT_EXCEPTION = 6,
    NC_IMPORT_RANGE_ERROR = 8,
    NC_IMPORT_MISSING_END = 9,
    NC_IMPORT_STARTED = 11,
};

// Answers of ReadRemoteRecording besides error codes.
enum : int32_t {
    NC_READ_FINISHED = 0,
    NC_READ_CHUNK = 12,
    NC_READ_CHUNK_MORE = 13,
    NC_READ_MISSING_END = 14,
};

class CNCImportThread {
public:
    static constexpr size_t kStackSize = 0x40000;
    static constexpr int64_t kMinimumRange = 2000000;  // 0.2 s in 100 ns units
    static constexpr uint64_t kLeadIn = 30000000;       // the range starts 3 s earlier
    static constexpr uint32_t kMaxSleepMs = 1000;

    // Starts the worker thread unless device is null. A bandwidth below 1 counts as 1.
    CNCImportThread(uint64_t from, uint64_t to, int32_t bandwidth, uint32_t extra, uint32_t importId,
                    CNetworkCamera* device);
    virtual ~CNCImportThread();
    CNCImportThread(const CNCImportThread&) = delete;
    CNCImportThread& operator=(const CNCImportThread&) = delete;

    uint32_t ImportId() const { return m_importId; }
    int32_t Bandwidth() const { return m_bandwidth.load(); }
    // A value below 1 stores 1.
    void SetBandwidth(int32_t bandwidth);
    // Takes effect at the worker's next check; a pacing sleep under way ends at once.
    void Abort();
    bool AbortRequested() const { return m_abort.load(); }
    // Sets abort and waits for the worker thread to end (no-op when it never started or has been joined).
    void Join();
    // True on the worker thread itself.
    bool IsCurrentThread() const { return m_thread.get_id() == boost::this_thread::get_id(); }

    // Pacing of one pass: the milliseconds to wait once total bytes have been read, elapsed (100 ns
    // units) after the start, at bandwidth kilobits per second (a kilobit counted as 1024 bits); 0 when
    // the reading is not ahead.
    static int64_t PacingWait(uint64_t totalBytes, int64_t elapsed, int32_t bandwidth);

private:
    void Run();
    void RunSteps();
    void Report(uint32_t status, const char* text);
    // Waits milliseconds or until Abort.
    void PacingSleep(uint32_t milliseconds);

    std::atomic<bool> m_abort{false};
    boost::thread m_thread;
    CNetworkCamera* m_device;
    uint32_t m_extraFirst;  // as StartImport gave it; not read
    std::atomic<int32_t> m_bandwidth;
    uint32_t m_extra;
    uint32_t m_importId;
    uint64_t m_from;
    uint64_t m_to;

    boost::mutex m_sleepMutex;  // with m_wake: lets Abort end a pacing sleep early
    boost::condition_variable m_wake;
};

// Replaces the pacing sleep (null: a real wait that Abort ends early). A seam for tests that check the
// pacing without waiting; the plug-in never sets it.
using NCImportSleep = void (*)(uint32_t milliseconds);
void SetImportSleep(NCImportSleep sleep);
