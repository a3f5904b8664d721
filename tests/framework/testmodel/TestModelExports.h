// Test-only exports of the test-model library (never part of the plug-in): device creation from the
// test model, the model's hold/release control, and read-outs of state that the host cannot see.
#pragma once

#include "NCPluginApi.h"

#ifdef __cplusplus
extern "C" {
#endif

NC_EXPORT NCDeviceHandle TestModel_Create(uint32_t id, const char* user, const char* password, uint32_t port,
                                          const char* address);
NC_EXPORT void TestModel_ArmBlock(NCDeviceHandle device);
NC_EXPORT int32_t TestModel_WaitEntered(NCDeviceHandle device, int32_t milliseconds);
NC_EXPORT void TestModel_Release(NCDeviceHandle device);
// pan/tilt of the n-th PanTilt call; answers 0 when there is no such call.
NC_EXPORT int32_t TestModel_PanTiltCall(NCDeviceHandle device, uint32_t n, int32_t* pan, int32_t* tilt);
NC_EXPORT uint32_t TestModel_AutoIrisCallCount(NCDeviceHandle device);
// PTZ state: waiting, pan, tilt, zoom, auto iris, iris offset, auto focus, focus offset.
NC_EXPORT void TestModel_PtzState(NCDeviceHandle device, int32_t out[8]);

// Raise what a protocol module or the driver would: an alarm through the alarm table, an auxiliary
// event, a video frame through the framework's video callback.
NC_EXPORT void TestModel_UpdateAlarm(NCDeviceHandle device, uint32_t key, const char* text, uint32_t type,
                                     uint32_t state);
NC_EXPORT void TestModel_UpdateAuxEvent(NCDeviceHandle device, uint32_t key, const char* text, uint32_t flag);
NC_EXPORT uint32_t TestModel_DeliverFrame(NCDeviceHandle device, const uint8_t* data, uint32_t length,
                                          NCFrameInfo* info, int32_t streamIndex);
NC_EXPORT uint32_t TestModel_MetadataPackets(NCDeviceHandle device);
NC_EXPORT uint32_t TestModel_ActiveStreamMask(NCDeviceHandle device);
NC_EXPORT int32_t TestModel_HasMonitorThread(NCDeviceHandle device);
// The configured host name, resolved again by the next Connect.
NC_EXPORT void TestModel_SetHostName(NCDeviceHandle device, const char* name);
NC_EXPORT void TestModel_ApplyHttpSettings(NCDeviceHandle device);
NC_EXPORT void TestModel_SetMonitorThreadWanted(NCDeviceHandle device, int32_t wanted);
NC_EXPORT uint32_t TestModel_PtzQueries(NCDeviceHandle device);
NC_EXPORT uint32_t TestModel_AlarmCount(NCDeviceHandle device);

typedef NCDeviceHandle (*TestModel_Create_Fn)(uint32_t, const char*, const char*, uint32_t, const char*);

#ifdef __cplusplus
}
#endif
