#include "CNCOwnThreadScope.h"

#include "CNC_PluginAlarms.h"

namespace {
thread_local CNCOwnThreadScope* t_innermost = nullptr;
}  // namespace

std::atomic<unsigned> CNCOwnThreadScope::s_quitScopes{0};

CNCOwnThreadScope::CNCOwnThreadScope(CNC_PluginAlarms* device, std::function<bool()> stopRequested)
    : m_device(device), m_stopRequested(std::move(stopRequested)), m_outer(t_innermost) {
    t_innermost = this;
}

CNCOwnThreadScope::~CNCOwnThreadScope() {
    for (std::function<void()>& fn : m_atEnd) {
        try {
            fn();
        } catch (...) {
            // Nobody to tell on this thread; the rest of the teardown still runs.
        }
    }
    if (m_deleteDevice) {
        // Still linked while the device is destroyed, so that nothing its teardown makes reaches the host.
        try {
            delete m_device;
        } catch (...) {
            // A destructor that throws has nobody to tell on this thread.
        }
        s_quitScopes.fetch_sub(1, std::memory_order_relaxed);
    }
    t_innermost = m_outer;
}

CNCOwnThreadScope* CNCOwnThreadScope::Of(const CNC_PluginAlarms* device) {
    for (CNCOwnThreadScope* scope = t_innermost; scope != nullptr; scope = scope->m_outer) {
        if (scope->m_device == device) return scope;
    }
    return nullptr;
}

bool CNCOwnThreadScope::StopRequested() const {
    try {
        return m_stopRequested ? m_stopRequested() : false;
    } catch (...) {
        return true;
    }
}

bool CNCOwnThreadScope::QuitHereOnThisThread(const CNC_PluginAlarms* device) {
    const CNCOwnThreadScope* scope = Of(device);
    return scope != nullptr && scope->m_deleteDevice;
}
