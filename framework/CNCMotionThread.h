// The per-device monitor thread: runs the device's housekeeping pass about once a second from the
// device's first started stream to its last stopped one. Starts in its constructor; the destructor
// requests the stop and joins, so the owner (the device) never outlives-in-reverse its worker.
// The stop and finished flags each have their own mutex; they are the only state shared with the owner.
// An owner destroyed from inside the thread's own pass (the host quit the device from a notice) cannot
// join: the thread runs its passes inside a CNCOwnThreadScope, so such a Quit leaves the device to be
// freed by the thread once the pass has ended; the device's destructor, then running on this thread,
// hands the thread object over (ReleaseToOwnThread), and the thread frees it last.
// A thread stopped from inside its own pass finishes that pass on its own; a newer thread of the same
// device started meanwhile waits for it before each pass (CNetworkCamera::BeginPass), so passes of one
// device never overlap.
#pragma once

#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <cstdint>

class CNetworkCamera;

class CNCMotionThread {
public:
    explicit CNCMotionThread(CNetworkCamera* device);
    virtual ~CNCMotionThread();
    CNCMotionThread(const CNCMotionThread&) = delete;
    CNCMotionThread& operator=(const CNCMotionThread&) = delete;

    void RequestStop();
    bool IsStopRequested();
    void SetFinished();
    bool IsFinished();

    // True on the thread itself (a stop requested from inside its own pass, e.g. by a host call made
    // from a notice, cannot join).
    bool IsCurrentThread() const;
    // The owner lets go of the object from inside the thread's own pass: the thread ends after the pass
    // and then frees the object itself. The owner must not touch it afterwards.
    void ReleaseToOwnThread();

    CNetworkCamera* Device() const { return m_device; }

private:
    uint8_t m_stop = 0;          // guarded by m_stopMutex
    boost::mutex m_stopMutex;
    uint8_t m_finished = 0;      // guarded by m_finishedMutex
    bool m_ownedByItself = false;  // guarded by m_finishedMutex
    boost::mutex m_finishedMutex;
    boost::thread m_thread;      // 256 KiB stack
    CNetworkCamera* m_device;    // not owned
};

// Thread body; answers 1 when it ends.
int MonitorThreadRun(CNCMotionThread* thread);

// Replaces the sleep between passes (null: a real sleep on the steady clock). Together with the clock
// of SetFileTimeClock it lets tests run a sequence of passes without waiting; the plug-in never sets it.
using NCMonitorSleep = void (*)(uint32_t milliseconds);
void SetMonitorSleep(NCMonitorSleep sleep);
