#include "CNCDeferredNotices.h"

namespace {
thread_local CNCDeferredNotices* t_innermost = nullptr;
}  // namespace

CNCDeferredNotices::CNCDeferredNotices(const CNC_PluginAlarms* device) : m_device(device), m_outer(t_innermost) {
    t_innermost = this;
}

CNCDeferredNotices::~CNCDeferredNotices() {
    t_innermost = m_outer;
    // A notice may lead the host to call a locked export, which opens a queue of its own.
    for (std::function<void()>& notice : m_notices) {
        try {
            notice();
        } catch (...) {
            // Nothing may be thrown out of an export; the next notice still goes.
        }
    }
}

CNCDeferredNotices* CNCDeferredNotices::For(const CNC_PluginAlarms* device) {
    for (CNCDeferredNotices* queue = t_innermost; queue != nullptr; queue = queue->m_outer) {
        if (queue->m_device == device) return queue;
    }
    return nullptr;
}

CNCDeferredNotices* CNCDeferredNotices::Innermost() { return t_innermost; }

void CNCDeferredNotices::Push(std::function<void()> notice) { m_notices.push_back(std::move(notice)); }
