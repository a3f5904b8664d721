#include "NCResources.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace ncplatform {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::pair<std::string, int>, NCResource> blocks;
};

// Built on first use, so registrations from other translation units' static initialisers are safe.
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

}  // namespace

void RegisterModuleResource(const char* type, int id, const void* data, size_t size) {
    if (type == nullptr) return;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.blocks[{type, id}] = NCResource{data, size};
}

void UnregisterModuleResource(const char* type, int id) {
    if (type == nullptr) return;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.blocks.erase({type, id});
}

bool FindModuleResource(const char* type, int id, NCResource* out) {
    if (type == nullptr || out == nullptr) return false;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.blocks.find({type, id});
    if (it == r.blocks.end()) return false;
    *out = it->second;
    return true;
}

}  // namespace ncplatform
