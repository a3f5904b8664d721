/*
 * Loads the plug-in and fills the export table by expanding both name lists, typed names first, so
 * the missing names come out in list order.
 */
#include "NCPluginLibrary.h"

#include <dlfcn.h>

#include <stdexcept>

namespace nchost {

PluginLibrary::PluginLibrary(const std::string& path) {
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        const char* why = dlerror();
        throw std::runtime_error("cannot load " + path + ": " + (why ? why : "unknown error"));
    }
// A name that dlsym cannot find does not throw: its field stays null and the name is recorded, so
// callers must check Missing() before calling through the table.
#define NC_HOST_RESOLVE(name)                                                   \
    m_api.name = reinterpret_cast<decltype(m_api.name)>(dlsym(m_handle, #name)); \
    if (m_api.name == nullptr) m_missing.push_back(#name);
    NC_PLUGIN_EXPORTS(NC_HOST_RESOLVE)
    NC_PLUGIN_UNTYPED_EXPORTS(NC_HOST_RESOLVE)
#undef NC_HOST_RESOLVE
}

PluginLibrary::~PluginLibrary() {
    if (m_handle != nullptr) (void)dlclose(m_handle);  // nothing to do about a failed unload
}

void* PluginLibrary::Symbol(const char* name) const { return dlsym(m_handle, name); }

std::vector<std::string> AllExportNames() {
    std::vector<std::string> names;
#define NC_HOST_NAME(name) names.push_back(#name);
    NC_PLUGIN_EXPORTS(NC_HOST_NAME)
    NC_PLUGIN_UNTYPED_EXPORTS(NC_HOST_NAME)
#undef NC_HOST_NAME
    return names;
}

}  // namespace nchost
