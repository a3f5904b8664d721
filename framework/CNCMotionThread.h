// The per-device monitor thread: runs the device's housekeeping pass about once a second from the
// device's first started stream to its last stopped one. Starts in its constructor; the destructor
// requests the stop and joins, so the owner (the device) never outlives-in-reverse its worker.
// The stop and finished flags each have their own mutex; they are the only state shared with the owner.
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

    CNetworkCamera* Device() const { return m_device; }

private:
    uint8_t m_stop = 0;          // guarded by m_stopMutex
    boost::mutex m_stopMutex;
    uint8_t m_finished = 0;      // guarded by m_finishedMutex
    boost::mutex m_finishedMutex;
    boost::thread m_thread;      // 256 KiB stack
    CNetworkCamera* m_device;    // not owned
};

// Thread body; answers 1 when it ends.
int MonitorThreadRun(CNCMotionThread* thread);
