// The demo host's "Web based" streaming module: each instance fetches the JPEG path it was created
// with from the device over HTTP(S) with the device's credentials (libcurl), a few pictures a second,
// and hands every picture to the video callback that the plug-in registered on the instance.
//
// Thread-safety: the table entries may be called from any thread; each instance has one fetch thread
// between Start and Stop/Destroy. Destroy joins that thread, so no callback reaches the plug-in after
// it returns. Callbacks into the plug-in are made without the module's mutex held. Owner: the demo's
// main; it must outlive every instance (destroy the devices first). Needs curl_global_init.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "NCPluginApi.h"

namespace nchost {

// What the demo prints about the module's instances.
struct WebModuleEvent {
    enum Kind { Created, Started, Fetched, Failed, Stopped, Destroyed } kind = Created;
    uintptr_t handle = 0;
    uint32_t streamIndex = 0;
    std::string text;  // Created: the URL; Failed: why; Fetched: empty
    long status = 0;   // HTTP status of the last fetch
};

class DemoWebModule {
public:
    // interval: time between two pictures of one instance.
    DemoWebModule(std::function<void(const WebModuleEvent&)> report, unsigned intervalMs);
    ~DemoWebModule();
    DemoWebModule(const DemoWebModule&) = delete;
    DemoWebModule& operator=(const DemoWebModule&) = delete;

    // The module's function table; the same for every instance.
    const NCProtocolTable* Table() const;
    // Instances not yet destroyed.
    size_t LiveCount() const;

    struct Instance;  // shared with the table entries

private:
    static DemoWebModule* s_current;  // the table entries carry no context of their own
    friend struct WebModuleEntries;

    std::function<void(const WebModuleEvent&)> m_report;
    unsigned m_intervalMs;
    mutable std::mutex m_mutex;
    std::map<uintptr_t, std::shared_ptr<Instance>> m_instances;
    uintptr_t m_nextHandle = 0x5EB0001;
};

}  // namespace nchost
