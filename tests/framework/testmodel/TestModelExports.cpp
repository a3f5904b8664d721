/*
 * Flat C functions through which a test drives and inspects the camera model. TestModel_Create
 * makes the device and hands it out as an opaque handle; the other functions turn the handle back
 * into the model and forward to it. Results come back as plain integers or through out parameters,
 * so no C++ type crosses the interface.
 */
#include "TestModelExports.h"

#include "CTestModelCamera.h"

namespace {
// The handle was made from a CNetworkCamera pointer and is read here as the derived type without
// adjustment. That relies on both having the same address, so CNetworkCamera should stay the only
// base. The handle must come from TestModel_Create; nothing here checks it.
CTestModelCamera* Model(NCDeviceHandle device) { return reinterpret_cast<CTestModelCamera*>(device); }
}  // namespace

extern "C" {

NC_EXPORT NCDeviceHandle TestModel_Create(uint32_t id, const char* user, const char* password, uint32_t port,
                                          const char* address) {
    // The port keeps only its low 16 bits: 65616 would become 80.
    auto* device = new CTestModelCamera(id, user, password, static_cast<uint16_t>(port), address);
    // Quit destroys it through the virtual destructor, as it does the Axis models.
    return reinterpret_cast<NCDeviceHandle>(static_cast<CNetworkCamera*>(device));
}

NC_EXPORT void TestModel_ArmBlock(NCDeviceHandle device) { Model(device)->ArmBlock(); }
NC_EXPORT int32_t TestModel_WaitEntered(NCDeviceHandle device, int32_t ms) { return Model(device)->WaitEntered(ms); }
NC_EXPORT void TestModel_Release(NCDeviceHandle device) { Model(device)->Release(); }

NC_EXPORT int32_t TestModel_PanTiltCall(NCDeviceHandle device, uint32_t n, int32_t* pan, int32_t* tilt) {
    // A copy taken under the model's lock, so the range check and both reads see the same list
    // while other threads add calls.
    const auto calls = Model(device)->PanTiltCalls();
    // n counts from 0. Past the end, pan and tilt are left untouched.
    if (n >= calls.size()) return 0;
    *pan = calls[n].first;
    *tilt = calls[n].second;
    return 1;
}

NC_EXPORT uint32_t TestModel_AutoIrisCallCount(NCDeviceHandle device) {
    return static_cast<uint32_t>(Model(device)->AutoIrisCalls().size());
}

NC_EXPORT void TestModel_PtzState(NCDeviceHandle device, int32_t out[8]) {
    const CNetworkCamera::NCPtzState s = Model(device)->PtzState();
    // Callers read these by index, so the order must match the list in the header.
    out[0] = static_cast<int32_t>(s.waitingForSecondMove);
    out[1] = s.panSpeed;
    out[2] = s.tiltSpeed;
    out[3] = s.zoomSpeed;
    out[4] = static_cast<int32_t>(s.autoIris);
    out[5] = s.irisOffset;
    out[6] = static_cast<int32_t>(s.autoFocus);
    out[7] = s.focusOffset;
}

NC_EXPORT void TestModel_UpdateAlarm(NCDeviceHandle device, uint32_t key, const char* text, uint32_t type,
                                     uint32_t state) {
    // A null text becomes an empty one, and the state keeps its low 8 bits: 256 would arrive as 0.
    Model(device)->UpdateAlarm(key, text ? text : "", type, static_cast<uint8_t>(state));
}

NC_EXPORT void TestModel_UpdateAuxEvent(NCDeviceHandle device, uint32_t key, const char* text, uint32_t flag) {
    Model(device)->UpdateAuxEvent(key, text ? text : "", static_cast<uint8_t>(flag));
}

NC_EXPORT uint32_t TestModel_DeliverFrame(NCDeviceHandle device, const uint8_t* data, uint32_t length,
                                          NCFrameInfo* info, int32_t streamIndex) {
    return CNetworkCamera::ProtVideoClbk(data, length, 0, 0, 0, info, streamIndex,
                                         static_cast<CNetworkCamera*>(Model(device)));
}

NC_EXPORT uint32_t TestModel_MetadataPackets(NCDeviceHandle device) { return Model(device)->MetadataPackets(); }
NC_EXPORT uint32_t TestModel_ActiveStreamMask(NCDeviceHandle device) { return Model(device)->ActiveStreamMask(); }
NC_EXPORT int32_t TestModel_HasMonitorThread(NCDeviceHandle device) {
    return Model(device)->MonitorThread() != nullptr ? 1 : 0;
}

NC_EXPORT void TestModel_SetHostName(NCDeviceHandle device, const char* name) {
    Model(device)->SetHostNameForTest(name);
}
NC_EXPORT void TestModel_SetMonitorThreadWanted(NCDeviceHandle device, int32_t wanted) {
    Model(device)->SetMonitorThreadWantedForTest(wanted != 0);
}
NC_EXPORT uint32_t TestModel_PtzQueries(NCDeviceHandle device) { return Model(device)->PtzQueries(); }
NC_EXPORT void TestModel_ApplyHttpSettings(NCDeviceHandle device) { Model(device)->ApplyHttpSettings(); }
NC_EXPORT uint32_t TestModel_AlarmCount(NCDeviceHandle device) {
    uint32_t n = 0;
    Model(device)->ForEachAlarm([&n](int, CNC_PluginAlarms::NCAlarmsInfo&) {
        ++n;
        return false;
    });
    return n;
}

}  // extern "C"
