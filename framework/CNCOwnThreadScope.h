// CNCOwnThreadScope: marks the calling thread, for the scope's lifetime, as one that the device itself
// runs (the monitor thread, the speaker's keep-alive, the recording import, the firmware upload). The
// host may call the device's exports from the notices such a thread hands it, and two of those calls
// cannot be made the usual way on that thread:
// - Quit cannot free the device under the thread's own call stack: it stops everything it can, then
//   leaves the freeing to the scope, which deletes the device when the thread's body has unwound to
//   it (nothing of the device is touched after that);
// - a locked export must not wait for the device mutex while the owner of the thread holds it and
//   waits for the thread to end: it gives up once the thread has been asked to stop.
//
// Threads: created, used and destroyed on one thread only. Scopes nest (one per device on a thread);
// Of finds the innermost one for a device. Not copyable.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

class CNC_PluginAlarms;

class CNCOwnThreadScope {
public:
    // stopRequested answers whether the thread has been told to end (its own stop flag).
    CNCOwnThreadScope(CNC_PluginAlarms* device, std::function<bool()> stopRequested);
    // Deletes the device when a Quit was left to it.
    ~CNCOwnThreadScope();
    CNCOwnThreadScope(const CNCOwnThreadScope&) = delete;
    CNCOwnThreadScope& operator=(const CNCOwnThreadScope&) = delete;

    // The scope of this thread for device, or null on every other thread.
    static CNCOwnThreadScope* Of(const CNC_PluginAlarms* device);
    // True on a thread that has quit device from inside its scope: the host has let go of the device
    // and hears nothing more of it. Every frame asks, so while no scope anywhere holds a quit device the
    // answer comes from one relaxed load, without the thread-local lookup. Relaxed is enough: only the
    // thread's own scope can make the answer true, and that thread sees its own increment.
    static bool QuitHere(const CNC_PluginAlarms* device) {
        return s_quitScopes.load(std::memory_order_relaxed) != 0 && QuitHereOnThisThread(device);
    }

    bool StopRequested() const;
    // Quit from inside the scope: the device is deleted when the scope ends, on this thread.
    void DeleteDeviceAtEnd() {
        if (!m_deleteDevice) s_quitScopes.fetch_add(1, std::memory_order_relaxed);
        m_deleteDevice = true;
    }
    // Teardown that cannot run under the thread's own call stack (it would destroy what is still in
    // use there, or wait for a thread that waits for a lock held there): run when the scope ends, in
    // the order given, before the device is deleted.
    void AtEnd(std::function<void()> fn) { m_atEnd.push_back(std::move(fn)); }

private:
    static bool QuitHereOnThisThread(const CNC_PluginAlarms* device);
    // Scopes of every thread that hold a quit device, from DeleteDeviceAtEnd until the device is deleted.
    static std::atomic<unsigned> s_quitScopes;

    CNC_PluginAlarms* m_device;
    std::function<bool()> m_stopRequested;
    bool m_deleteDevice = false;
    std::vector<std::function<void()>> m_atEnd;
    CNCOwnThreadScope* m_outer;  // the scope this one hides on the same thread
};
