// One stream instance of a host protocol module, as the rest of the plug-in sees it. Held by
// boost::shared_ptr in the device's channel slots; the last owner destroys the module instance.
// Every operation calls one entry of the module's table with the instance handle first and returns the
// entry's word unchanged. OpN are entries the plug-in never calls (Op1 to Op4 reach entries 2 to 5,
// Op11 reaches entry 1). The host module must accept calls on one instance from several threads.
#pragma once

#include <cstdint>

#include "NCPluginApi.h"

class INC_CommProtocol {
public:
    virtual ~INC_CommProtocol() = default;
    virtual uint32_t Op1() = 0;
    virtual uint32_t Op2() = 0;
    virtual uint32_t Op3() = 0;
    virtual uint32_t Op4() = 0;
    virtual uint32_t SetSecureParam(const char* certificateFile) = 0;
    virtual uint32_t Start() = 0;
    virtual uint32_t SetToStop() = 0;
    virtual uint32_t Stop() = 0;
    virtual uint32_t ForceKeyFrame() = 0;
    virtual uint32_t Destroy() = 0;
    virtual uint32_t Op11(uintptr_t w1, uintptr_t w2, uintptr_t w3) = 0;
    virtual uint32_t SetVideoClbk(NCProtVideoClbk fn, void* context) = 0;
    virtual uint32_t SetAudioClbk(NCProtAudioClbk fn, void* context) = 0;
    virtual uint32_t Op14(uintptr_t w1, uintptr_t w2) = 0;
    virtual uint32_t SetDomeDataClbk(NCProtDomeDataClbk fn, void* context) = 0;
    virtual uint32_t SetNotifyClbk(NCProtNotifyClbk fn, void* context) = 0;
    virtual uint32_t SetAlarmClbks(NCProtAlarmClbk alarmFn, NCProtAlarmStateClbk stateFn, void* context) = 0;
    virtual uint32_t SetAuxClbks(NCProtAuxEventClbk eventFn, NCProtAuxStateClbk stateFn, void* context) = 0;
    virtual uint32_t SetConfigChangedClbk(NCProtConfigChangedClbk fn, void* context) = 0;
    virtual uint32_t SetMetaDataClbk(NCProtMetaDataClbk fn, void* context) = 0;
    virtual uint32_t SetErrorLogClbk(ErrorLogClbk fn, void* context) = 0;
    virtual uint32_t IsConnected() = 0;
    virtual uint32_t SendMsg(const char* message, uint32_t length) = 0;
    virtual uint32_t Op24() = 0;
    virtual uint32_t Op25(uintptr_t w1, uintptr_t w2) = 0;

protected:
    INC_CommProtocol() = default;
    INC_CommProtocol(const INC_CommProtocol&) = delete;
    INC_CommProtocol& operator=(const INC_CommProtocol&) = delete;
};
