// CNCDeferredNotices: what a locked export makes the host hear on its own thread while it holds the
// device mutex (alarm and auxiliary notices, metadata documents, error-log texts, and the stream-data
// frames and configuration changes that a protocol module passes through from inside the device's call
// into it). Handed to the host there and then, a notice whose callback calls a locked export of the same
// device would wait for the mutex that its own thread holds. So the export opens one of these before it
// takes the mutex; the notices made meanwhile on that thread are queued, and the export hands them over
// in the order they were made once it has released the mutex, before it returns. (A module's video
// frames, audio and dome data carry its own words and go at once; a locked export called from one here
// finds this queue open and answers 21.)
//
// Threads: one per locked export, on its calling thread; notices of other threads are not affected.
// Queues of one thread nest (an export called from a handed-over notice opens its own). Not copyable.
#pragma once

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <functional>
#include <memory>
#include <vector>

#include "CNCOwnThreadScope.h"

class CNC_PluginAlarms;

class CNCDeferredNotices {
public:
    // Queues this thread's notices of device from here on.
    explicit CNCDeferredNotices(const CNC_PluginAlarms* device);
    // Stops queueing and hands every queued notice to the host, in order.
    ~CNCDeferredNotices();
    CNCDeferredNotices(const CNCDeferredNotices&) = delete;
    CNCDeferredNotices& operator=(const CNCDeferredNotices&) = delete;

    // This thread's open queue for device, or null when its notices go to the host at once. A queue that
    // is handing its notices over takes no more.
    static CNCDeferredNotices* For(const CNC_PluginAlarms* device);
    // This thread's innermost open queue of any device, or null (for the error log, which knows no
    // device).
    static CNCDeferredNotices* Innermost();
    // The host has quit device (from one of the notices, say): what this thread still holds for it is
    // dropped, since the host has let go of the device and the notices may refer to it. Teardown still
    // queued runs here instead: the device is freed right after, and what it tears down reaches it.
    static void Discard(const CNC_PluginAlarms* device);

    // notice calls the host with copies of everything it needs.
    void Push(std::function<void()> notice);
    // Teardown that must not run while the export holds the device mutex (destroying a stream instance
    // whose module's delivery may be waiting for that mutex): runs in order with the notices, once.
    void PushTeardown(std::function<void()> teardown);

private:
    const CNC_PluginAlarms* m_device;
    CNCDeferredNotices* m_outer;  // the queue this one hides on the same thread
    bool m_delivering = false;    // handing over: takes no more notices
    bool m_discarded = false;     // the device is gone: the rest is dropped
    std::vector<std::function<void()>> m_notices;
    // The teardown entries among m_notices; each is emptied when it runs.
    std::vector<std::shared_ptr<std::function<void()>>> m_teardown;
};

// Calls notice now, or queues it when this thread holds the device mutex of device in a locked export;
// drops it on a thread that has quit the device from a notice (the rest of that thread's pass).
template <typename Fn>
void NCDeliverNotice(const CNC_PluginAlarms* device, Fn&& notice) {
    if (CNCOwnThreadScope::QuitHere(device)) return;
    if (CNCDeferredNotices* queue = CNCDeferredNotices::For(device)) {
        queue->Push(std::function<void()>(std::forward<Fn>(notice)));
        return;
    }
    notice();
}

// NCDeliverNotice for a presence notice of a table whose state notices go under order (its notice-order
// lock): held back, it waits at the hand-over for a state notice of that table under way on another
// thread, so that it does not overtake a state change made before it.
template <typename Fn>
void NCDeliverPresenceNotice(const CNC_PluginAlarms* device, boost::recursive_mutex& order, Fn&& notice) {
    if (CNCOwnThreadScope::QuitHere(device)) return;
    if (CNCDeferredNotices* queue = CNCDeferredNotices::For(device)) {
        queue->Push([&order, notice]() {
            { boost::lock_guard<boost::recursive_mutex> behind(order); }
            notice();
        });
        return;
    }
    notice();
}
