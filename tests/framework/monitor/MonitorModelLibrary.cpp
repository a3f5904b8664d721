// Exports of libncmonitormodel.so (test-only, never part of the plug-in) and its fake time.
#include "CMonitorModelCamera.h"
#include "FakeMonitorTime.h"
#include "MonitorModelControl.h"

using monitortest::FakeTime;

extern "C" {

NC_EXPORT NCDeviceHandle MonitorModel_Create(uint32_t id, const char* user, const char* password, uint32_t port,
                                             const char* address) {
    auto* device = new CMonitorModelCamera(id, user, password, static_cast<uint16_t>(port), address);
    // Quit frees it through the virtual destructor.
    return reinterpret_cast<NCDeviceHandle>(static_cast<CNetworkCamera*>(device));
}

NC_EXPORT monitortest::IMonitorModel* MonitorModel_Control(NCDeviceHandle device) {
    auto* camera = reinterpret_cast<CNetworkCamera*>(device);
    return static_cast<monitortest::IMonitorModel*>(static_cast<CMonitorModelCamera*>(camera));
}

NC_EXPORT monitortest::IMonitorTime* MonitorModel_Time() { return &FakeTime::Get(); }

}  // extern "C"
