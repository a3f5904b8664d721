// Plug-in registration and the six device models: the exports registerPlugin, GetDeviceVendor,
// GetDeviceModel_N, GetXmlDesc_N and createDevice_N (declared in NCPluginApi.h), and the process-wide
// state they keep. Read-outs here are for tests that link the driver directly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace axisreg {

constexpr int kModelCount = 6;
// Resource identifiers of the description documents, by model index (there is no 104).
constexpr int kDescriptionIds[kModelCount] = {103, 105, 106, 107, 108, 109};
constexpr const char* kDescriptionType = "XMLFILE";

// Entries of the OpenSSL lock table: 0 until a registration has filled it.
size_t OpenSslLockCount();
// Address of mutex n of the table, or null; shows that a later registration kept the first table.
const void* OpenSslLockAddress(size_t n);

}  // namespace axisreg
