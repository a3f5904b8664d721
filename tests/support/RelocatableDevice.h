// Device classes linked into a test directly, as the host would hold them: a model whose configured host
// name can be pointed elsewhere (the framework's next ResolveHost, a Connect, then finds another address,
// as after a change in the name service), and a deleter that ends a device through the Quit export.
// Only the thread that calls Connect may relocate a device.
#pragma once

#include "NCPluginApi.h"

class CNetworkCamera;

template <typename Model>
class Relocatable : public Model {
public:
    Relocatable() : Model(1, "root", "pass", 80, "127.0.0.1") {}
    void Relocate(const char* address) { this->m_hostName = address; }
};

struct QuitDevice {
    void operator()(CNetworkCamera* device) const { Quit(reinterpret_cast<NCDeviceHandle>(device)); }
};
