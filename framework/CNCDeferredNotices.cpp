#include "CNCDeferredNotices.h"

namespace {
thread_local CNCDeferredNotices* t_innermost = nullptr;

// Runs a teardown entry at most once, whichever of the hand-over and a Discard comes first.
void RunOnce(std::function<void()>& teardown) noexcept {
    std::function<void()> fn;
    fn.swap(teardown);
    if (!fn) return;
    try {
        fn();
    } catch (...) {
        // Nothing may be thrown out of an export.
    }
}
}  // namespace

CNCDeferredNotices::CNCDeferredNotices(const CNC_PluginAlarms* device) : m_device(device), m_outer(t_innermost) {
    t_innermost = this;
}

CNCDeferredNotices::~CNCDeferredNotices() {
    // Still linked while it hands over, so that a Quit from one of the notices can drop the rest; a
    // notice may lead the host to call a locked export, which opens a queue of its own inside this one.
    m_delivering = true;
    for (size_t n = 0; n < m_notices.size() && !m_discarded; ++n) {
        try {
            m_notices[n]();
        } catch (...) {
            // Nothing may be thrown out of an export; the next notice still goes.
        }
    }
    t_innermost = m_outer;
}

CNCDeferredNotices* CNCDeferredNotices::For(const CNC_PluginAlarms* device) {
    for (CNCDeferredNotices* queue = t_innermost; queue != nullptr; queue = queue->m_outer) {
        if (queue->m_device == device && !queue->m_delivering) return queue;
    }
    return nullptr;
}

CNCDeferredNotices* CNCDeferredNotices::Innermost() {
    for (CNCDeferredNotices* queue = t_innermost; queue != nullptr; queue = queue->m_outer) {
        if (!queue->m_delivering) return queue;
    }
    return nullptr;
}

void CNCDeferredNotices::Discard(const CNC_PluginAlarms* device) {
    for (CNCDeferredNotices* queue = t_innermost; queue != nullptr; queue = queue->m_outer) {
        if (queue->m_device != device) continue;
        queue->m_discarded = true;
        for (auto& teardown : queue->m_teardown) RunOnce(*teardown);
    }
}

void CNCDeferredNotices::Push(std::function<void()> notice) { m_notices.push_back(std::move(notice)); }

void CNCDeferredNotices::PushTeardown(std::function<void()> teardown) {
    auto entry = std::make_shared<std::function<void()>>(std::move(teardown));
    m_teardown.push_back(entry);
    m_notices.push_back([entry] { RunOnce(*entry); });
}
