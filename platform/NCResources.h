// Module resources: byte blocks that the library carries inside itself, found by type and numeric
// identifier (the Win32 FindResource/LoadResource/SizeofResource sequence). Embedded blocks register
// themselves during static initialisation; the lookup never copies them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ncplatform {

struct NCResource {
    const void* data;
    size_t size;
};

// Adds (or replaces) the resource (type, id). The bytes must outlive the library. Thread-safe.
void RegisterModuleResource(const char* type, int id, const void* data, size_t size);

// Removes the resource (type, id); tests use it to show a library that lacks one. Thread-safe.
void UnregisterModuleResource(const char* type, int id);

// True and the block when the resource (type, id) exists.
bool FindModuleResource(const char* type, int id, NCResource* out);

}  // namespace ncplatform
