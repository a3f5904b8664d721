// The substitute host's view of one loaded plug-in: dlopen, every export resolved by name.
// Thread-safety: immutable after construction. Not copyable; unloads in the destructor.
#pragma once

#include <string>
#include <vector>

#include "NCPluginExports.h"

namespace nchost {

struct PluginExports {
#define NC_HOST_TYPED_FIELD(name) decltype(&::name) name = nullptr;
#define NC_HOST_UNTYPED_FIELD(name) UntypedExport name = nullptr;
    NC_PLUGIN_EXPORTS(NC_HOST_TYPED_FIELD)
    NC_PLUGIN_UNTYPED_EXPORTS(NC_HOST_UNTYPED_FIELD)
#undef NC_HOST_TYPED_FIELD
#undef NC_HOST_UNTYPED_FIELD
};

class PluginLibrary {
public:
    // Loads the library; throws std::runtime_error with dlerror's text when it cannot be loaded.
    explicit PluginLibrary(const std::string& path);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    const PluginExports& Api() const { return m_api; }
    // Names of the 125 exports that the library does not have.
    const std::vector<std::string>& Missing() const { return m_missing; }
    // Any symbol of the library by name (test hooks of a test build), or null.
    void* Symbol(const char* name) const;

private:
    void* m_handle = nullptr;
    PluginExports m_api;
    std::vector<std::string> m_missing;
};

// Every name of the host's export list, in list order.
std::vector<std::string> AllExportNames();

}  // namespace nchost
